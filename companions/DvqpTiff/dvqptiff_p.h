#pragma once
// Routines shared by the files of DvqpTiff (not exported).

#include <tiffio.h>

#include <cstdint>

// One directory of `in` (the current one) into a new directory of `out`, numbered page/pages, its
// strips copied raw: 0 or a DVQP_ERR_ code.
int dvqpCopyDirectory(TIFF* in, TIFF* out, uint16_t page, uint16_t pages);
// Whether state was begun by Dvqp_tif_StartImage.
bool dvqpValidState(const void* state);
