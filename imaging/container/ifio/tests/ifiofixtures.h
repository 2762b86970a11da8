#pragma once
// Page files the server's tests read and write, made at test time: pages drawn here and coded by
// the imaging kit or libtiff's tiffcp, KVP containers written by the suite's page writers and
// converted by the container library, annotation blocks made by the page's own record writer.

#include "imaging/container/annotobj.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ifiotest {

namespace fs = std::filesystem;

// Packed DIBs drawn here: a 1-bit page (black block and diagonal on white, palette entry 0
// black) and a 24-bit colour page (a gradient with a green block), at 200 dpi.
std::vector<uint8_t> bilevelDib(int w, int h);
std::vector<uint8_t> colourDib(int w, int h);

// Writes the DIB as a file: ".bmp" as a Windows bitmap file, any other extension through the
// imaging kit in its format (".tif"/".tiff" uncompressed TIFF, ".dcx" a one-page DCX).
bool writePicture(const fs::path& path, const std::vector<uint8_t>& dib);

// Runs tiffcp with the arguments (compression changes, joining pages).
bool tiffcp(const std::vector<std::string>& args);

// A KVP container of the bitmap files (uncompressed BMP), one page each, level 1; with level2
// the container is then converted to level 2. True on success.
bool makeKvp(const fs::path& kvp, const std::vector<fs::path>& bitmaps, bool level2 = false);

// Puts a kind-2 block with the objects in front of page `page`'s image block.
bool addAnnotationBlock(const fs::path& kvp, int page, const std::vector<ANNOTOBJ*>& objects);

// Annotation objects of the two kinds a KVP block keeps: a text and a line (std::malloc blocks).
ANNOTOBJ* makeTextObject(const char* text, RECT rect);
ANNOTOBJ* makeLineObject(POINT from, POINT to);
void freeObjects(std::vector<ANNOTOBJ*>& objects);

// Reads the whole file.
std::vector<uint8_t> fileBytes(const fs::path& path);

// The output of a program (empty on failure).
std::string programOutput(const std::vector<std::string>& argv);

} // namespace ifiotest
