// The engine on cards drawn with the IPA fonts, through the calls the card program makes.

#include "companions/cardengine/testing/cardrender.h"
#include "companions/cardengine/tests/enginerun.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using cardrender::Card;
using cardrender::Degrade;
using cardrender::Look;

// Draws one card and runs the engine on its pixels. ensureGui comes first because the rendering
// needs Qt's GUI set up. A bpp of 1 gives one-bit rows, any other value 8-bit rows.
enginerun::Run runCard(const Card& card, const Look& look, const Degrade& d = {}, int bpp = 1,
                       const enginerun::Options& o = {})
{
    cardrender::ensureGui();
    const QImage img = cardrender::render(card, look, d);
    const auto rows = bpp == 1 ? cardrender::toRows1(img) : cardrender::toRows8(img);
    return enginerun::run(rows, img.width(), img.height(), bpp, o);
}

void dump(const enginerun::Run& r)
{
    for (int n = 1; n <= 20; ++n)
        if (!r.item(n).empty()) std::printf("  item %d: %s\n", n, r.item(n).c_str());
}

// Prints the two return codes and the non-empty items of each sample card, then of the first card
// set vertically. It asserts nothing, so the results are there to be read.
TEST(Engine, Dev)
{
    const auto cards = cardrender::sampleCards();
    for (const auto& c : cards) {
        Look look;
        auto r = runCard(c, look);
        std::printf("card rc %d %d\n", r.imageRc, r.charRc);
        dump(r);
    }
    Look v;
    v.vertical = true;
    auto r = runCard(cards[0], v);
    std::printf("vertical rc %d %d\n", r.imageRc, r.charRc);
    dump(r);
}

} // namespace
