#pragma once
// The names of a card's image files beside the card database: the face image named from the
// card id, its back side and its recognition result. Shared by the card program and the card
// data maintenance, which must find the same files.

#include <cstdint>
#include <string>

// The id in upper-case hexadecimal without leading zeros, then ".tif" (card 1 gives "1.tif").
std::string GetImageFileName(int32_t cardId);
// The text before the first ".tif" (any letter case) of its file-name part, then "_B.tif"; empty
// without one. "3E8.TIF" and "3E8.tiff" give "3E8_B.tif".
std::string GetBackFileName(const std::string& faceName);
// The text before the first "_B.tif", else the first ".tif", of its file-name part, then ".rif";
// empty without either.
std::string GetRifFileName(const std::string& name);
// True for a plain file name: no "/" or "\", and neither "." nor "..". A card's stored image
// name must be one before any path is made of it.
bool KpDB_IsPlainFileName(const std::string& name);
