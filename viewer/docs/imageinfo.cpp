// The image information command's facts. The Exif fields come from libexif; the colours in use
// from the imaging object the page is loaded into, as the colour commands load it.
#include "viewer/docs/imageinfo.h"
#include "viewer/docs/kvviewdoc.h"

#include "platform/text/text.h"

#include <libexif/exif-data.h>

#include <cstring>

namespace kvview {

namespace {

// An Exif ASCII field as UTF-8: the bytes up to the first zero (the Copyright tag keeps the
// photographer's text first, then the editor's after a zero), trailing blanks dropped. Cameras
// write ASCII, and Japanese ones now and then CP932, which is read as such.
std::string exifText(ExifData* data, ExifIfd ifd, ExifTag tag)
{
    ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
    if (!e || !e->data || e->size == 0)
        return {};
    std::string raw(reinterpret_cast<const char*>(e->data), e->size);
    raw.resize(std::strlen(raw.c_str()));
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t'))
        raw.pop_back();
    if (kv::text::isValidUtf8(raw))
        return raw;
    if (auto utf8 = kv::text::fromCp932(raw))
        return *utf8;
    return {};
}

} // namespace

bool readExifFacts(const std::string& path, ImageInfo& info)
{
    ExifData* data = exif_data_new_from_file(path.c_str());
    if (!data)
        return false;
    bool any = false;
    for (int i = 0; i < EXIF_IFD_COUNT; ++i)
        any = any || (data->ifd[i] && data->ifd[i]->count > 0);
    if (!any) {
        exif_data_unref(data);
        return false;
    }
    info.exif = true;
    const auto take = [&](std::string& field, ExifIfd ifd, ExifTag tag) {
        std::string value = exifText(data, ifd, tag);
        if (!value.empty())
            field = std::move(value);
    };
    take(info.time, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
    take(info.make, EXIF_IFD_0, EXIF_TAG_MAKE);
    take(info.model, EXIF_IFD_0, EXIF_TAG_MODEL);
    take(info.people, EXIF_IFD_0, EXIF_TAG_COPYRIGHT);
    take(info.title, EXIF_IFD_0, EXIF_TAG_IMAGE_DESCRIPTION);
    exif_data_unref(data);
    return true;
}

std::string colourDepthText(int bits)
{
    switch (bits) {
    case 1: return "2 色";
    case 4: return "16 色カラー";
    case 8: return "256 色カラー";
    case 24:
    case 32: return "16777216 色(24ビットフルカラー)";
    default: return "色数";
    }
}

int CKvViewDocs::CollectImageInfo(CKvViewDoc& doc, ImageInfo& info)
{
    if (!doc.Page) {
        m_host.message(5889, 0, {});
        return 0;
    }
    CLead lead;
    if (!LoadPageImage(doc, lead))
        return 0;
    info = ImageInfo{};
    info.usedColours = int(lead.GetColourCount());
    SIZE shown{};
    DWORD x = 0, y = 0, bits = 0;
    doc.Page->GetSize(&shown, TRUE);
    doc.Page->GetResolution(&x, &y, TRUE);
    doc.Page->GetBitCount(&bits);
    info.width = int(shown.cx);
    info.height = int(shown.cy);
    info.xdpi = int(x);
    info.ydpi = int(y);
    info.bits = int(bits);
    readExifFacts(doc.PathName, info);
    return 1;
}

} // namespace kvview
