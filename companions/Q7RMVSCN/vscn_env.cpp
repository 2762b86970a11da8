// The scan settings in the registry store, and the viewer's scanner options.
#include "companions/Q7RMVSCN/vscn_p.h"

#include "platform/registry/registry.h"

#include <algorithm>

namespace vscn {

namespace {

using kv::registry::Hive;

// A stored 0 comes back as 0; the fallback is used only when readDword yields no value.
uint32_t readNumber(const char* name, uint32_t fallback)
{
    auto v = kv::registry::readDword(Hive::CurrentUser, kVsSettingsKey, name);
    return v ? *v : fallback;
}

} // namespace

// Keeps a missing value apart from a stored 0 and leaves the default to the caller: VsScanPages
// sorts by face when FACESORT is missing, but skips the options dialog when DSPMODE is.
std::optional<uint32_t> viewerValue(const char* name)
{
    auto v = kv::registry::readDword(Hive::CurrentUser, kVsViewerKey, name);
    if (!v)
        return std::nullopt;
    return *v;
}

ScanEnv loadScanEnv()
{
    ScanEnv e;
    const uint32_t mode = readNumber("Mode", 0);
    // The range is tested while the number is unsigned. 0xFFFFFFFF would turn into -1 as an int
    // and pass a plain "<= 2".
    e.mode = mode <= 2 ? int(mode) : 0;
    const uint32_t dpi = readNumber("Resolution", 200);
    // A resolution outside the limits becomes 200; it is not moved to the nearer limit.
    e.resolution = dpi >= uint32_t(kMinResolution) && dpi <= uint32_t(kMaxResolution) ? int(dpi) : 200;
    if (auto s = kv::registry::readString(Hive::CurrentUser, kVsSettingsKey, "Source"))
        e.source = *s;
    e.area = readNumber("Area", 0) == 1;
    // A rectangle beyond any bed (or negative as read back) is no rectangle.
    constexpr uint32_t kLimit = 10000; // a metre, in tenths of a millimetre
    const uint32_t box[4] = {readNumber("Left", 0), readNumber("Top", 0), readNumber("Width", 0), readNumber("Height", 0)};
    if (std::any_of(std::begin(box), std::end(box), [](uint32_t v) { return v > kLimit; }) || box[2] == 0 ||
        box[3] == 0) {
        // The four rectangle fields keep their ScanEnv defaults here, so the flag has to go off
        // too or optionsOf would pass those on as a chosen area.
        e.area = false;
    } else {
        // The rectangle is kept even with the area switched off, so that a later saveScanEnv
        // writes it back unchanged.
        e.left = int(box[0]);
        e.top = int(box[1]);
        e.width = int(box[2]);
        e.height = int(box[3]);
    }
    const uint32_t format = readNumber("FileFormat", 0);
    e.format = format <= 3 ? FileFormat(format) : FileFormat::Tiff;
    return e;
}

bool saveScanEnv(const ScanEnv& e)
{
    // Negative numbers are stored as 0. A width or height saved that way makes loadScanEnv drop
    // the area.
    auto dword = [](const char* name, int v) {
        return bool(kv::registry::writeDword(Hive::CurrentUser, kVsSettingsKey, name, uint32_t(std::max(v, 0))));
    };
    // The chain stops at the first failed write, with the values before it already stored.
    return dword("Mode", e.mode) && dword("Resolution", e.resolution) &&
           bool(kv::registry::writeString(Hive::CurrentUser, kVsSettingsKey, "Source", e.source)) &&
           dword("Area", e.area ? 1 : 0) && dword("Left", e.left) && dword("Top", e.top) && dword("Width", e.width) &&
           dword("Height", e.height) && dword("FileFormat", int(e.format));
}

kv::scan::Options optionsOf(const ScanEnv& env, const kv::scan::Capabilities& caps)
{
    kv::scan::Options o;
    // A saved source counts only if this scanner offers it. Otherwise its first source is taken,
    // or an empty name when it lists none.
    o.source = std::find(caps.sources.begin(), caps.sources.end(), env.source) != caps.sources.end() ? env.source
               : caps.sources.empty()                                                               ? std::string()
                                                                                                    : caps.sources.front();
    o.mode = env.mode == 1 ? kv::scan::Mode::Grey : env.mode == 2 ? kv::scan::Mode::Colour : kv::scan::Mode::LineArt;
    o.dpi = env.resolution;
    if (env.area) {
        // Tenths of a millimetre become millimetres, and dividing by 10.0 keeps the fraction: 2105
        // gives 210.5.
        o.left = env.left / 10.0;
        o.top = env.top / 10.0;
        o.width = env.width / 10.0;
        o.height = env.height / 10.0;
    }
    return o;
}

} // namespace vscn
