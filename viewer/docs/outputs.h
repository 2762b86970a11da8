#pragma once
// The page view's outputs apart from its window: printing and faxing through the printing
// library, mail and the recognition programs through the application link. The page is settled
// first (pending edits committed); where the receiver needs a file, the page, the whole file or the
// selected area is exported into a fresh "~KP" file of the private temporary folder, removed again
// when the hand-over failed (a started program may still read it otherwise).
//
// The libraries are reached through OutputLink, so that a test records the hand-overs; the program
// fills it from the printing library and the application link (viewer/app/outputcmds.cpp).

#include "imaging/family/D7IDODAZ/zovprt.h"
#include "viewer/docs/kvviewdoc.h"
#include "viewer/docs/kvviewedit.h"
#include "viewer/docs/linkbar.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvview {

// The MAIL entry of the output functions: its data format and convert flag.
struct MailEntry {
    int32_t format = 1;
    int convert = 0;
};

// The mail hand-over's answer when the person cancelled the mail plug-in's dialog.
inline constexpr int32_t kMailCancelled = 2;

struct OutputLink {
    // CZovPrt::ZovPrint with the entries and the print (0) / FAX (1) switch: 0 accepted.
    std::function<long(IMAGE_PRT_INFO* entries, unsigned long count, int fax)> print;
    // The first MAIL entry in index order; nothing when the list holds none.
    std::function<std::optional<MailEntry>()> mailEntry;
    // zovCheckFileType, zovGetExtByType, zovGetTempName.
    std::function<int32_t(char* extension, int32_t format)> checkFileType;
    std::function<int(char* extension, int type)> extByType;
    std::function<int(char* buffer, int size, const char* prefix, const char* extension)> tempName;
    // CZovMail::zov_SendDoc (path form): file, page count, format, convert; 0 sent,
    // kMailCancelled when the person cancelled the mail (nothing to report), else a failure.
    std::function<int32_t(const std::string& file, int pageCount, int32_t format, int convert)> sendMail;
    // CZovOCR::DoRec: kind (512 OCR, 0x8000 card), file, page count, page number; 0 started.
    std::function<int32_t(int32_t kind, const std::string& file, int pageCount, int pageNumber)> recognise;
    // ZovDoApp with a file: program, file, page number, page count, data format, reflect and
    // convert flags. 1 when the program changed the file and its pages are to be taken back,
    // negative on failure, else 0.
    std::function<int(const std::string& program, const std::string& file, int pageNumber, int pageCount,
                      int32_t format, int reflect, int convert)>
        runProgram;
};

inline constexpr int32_t kRecogniseOcr = 512;
inline constexpr int32_t kRecogniseCard = 0x8000;

class CKvViewOutputs {
public:
    // `pieces` tells how many pasted pieces float in the view (they are fixed after message 5634).
    CKvViewOutputs(CKvViewDocs& docs, CKvViewDoc& doc, CKvViewEdit& edit, DocHost& host, const OutputLink& link,
                   std::function<int()> pieces = {})
        : m_docs(docs), m_doc(doc), m_edit(edit), m_host(host), m_link(link), m_pieces(std::move(pieces))
    {
    }

    // CKvViewView::PrintPages: every open page of the file, in document order, with its page
    // object; only filled entries are handed over. 0 accepted or the pieces' confirmation refused,
    // -1 failure. OnFilePrint shows 5646 for -1; FAX shows nothing.
    long PrintPages(int fax);
    long OnFilePrint();
    // CKvViewView::OnMailSend; nothing without a MAIL entry. True when handed over.
    bool OnMailSend();
    // CKvessaAppConnectView::HandOver: the page (or its file) to the function of a bar button.
    // After a program that changed the file (reflect) the page is read back from it, or 5890 shows
    // when its document was closed meanwhile. True when handed over.
    bool BarHandOver(const BarEntry& entry);
    // CKvViewView::OnOcr / OnCard (kRecogniseOcr, kRecogniseCard). True when handed over.
    bool Recognise(int32_t kind, bool reportFailure = true);
    // CKvViewView::WriteSelectionBmp: the box of the area selection from a 1-bit page as a BMP,
    // white outside the shapes unless the selection is one rectangle. 0 written, -1 failure.
    int WriteSelectionBmp(const std::string& path);

    // The temporary files handed to programs that read them after the hand-over returned (mail,
    // recognition, programs not waited for): kept until the viewer ends, then removed.
    static const std::vector<std::string>& handedOverFiles();
    static void removeHandedOverFiles();

    // The names of the temporary files this object made, for a test.
    const std::vector<std::string>& madeFiles() const { return m_made; }

private:
    // The export of mail and program hand-overs into a fresh "~KP" file: converted into the entry's
    // format, or in the page's own type (KVP and DCX pages cannot go unconverted: 4615). The pages
    // written, or -1.
    int exportFor(int32_t format, int convert, std::string& file);
    // The confirmation of floating pasted pieces: false when refused.
    bool confirmPieces();
    std::string newTemp(const char* extension);
    bool hasSelection() const;

    CKvViewDocs& m_docs;
    CKvViewDoc& m_doc;
    CKvViewEdit& m_edit;
    DocHost& m_host;
    const OutputLink& m_link;
    std::function<int()> m_pieces;
    std::vector<std::string> m_made;
};

} // namespace kvview
