#pragma once
// The resize dialog's arithmetic apart from the dialog: pixels, inches and centimetres at a
// resolution (single-precision, as the dialog has always computed them, so a value typed and shown
// again reads the same), the input limits of the inch and centimetre fields, the aspect-ratio
// partner of a typed value, and the text of a former size as the registry keeps it.

#include <optional>
#include <string>
#include <string_view>

namespace kvview {

enum class SizeUnit { Pixels = 0, Inches = 1, Centimetres = 2 };

float PixelsToInches(float pixels, float dpi);
float PixelsToCm(float pixels, float dpi);
int InchesToPixels(float inches, float dpi);
float InchesToCm(float inches, float dpi);
float CmToInches(float centimetres, float dpi);
int CmToPixels(float centimetres, float dpi);

// Input limits of a unit other than pixels: the value of 32767 pixels at the horizontal dpi,
// and of 1 pixel at the vertical dpi, each cut to two decimals inside the range.
struct SizeLimits {
    float minimum = 0, maximum = 0;
};
SizeLimits sizeLimits(SizeUnit unit, float xDpi, float yDpi);

// The number a size field's text stands for: a trailing "." is ignored, a leading "." reads as
// "0."; empty is 0.
float readSizeField(std::string_view text);
// The other field under a fixed aspect ratio: `value` divided (width typed) or multiplied (height
// typed) by width / height, rounded to a whole pixel or raised by 0.01 at a thousandths digit of 5
// or more, as text ("%d" or "%4.2f").
std::string aspectPartner(float value, float widthOverHeight, bool widthTyped, SizeUnit unit);

// "横 %d × 縦 %d", the text of a former size.
std::string formatSizeText(int width, int height);
// The first run of ASCII digits is the width; every ASCII digit after it, joined, the height.
std::optional<std::pair<int, int>> ParseSizeText(std::string_view text);

} // namespace kvview
