// Path rules of the document file I/O: names of documents, companion folders and page files.
#include "desk/docfile/imfile.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace kv::docfile {

std::string fileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The position of the last '.' of the file name part, or npos.
std::size_t extensionDot(const std::string& path)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string::npos : dot;
}

bool taken(const std::string& document)
{
    std::error_code ec;
    return fs::symlink_status(document, ec).type() != fs::file_type::not_found ||
           fs::symlink_status(companionFolder(document), ec).type() != fs::file_type::not_found;
}

} // namespace

std::string replaceExtension(const std::string& path, const std::string& extension)
{
    const auto dot = extensionDot(path);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

std::string companionFolder(const std::string& document)
{
    const auto dot = extensionDot(document);
    return dot == std::string::npos ? std::string() : document.substr(0, dot + 1) + "files";
}

std::string numberedPageName(const std::string& path, int page)
{
    const auto dot = extensionDot(path);
    const std::string number = "_" + std::to_string(page);
    return dot == std::string::npos ? path + number : path.substr(0, dot) + number + path.substr(dot);
}

std::string freeDocumentName(const std::string& wanted)
{
    if (!taken(wanted))
        return wanted;
    // Numbers go on past 98 (a name that is taken is never handed out); none free within the bound
    // is a failure of the caller's.
    for (int n = 1; n <= 9999; ++n) {
        const std::string name = numberedPageName(wanted, n);
        if (!taken(name))
            return name;
    }
    return {};
}

} // namespace kv::docfile
