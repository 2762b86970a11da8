/*
 * Gives tests a single call, run(), that copies pixel rows into a movable global block, loads the
 * shared engine record from Options, drives the engine and hands back return codes, the deskewed
 * bitmap and the recognised items as plain values. The engine record is one static object, so its
 * settings outlive a run; run() rewrites the fields it takes from Options each time. A nonzero
 * imageRc ends the run early, leaving the result, characters and bitmap empty.
 */
#pragma once
// Runs the engine module of the build tree over pixel rows the way the card program does:
// Card_Open once, then Card_Image, Card_Char, Card_Dic and Card_Quest per character.

#include "card/cardengine/q7rmcrec.h"

#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace enginerun {

inline std::string modulePath()
{
    const char* bin = std::getenv("KV_BINARY_DIR");
    // With the variable unset the path is relative to the working directory: ./bin/q7rmcrec.so.
    return std::string(bin ? bin : ".") + "/bin/q7rmcrec.so";
}

struct Char {
    int16_t left = 0, top = 0, width = 0, height = 0;
    std::string candidates;
    int rc = 0;
};

struct Run {
    int32_t imageRc = 0, charRc = 0;
    CardRecogParam param{};
    CardRecogResultW result;
    std::vector<std::vector<Char>> chars = std::vector<std::vector<Char>>(20);
    int deskewedWidth = 0, deskewedHeight = 0;
    std::vector<uint8_t> deskewed; // copy of the engine's 1-bit rows
    // n counts from 1 to 20; it is not range-checked.
    std::string item(int n) const { return result.item[n - 1].text; }
};

// The one engine record of the program; opened on first use.
inline CardRecogEngine& engine()
{
    static CardRecogEngine e{};
    // The static initialiser runs once, and the module name has to be set before Card_Open.
    static bool opened = [] {
        q7rmcrec::setModuleName(modulePath());
        return q7rmcrec::Card_Open(e, "") == 0;
    }();
    (void)opened;
    return e;
}

// Closes the engine when the tests end, as the card program does when it ends.
class CloseEngine : public ::testing::Environment {
public:
    void TearDown() override { q7rmcrec::Card_Close(engine()); }
};
// As an inline variable this is one object however many sources include the header, so the
// environment is registered once. GoogleTest owns and deletes it.
inline ::testing::Environment* const kCloseEngine = ::testing::AddGlobalTestEnvironment(new CloseEngine);

struct Options {
    uint8_t area = 0, direction = 0, language = 0, userPatterns = 0;
    int16_t areaItem = 0, left = 0, top = 0, width = 0, height = 0;
    int16_t resolution = 300; // dots per inch, as the card program passes the image's own
};

inline Run run(const std::vector<uint8_t>& rows, int width, int height, int bpp, const Options& o = {})
{
    Run r;
    CardRecogEngine& e = engine();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, rows.size());
    std::memcpy(GlobalLock(block), rows.data(), rows.size());
    GlobalUnlock(block);
    // HGLOBAL is an integer type here, so the handle itself is stored, not a locked pointer.
    r.param.image = static_cast<int32_t>(block);
    r.param.imageHandle = static_cast<int32_t>(block);
    r.param.bitsPerPixel = static_cast<uint8_t>(bpp);
    r.param.width = static_cast<int16_t>(width);
    r.param.height = static_cast<int16_t>(height);
    r.param.resolution = o.resolution;
    e.area = o.area;
    e.direction = o.direction;
    e.language = o.language;
    e.userPatterns = o.userPatterns;
    e.areaItem = o.areaItem;
    e.rectLeft = o.left;
    e.rectTop = o.top;
    // The record holds extents less one: a width of 100 is stored as 99, and the default 0 as -1.
    e.rectWidthM1 = static_cast<int16_t>(o.width - 1);
    e.rectHeightM1 = static_cast<int16_t>(o.height - 1);
    CardRecogResult result{};
    r.imageRc = q7rmcrec::Card_Image(r.param, e);
    if (r.imageRc != 0) {
        q7rmcrec::Card_Dic(r.param, e, result);
        GlobalFree(block);
        return r;
    }
    r.deskewedWidth = r.param.width;
    r.deskewedHeight = r.param.height;
    // Rows of 1-bit pixels are padded to 4 bytes: width 100 gives (131 / 32) * 4 = 16 bytes, so 50
    // rows take 800.
    const std::size_t size = ((r.deskewedWidth + 31) / 32) * 4 * static_cast<std::size_t>(r.deskewedHeight);
    const HGLOBAL out = static_cast<HGLOBAL>(r.param.deskewed);
    if (void* p = GlobalLock(out)) {
        // A block smaller than the computed size is not copied, and deskewed stays empty.
        if (GlobalSize(out) >= size) r.deskewed.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
        GlobalUnlock(out);
    }
    r.charRc = q7rmcrec::Card_Char(r.param, e, result);
    q7rmcrec::Card_Dic(r.param, e, result);
    r.result = cardrecog::fromBytes(result);
    if (r.charRc == 0)
        for (int n = 1; n <= 20; ++n)
            for (int t = 0; t < r.result.item[n - 1].count; ++t) {
                CardRecogQuest q{};
                // Positions count from 0, while item numbers count from 1.
                q.position = static_cast<int16_t>(t);
                q.itemNo = static_cast<int16_t>(n);
                Char c;
                c.rc = q7rmcrec::Card_Quest(q, e, result);
                const CardRecogQuestW w = cardrecog::fromBytes(q);
                c.left = w.charLeft;
                c.top = w.charTop;
                c.width = w.charWidth;
                c.height = w.charHeight;
                c.candidates = w.candidates;
                r.chars[n - 1].push_back(c);
            }
    // The source block is kept until the last Card_Quest call has returned.
    GlobalFree(block);
    return r;
}

} // namespace enginerun
