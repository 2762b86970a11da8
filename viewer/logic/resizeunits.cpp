/*
 * Converts lengths between pixels, inches and centimetres, derives input limits and aspect
 * partners from them, and formats or parses the texts that show them. Conversions to inches or
 * centimetres add 0.01 when roundsUp finds a thousandths digit of 5 or more, and chained
 * conversions pass such a raised value on. Conversions to pixels round to a whole number instead.
 * All functions are stateless, and a zero resolution or ratio yields zero rather than a division.
 */
#include "viewer/logic/resizeunits.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace kvview {

namespace {

// trunc(v) mod 10 >= 5: the digit the two-decimal display would round up.
bool roundsUp(float scaled)
{
    // Callers pass the value times 1000, so the last whole digit is the thousandths: 1388.9 is cut
    // to 1388, and its 8 gives true.
    const double t = std::trunc(double(scaled));
    return std::fmod(std::fabs(t), 10.0) >= 5.0;
}

} // namespace

float PixelsToInches(float pixels, float dpi)
{
    if (dpi == 0)
        return 0;
    float q = pixels / dpi;
    if (roundsUp(pixels * 1000.0f / dpi))
        q += 0.01f;
    return q;
}

float PixelsToCm(float pixels, float dpi)
{
    if (dpi == 0)
        return 0;
    // The inches may already be raised by 0.01 and are multiplied as they are, so each of the two
    // steps can add its own raise.
    const float q = PixelsToInches(pixels, dpi);
    float r = q * 2.540005f;
    if (roundsUp(q * 2540.0051f))
        r += 0.01f;
    return r;
}

int InchesToPixels(float inches, float dpi)
{
    if (dpi == 0)
        return 0;
    // Adding 0.5 before the floor rounds to the nearest pixel, halves upwards: 8.27 inches at 96
    // dpi is 793.92 and gives 794.
    return int(std::floor(double(inches * dpi) + 0.5));
}

float InchesToCm(float inches, float dpi)
{
    // The factor does not depend on the dpi; the test only keeps the rule that an unknown
    // resolution gives 0. CmToInches does the same.
    if (dpi == 0)
        return 0;
    float r = inches * 2.540005f;
    if (roundsUp(inches * 2540.0051f))
        r += 0.01f;
    return r;
}

float CmToInches(float centimetres, float dpi)
{
    if (dpi == 0)
        return 0;
    float r = centimetres * 0.3937f;
    if (roundsUp(r * 1000.0f))
        r += 0.01f;
    return r;
}

// Goes by way of inches, so a raise made in CmToInches carries into the pixel count.
int CmToPixels(float centimetres, float dpi) { return dpi == 0 ? 0 : InchesToPixels(CmToInches(centimetres, dpi), dpi); }

SizeLimits sizeLimits(SizeUnit unit, float xDpi, float yDpi)
{
    if (unit == SizeUnit::Pixels)
        return {1, 32767};
    const bool inches = unit == SizeUnit::Inches;
    const float maximum = inches ? PixelsToInches(32767, xDpi) : PixelsToCm(32767, xDpi);
    const float minimum = inches ? PixelsToInches(1, yDpi) : PixelsToCm(1, yDpi);
    SizeLimits l;
    // The 0.01 is taken off before the cut for the maximum and added for the minimum, so both move
    // inwards. At 96 dpi, 341.3229 inches becomes 341.31 and 0.0104 becomes 0.02.
    l.maximum = float(std::trunc((maximum - 0.01f) * 100.0f)) * 0.01f;
    l.minimum = float(std::trunc((minimum + 0.01f) * 100.0f)) * 0.01f;
    return l;
}

float readSizeField(std::string_view text)
{
    // strtof needs a terminated string, which a view does not promise, hence the copy; text beyond
    // 30 characters is ignored.
    std::string t(text.substr(0, 30));
    // The trailing point goes first, so a lone "." becomes empty and reads as 0.
    if (!t.empty() && t.back() == '.')
        t.pop_back();
    if (!t.empty() && t.front() == '.')
        t.insert(t.begin(), '0');
    if (t.empty())
        return 0;
    // strtof stops at the first character that does not fit a number, and gives 0 when none leads
    // the text.
    return std::strtof(t.c_str(), nullptr);
}

std::string aspectPartner(float value, float widthOverHeight, bool widthTyped, SizeUnit unit)
{
    if (widthOverHeight == 0)
        return unit == SizeUnit::Pixels ? "0" : "0.00";
    // With a ratio of 1.5, a typed width of 300 gives a height of 200, and a typed height of 200
    // gives a width of 300.
    const float other = widthTyped ? value / widthOverHeight : value * widthOverHeight;
    char text[32];
    if (unit == SizeUnit::Pixels) {
        std::snprintf(text, sizeof text, "%d", int(std::floor(double(other) + 0.5)));
    } else {
        float shown = other;
        if (roundsUp(other * 1000.0f))
            shown += 0.01f;
        std::snprintf(text, sizeof text, "%4.2f", double(shown));
    }
    return text;
}

std::string formatSizeText(int width, int height)
{
    return "横 " + std::to_string(width) + " × 縦 " + std::to_string(height);
}

std::optional<std::pair<int, int>> ParseSizeText(std::string_view text)
{
    // Bytes are compared one by one; in UTF-8 the bytes of the Japanese labels are all above the
    // ASCII range and cannot pass for digits.
    std::size_t i = 0;
    while (i < text.size() && !(text[i] >= '0' && text[i] <= '9'))
        ++i;
    if (i == text.size())
        return std::nullopt;
    std::string width, height;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        width += text[i];
    // Separators do not end the height: "12x3 4" gives 12 and 34.
    for (; i < text.size(); ++i)
        if (text[i] >= '0' && text[i] <= '9')
            height += text[i];
    // Nine digits always fit an int, so std::stoi below cannot throw for range.
    if (height.empty() || width.size() > 9 || height.size() > 9)
        return std::nullopt;
    return std::pair{std::stoi(width), std::stoi(height)};
}

namespace {

std::string sizeValue(float v, SizeUnit unit)
{
    char text[32];
    if (unit == SizeUnit::Pixels)
        std::snprintf(text, sizeof text, "%d", int(v));
    else
        std::snprintf(text, sizeof text, "%4.2f", double(v));
    return text;
}

float convertLength(float v, SizeUnit from, SizeUnit to, float dpi)
{
    if (from == to)
        return v;
    // A pixel result is widened back to float so that all units share one return type; it stays
    // whole.
    switch (from) {
    case SizeUnit::Pixels: return to == SizeUnit::Inches ? PixelsToInches(v, dpi) : PixelsToCm(v, dpi);
    case SizeUnit::Inches: return to == SizeUnit::Pixels ? float(InchesToPixels(v, dpi)) : InchesToCm(v, dpi);
    default: return to == SizeUnit::Pixels ? float(CmToPixels(v, dpi)) : CmToInches(v, dpi);
    }
}

} // namespace

std::pair<float, float> convertSize(float width, float height, SizeUnit from, SizeUnit to, float xDpi, float yDpi)
{
    return {convertLength(width, from, to, xDpi), convertLength(height, from, to, yDpi)};
}

std::pair<SizeUnit, SizeUnit> otherUnits(SizeUnit unit)
{
    switch (unit) {
    case SizeUnit::Pixels: return {SizeUnit::Inches, SizeUnit::Centimetres};
    case SizeUnit::Inches: return {SizeUnit::Pixels, SizeUnit::Centimetres};
    default: return {SizeUnit::Pixels, SizeUnit::Inches};
    }
}

std::string unitName(SizeUnit unit)
{
    switch (unit) {
    case SizeUnit::Pixels: return "ピクセル";
    case SizeUnit::Inches: return "インチ";
    default: return "cm";
    }
}

std::string conversionText(float width, float height, SizeUnit unit)
{
    return "(横 " + sizeValue(width, unit) + " × 縦 " + sizeValue(height, unit) + " " + unitName(unit) + ")";
}

std::string formerSizeInUnit(int width, int height, SizeUnit unit, float xDpi, float yDpi)
{
    // Pixels need no conversion, and this text is one ParseSizeText can read back. In inches at 96
    // dpi, 100 x 50 pixels read "横 1.04 × 縦 0.52".
    if (unit == SizeUnit::Pixels)
        return formatSizeText(width, height);
    const auto [w, h] = convertSize(float(width), float(height), SizeUnit::Pixels, unit, xDpi, yDpi);
    return "横 " + sizeValue(w, unit) + " × 縦 " + sizeValue(h, unit) + (unit == SizeUnit::Centimetres ? " " : "");
}

} // namespace kvview
