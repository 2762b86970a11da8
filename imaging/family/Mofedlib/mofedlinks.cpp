// Mofedlib: the link objects of pages. A page made from a file of another program may stay linked
// to that file: the document remembers the file's path and its modification time when the page
// was made, so the desk can offer to make a new document when the file changes and open the file
// with its own program. The link is a line of the document's block,
//   pagelink=<page file name>|<time>|<linked file path>
// kept with the page it belongs to (by the page's file name, so it follows the page when pages
// move) and dropped by Mof_DelObjInf.
#include "imaging/family/Mofedlib/mofedlib.h"

#include "imaging/family/Mofmklib/mofdoc.h"
#include "imaging/family/Mofmklib/mofmklib.h"
#include "platform/fileops/fileops.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kLinkDocumentBytes = 64u << 20;
constexpr std::size_t kLinkPath = 260;

int readLinkDocument(const char* documentPath, kv::mof::Document& out)
{
    if (!documentPath || !*documentPath || strnlen(documentPath, kLinkPath) >= kLinkPath)
        return MOF_ERR_PARAM;
    std::error_code ec;
    const auto size = fs::file_size(documentPath, ec);
    if (ec)
        return MOF_ERR_IO;
    if (size > kLinkDocumentBytes)
        return MOF_ERR_FORMAT;
    std::ifstream in(documentPath, std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return kv::mof::parseDocument(html, out) == kv::mof::ParseError::None ? 0 : MOF_ERR_FORMAT;
}

int writeLinkDocument(const char* documentPath, const kv::mof::Document& d)
{
    const fs::path doc(documentPath);
    const std::string folder = fs::path(doc).replace_extension(".files").filename().string();
    const std::string html = kv::mof::formatDocument(d, doc.stem().string(), folder);
    return kv::fileops::writeFileAtomic(doc, html) ? 0 : MOF_ERR_IO;
}

struct Link {
    std::string member;
    uint32_t time = 0;
    std::string path;
};

bool parseLink(const std::string& value, Link& out)
{
    const std::size_t a = value.find('|');
    if (a == std::string::npos)
        return false;
    const std::size_t b = value.find('|', a + 1);
    if (b == std::string::npos)
        return false;
    out.member = value.substr(0, a);
    const char* first = value.data() + a + 1;
    const char* last = value.data() + b;
    if (std::from_chars(first, last, out.time).ptr != last)
        return false;
    out.path = value.substr(b + 1);
    return !out.path.empty();
}

// The page's member file name, or an error code.
int pageMember(const kv::mof::Document& d, int page, std::string& member)
{
    if (page < 1 || std::size_t(page) > d.members.size())
        return MOF_ERR_PARAM;
    member = d.members[std::size_t(page - 1)].file;
    return 0;
}

} // namespace

extern "C" int Mof_GetPageLink(const char* documentPath, int page, char* linkPath, uint32_t* linkTime)
{
    if (!linkPath)
        return MOF_ERR_PARAM;
    linkPath[0] = '\0';
    if (linkTime)
        *linkTime = 0;
    kv::mof::Document d;
    std::string member;
    if (const int rc = readLinkDocument(documentPath, d))
        return rc;
    if (const int rc = pageMember(d, page, member))
        return rc;
    for (const auto& [key, value] : d.extra) {
        Link link;
        if (key != kMofPageLinkKey || !parseLink(value, link) || link.member != member)
            continue;
        if (link.path.size() >= kLinkPath)
            return MOF_ERR_LONGPATH;
        std::memcpy(linkPath, link.path.c_str(), link.path.size() + 1);
        if (linkTime)
            *linkTime = link.time;
        return 0;
    }
    return 0;
}

extern "C" int Mof_SetPageLink(const char* documentPath, int page, const char* linkPath, uint32_t linkTime)
{
    if (!linkPath || !*linkPath || strnlen(linkPath, kLinkPath) >= kLinkPath)
        return MOF_ERR_PARAM;
    kv::mof::Document d;
    std::string member;
    if (const int rc = readLinkDocument(documentPath, d))
        return rc;
    if (const int rc = pageMember(d, page, member))
        return rc;
    // The member name is the line's first field: a name holding the separator cannot be linked.
    if (member.find('|') != std::string::npos)
        return MOF_ERR_PARAM;
    std::erase_if(d.extra, [&](const auto& kv) {
        Link link;
        return kv.first == kMofPageLinkKey && parseLink(kv.second, link) && link.member == member;
    });
    d.extra.emplace_back(kMofPageLinkKey, member + "|" + std::to_string(linkTime) + "|" + linkPath);
    return writeLinkDocument(documentPath, d);
}

extern "C" int Mof_DelObjInf(const char* documentPath, int page)
{
    kv::mof::Document d;
    std::string member;
    if (const int rc = readLinkDocument(documentPath, d))
        return rc;
    if (const int rc = pageMember(d, page, member))
        return rc;
    const std::size_t before = d.extra.size();
    std::erase_if(d.extra, [&](const auto& kv) {
        Link link;
        return kv.first == kMofPageLinkKey && parseLink(kv.second, link) && link.member == member;
    });
    return d.extra.size() == before ? 0 : writeLinkDocument(documentPath, d);
}
