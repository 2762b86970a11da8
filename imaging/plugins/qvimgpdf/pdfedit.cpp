// The page editing exports of qvimgpdf, called by other modules of the suite after they find the
// loaded plug-in by name (the filing control replaces a page by inserting the new one before it
// and deleting the old one).

#include "imaging/plugins/qvimgpdf/pdfedit.h"

#define KV_PDF_EXPORT extern "C" __attribute__((visibility("default")))

KV_PDF_EXPORT int Dvqp_pdf_DeletePage(const char* pdfPath, int firstPage, int lastPage)
{
    const kv::pdf::PageCommands* cmd = kv::pdf::entryPageCommands ? kv::pdf::entryPageCommands() : nullptr;
    if (!cmd || !pdfPath)
        return 0;
    return kv::pdf::deletePages(*cmd, pdfPath, firstPage, lastPage);
}

KV_PDF_EXPORT int Dvqp_pdf_InsertPage(const char* dstPdf, const char* srcPdf, int atPage, int firstPage,
                                      int lastPage)
{
    const kv::pdf::PageCommands* cmd = kv::pdf::entryPageCommands ? kv::pdf::entryPageCommands() : nullptr;
    if (!cmd || !dstPdf || !srcPdf)
        return 0;
    return kv::pdf::insertPages(*cmd, dstPdf, srcPdf, atPage, firstPage, lastPage);
}
