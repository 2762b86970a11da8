/*
 * Builds two windows on the forms library: a modal overwrite question that returns the code of the
 * chosen button, and a modeless progress window that mirrors a ProgressView owned by the caller.
 * The progress window keeps no figures of its own: a transfer call changes the view first, and
 * refresh() then copies the bar and counter texts into the controls. show() starts a run by
 * resetting the view's position and texts and arming the cancel button. Cancelling hands over to
 * the caller's callback and sets a flag that cancelRequested() reports until the next show().
 */
#include "ftp/client/transferwindows.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/owner.h"
#include "platform/ui/services.h"

#include <QMainWindow>

#include <algorithm>
#include <climits>

namespace qvftp {
namespace fm = kv::ui::forms;

namespace {

template <class T>
T& twAdd(fm::Form& f, const std::string& name, int x, int y, int w, int h)
{
    T& c = f.add<T>(name);
    c.move(x, y, w, h);
    return c;
}

} // namespace

int runOverwriteDialog(const std::string& text)
{
    fm::Form f("TMessageDialog");
    f.setCaption("ファイルの上書きの確認");
    f.setFixedDialog(true);
    f.setClientSize(400, 120);
    twAdd<fm::Label>(f, "MsgText", 12, 12, 376, 50).setCaption(text);
    // Starts as Cancel, so closing the window without pressing a button also returns IDCANCEL.
    int result = IDCANCEL;
    struct Answer {
        const char* name;
        const char* caption;
        int result;
    };
    const Answer answers[] = {{"YesButton", "はい(&Y)", IDYES},
                              {"AllButton", "すべて上書き(&A)", kOverwriteAll},
                              {"NoButton", "いいえ(&N)", IDNO},
                              {"CancelButton", "キャンセル", IDCANCEL}};
    // The buttons start at 12, 108, 204 and 300; the last ends at 390, inside the client width of
    // 400.
    int x = 12;
    for (const auto& a : answers) {
        auto& b = twAdd<fm::CommandButton>(f, a.name, x, 80, 90, 26);
        b.setCaption(a.caption);
        b.setDefault(a.result == IDYES);
        // The handler keeps its own copy of the code. f and result are captured by reference,
        // which holds because showModal() returns before they go out of scope.
        const int r = a.result;
        b.on.click = [&f, &result, r](fm::Control&) {
            result = r;
            f.hide();
        };
        x += 96;
    }
    // Esc answers Cancel.
    f.setKeyPreview(true);
    f.on.keyDown = [&f, &result](fm::Form&, int& key, int) {
        if (key == 27) {
            result = IDCANCEL;
            key = 0;
            f.hide();
        }
    };
    // The question comes with the warning sound.
    kv::ui::messageBeep(MB_ICONWARNING);
    f.showModal();
    return result;
}

ProgressWindow::ProgressWindow(ProgressView& view, std::function<void(bool)> cancel)
    : m_view(view), m_cancel(std::move(cancel)), m_form(std::make_unique<fm::Form>("TProgressForm"))
{
    fm::Form& f = *m_form;
    f.setFixedDialog(true);
    f.setClientSize(360, 130);
    twAdd<fm::Label>(f, "Label1", 12, 12, 336, 18);
    twAdd<fm::Label>(f, "TransByte", 12, 36, 160, 18);
    twAdd<fm::Label>(f, "TransByte2", 188, 36, 160, 18);
    twAdd<fm::ProgressBar>(f, "ProgressBar1", 12, 60, 336, 18);
    auto& cancelBtn = twAdd<fm::CommandButton>(f, "CancelBtn", 264, 92, 84, 26);
    cancelBtn.setCaption("ｷｬﾝｾﾙ");
    // The button is disabled before the callback runs, so a second click cannot cancel twice;
    // show() enables it again.
    cancelBtn.on.click = [this](fm::Control& b) {
        b.setEnabled(false);
        m_form->setCaption("キャンセル中");
        m_form->get<fm::Label>("Label1").setCaption("キャンセルしています。");
        // Each mode has its own counter text: transByte for one large file, transByte2 for several
        // items. Any other mode passes false.
        const bool showing = (m_view.mode == kLargeFile && !m_view.transByte.empty()) ||
                             (m_view.mode == kSeveralItems && !m_view.transByte2.empty());
        if (m_cancel)
            m_cancel(showing);
        m_cancelled = true;
    };
}

ProgressWindow::~ProgressWindow() = default;

void ProgressWindow::show()
{
    static const char* const captions[][2] = {
        {"ダウンロードしています", "ダウンロード中です。しばらくお待ち下さい。"},
        {"アップロードしています", "アップロード中です。しばらくお待ち下さい。"},
        {"削除しています", "削除中です。しばらくお待ち下さい。"},
        {"移動しています", "移動中です。しばらくお待ち下さい。"},
        {"コピーしています", "コピー中です。しばらくお待ち下さい。"},
    };
    // The table is indexed by the kind itself, so its rows must keep the order of the kind values.
    // A kind out of range gets the upload texts.
    const int kind = m_view.kind >= kDownload && m_view.kind <= kCopy ? m_view.kind : kUpload;
    m_form->setCaption(captions[kind][0]);
    m_form->get<fm::Label>("Label1").setCaption(captions[kind][1]);
    m_form->get<fm::CommandButton>("CancelBtn").setEnabled(true);
    m_cancelled = false;
    m_view.barPos = 0;
    m_view.savedFirst = 0;
    m_view.transByte.clear();
    m_view.transByte2.clear();
    refresh();
    // Modeless and without owner: its first showing stands over the client's window rather than
    // at the screen's top left.
    kv::ui::placeUnplaced(m_form->window());
    m_form->show();
}

void ProgressWindow::close() { m_form->hide(); }

void ProgressWindow::refresh()
{
    // The bar holds whole numbers: sizes of several GB are scaled down together.
    std::uint64_t max = m_view.barMax, pos = m_view.barPos;
    // Halving both keeps their ratio: 3 GB of 6 GB becomes 805306368 of 1610612736 after two
    // rounds.
    while (max > std::uint64_t(INT_MAX)) {
        max >>= 1;
        pos >>= 1;
    }
    auto& bar = m_form->get<fm::ProgressBar>("ProgressBar1");
    bar.setRange(0, int(max));
    // A position past the maximum is shown as a full bar, and the clamp also keeps the cast within
    // int.
    bar.setValue(int(std::min(pos, max)));
    m_form->get<fm::Label>("TransByte").setCaption(m_view.transByte);
    m_form->get<fm::Label>("TransByte2").setCaption(m_view.transByte2);
}

void ProgressWindow::startNewTransfer(bool secondPass)
{
    m_view.startNewTransfer(secondPass);
    refresh();
}

void ProgressWindow::progress(std::uint64_t bytes, bool secondPass)
{
    m_view.progress(bytes, secondPass);
    refresh();
}

} // namespace qvftp
