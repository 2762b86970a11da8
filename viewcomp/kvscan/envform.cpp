// The environment values of kvscan's settings dialog.
#include "viewcomp/kvscan/envform.h"

#include "platform/profile/profile.h"

#include <algorithm>

namespace kvscan {

namespace profile = kv::profile;

// Reads and writes the settings that the dialog edits in section [env] of an environment file.
// Numbers are clamped on the way in and again on the way out, so a hand-edited file cannot bring
// in a value outside the ranges. extensionOf ties the written extension to the format id.
const char* extensionOf(int formatId)
{
    switch (formatId) {
    case 30: return "jpg";
    case 10: return "bmp";
    default: return "tif";
    }
}

EnvForm readForm(const std::filesystem::path& file)
{
    EnvForm f;
    f.folder = profile::readString(file, "env", "folder", {}, 259);
    f.filename = profile::readString(file, "env", "filename", {}, 259);
    f.digits = std::clamp(profile::readInt(file, "env", "keta", 4), 1, 10);
    f.start = std::clamp(profile::readInt(file, "env", "start", 1), 0, 999999);
    f.increment = std::clamp(profile::readInt(file, "env", "increment", 1), 1, 100);
    const int id = profile::readInt(file, "env", "id", 20);
    // An id other than 30 or 10 becomes 20: a stored 999 reads as TIFF.
    f.formatId = id == 30 || id == 10 ? id : 20;
    return f;
}

bool writeForm(const std::filesystem::path& file, const EnvForm& f)
{
    bool ok = bool(profile::writeString(file, "env", "folder", f.folder));
    // The write stands before "&& ok", so the remaining keys are still written after one has
    // failed.
    ok = bool(profile::writeString(file, "env", "filename", f.filename)) && ok;
    ok = bool(profile::writeString(file, "env", "keta", std::to_string(std::clamp(f.digits, 1, 10)))) && ok;
    ok = bool(profile::writeString(file, "env", "start", std::to_string(std::clamp(f.start, 0, 999999)))) && ok;
    ok = bool(profile::writeString(file, "env", "increment", std::to_string(std::clamp(f.increment, 1, 100)))) && ok;
    ok = bool(profile::writeString(file, "env", "id", std::to_string(f.formatId))) && ok;
    ok = bool(profile::writeString(file, "env", "extstring", extensionOf(f.formatId))) && ok;
    return ok;
}

} // namespace kvscan
