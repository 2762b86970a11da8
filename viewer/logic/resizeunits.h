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

// A size given in `from` expressed in `to`, widths at the horizontal dpi and heights at the vertical
// one, by the dialog's conversions (pixels come out whole).
std::pair<float, float> convertSize(float width, float height, SizeUnit from, SizeUnit to, float xDpi, float yDpi);
// The two units a unit's conversion rows show, in the rows' order: pixels -> inches, centimetres;
// inches -> pixels, centimetres; centimetres -> pixels, inches.
std::pair<SizeUnit, SizeUnit> otherUnits(SizeUnit unit);
// A conversion row: "(横 w × 縦 h ピクセル)", "... インチ)" or "... cm)", values as "%d" or "%4.2f".
std::string conversionText(float width, float height, SizeUnit unit);
// A former size (in pixels) as the list shows it in a unit: the registry's own text in pixels,
// "横 %4.2f × 縦 %4.2f" in inches and the same with a trailing blank in centimetres.
std::string formerSizeInUnit(int width, int height, SizeUnit unit, float xDpi, float yDpi);
// The name of a unit under the former sizes: "ピクセル", "インチ", "cm".
std::string unitName(SizeUnit unit);

// "横 %d × 縦 %d", the text of a former size.
std::string formatSizeText(int width, int height);
// The first run of ASCII digits is the width; every ASCII digit after it, joined, the height.
std::optional<std::pair<int, int>> ParseSizeText(std::string_view text);

} // namespace kvview
