// Taking one page out of a document into a file of its own beside the document.
#include "imaging/family/Mofmklib/mofmklib.h"
#include "imaging/family/Mofmklib/mofmklib_p.h"

#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

extern "C" int PickUp_MOF(const char* documentPath, int page, char* outPath)
{
    if (!documentPath || !*documentPath || !outPath || strnlen(documentPath, 260) >= 260)
        return MOF_ERR_PARAM;
    outPath[0] = 0;
    const fs::path doc(documentPath);
    kv::mof::Document d;
    if (const int rc = mofReadDocument(doc, d))
        return rc;
    // A document keeps at least one page.
    if (page < 1 || std::size_t(page) > d.members.size() || d.members.size() < 2)
        return MOF_ERR_PARAM;
    const fs::path member = mofFolderOf(doc) / d.members[std::size_t(page - 1)].file;
    // The first free name beside the document: the member's own, else "stem_2.ext", ...
    const std::string stem = member.stem().string(), ext = member.extension().string();
    fs::path target = doc.parent_path() / member.filename();
    std::error_code ec;
    for (int n = 2; fs::exists(target, ec) && n < 10000; ++n)
        target = doc.parent_path() / (stem + "_" + std::to_string(n) + ext);
    if (target.string().size() >= 260)
        return MOF_ERR_LONGPATH;
    // The page file is copied out first; the document names it no more only after that, and the
    // member goes last.
    if (!fs::copy_file(member, target, fs::copy_options::none, ec))
        return MOF_ERR_IO;
    kv::mof::Document kept = d;
    kept.members.erase(kept.members.begin() + (page - 1));
    if (kept.current > int(kept.members.size()))
        kept.current = int(kept.members.size());
    if (const int rc = mofWriteDocument(doc, kept)) {
        fs::remove(target, ec);
        return rc;
    }
    fs::remove(member, ec);
    std::memcpy(outPath, target.c_str(), target.string().size() + 1);
    return 0;
}

extern "C" int GetCurrent_MOF(const char* documentPath)
{
    if (!documentPath || !*documentPath || strnlen(documentPath, 260) >= 260)
        return MOF_ERR_PARAM;
    kv::mof::Document d;
    if (const int rc = mofReadDocument(documentPath, d))
        return rc;
    return d.current;
}

extern "C" int SetCurrent_MOF(const char* documentPath, int page)
{
    if (!documentPath || !*documentPath || strnlen(documentPath, 260) >= 260)
        return MOF_ERR_PARAM;
    kv::mof::Document d;
    if (const int rc = mofReadDocument(documentPath, d))
        return rc;
    if (page < 1 || std::size_t(page) > d.members.size())
        return MOF_ERR_PARAM;
    d.current = page;
    return mofWriteDocument(documentPath, d);
}
