// CopyFiles: the files of one folder that match a pattern, copied into another folder as one step.

#include "card/q7rmcvbf/q7rmcvbf.h"
#include "card/q7rmcvbf/vbf_p.h"

#include "platform/fileops/fileops.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace vbf {

namespace {

int16_t copyFailure(int err)
{
    if (err == ENOSPC || err == EDQUOT)
        return kDiskFull;
    return kNotWritable;
}

} // namespace

int16_t copyFiles(const char* dst, const char* src, const char* pattern, std::vector<std::string>* made)
{
    if (!dst || !src || !pattern)
        return kNotFound;
    std::error_code ec;
    if (!fs::is_directory(src, ec))
        return kNotFound;
    if (!fs::is_directory(dst, ec))
        return kNotWritable;
    auto found = kv::fileops::glob(src, pattern);
    if (!found)
        return kNotFound;
    // Every file is first copied beside its target under a temporary name; only when all copies
    // are complete are they renamed into place, so a failure half-way leaves the target folder
    // as it was.
    struct Staged {
        fs::path temp, target;
        bool existed;
    };
    std::vector<Staged> staged;
    auto dropStaged = [&staged] {
        for (const Staged& s : staged)
            (void)kv::fileops::removeFile(s.temp);
    };
    for (const fs::path& from : *found) {
        if (!fs::is_regular_file(from, ec))
            continue;
        const fs::path target = fs::path(dst) / from.filename();
        // Copying a folder onto itself changes nothing.
        if (fs::equivalent(from, target, ec))
            continue;
        auto temp = kv::fileops::createTempFile(".~cpy", {}, dst);
        if (!temp) {
            dropStaged();
            return copyFailure(temp.error().code);
        }
        if (auto st = kv::fileops::copyFile(from, *temp, kv::fileops::Overwrite::Replace); !st) {
            (void)kv::fileops::removeFile(*temp);
            dropStaged();
            return copyFailure(st.error().code);
        }
        staged.push_back({*temp, target, fs::exists(fs::symlink_status(target, ec))});
    }
    for (size_t i = 0; i < staged.size(); ++i) {
        if (std::rename(staged[i].temp.c_str(), staged[i].target.c_str()) != 0) {
            const int err = errno;
            // The files put in place so far that were new are taken back; replaced ones cannot be
            // and stay as the newer copy.
            for (size_t j = 0; j < i; ++j)
                if (!staged[j].existed)
                    (void)kv::fileops::removeFile(staged[j].target);
            for (size_t j = i; j < staged.size(); ++j)
                (void)kv::fileops::removeFile(staged[j].temp);
            return copyFailure(err);
        }
    }
    if (made)
        for (const Staged& s : staged)
            if (!s.existed)
                made->push_back(s.target.string());
    return kOk;
}

} // namespace vbf

extern "C" int16_t CopyFiles(const char* dst, const char* src, const char* pattern)
{
    try {
        return vbf::copyFiles(dst, src, pattern, nullptr);
    } catch (...) {
        return vbf::kNoMemory;
    }
}
