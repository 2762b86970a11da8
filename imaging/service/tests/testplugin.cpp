// A format plug-in for the service's tests, built once per format id (KV_TEST_FORMAT_ID). Files
// it knows start with "QVT"; their text says what each test plug-in answers ("60:5 70:3"), and
// "bits32" makes its pages 32-bit. Pages load as a 200 x 100 grey ramp; a saved page is written as
// one text line "QVTSAVE bits=<n> w=<w> h=<h> page=<p>". Every identification it is asked for is
// noted in the file named by QVT_ASKED, when set.
#include "imaging/plugins/imgentry.h"
#include "platform/memory/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kId = KV_TEST_FORMAT_ID;
// Handles count up from 1 across all opens of this plug-in.
int g_next = 1;

std::string head(const char* path)
{
    // Reads at most 255 bytes, so the marks a test writes must stand near the start of the file. A
    // file that cannot be opened gives an empty string, which answerFor turns into 0.
    char buf[256] = {};
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    return std::string(buf, n);
}

int answerFor(const std::string& text)
{
    if (text.rfind("QVT", 0) != 0)
        return 0;
    // The leading space keeps an id from matching the tail of a longer number. In "QVT 60:5 70:3",
    // id 70 looks for " 70:" and atoi reads 3, while an id that is not listed answers 0.
    const std::string key = " " + std::to_string(kId) + ":";
    const std::size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

void fillHeader(BITMAPINFOHEADER& h, bool bits32)
{
    // Clearing first leaves biClrUsed at 0, which for 8 bits means a full table of 256 colours;
    // rampDib lays out its block to match.
    h = BITMAPINFOHEADER{};
    h.biSize = 40;
    h.biWidth = 200;
    h.biHeight = 100;
    h.biPlanes = 1;
    h.biBitCount = bits32 ? 32 : 8;
    h.biXPelsPerMeter = h.biYPelsPerMeter = 7874;
}

HGLOBAL rampDib()
{
    // A row of 200 bytes is already a multiple of 4 and needs no padding. The block is 40 + 1024 +
    // 20000 = 21064 bytes: header, 256 table entries, then pixels.
    const std::size_t stride = 200, size = 40 + 1024 + stride * 100;
    HGLOBAL g = GlobalAlloc(GHND, size);
    auto* p = static_cast<uint8_t*>(GlobalLock(g));
    fillHeader(*reinterpret_cast<BITMAPINFOHEADER*>(p), false);
    auto* pal = reinterpret_cast<RGBQUAD*>(p + 40);
    for (int i = 0; i < 256; ++i)
        pal[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    // Each row runs from 0 to 199, so a pixel's value equals its column and its grey level.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            p[40 + 1024 + y * stride + x] = uint8_t(x);
    GlobalUnlock(g);
    return g;
}

} // namespace

// Answers 1 for a command it carried out and 0 for an unknown command or a failed save. The handle
// is ignored, because no state is kept per open.
extern "C" __attribute__((visibility("default"))) int OstrelImageEntry(int command, int, void* param)
{
    switch (command) {
    case IMG_CMD_OPEN: {
        auto* p = static_cast<IMG_OPENPARAM*>(param);
        p->available = 1;
        p->handle = g_next++;
        p->desc = IMG_FORMATDESC{};
        p->desc.formatId = kId;
        p->desc.canLoad = p->desc.canSave = 1;
        p->desc.extensionCount = 1;
        std::snprintf(p->desc.extensions[0], 16, "t%d", kId);
        std::snprintf(p->desc.description, 256, "test %d", kId);
        p->desc.compressionCount = 3;
        p->desc.compression[0] = p->desc.compression[1] = p->desc.compression[2] = IMG_COMP_NONE;
        return 1;
    }
    case IMG_CMD_CLOSE: return 1;
    case IMG_CMD_GETLASTERROR: *static_cast<int32_t*>(param) = 0; return 1;
    case IMG_CMD_CHECKFILE: {
        auto* id = static_cast<IMG_IDENTIFY*>(param);
        // The variable is read on every request, so a test can set it after the plug-in is loaded.
        // Lines are appended, so plug-ins that share the file leave their ids in the order they
        // were asked.
        if (const char* asked = std::getenv("QVT_ASKED")) {
            if (FILE* f = std::fopen(asked, "a")) {
                std::fprintf(f, "%d\n", kId);
                std::fclose(f);
            }
        }
        id->answer = answerFor(head(id->path));
        return 1;
    }
    case IMG_CMD_GETFILEINFO: {
        auto* p = static_cast<IMG_PAGEIO*>(param);
        fillHeader(p->header, head(p->path).find("bits32") != std::string::npos);
        p->totalPages = 1;
        return 1;
    }
    case IMG_CMD_OPENFILE: {
        auto* p = static_cast<IMG_PAGEIO*>(param);
        // The loaded page is the 8-bit ramp whatever the file's text says; "bits32" affects only
        // the header given by IMG_CMD_GETFILEINFO.
        fillHeader(p->header, false);
        p->totalPages = 1;
        p->dib = rampDib();
        return 1;
    }
    case IMG_CMD_SAVEFILE: {
        auto* p = static_cast<IMG_PAGEIO*>(param);
        const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(p->dib));
        if (!h)
            return 0;
        // Page 1 starts the file afresh and later pages append, so a document saved in page order
        // ends up with one line per page.
        FILE* f = std::fopen(p->path, p->page == 1 ? "w" : "a");
        if (f) {
            std::fprintf(f, "QVTSAVE bits=%d w=%d h=%d page=%d\n", h->biBitCount, h->biWidth, h->biHeight, p->page);
            std::fclose(f);
        }
        // The block is unlocked even when the file could not be opened; only the return value
        // tells the two cases apart.
        GlobalUnlock(p->dib);
        return f ? 1 : 0;
    }
    default: return 0;
    }
}
