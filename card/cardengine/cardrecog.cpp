/*
 * Converts the engine's records between the program's UTF-8 forms and the packed byte layouts,
 * with a toBytes and a fromBytes for each record. The result pair runs the item pair over its
 * twenty entries, and the item and quest pairs send their texts through putText and getText. The
 * other fields are copied value for value, so a field added to a record must be added in both
 * directions or it is lost on the way. No state is kept between calls.
 */
#include "card/cardengine/cardrecog.h"

#include "platform/text/text.h"

#include <algorithm>
#include <cstring>

namespace cardrecog {

namespace {

// One UTF-8 character's length from its first byte (1 for a stray byte).
std::size_t utf8Len(unsigned char b)
{
    // The tests must run from the highest bound down, since a byte of 0xF0 also passes the two
    // below it.
    if (b >= 0xF0) return 4;
    if (b >= 0xE0) return 3;
    if (b >= 0xC0) return 2;
    return 1;
}

// N is deduced from both arguments, so two fields of different size do not compile.
template <std::size_t N>
void copyRaw(std::array<char, N>& to, const char (&from)[N])
{
    std::memcpy(to.data(), from, N);
}

template <std::size_t N>
void copyRaw(char (&to)[N], const std::array<char, N>& from)
{
    std::memcpy(to, from.data(), N);
}

} // namespace

void putText(char* field, std::size_t n, const std::string& utf8)
{
    // Clears the whole field first, which gives the padding and leaves no old bytes behind a
    // shorter text.
    std::memset(field, 0, n);
    std::size_t used = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t len = std::min(utf8Len(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        const auto one = kv::text::toCp932(std::string_view(utf8).substr(i, len));
        // Advances before the skip below, or a character without a CP932 form would be tried again
        // for ever.
        i += len;
        if (!one) continue; // no CP932 form: left out
        // Stops instead of skipping, so that no later, narrower character slips in out of order.
        // With n = 22 and used = 21, a double-byte character would need 23 bytes: the last byte
        // stays NUL. A text that fills the field exactly has no NUL after it.
        if (used + one->size() > n) break;
        std::memcpy(field + used, one->data(), one->size());
        used += one->size();
    }
}

std::string getText(const char* field, std::size_t n)
{
    const std::string_view bytes = kv::text::untilNul(std::string_view(field, n));
    // The character-by-character pass below runs only when the field does not convert as a whole.
    if (auto u = kv::text::fromCp932(bytes)) return std::move(*u);
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // A lead byte that ends the text has no second byte and is taken alone.
        const std::size_t len = kv::text::isLeadByte(b) && i + 1 < bytes.size() ? 2 : 1;
        const auto u = kv::text::fromCp932(bytes.substr(i, len));
        // An undefined pair gives one "?" for both bytes, so its second byte is not read again as
        // a character.
        out += u ? *u : std::string("?");
        i += len;
    }
    return out;
}

CardRecogParam toBytes(const CardRecogParamW& w)
{
    CardRecogParam b{};
    // Only the block id is copied, so both forms refer to the same pixels.
    b.image = w.image;
    b.imageHandle = w.imageHandle;
    b.bitsPerPixel = w.bitsPerPixel;
    b.zero = w.zero;
    b.orientation = w.orientation;
    b.reserved11 = w.reserved11;
    b.width = w.width;
    b.height = w.height;
    b.resolution = w.resolution;
    copyRaw(b.reserved18, w.reserved18);
    b.deskewed = w.deskewed;
    b.reserved28 = w.reserved28;
    copyRaw(b.reserved32, w.reserved32);
    return b;
}

CardRecogParamW fromBytes(const CardRecogParam& b)
{
    CardRecogParamW w;
    w.image = b.image;
    w.imageHandle = b.imageHandle;
    w.bitsPerPixel = b.bitsPerPixel;
    w.zero = b.zero;
    w.orientation = b.orientation;
    w.reserved11 = b.reserved11;
    w.width = b.width;
    w.height = b.height;
    w.resolution = b.resolution;
    copyRaw(w.reserved18, b.reserved18);
    w.deskewed = b.deskewed;
    w.reserved28 = b.reserved28;
    copyRaw(w.reserved32, b.reserved32);
    return w;
}

CardRecogEngine toBytes(const CardRecogEngineW& w)
{
    CardRecogEngine b{};
    std::memcpy(b.own, w.own.data(), sizeof b.own);
    b.direction = w.direction;
    b.area = w.area;
    b.areaItem = w.areaItem;
    b.rectLeft = w.rectLeft;
    b.rectTop = w.rectTop;
    // Stays width minus one in both forms: a rectangle 100 pixels wide is 99 here and there.
    b.rectWidthM1 = w.rectWidthM1;
    b.rectHeightM1 = w.rectHeightM1;
    b.language = w.language;
    b.userPatterns = w.userPatterns;
    copyRaw(b.reserved42, w.reserved42);
    return b;
}

CardRecogEngineW fromBytes(const CardRecogEngine& b)
{
    CardRecogEngineW w;
    std::memcpy(w.own.data(), b.own, sizeof b.own);
    w.direction = b.direction;
    w.area = b.area;
    w.areaItem = b.areaItem;
    w.rectLeft = b.rectLeft;
    w.rectTop = b.rectTop;
    w.rectWidthM1 = b.rectWidthM1;
    w.rectHeightM1 = b.rectHeightM1;
    w.language = b.language;
    w.userPatterns = b.userPatterns;
    copyRaw(w.reserved42, b.reserved42);
    return w;
}

CardRecogItem toBytes(const CardRecogItemW& w)
{
    CardRecogItem b{};
    // The count and the status bytes are carried as they stand, not worked out again from the
    // text.
    b.count = w.count;
    b.reserved2 = w.reserved2;
    putText(b.text, sizeof b.text, w.text);
    std::copy(w.reserved124.begin(), w.reserved124.end(), b.reserved124);
    std::copy(w.status.begin(), w.status.end(), b.status);
    b.areaValid = w.areaValid;
    std::copy(w.reserved206.begin(), w.reserved206.end(), b.reserved206);
    b.areaLeft = w.areaLeft;
    b.areaTop = w.areaTop;
    b.areaWidth = w.areaWidth;
    b.areaHeight = w.areaHeight;
    return b;
}

CardRecogItemW fromBytes(const CardRecogItem& b)
{
    CardRecogItemW w;
    w.count = b.count;
    w.reserved2 = b.reserved2;
    // The size bounds the read, because sixty double-byte characters fill the 120 bytes without a
    // NUL.
    w.text = getText(b.text, sizeof b.text);
    std::copy(std::begin(b.reserved124), std::end(b.reserved124), w.reserved124.begin());
    std::copy(std::begin(b.status), std::end(b.status), w.status.begin());
    w.areaValid = b.areaValid;
    std::copy(std::begin(b.reserved206), std::end(b.reserved206), w.reserved206.begin());
    w.areaLeft = b.areaLeft;
    w.areaTop = b.areaTop;
    w.areaWidth = b.areaWidth;
    w.areaHeight = b.areaHeight;
    return w;
}

CardRecogResult toBytes(const CardRecogResultW& w)
{
    CardRecogResult b{};
    // Index i holds item number i + 1 on both sides, so the order must not change.
    for (std::size_t i = 0; i < w.item.size(); ++i) b.item[i] = toBytes(w.item[i]);
    return b;
}

CardRecogResultW fromBytes(const CardRecogResult& b)
{
    CardRecogResultW w;
    for (std::size_t i = 0; i < w.item.size(); ++i) w.item[i] = fromBytes(b.item[i]);
    return w;
}

CardRecogQuest toBytes(const CardRecogQuestW& w)
{
    CardRecogQuest b{};
    b.position = w.position;
    b.itemNo = w.itemNo;
    copyRaw(b.reserved4, w.reserved4);
    b.charLeft = w.charLeft;
    b.charTop = w.charTop;
    b.charWidth = w.charWidth;
    b.charHeight = w.charHeight;
    // The 22 bytes hold at most eleven double-byte candidates; further ones are cut.
    putText(b.candidates, sizeof b.candidates, w.candidates);
    copyRaw(b.reserved42, w.reserved42);
    return b;
}

CardRecogQuestW fromBytes(const CardRecogQuest& b)
{
    CardRecogQuestW w;
    w.position = b.position;
    w.itemNo = b.itemNo;
    copyRaw(w.reserved4, b.reserved4);
    w.charLeft = b.charLeft;
    w.charTop = b.charTop;
    w.charWidth = b.charWidth;
    w.charHeight = b.charHeight;
    w.candidates = getText(b.candidates, sizeof b.candidates);
    copyRaw(w.reserved42, b.reserved42);
    return w;
}

} // namespace cardrecog
