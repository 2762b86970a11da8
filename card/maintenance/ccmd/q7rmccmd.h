#pragma once
// Q7rmccmd, the card database conversion library: brings a card database whose card images are
// ".KIM" containers up to TIFF images (export ordinal 10).

#include <cstdint>

#define Q7RMCCMD_API __attribute__((visibility("default")))

extern "C" {
// path: the card database. 0 done (also when nothing needed converting); -1 no path or an empty
// path; -3 the database objects cannot be allocated; positive: the database engine's error
// number of the failing operation (nothing of the call is kept then).
Q7RMCCMD_API int32_t KpcDbConvCtrl(const char* path);
}
