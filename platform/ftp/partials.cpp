#include "platform/ftp/component.h"

#include "platform/fileops/fileops.h"

#include <filesystem>

namespace kv::ftp {

namespace {
// mkstemp's six characters after the target's name and a dot, of at least two classes (upper,
// lower, digit): what mkstemp makes nearly always, and seldom a person's own name.
bool partialOf(const std::string& target, const std::string& name)
{
    if (name.size() != target.size() + 7 || name.compare(0, target.size(), target) != 0 || name[target.size()] != '.')
        return false;
    bool upper = false, lower = false, digit = false;
    for (std::size_t i = target.size() + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (c >= 'A' && c <= 'Z')
            upper = true;
        else if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            return false;
    }
    return int(upper) + int(lower) + int(digit) >= 2;
}
} // namespace

std::size_t removeStalePartialDownloads(const std::string& localPath)
{
    const std::filesystem::path target(localPath);
    const std::string base = target.filename().string();
    if (base.empty())
        return 0;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    return kv::fileops::removeStaleWorkFiles(
        folder, {[&base](const std::string& name) { return partialOf(base, name); }, {}});
}

} // namespace kv::ftp
