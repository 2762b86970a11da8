// qvimgjpg: the format plug-in of id 30, JPEG files (JFIF and Exif) through the imaging kit:
// quality choice codes 61 to 65, reduced loads down to 1/8 by the JPEG decoder itself, and the
// JPEG stream handed over and written back unchanged as the page's stored data (kind 30).
#include "imaging/family/qvimgbmp/kitplugin.h"
#include "imaging/family/qvimgjpg/qualitydialog.h"

#include "platform/imagekit/imagekit.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstring>

namespace {

IMG_FORMATDESC descriptor()
{
    IMG_FORMATDESC d{};
    d.formatId = 30;
    d.canLoad = 1;
    d.canSave = 1;
    d.documentFlag = 0;
    d.published[0] = 1000;
    d.published[1] = 1000;
    d.minReduction = -3;
    d.extensionCount = 2;
    std::strcpy(d.extensions[0], "jpg");
    std::strcpy(d.extensions[1], "jpeg");
    const auto description = kv::text::toCp932("JPEGファイル");
    std::memcpy(d.description, description->data(), std::min<std::size_t>(description->size(), 255));
    d.compressionCount = 3;
    for (int i = 0; i < 3; ++i)
        d.compression[i] = IMG_COMP_JPEG_NORMAL;
    return d;
}

const kv::kitplugin::Plugin& plugin()
{
    namespace kit = kv::imagekit;
    static const kv::kitplugin::Plugin s{
        "qvimgjpg", "Qvimgjpg.dll", descriptor(), {kit::kFormatJfif, kit::kFormatExif}, true, &kv::qvimgjpg::runQualityDialog,
    };
    return s;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int OstrelImageEntry(int command, int handle, void* param)
{
    return kv::kitplugin::entry(plugin(), command, handle, param);
}
