#pragma once
// The page editing of qvimgpdf behind its exports `Dvqp_pdf_DeletePage` and
// `Dvqp_pdf_InsertPage`: the edited file is rebuilt page by page into a temporary file beside it
// through the plug-in's own commands 10, 11 and 12 (coded pages copied as stored data, the others
// through a bitmap), and the rebuilt file is renamed over the edited one only when every page is
// written. On any failure the edited file is untouched and the temporary file removed.

#include "imaging/plugins/imgentry.h"

#include <functional>

namespace kv::pdf {

// The commands the rebuild runs, outside any session of the caller, and the reporter of its own
// refusals (1590). The plug-in's entry supplies them (entryPageCommands); tests supply their own.
struct PageCommands {
    std::function<int(IMG_PAGEIO2&)> getFileInfo2; // command 10
    std::function<int(IMG_PAGEIO2&)> openFile2;    // command 11
    std::function<int(IMG_PAGEIO2&)> saveFile2;    // command 12
    std::function<void(int code, const char* function, const char* point, int api)> report;
};

// Deletes pages firstPage..lastPage (1-based, inclusive). 1 on success, 0 on failure. A range
// outside the file reports 1590 "Point1" (firstPage beyond the count), "Point2" (lastPage beyond
// it) or "Point3" (lastPage below firstPage); deleting every page is refused with 1590 "Point4"
// (a PDF without pages cannot be written).
int deletePages(const PageCommands& cmd, const char* pdfPath, int firstPage, int lastPage);

// Inserts pages firstPage..lastPage of srcPdf (firstPage 0: all) into dstPdf before its page
// atPage (0: after the last). 1 on success, 0 on failure; atPage beyond the count reports 1590
// "Point1".
int insertPages(const PageCommands& cmd, const char* dstPdf, const char* srcPdf, int atPage, int firstPage,
                int lastPage);

// Supplied by the plug-in's entry: commands 10, 11 and 12 on the current handle, reports into its
// last-error slot. Declared weak so that the exports fail cleanly (0) in a build without it.
const PageCommands* entryPageCommands() __attribute__((weak));

} // namespace kv::pdf
