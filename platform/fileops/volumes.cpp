/*
 * Tells what kind of drive a path lies on, going by the mount table of the process. Both the
 * listing and the lookup split a table line into device, mount point and type, undo the octal
 * escapes and leave the decision to classifyMount. The listing keeps one entry per mount point,
 * while the lookup takes the deepest mount point that holds the path. The table is read anew on
 * each call unless the caller hands one in.
 */
#include "platform/fileops/fileops.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace kv::fileops {
namespace {

// The mount table writes blanks, tabs, newlines and backslashes as three-digit octal escapes.
std::string unescapeMountField(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string_view oct = s.substr(i + 1, 3);
            if (std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal
                // digits behind it is kept as it stands.
                out += char((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The slash behind root is required, so /media holds /media/usb but not /media2.
bool under(std::string_view path, std::string_view root)
{
    return path == root || (path.size() > root.size() && path.substr(0, root.size()) == root && path[root.size()] == '/');
}

constexpr std::array<std::string_view, 16> kRemote = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "davfs",
    "fuse.sshfs", "sshfs", "fuse.rclone", "fuse.glusterfs", "fuse.davfs2"};

} // namespace

// The first test that matches decides, so their order counts: a root on a network share is still
// Fixed, and a disc mounted below /media is Optical, not Removable.
VolumeKind classifyMount(std::string_view device, std::string_view mountPoint, std::string_view fsType)
{
    if (mountPoint == "/")
        return VolumeKind::Fixed;
    if (std::find(kRemote.begin(), kRemote.end(), fsType) != kRemote.end() || device.substr(0, 2) == "//")
        return VolumeKind::Remote;
    if (fsType == "iso9660" || fsType == "udf")
        return VolumeKind::Optical;
    // Desktop mounts of plugged-in media go below these folders.
    if (under(mountPoint, "/media") || under(mountPoint, "/run/media"))
        return VolumeKind::Removable;
    if (device.substr(0, 5) == "/dev/" && !under(mountPoint, "/boot"))
        return VolumeKind::Fixed;
    return VolumeKind::Unknown;
}

std::vector<Volume> volumes()
{
    // The root is put in here and skipped in the loop, so the list is never empty and the sort can
    // start behind it.
    std::vector<Volume> result{{"/", VolumeKind::Fixed}};
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, fsType;
        if (!(fields >> device >> mountPoint >> fsType))
            continue;
        mountPoint = unescapeMountField(mountPoint);
        const VolumeKind kind = classifyMount(unescapeMountField(device), mountPoint, fsType);
        if (kind == VolumeKind::Unknown || mountPoint == "/")
            continue;
        // A later line for the same mount point lies over the earlier mount, so its kind replaces
        // the first.
        auto same = std::find_if(result.begin(), result.end(), [&](const Volume& v) { return v.mountPoint == mountPoint; });
        if (same != result.end())
            same->kind = kind;
        else
            result.push_back({mountPoint, kind});
    }
    std::sort(result.begin() + 1, result.end(),
              [](const Volume& a, const Volume& b) { return a.mountPoint < b.mountPoint; });
    return result;
}

VolumeKind volumeKindOf(std::string_view path, std::string_view mountTable)
{
    VolumeKind kind = VolumeKind::Unknown;
    std::size_t longest = 0;
    std::istringstream lines{std::string(mountTable)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, fsType;
        if (!(fields >> device >> mountPoint >> fsType))
            continue;
        mountPoint = unescapeMountField(mountPoint);
        const bool holds = mountPoint == "/" ? path.starts_with('/') : under(path, mountPoint);
        // With >= the later of two mounts on one point wins. For /media/usb/a the root matches
        // with length 1, then /media/usb with 10, whose kind is returned.
        if (holds && mountPoint.size() >= longest) {
            longest = mountPoint.size();
            kind = classifyMount(unescapeMountField(device), mountPoint, fsType);
        }
    }
    return kind;
}

VolumeKind volumeKindOf(std::string_view path)
{
    std::ifstream in("/proc/self/mounts");
    std::stringstream table;
    table << in.rdbuf();
    return volumeKindOf(path, table.str());
}

} // namespace kv::fileops
