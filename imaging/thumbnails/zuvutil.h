#pragma once
// Paper-size classification and page-order services of the thumbnail library, shared by the
// filing layer and the image viewer.

#include "imaging/thumbnails/zuvimage.h"

extern "C" {

// Paper code of a page from its pixel size and resolutions (pixels per metre): 0 unknown,
// 1 A3, 2 A4, 3 A5, 5 B4, 6 B5, 96 letter, 97 business card, 98 postcard, 100 photo,
// 101 panorama. Sizes are measured in whole millimetres rounded half up; 0 when a resolution is 0.
KV_Q7RMTHUM_EXPORT char zuv_FLGetPapersz(int width, int height, int xResolution, int yResolution);

// Puts the pages of a KVP container into the order given: page i + 1 becomes the block that was
// page order[i]. The order must name every page 1..count once and the container must hold
// `count` live blocks; the renumbered container is written beside the file and replaces it in one
// step, so a refused order or a failure leaves the file as it was. 0 on success, -1 otherwise.
KV_Q7RMTHUM_EXPORT short zuv_SortKVPFile(char* path, int count, int* order);
}
