#pragma once
// CKvViewView::OnImageInfo's facts of a page: its size and resolution as shown, its colour depth,
// the colours it really uses, and the picture information an Exif file carries.

#include <string>

namespace kvview {

// The text an Exif field shows when the file has none ("なし").
inline constexpr const char kNoExifText[] = "なし";

struct ImageInfo {
    int width = 0, height = 0; // as shown: a page turned by 90 or 270 degrees swaps them
    int bits = 0;
    int usedColours = 0;
    int xdpi = 0, ydpi = 0;    // as shown
    bool exif = false;         // the file opened as Exif
    // UTF-8; each starts as kNoExifText and keeps it without Exif data.
    std::string time = kNoExifText;   // DateTimeOriginal as stored ("YYYY:MM:DD hh:mm:ss")
    std::string make = kNoExifText;
    std::string model = kNoExifText;
    std::string people = kNoExifText; // the photographer: the first text of the Copyright tag
    std::string title = kNoExifText;  // ImageDescription
};

// Reads the Exif fields of a file (libexif) into `info`; false, with the fields untouched, when the
// file carries no Exif data.
bool readExifFacts(const std::string& path, ImageInfo& info);

// The "COLOR" text of the information dialog for a bit count.
std::string colourDepthText(int bits);

} // namespace kvview
