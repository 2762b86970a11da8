/*
 * Points a saved page's links at its companion folder's new name. The page is read whole as bytes,
 * both base names are brought into the page's encoding, and the links are replaced in memory. Only
 * a changed page is written, through a temp file in the same folder that is renamed over it.
 */
#include "ftp/Sitetopw/sitetopw.h"

#include "platform/text/text.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Escapes come out with capital hex digits, and the search for them is byte-exact: a space becomes
// %20, byte 0xE5 becomes %E5.
std::string percentEncoded(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Cuts at the last dot only: "a.b.htm" gives "a.b".
std::string stem(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::size_t replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    std::size_t n = 0;
    // The search goes on after the inserted text; otherwise "a.files/" replaced by "aa.files/"
    // would be found again without end.
    for (std::size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size(), ++n)
        text.replace(p, from.size(), to);
    return n;
}

} // namespace

extern "C" int OverWriteMofTop(const char* file, const char* name, int fileLength, int nameLength)
{
    if (!file || !name || fileLength <= 0 || nameLength <= 0)
        return -1;
    const fs::path page(std::string(file, std::size_t(fileLength)));
    const std::string newName(name, std::size_t(nameLength));
    std::string body;
    {
        std::ifstream in(page, std::ios::binary);
        if (!in)
            return -1;
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string oldBase = stem(page.filename().string());
    std::string newBase = stem(fs::path(newName).filename().string());
    if (!kv::text::isValidUtf8(body)) {
        auto o = kv::text::toCp932(oldBase);
        auto n = kv::text::toCp932(newBase);
        if (!o || !n)
            return -1;
        oldBase = *o;
        newBase = *n;
    }
    if (oldBase == newBase)
        return 0;
    std::size_t changed = replaceAll(body, oldBase + ".files/", newBase + ".files/");
    const std::string encoded = percentEncoded(oldBase);
    // A second pass with an equal pattern would hit the new text: "doc" to "mydoc" would end as
    // "mymydoc.files/".
    if (encoded != oldBase)
        changed += replaceAll(body, encoded + ".files/", newBase + ".files/");
    if (changed == 0)
        return 0;

    std::string tmp = page.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return -1;
    std::size_t off = 0;
    bool ok = true;
    // write may take fewer bytes than asked, so the rest is offered again.
    while (off < body.size()) {
        const ssize_t w = ::write(fd, body.data() + off, body.size() - off);
        if (w <= 0) {
            ok = false;
            break;
        }
        off += std::size_t(w);
    }
    // Synced before the rename, so that the page's name is not given to data that has not reached
    // the disk.
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), page.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    return 0;
}
