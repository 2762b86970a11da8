#pragma once
// The names of a card's image files beside the card database: the face image named from the
// card id, its back side and its recognition result. Shared by the card program and the card
// data maintenance, which must find the same files.

#include <cstdint>
#include <string>

// The id in upper-case hexadecimal without leading zeros, then ".tif" (card 1 gives "1.tif").
std::string GetImageFileName(int32_t cardId);
// The text with its ".tif" ending (any letter case) replaced by "_B.tif"; empty without one.
std::string GetBackFileName(const std::string& faceName);
// The text with its "_B.tif" ending, else its ".tif" ending, replaced by ".rif"; empty without.
std::string GetRifFileName(const std::string& name);
