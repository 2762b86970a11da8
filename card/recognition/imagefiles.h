#pragma once
// Card image files and their names: the face "<HEX id>.tif", the back "<HEX id>_B.tif" and the
// recognition result "<HEX id>.rif", all in the folder of the open card database. None of these
// touches the disk. GetImageFileName, GetImageFullPath (card/database) and GetBackFileName,
// GetRifFileName (shared with the card data maintenance) complete the set.

#include "card/database/kpdb_images.h"
#include "card/database/kpdb_names.h"

#include <cstdint>
#include <string>

// Side 1: the back name; any other side: the face name.
std::string GetImageFileNameFB(int32_t cardId, int16_t side);
// The folder of the open card database, ending in "/": the path up to its last "/"; the root
// "/" for a database at the root; empty when the path has no "/".
std::string GetDbFolder();
// GetDbFolder + GetImageFileNameFB(cardId, side).
std::string GetImageFullPathFB(int32_t cardId, int16_t side);
