#include "viewer/app/outputcmds.h"

#include "platform/print/print.h"

#include "viewer/app/kvviewview.h"
#include "viewer/app/mainframe.h"
#include "viewer/app/panwnd.h"
#include "viewer/docs/outputs.h"

#include "desk/applink/q7rmmcon.h"
#include "platform/process/process.h"

#include "platform/ui/mfc/wnd.h"
#include "platform/ui/owner.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>

#include <memory>

#include <filesystem>

namespace {

const std::string kCallerName = "Kelvara Pro DarezIrovad";

// The main frame as the print's owner window: the print dialog and the message that ends the
// print stand over it and keep it blocked until they are closed. The frame is no window of the
// mfc layer; this window's handle stands for it.
class PrintOwner : public kv::ui::mfc::Wnd {
public:
    explicit PrintOwner(QWidget* frame)
    {
        attach(new QWidget);
        kv::ui::registerWindowHandle(GetSafeHwnd(), frame);
    }
};

QPointer<QWidget> s_printFrame;

kv::ui::mfc::Wnd* printOwner()
{
    static std::unique_ptr<PrintOwner> owner;
    if (!s_printFrame)
        return nullptr;
    if (!owner)
        owner = std::make_unique<PrintOwner>(s_printFrame.data());
    return owner.get();
}

// The first MAIL entry of the output functions, in index order.
std::optional<kvview::MailEntry> firstMailEntry()
{
    CZovFnc functions;
    const short count = functions.GetFncNum();
    for (short i = 0; i < count; ++i) {
        int32_t kind = 0, format = 0;
        char path[ZOV_PATH_SIZE] = {}, name[ZOV_NAME_SIZE] = {};
        int reflect = 0, convert = 0;
        if (functions.GetInf(i, &kind, path, &format, name, nullptr, &reflect, &convert) != 0)
            continue;
        if (kind == ZOV_KIND_MAIL)
            return kvview::MailEntry{format, convert};
    }
    return std::nullopt;
}

} // namespace

const kvview::OutputLink& applicationLink()
{
    static const kvview::OutputLink link = [] {
        kvview::OutputLink l;
        l.print = [](IMAGE_PRT_INFO* entries, unsigned long count, int fax) {
            return CZovPrt().ZovPrint(printOwner(), 1, entries, count, fax, &kCallerName);
        };
        l.mailEntry = firstMailEntry;
        l.checkFileType = zovCheckFileType;
        l.extByType = zovGetExtByType;
        l.tempName = zovGetTempName;
        static_assert(kZovMailCancelled == kvview::kMailCancelled);
        l.sendMail = [](const std::string& file, int pageCount, int32_t format, int convert) {
            return CZovMail().zov_SendDoc(nullptr, file.c_str(), 1, pageCount, 1, format, convert);
        };
        l.recognise = [](int32_t kind, const std::string& file, int pageCount, int pageNumber) {
            CZovOCR ocr;
            return ocr.DoRec(nullptr, kind, file.c_str(), pageCount, pageNumber, 1);
        };
        // A program entry: the program with the file, waited for while the frame is disabled;
        // with the reflect flag a file it changed is taken back.
        // The application link's hand-over: it reports a program that does not start, starts it
        // alone when nothing can come back, and otherwise waits (this frame disabled, its events
        // pumped) and tells whether the program changed the file.
        l.runProgram = [](const std::string& program, const std::string& file, int page, int pages, int32_t format,
                          int reflect, int convert) {
            auto* frame = dynamic_cast<CMainFrame*>(QApplication::activeWindow());
            if (frame)
                frame->EnableUi(false);
            kv::applink::setWaitPump([] { QApplication::processEvents(); });
            const int r = ZovDoApp(nullptr, program.c_str(), file.c_str(), page, pages, format, 1, reflect, convert);
            if (frame)
                frame->EnableUi(true);
            return r;
        };
        return l;
    }();
    return link;
}

kvview::OutputFlags outputFlags()
{
    kvview::OutputFlags f;
    f.fax = CZovPrt().zov_CheckFaxState(1) != 0;
    f.mail = CZovMail().zov_CheckMailState(1) != 0;
    f.ocr = CZovOCR().zov_CheckOcrState(1) != 0;
    f.card = CZovCARD().zov_CheckCardState(1) != 0;
    return f;
}

void onActiveView(CMainFrame& frame, const std::function<void(kvview::CKvViewOutputs&)>& run)
{
    CKvViewView* view = frame.activeView();
    if (!view || !view->editing()) {
        frame.message(5889, 0, {});
        return;
    }
    if (view->textEditor())
        view->EndTextEdit();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    kvview::CKvViewOutputs outputs(frame.documents(), view->document(), *view->editing(), frame, applicationLink(),
                                   [d = &view->document()] { return int(d->Pieces.size()); });
    run(outputs);
    QApplication::restoreOverrideCursor();
    view->viewport()->update();
}

namespace {

bool oneBitPage(CKvViewView& view)
{
    DWORD bits = 0;
    view.document().Page->GetBitCount(&bits);
    return bits == 1;
}

} // namespace

void addOutputCommands(CMainFrame& frame, QMenu* file)
{
    s_printFrame = &frame;
    // The output checks, once (CMainFrame::OnCreate).
    const kvview::OutputFlags flags = outputFlags();
    const bool fax = flags.fax, mail = flags.mail, ocr = flags.ocr, card = flags.card;

    QAction* print = file->addAction(QStringLiteral("印刷(&P)..."), &frame, [&frame] {
        onActiveView(frame, [](kvview::CKvViewOutputs& o) { o.OnFilePrint(); });
    });
    print->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    // The printer set-up (57606): the printer the viewer prints on from now on.
    file->addAction(QStringLiteral("プリンタの設定(&R)..."), &frame, [] {
        const kv::print::PrintSetupResult chosen = kv::print::showPrintSetupDialog({0, kv::print::defaultPrinter()});
        if (chosen.accepted)
            kv::print::setProgramPrinter(chosen.printer);
    });
    QAction* faxSend = file->addAction(QStringLiteral("FAX送信"), &frame, [&frame] {
        onActiveView(frame, [](kvview::CKvViewOutputs& o) { o.PrintPages(1); });
    });
    QAction* mailSend = file->addAction(QStringLiteral("メール送信"), &frame, [&frame] {
        onActiveView(frame, [](kvview::CKvViewOutputs& o) { o.OnMailSend(); });
    });
    QAction* ocrRun = file->addAction(QStringLiteral("OCR"), &frame, [&frame] {
        onActiveView(frame, [](kvview::CKvViewOutputs& o) { o.Recognise(kvview::kRecogniseOcr); });
    });
    QAction* cardRun = file->addAction(QStringLiteral("CARD"), &frame, [&frame] {
        onActiveView(frame, [](kvview::CKvViewOutputs& o) { o.Recognise(kvview::kRecogniseCard); });
    });
    file->addSeparator();
    QObject::connect(file, &QMenu::aboutToShow, &frame, [=, &frame] {
        CKvViewView* view = frame.activeView();
        print->setEnabled(view != nullptr);
        faxSend->setEnabled(view && fax);
        mailSend->setEnabled(view && mail);
        ocrRun->setEnabled(view && ocr && oneBitPage(*view));
        cardRun->setEnabled(view && card && oneBitPage(*view));
    });
}
