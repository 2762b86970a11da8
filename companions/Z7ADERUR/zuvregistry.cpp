// The suite's settings store: component numbers to keys, single values, programs and folders.
#include "companions/Z7ADERUR/zuvregistry.h"

#include "platform/paths/paths.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace reg = ::kv::registry;
namespace fs = std::filesystem;

// Counts the terminating zero, so the longest path handed out has 259 characters.
constexpr size_t kPathSize = 260;

struct Component {
    int id;
    const char* subKey;  // below the suite key; empty: the suite key itself
    const char* program; // file name in the install folder; null: none
};

// Ids must stay unique because find returns the first match. The desk and the desk program share
// one subkey, so a setting written through either id is seen through both.
constexpr Component kComponents[] = {
    {kZuvCard, "Card", "Kpcard"},
    {kZuvOcr, "OCR", "KvOcr"},
    {kZuvDesk, "Desk", "KvraMan"},
    {kZuvVirtualPrinter, "DovovIduvid", "kviwrt"},
    {kZuvLauncher, "Launcher", "Klaunchz"},
    {kZuvOutput, "", nullptr},
    {kZuvImageTool, "ImageTool", "KvView"},
    {kZuvFtp, "FTP", "qv_ftp"},
    {kZuvImage, "Image", "KvImage"},
    {kZuvDeskProgram, "Desk", "KvraMan"},
};

const Component* find(int id)
{
    for (const Component& c : kComponents)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The FTP component gives the suite key plus "\FTP"; an empty subkey gives the suite key without a
// trailing separator.
std::string keyOf(const Component& c)
{
    std::string key = kZuvSuiteKey;
    if (*c.subKey) {
        key += '\\';
        key += c.subKey;
    }
    return key;
}

// Leaves out unset when it returns false, so callers must return before using it.
bool hiveOf(HKEY hive, reg::Hive& out)
{
    if (hive == HKEY_CURRENT_USER)
        out = reg::Hive::CurrentUser;
    else if (hive == HKEY_LOCAL_MACHINE)
        out = reg::Hive::LocalMachine;
    else
        return false;
    return true;
}

// The folder this library was loaded from: the suite's install folder.
fs::path installDir()
{
    // Its address lies in the library this code is linked into, which lets moduleDir find that
    // library rather than the program that loaded it.
    static const int anchor = 0;
    return ::kv::paths::moduleDir(&anchor);
}

bool copyOut(const std::string& text, char* out)
{
    if (text.size() >= kPathSize)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

namespace kv::zuvreg {

// Creates the key as well as naming it, so a caller can use it at once. No size is passed: the
// caller must provide room for the path and its zero. The hive is checked before the component, so
// when both are unknown the answer is -2.
short getRegKey(int component, HKEY hive, char* key)
{
    if (!key)
        return -1;
    key[0] = '\0';
    reg::Hive h;
    if (!hiveOf(hive, h))
        return -2;
    const Component* c = find(component);
    if (!c)
        return -1;
    const std::string path = keyOf(*c);
    if (!reg::createKey(h, path))
        return kZuvMissing;
    std::strcpy(key, path.c_str());
    return 0;
}

// Failures are -1 for a bad record or type number, -2 for the hive, -3 for a missing value, -4 for
// a store error, -5 for too little room and -6 for a type mismatch. Each check comes before the
// copy, so a failure leaves the buffer untouched. The record's size is not updated, so a shorter
// binary value does not reveal its length.
short getRegData(ZUV_REGINF* value, const char* key, HKEY hive)
{
    if (!value || !key || !value->buffer || value->size < 0)
        return -1;
    reg::Hive h;
    if (!hiveOf(hive, h))
        return -2;
    const char* name = value->name ? value->name : "";
    auto read = reg::readValue(h, key, name);
    if (!read) {
        // A store error must not pass for a missing value, or the com_path default below could
        // hide it.
        if (read.error().code != reg::kNotFound)
            return -4;
        // An uninstalled suite still finds its libraries beside this one.
        if (h == reg::Hive::LocalMachine && ::kv::paths::equalsIgnoringCase(key, kZuvSuiteKey) &&
            ::kv::paths::equalsIgnoringCase(name, "com_path") && value->type == REG_SZ) {
            // The default is answered but not stored, so a com_path written later takes over.
            const std::string folder = withSlash(installDir().string());
            if (folder.size() + 1 > static_cast<size_t>(value->size))
                return -5;
            std::memcpy(value->buffer, folder.c_str(), folder.size() + 1);
            return 0;
        }
        return kZuvMissing;
    }
    const reg::Value& v = *read;
    switch (value->type) {
    case REG_SZ:
        if (v.type != reg::Type::Sz && v.type != reg::Type::ExpandSz)
            return -6;
        // The extra byte is for the zero added below: 28 characters need 29 bytes, and even an
        // empty text needs one.
        if (v.data.size() + 1 > static_cast<size_t>(value->size))
            return -5;
        std::memcpy(value->buffer, v.data.data(), v.data.size());
        static_cast<char*>(value->buffer)[v.data.size()] = '\0';
        return 0;
    case REG_DWORD:
        if (v.type != reg::Type::Dword || v.data.size() != 4)
            return -6;
        if (value->size < 4)
            return -5;
        std::memcpy(value->buffer, v.data.data(), 4);
        return 0;
    case REG_BINARY:
        if (v.data.size() > static_cast<size_t>(value->size))
            return -5;
        std::memcpy(value->buffer, v.data.data(), v.data.size());
        return 0;
    default:
        return -1;
    }
}

short setRegData(ZUV_REGINF* value, const char* key, HKEY hive)
{
    if (!value || !key || !value->buffer || value->size < 0)
        return -1;
    reg::Hive h;
    if (!hiveOf(hive, h))
        return -2;
    const char* name = value->name ? value->name : "";
    const auto* bytes = static_cast<const uint8_t*>(value->buffer);
    kv::Status ok;
    switch (value->type) {
    case REG_SZ:
        // The whole text: callers give 4 (the pointer's size) as the size of a text.
        ok = reg::writeString(h, key, name, static_cast<const char*>(value->buffer));
        break;
    case REG_DWORD:
        // Four bytes are read from the buffer below, so a smaller record is refused before
        // anything is written.
        if (value->size < 4)
            return -1;
        ok = reg::writeValue(h, key, name, reg::Type::Dword, {bytes, 4});
        break;
    case REG_BINARY:
        ok = reg::writeValue(h, key, name, reg::Type::Binary, {bytes, static_cast<size_t>(value->size)});
        break;
    default:
        return -1;
    }
    return ok ? 0 : -4;
}

short getExePath(int component, char* path)
{
    if (!path)
        return -1;
    path[0] = '\0';
    const Component* c = find(component);
    if (!c || !c->program)
        return -1;
    std::string program;
    // An absent, unreadable or empty ProgramPath falls back to the install folder. One that names
    // a missing file does not: the answer is then kZuvMissing.
    if (auto named = reg::readString(reg::Hive::LocalMachine, keyOf(*c), "ProgramPath"); named && !named->empty())
        program = *named;
    else
        program = (installDir() / c->program).string();
    std::error_code ec;
    // With an error code this returns false instead of throwing, so a path that cannot be examined
    // also counts as missing.
    if (!fs::is_regular_file(program, ec))
        return kZuvMissing;
    return copyOut(program, path) ? 0 : -5;
}

short getDirPath(int component, char* folder)
{
    if (!folder)
        return -1;
    folder[0] = '\0';
    const Component* c = find(component);
    if (!c)
        return -1;
    std::string dir;
    // Tested first because the table gives this component a program too; the next branch would
    // fail whenever that program file is absent.
    if (component == kZuvVirtualPrinter) {
        dir = ::kv::paths::configDir().string();
    } else if (c->program) {
        char exe[kPathSize];
        // The folder follows the program actually found: a ProgramPath of /x/other/qv_ftp gives
        // /x/other. A missing program passes its status on, with folder already emptied.
        if (const short r = getExePath(component, exe); r != 0)
            return r;
        dir = fs::path(exe).parent_path().string();
    } else {
        dir = installDir().string();
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return kZuvMissing;
    return copyOut(dir, folder) ? 0 : -5;
}

const char* programName(int component)
{
    const Component* c = find(component);
    // Null stands for both an unknown component and one without a program.
    return c ? c->program : nullptr;
}

bool copyPath(const std::filesystem::path& text, char* out)
{
    return copyOut(text.string(), out);
}

} // namespace kv::zuvreg
