#pragma once
// Image work of the engine on Leptonica pictures: pixel blocks in and out, border and speck
// removal, deskew, orientation and the layout analysis that finds text lines and columns.

#include "card/cardengine/engine/classify.h"

#include <leptonica/allheaders.h>

#include <memory>
#include <utility>
#include <vector>

namespace q7rmcrec::engine {

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Rows top-down, padded to 4 bytes; 1 bit (MSB first, 1 black) or 8-bit grey (0 black).
PixPtr pixFromRows(const uint8_t* rows, int width, int height, int bitsPerPixel);
// The 1-bit picture as rows padded to 32 bits, MSB first, 1 black.
std::vector<uint8_t> rowsFromPix(Pix* bin);

// 1-bit picture of the card: grey is thresholded (Otsu).
PixPtr binarize(Pix* pix);
// Removes the dark frame a card's edge leaves on a scan (large parts touching the picture's
// border) and specks smaller than speck pixels in both directions.
void removeBorderAndSpecks(Pix* bin, int speck);
// The skew angle in degrees (positive: the text runs up to the right... as Leptonica measures
// it), 0 when the picture gives no confident answer.
// unsure: where given, the angle of a picture whose measure falls short of that confidence but
// is a degree or more (worn print), else 0.
float findSkew(Pix* bin, float* unsure = nullptr);
PixPtr rotateBy(Pix* bin, float degrees);
// The same turn of a grey picture, pixel for pixel where rotateBy takes its 1-bit form.
PixPtr rotateGreyBy(Pix* grey, float degrees);
// A 1-bit picture turned as grey, with interpolation, and cut back to 1 bit: a turn of the
// 1-bit pixels themselves breaks thin and worn strokes where they fall between the turned grid.
PixPtr rotateThroughGrey(Pix* bin, float degrees);

// How far a card set in columns leans (degrees; its columns run x = c - y * tan(lean)), 0 for a
// card of lines or one whose columns stand upright within a fifth of a degree. Measured on the
// columns themselves: a measure of rows is seldom sure on a card of a few columns.
float findColumnLean(Pix* bin);
// The picture with each row moved sideways so that columns leaning by lean stand upright (rows
// about the middle stay); 1-bit or grey.
PixPtr shearUpright(Pix* pix, float lean);

// Typical character height of the card's text.
int typicalCharSize(Pix* bin);

struct LineBox {
    Box box;
    bool vertical = false;
    int charSize = 0;
    // A doubtful line taller than the card's lines seem to allow: Latin only where it reads so
    // beyond doubt (big characters of columns read across come back as sure Latin-like noise).
    bool tall = false;
    // A letter-spaced row read whole: its characters that stood alone, each read alone as well.
    std::vector<Box> lone = {};
};
// The text lines (or columns, vertical) of the picture inside area, in reading order:
// direction 0 automatic, 1 horizontal, 2 vertical (columns right to left, then the Latin lines
// set horizontal among them, top to bottom). lean, when given, receives for direction 0 how
// much more the picture's runs lean to vertical than to horizontal (above 1.3: vertical).
// doubtful, when given, receives for a vertical reading the long horizontal runs left out
// because columns seem to run through them (a block of Latin lines stacked close looks so too):
// the reader decides.
std::vector<LineBox> findLines(Pix* bin, const Box& area, int direction, double* lean = nullptr,
                               std::vector<LineBox>* doubtful = nullptr);

// The share of a reading's lines that are lone characters (no longer along than one and a
// half times across): read the wrong way, a card falls apart into them. The pieces of columns
// that stand within rows (the runs a reading of columns leaves to the reader as Latin lines
// set horizontal) do not count: a block of Latin lines below close-set columns falls apart
// into letters read as columns. 1 for a reading of nothing.
double looseShare(const std::vector<LineBox>& lines, const std::vector<LineBox>& rows);

// The character cells of a column, top to bottom, from its ink per pixel row (ink[y]: black
// pixels across the column at y) and how wide its characters are: the rows of ink between
// blank rows, joined while they stay within a character's height (a worn character falls
// apart into strokes with blank rows between them), and a run taller than a character and a
// half, where characters touch, cut at the character's pitch. Each cell as {top, height}.
std::vector<std::pair<int, int>> columnCells(const std::vector<int>& ink, int across);

// The runs of ink down a column of the 1-bit picture bin, top to bottom, between blank pixel
// rows: each the box of its ink (a character whose strokes stand apart along the column makes
// several; a dash set upright between upright digits is a short thin one).
std::vector<Box> inkRuns(Pix* bin, const Box& column);

// The character cells of a line or column of the 1-bit picture bin, along it (left to right,
// top to bottom), as columnCells finds them from its ink: each as tall as the line (as wide as
// the column). A letter-spaced name's cells stand apart by its spacing, its family and given
// name by a wider gap.
std::vector<Box> inkCells(Pix* bin, const Box& line, bool vertical, int charSize);

// The lines of a reading with the horizontal lines added taken in: the columns they cover
// go.
void takeHorizontal(std::vector<LineBox>& lines, const std::vector<LineBox>& added);

} // namespace q7rmcrec::engine
