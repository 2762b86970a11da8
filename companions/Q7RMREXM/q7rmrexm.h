#pragma once
// Q7RMREXM, the OCR engine library: the text of a page of an image file, read by Tesseract with
// its Japanese models (horizontal "jpn", vertical "jpn_vert"). The application link loads it by
// file name from the component folder ("Q7RMREXM.so"); the OCR program links it.
//
// Texts are UTF-8, allocated by the library and released with Rexm_FreeText. The engine keeps no
// state between calls; each call may run on any thread.

#if defined(KV_Q7RMREXM_BUILDING)
#define KV_Q7RMREXM_EXPORT __attribute__((visibility("default")))
#else
#define KV_Q7RMREXM_EXPORT
#endif

extern "C" {
// Result codes.
inline constexpr int REXM_OK = 0;
inline constexpr int REXM_ERR_FILE = -1;   // the file or page cannot be read as an image
inline constexpr int REXM_ERR_ENGINE = -2; // the engine or its language model cannot start

// The number of pages of an image file (1 for a single-page format), or REXM_ERR_FILE. A TIFF
// file cut short counts the page whose directory lies past its end: reading that page fails.
KV_Q7RMREXM_EXPORT int Rexm_PageCount(const char* file);
// The text of page `page` (from 1): REXM_OK with *text set, or a result code with *text null.
// vertical 1 reads vertical Japanese writing.
KV_Q7RMREXM_EXPORT int Rexm_ReadPage(const char* file, int page, int vertical, char** text);
KV_Q7RMREXM_EXPORT void Rexm_FreeText(char* text);

using RexmPageCountProc = int (*)(const char* file);
using RexmReadPageProc = int (*)(const char* file, int page, int vertical, char** text);
using RexmFreeTextProc = void (*)(char* text);
}
