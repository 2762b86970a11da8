// The application link's plain exports: component lookup, temporary names, format tables and
// the Shift-JIS character search.
#include "desk/applink/q7rmmcon.h"

#include "platform/fileops/fileops.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kComponentRoot = "SOFTWARE\\Ostrel\\Kelvara Pro\\V4.0L10\\";

// Copies only when the text and its terminating NUL both fit: 259 characters go into a 260-byte
// buffer, 260 are refused. On refusal out is left untouched.
bool copyText(char* out, std::size_t size, const std::string& text)
{
    if (text.size() >= size)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

extern "C" int32_t imfl_reg_check(const char* subkey, int32_t id, char* program, char* path)
{
    namespace reg = kv::registry;
    if (!subkey)
        return 0;
    auto values = reg::values(reg::Hive::LocalMachine, std::string(kComponentRoot) + subkey);
    if (!values || values->empty())
        return 0;
    int32_t result = 0;
    // The unnamed value carries the program and decides the result; PATH only adds to it. The two
    // may come in either order, so the loop ends early only once the program is accepted and
    // nothing else is wanted.
    for (const reg::NamedValue& v : *values) {
        if (v.value.type != reg::Type::Sz && v.value.type != reg::Type::ExpandSz)
            continue;
        const std::string data(v.value.data.begin(), v.value.data.end());
        // An overlong name or text ends the lookup with 0 even after program has been filled, so
        // the return value decides, not the buffers.
        if (data.size() >= 260 || v.name.size() >= 260)
            return 0;
        if (v.name.empty()) {
            // A registered program counts only if its file opens for reading; a leftover entry for
            // a removed program gives 0.
            const int fd = ::open(data.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return 0;
            ::close(fd);
            result = id;
            if (program) {
                // A path with a space is put in quotes so that it stays one word in a command
                // line; one that already starts with a quote is left alone.
                const bool quote = data.find(' ') != std::string::npos && data.front() != '"';
                copyText(program, 260, quote ? "\"" + data + "\"" : data);
            }
            if (!path)
                break;
        } else if (kv::text::equalsNoCase(v.name, "PATH")) {
            if (path)
                copyText(path, 260, "PATH=" + data);
            if (result)
                break;
        }
    }
    return result;
}

extern "C" int zovGetTempName(char* buffer, int size, const char* prefix, const char* extension)
{
    if (!buffer || size <= 0 || !prefix || !extension)
        return -1;
    // Cleared before the attempt, so a failure after this point leaves an empty string and no old
    // text.
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    // The name is made and the file created in one step, exclusively, in the private temporary
    // folder: a name handed out for later creation could be taken (or planted as a link) by
    // someone else in between.
    auto made = kv::fileops::createTempFile(prefix, std::string(".") + extension);
    if (!made)
        return -1;
    // The file exists by now. If its path does not fit, the caller never learns the name, so the
    // file has to go again. The error_code form keeps a failed removal from throwing.
    if (!copyText(buffer, static_cast<std::size_t>(size), made->string())) {
        std::error_code ec;
        std::filesystem::remove(*made, ec);
        return -1;
    }
    return 0;
}

extern "C" int zovGetExtByType(char* extension, int type)
{
    const char* ext = kv::applink::extensionOfType(type);
    if (!ext || !extension)
        return -1;
    // Exactly four bytes are copied, so the caller's buffer needs room for four.
    std::memcpy(extension, ext, 4);
    return 0;
}

extern "C" int32_t zovCheckFileType(char* extension, int32_t format)
{
    const kv::applink::FormatType t = kv::applink::formatType(format);
    if (extension)
        std::memcpy(extension, t.extension, 4);
    return t.type;
}

extern "C" int GetLastCharPos(const char* text, int ch)
{
    if (!text)
        return -1;
    // A Shift-JIS byte held in a signed char arrives negative; the cast brings it back to its byte
    // value, so -125 becomes 131 (0x83).
    return kv::applink::lastCharPos(text, static_cast<unsigned char>(ch));
}
