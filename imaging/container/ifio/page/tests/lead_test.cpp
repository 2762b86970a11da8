// CLead, the imaging control host: information, load and save through the imaging kit, turns,
// resizes and colour resolution on its picture, and the dispatch errors callers compare with.
#include "imaging/container/ifio/page/lead.h"

#include "pagefixtures.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pagetest;

namespace {

// Pictures enter a CLead as a global memory block and leave it as one, and the tests check them on
// the way through a file and a chain of edits. toGlobal leaves its block to the caller, who frees
// it straight after SetDIB, so later calls rely on the host no longer needing it. fromGlobal does
// the reverse and frees the handle it is given. A second CLead loads the saved file, so its
// picture comes from there.
HGLOBAL toGlobal(const std::vector<uint8_t>& bytes)
{
    const HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
    GlobalUnlock(g);
    return g;
}

std::vector<uint8_t> fromGlobal(HGLOBAL g)
{
    const auto* p = static_cast<const uint8_t*>(GlobalLock(g));
    std::vector<uint8_t> v(p, p + GlobalSize(g));
    GlobalUnlock(g);
    GlobalFree(g);
    return v;
}

// The steps after loading form a chain, each working on the last result: 30 x 20 is turned to 20 x
// 30, halved to 10 x 15, then reduced to one bit. Moving a step changes the sizes expected after
// it.
TEST(Lead, SavesLoadsAndDescribesAPicture)
{
    Folder folder;
    auto lead = CLead::create(0);
    ASSERT_NE(nullptr, lead);
    const Dib dib = noiseDib(30, 20, 8, 3);
    const HGLOBAL g = toGlobal(dib.bytes);
    ASSERT_EQ(kLeadOk, lead->SetDIB(g));
    GlobalFree(g);
    lead->SetXResolution(200);
    lead->SetYResolution(200);
    const auto bmp = folder / "saved.bmp";
    ASSERT_EQ(kLeadOk, lead->Save(bmp.c_str(), 6, 0, 0, FALSE));

    auto other = CLead::create(0);
    other->SetEnableMethodErrors(0);
    ASSERT_EQ(kLeadOk, other->GetFileInfo(bmp.c_str(), 999));
    EXPECT_EQ(6, other->InfoFormat());
    EXPECT_EQ(1, other->InfoPages());
    EXPECT_EQ(8, other->BitsPerPixel());
    ASSERT_EQ(kLeadOk, other->Load(bmp.c_str(), 0, 1, 1));
    EXPECT_EQ(200, other->XResolution());
    const std::vector<uint8_t> loaded = fromGlobal(other->GetDIB());
    // GlobalSize may report more than was asked for, so the size is only a lower bound.
    ASSERT_GE(loaded.size(), dib.bytes.size());
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(loaded.data());
    EXPECT_EQ(30, h->biWidth);
    // Pixels start after the 40-byte header and 256 palette entries of 4 bytes, at 1064. A row of
    // 30 one-byte pixels is padded to 32, so 640 bytes are compared.
    EXPECT_EQ(0, std::memcmp(dib.rows(), loaded.data() + 40 + 4 * 256, dib.stride() * 20));

    // A quarter turn with resize exchanges the sides.
    ASSERT_EQ(kLeadOk, other->Rotate(-9000, TRUE, 0xFFFFFF));
    h = reinterpret_cast<const BITMAPINFOHEADER*>(other->picture().data());
    EXPECT_EQ(20, h->biWidth);
    EXPECT_EQ(30, h->biHeight);
    // Resize and a user palette of two entries.
    ASSERT_EQ(kLeadOk, other->Size(10.0f, 15.0f, 1));
    other->SetUserPalette(0, 0xFFFFFF);
    other->SetUserPalette(1, 0x000000);
    ASSERT_EQ(kLeadOk, other->ColorRes(1, 16, 0, 2));
    // Fetched again, since h pointed at the picture as it was before Size and ColorRes.
    h = reinterpret_cast<const BITMAPINFOHEADER*>(other->picture().data());
    EXPECT_EQ(1, h->biBitCount);
    EXPECT_EQ(10, h->biWidth);
    EXPECT_EQ(15, h->biHeight);
    // The palette directly follows the 40-byte header. Entry 0 must stay white and entry 1 black,
    // in the order set above.
    const auto* pal = reinterpret_cast<const RGBQUAD*>(other->picture().data() + 40);
    EXPECT_EQ(255, pal[0].rgbRed);
    EXPECT_EQ(0, pal[1].rgbRed);
}

TEST(Lead, DispatchErrorsCarryTheDescriptionsCallersCompare)
{
    Folder folder;
    auto lead = CLead::create(0);
    const auto junk = folder / "junk.bin";
    writeBytes(junk, std::vector<uint8_t>(300, 0x42));
    EXPECT_EQ(kLeadDispatchError, lead->GetFileInfo(junk.c_str(), 1));
    EXPECT_EQ("LEAD ｴﾗｰ: ﾌｧｲﾙﾌｫｰﾏｯﾄが不正です。", lead->lastError());
    EXPECT_EQ(kLeadDispatchError, lead->Load(junk.c_str(), 0, 1, 1));
    EXPECT_EQ("LEAD ｴﾗｰ: ﾌｧｲﾙﾌｫｰﾏｯﾄが不正です。", lead->lastError());

    const Dib dib = noiseDib(4, 4, 24, 1);
    const HGLOBAL g = toGlobal(dib.bytes);
    ASSERT_EQ(kLeadOk, lead->SetDIB(g));
    GlobalFree(g);
    // The failed Load left a description, and a successful call has to clear it.
    EXPECT_TRUE(lead->lastError().empty());
    // One zero side is enough for the error; the height here is valid.
    EXPECT_EQ(kLeadDispatchError, lead->Size(0.0f, 4.0f, 0));
    EXPECT_EQ("LEAD ｴﾗｰ: WidthまたはHeightが不正です。", lead->lastError());
    // Other failures are plain results, neither success nor memory exhaustion.
    const int16_t r = lead->ColorRes(4, 3, 0, 16);
    EXPECT_NE(kLeadOk, r);
    EXPECT_FALSE(isLeadNoMemory(r));
    EXPECT_EQ(0u, CLead::create(0)->GetDIB()) << "no picture, no block";
}

} // namespace
