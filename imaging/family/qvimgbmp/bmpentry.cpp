// qvimgbmp: the format plug-in of id 10. It serves Windows bitmaps and, for the image-file
// service's seven built-in rows, PCX/DCX, PNG, PSD, TGA, PCD and WMF files, all through the
// imaging kit. No compression to choose, no reduced loads, no stored-data commands.
#include "imaging/family/qvimgbmp/kitplugin.h"

#include "platform/imagekit/imagekit.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstring>

namespace {

IMG_FORMATDESC descriptor()
{
    IMG_FORMATDESC d{};
    d.formatId = 10;
    d.canLoad = 1;
    d.canSave = 1;
    d.documentFlag = 0;
    d.published[0] = 1000;
    d.published[1] = 1000;
    d.minReduction = 0;
    d.extensionCount = 1;
    std::strcpy(d.extensions[0], "bmp");
    const auto description = kv::text::toCp932("BMPファイル");
    std::memcpy(d.description, description->data(), std::min<std::size_t>(description->size(), 255));
    d.compressionCount = 0;
    return d;
}

const kv::kitplugin::Plugin& plugin()
{
    namespace kit = kv::imagekit;
    static const kv::kitplugin::Plugin s{
        "qvimgbmp",
        "Qvimgbmp.dll",
        descriptor(),
        {kit::kFormatBmp, kit::kFormatPcx, kit::kFormatPng, kit::kFormatPsd, kit::kFormatTga, kit::kFormatPcd,
         kit::kFormatWmf},
        false,
        nullptr,
    };
    return s;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int OstrelImageEntry(int command, int handle, void* param)
{
    return kv::kitplugin::entry(plugin(), command, handle, param);
}
