#pragma once
// Files of floating pasted pieces: each piece's pixels wait in a bitmap file of the private
// temporary folder, "~SRP<n>.TMP" with the smallest free n from 1 to 9999, made exclusively. The
// file is a Windows bitmap file: 14-byte file header, the piece's 40-byte header, P palette entries
// (the header's colours-used count, else 2, 16 or 256 for 1, 4 or 8 bits) and the rows bottom-up.
// Also the reduction step a 1-bit piece is drawn through at a smaller size.

#include "viewer/docs/kvviewdoc.h"

#include <string>
#include <vector>

namespace kvview {

// P and the image bytes of a header, as the file's writer and readers count them.
uint32_t piecePaletteCount(const BITMAPINFOHEADER& h);
uint64_t pieceImageBytes(const BITMAPINFOHEADER& h);

// MakePieceFileName: the smallest free "~SRP<n>.TMP" of the folder (a trailing "/" dropped); -1
// when all 9999 are taken.
int MakePieceFileName(std::string& name, std::string folder);

// WritePieceBitmapFile: `info` is the header with its palette; `pixels` null means the rows follow
// the palette in the same block. 0 (the record's path names the file), or -1 / -3 / -4 after the
// message (259, 258 or 263, 4353); a file whose writing failed is deleted.
int WritePieceBitmapFile(PieceRecord& piece, const BITMAPINFO* info, const uint8_t* pixels, DocHost& host,
                         const std::function<FreeSpace(const std::string&)>& freeSpace = GetDriveFreeSpace,
                         const std::string& folder = {});

// ReadPieceHeader: the header and palette of a piece file, and P. 0, -1 (no message when the file
// cannot be opened) or -4 after message 4353.
int ReadPieceHeader(const std::string& path, std::vector<uint8_t>& info, uint32_t* paletteCount, DocHost& host);

// ChooseReductionStep: for a 1-bit source a x b drawn at c x d, the step code and the
// intermediate size (c f, d f) it is scaled to first; an enlargement in either direction is step 0
// at (c, d). 0, or -1.
int ChooseReductionStep(int32_t a, int32_t b, int32_t c, int32_t d, SIZE& intermediate, int& step);

// RenderPiece's width: rounded up to a multiple of 8 (at least 8).
inline int32_t pieceRenderWidth(int32_t width) { return (std::max(width, 1) + 7) / 8 * 8; }

} // namespace kvview
