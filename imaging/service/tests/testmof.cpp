// A document maker for the service's tests when the suite's own is not built: Create_MOF writes
// "<name>" listing the pages and copies them into "<name without extension>.files"; ReName_MOF
// renames that folder after the document was moved; GetFiles_MOF / GetFilesName_MOF read the list.
#include "imaging/service/qvgdfile.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string folderOf(const std::string& doc) { return (fs::path(doc).parent_path() / fs::path(doc).stem()).string() + ".files"; }

std::vector<std::string> members(const char* doc)
{
    std::vector<std::string> out;
    std::ifstream in(doc);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("page ", 0) == 0)
            out.push_back(line.substr(5));
    return out;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int Create_MOF(const char* doc, const char* list, int count)
{
    std::error_code ec;
    const std::string folder = folderOf(doc);
    fs::create_directories(folder, ec);
    std::ofstream out(doc);
    out << "MOFTEST\n";
    for (int i = 0; i < count; ++i) {
        const fs::path page(list + 520 * i);
        fs::copy_file(page, fs::path(folder) / page.filename(), fs::copy_options::overwrite_existing, ec);
        if (ec)
            return -1;
        out << "page " << (fs::path(folder) / page.filename()).string() << "\n";
    }
    return out ? 0 : -1;
}

extern "C" __attribute__((visibility("default"))) int ReName_MOF(const char* oldDoc, const char* newName)
{
    std::error_code ec;
    const fs::path target = fs::path(oldDoc).parent_path() / newName;
    fs::rename(folderOf(oldDoc), folderOf(target.string()), ec);
    return ec ? -1 : 0;
}

extern "C" __attribute__((visibility("default"))) int GetFiles_MOF(IMG_MOFCONTENTS* rec)
{
    std::error_code ec;
    if (!fs::exists(rec->path, ec))
        return -1;
    return int(members(rec->path).size());
}

extern "C" __attribute__((visibility("default"))) int GetFilesName_MOF(IMG_MOFCONTENTS* rec, char* list, int count)
{
    const auto m = members(rec->path);
    for (int i = 0; i < count && i < int(m.size()); ++i)
        std::strncpy(list + 520 * i, m[std::size_t(i)].c_str(), 259);
    return 0;
}
