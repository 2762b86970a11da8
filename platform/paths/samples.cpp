#include "platform/paths/samples.h"
#include "platform/paths/paths.h"

#include <cstdio>
#include <string>
#include <system_error>

namespace kv::paths {

std::filesystem::path samplesDir()
{
    return programDir().parent_path() / "share" / "kelvara" / "samples";
}

int seedSamples(const std::filesystem::path& folder, std::string_view which,
                std::initializer_list<std::string_view> extensions)
{
    return seedSamplesFrom(samplesDir(), folder, which, extensions);
}

int seedSamplesFrom(const std::filesystem::path& source, const std::filesystem::path& folder, std::string_view which,
                    std::initializer_list<std::string_view> extensions)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path mark = stateDir() / ("samples-" + std::string(which));
    if (fs::exists(mark, ec))
        return 0;
    if (!fs::is_directory(source, ec))
        return 0;
    fs::create_directories(folder, ec);
    int copied = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(source, ec)) {
        std::error_code fileError;
        if (!entry.is_regular_file(fileError))
            continue;
        bool wanted = extensions.size() == 0;
        for (std::string_view ext : extensions)
            wanted = wanted || hasExtension(entry.path().string(), ext);
        if (!wanted)
            continue;
        const fs::path target = folder / entry.path().filename();
        if (fs::exists(target, fileError))
            continue;
        // Written beside the target and renamed, so a folder watcher never sees half a document.
        const fs::path part = folder / (".part-" + entry.path().filename().string());
        if (fs::copy_file(entry.path(), part, fs::copy_options::overwrite_existing, fileError)) {
            fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read, fileError);
            fs::rename(part, target, fileError);
            if (!fileError) {
                ++copied;
                continue;
            }
        }
        fs::remove(part, fileError);
    }
    // Marked even when nothing was copied into an unwritable folder: the next start must not pour
    // the samples into a folder the user has filled meanwhile.
    if (FILE* f = std::fopen(mark.c_str(), "w"))
        std::fclose(f);
    return copied;
}

} // namespace kv::paths
