// The print preview window "印刷ﾌﾟﾚﾋﾞｭｰ": builds the document of every job on its printer control,
// then pages, zooms and prints it; in print mode it prints the document and closes unseen.
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/printing/prtcommon.h"
#include "card/printing/prtformutil.h"
#include "card/printing/prtforms.h"
#include "card/printing/prtpreview.h"
#include "card/printing/prtsettings.h"
#include "platform/print/printctl.h"
#include "platform/print/printpreview.h"
#include "platform/ui/forms/controls.h"

#include <QScrollArea>

#include <exception>
#include <string>

using namespace kv::ui::forms;

namespace {

// The printer control's document on the window, scrolled when it is larger than its place.
class PreviewPane : public Control {
public:
    // The Control base is set up first, because parentWidget() is asked for the scroll area's
    // parent. ctl is passed on to the PrinterPreview by reference, so it has to outlive the
    // drawing of the pane.
    PreviewPane(Form& f, const std::string& name, int index, Control* container, kv::print::PrinterControl& ctl)
        : Control(f, name, index, container)
    {
        auto* area = new QScrollArea(parentWidget());
        area->setAlignment(Qt::AlignCenter);
        m_view = new kv::print::PrinterPreview(ctl);
        // QScrollArea::setWidget takes ownership of the preview widget, so m_view is a plain
        // pointer for refresh() and must not be deleted here.
        area->setWidget(m_view);
        setWidget(area);
    }
    void refresh() { m_view->refresh(); }

private:
    kv::print::PrinterPreview* m_view;
};

// State of one preview window. The grid is held by reference and must outlive the window, and the
// event handlers capture this, so the object must stay in place once build() has run.
struct PreviewWindow {
    PreviewWindow(const PrintGrid& grid, int32_t left, int32_t top) : grid(grid), left(left), top(top) {}

    Form form{"frmPreview"};
    kv::print::PrinterControl ctl;
    const PrintGrid& grid;
    int32_t left, top;
    PreviewPane* pane = nullptr;
    TextBox* page = nullptr;
    // Client size of the form and size of the pane as load() finds them. resize() measures growth
    // from these and uses them as the smallest size.
    int loadW = 0, loadH = 0, loadCtlW = 0, loadCtlH = 0;

    CommandButton& button(const char* name) { return form.get<CommandButton>(name); }
    void enable(std::initializer_list<const char*> names, bool on)
    {
        for (const char* n : names)
            button(n).setEnabled(on);
    }

    // The page indicator; one page leaves nothing to page through.
    void TextPage()
    {
        page->setText(std::to_string(ctl.PreviewPage) + "/" + std::to_string(ctl.PageCount()));
        if (ctl.PageCount() == 1)
            enable({"btnPage1", "btnPage2", "btnPage3", "btnPage4"}, false);
    }
    // Makes no range check of its own: the four paging methods test the page first. They set their
    // buttons after this call, and since each returns early when there is no page to go to, a
    // one-page document keeps all four buttons off as TextPage() left them.
    void showPage(int n)
    {
        ctl.PreviewPage = n;
        pane->refresh();
        TextPage();
    }
    void first()
    {
        if (ctl.PreviewPage < 2)
            return;
        showPage(1);
        enable({"btnPage1", "btnPage3"}, false);
        enable({"btnPage2", "btnPage4"}, true);
        // The button that was pressed has just been disabled, so the focus moves to one that still
        // works.
        button("btnPage2").setFocus();
    }
    void previous()
    {
        if (ctl.PreviewPage < 2)
            return;
        showPage(ctl.PreviewPage - 1);
        enable({"btnPage2", "btnPage4"}, true);
        // PreviewPage is already the new page here. Going back from page 2 gives 1, so the two
        // backward buttons go off; from page 3 it gives 2 and they stay on.
        const bool atFirst = ctl.PreviewPage == 1;
        enable({"btnPage1", "btnPage3"}, !atFirst);
        if (atFirst)
            button("btnPage2").setFocus();
    }
    void next()
    {
        if (ctl.PreviewPage >= ctl.PageCount())
            return;
        showPage(ctl.PreviewPage + 1);
        enable({"btnPage1", "btnPage3"}, true);
        // The mirror of previous(): with 3 pages, a step from page 2 shows page 3, turns the two
        // forward buttons off and moves the focus to btnPage1.
        const bool atLast = ctl.PreviewPage == ctl.PageCount();
        enable({"btnPage2", "btnPage4"}, !atLast);
        if (atLast)
            button("btnPage1").setFocus();
    }
    void last()
    {
        if (ctl.PreviewPage >= ctl.PageCount())
            return;
        showPage(ctl.PageCount());
        enable({"btnPage1", "btnPage3"}, true);
        enable({"btnPage2", "btnPage4"}, false);
        button("btnPage1").setFocus();
    }
    // Keeps Zoom between 25 and 200. The handlers pass 25 or -25 and load() starts at 50, so the
    // values stay on multiples of 25. A step from 175 to 200 disables btnLarge and hands the focus
    // to btnSmall; a further step up returns at once.
    void zoom(int step)
    {
        if (step > 0 ? ctl.Zoom >= 200 : ctl.Zoom <= 25)
            return;
        const int now = ctl.Zoom + step;
        if (step > 0 && now >= 200) {
            button("btnLarge").setEnabled(false);
            button("btnSmall").setFocus();
        }
        if (step < 0 && now <= 25) {
            button("btnSmall").setEnabled(false);
            button("btnLarge").setFocus();
        }
        ctl.Zoom = now;
        // After a step one way there is room to go back, so the opposite button is enabled again:
        // from 25 up to 50, btnSmall works once more.
        button(step > 0 ? "btnSmall" : "btnLarge").setEnabled(true);
        pane->refresh();
    }
    // The pane grows by as much as the form has grown since load, and a form smaller than at load
    // is put back to that size. With a load width of 512 and a pane of 497, a form 612 wide gives
    // 612 - 512 + 497 = 597; a form 400 wide is set back to 512 with the pane at 497. Height
    // follows the same rule on its own.
    void resize()
    {
        try {
            // In window state 1 neither the form nor the pane is touched.
            if (form.windowState() == 1)
                return;
            bool set = false;
            int w = form.scaleWidth(), h = form.scaleHeight();
            int cw = pane->width(), ch = pane->height();
            if (w >= loadW) {
                cw = w - loadW + loadCtlW;
                set = true;
            } else {
                w = loadW;
                if (cw != loadCtlW) {
                    cw = loadCtlW;
                    set = true;
                }
            }
            if (h >= loadH) {
                ch = h - loadH + loadCtlH;
                set = true;
            } else {
                h = loadH;
                if (ch != loadCtlH) {
                    ch = loadCtlH;
                    set = true;
                }
            }
            // w and h differ from the form only where a branch above raised them to the load size,
            // so a form that is large enough is not resized from inside its own resize event.
            if (w != form.scaleWidth() || h != form.scaleHeight())
                form.setClientSize(w, h);
            if (set)
                pane->move(pane->left(), pane->top(), cw, ch);
        } catch (const std::exception&) {
            ErrMsg_Show(5001, 1, "frmPreview_Form_Resize");
        }
    }

    void build()
    {
        form.setCaption("印刷ﾌﾟﾚﾋﾞｭｰ");
        form.setClientSize(512, 359);
        const struct {
            const char* name;
            const char* caption;
            int x, w;
        } buttons[] = {{"btnLarge", "＋", 8, 33},        {"btnSmall", "－", 40, 33},       {"btnPage3", "<<", 80, 33},
                       {"btnPage1", "<", 112, 33},       {"btnPage2", ">", 240, 33},       {"btnPage4", ">>", 272, 33},
                       {"btnPrint", "印刷(&P)", 312, 57}, {"btnClose", "閉じる(&C)", 376, 65}, {"btnHelp", "ﾍﾙﾌﾟ(&H)", 448, 57}};
        for (const auto& b : buttons)
            form.place<CommandButton>(b.name, -1, nullptr, b.x, 8, b.w, 25).setCaption(b.caption);
        button("btnPrint").setDefault(true);
        page = &form.place<TextBox>("Text2", -1, nullptr, 152, 8, 81, 25);
        page->setMaxLength(10);
        page->setEnabled(false);
        // The pane is bound to the same ctl that load() hands to the builder, so what the builder
        // draws is what refresh() shows.
        pane = &form.add<PreviewPane>("vsPrinter1", -1, nullptr, ctl);
        pane->move(8, 40, 497, 313);
        auto& timer = form.add<Timer>("prtSetTimer");
        timer.setInterval(100);
        timer.setEnabled(false);

        button("btnLarge").on.click = [this](Control&) { zoom(25); };
        button("btnSmall").on.click = [this](Control&) { zoom(-25); };
        button("btnPage3").on.click = [this](Control&) { first(); };
        button("btnPage1").on.click = [this](Control&) { previous(); };
        button("btnPage2").on.click = [this](Control&) { next(); };
        button("btnPage4").on.click = [this](Control&) { last(); };
        button("btnPrint").on.click = [this](Control&) { prtcommon::printDocument(ctl); };
        button("btnClose").on.click = [this](Control&) { form.unload(); };
        button("btnHelp").on.click = [](Control&) { prtforms::showHelp(48220); };
        timer.on.timer = [this, &timer](Control&) {
            timer.setEnabled(false);
            form.unload();
        };
        // The keys get the same three actions as the help, print and close buttons; a change to
        // one of those handlers belongs here too.
        prtforms::dialogKeys(
            form, [] { prtforms::showHelp(48220); }, [this] { prtcommon::printDocument(ctl); }, [this] { form.unload(); });
        form.on.load = [this](Form&) { load(); };
        // Set after the form has its size and the pane exists. resize() uses pane without a null
        // test, so an earlier handler could meet a null pointer.
        form.on.resize = [this](Form&) { resize(); };
    }

    // Order matters: the load sizes are recorded first, then printer, paper, orientation, copies
    // and font are set, and only then does the builder lay out the document with them.
    void load()
    {
        PrintSettingsRecord& s = PrintSettings();
        form.moveTwips(left, top);
        loadW = form.scaleWidth();
        loadH = form.scaleHeight();
        loadCtlW = pane->width();
        loadCtlH = pane->height();
        form.setMousePointer(kPointerArrowHourglass);
        ctl.setCopies(s.PrtCopies);
        if (ctl.Device() != s.PrtDevice)
            ctl.setDevice(s.PrtDevice);
        if (ctl.PaperSize() != s.PrtPaperSize) {
            // Only paper numbers below 44, or 256, are passed to the control. 9 is accepted; 70
            // shows message 5001 and leaves the control's own paper, and loading goes on either
            // way.
            if (s.PrtPaperSize < 44 || s.PrtPaperSize == 256) {
                ctl.setOrientation(s.PrtOrient);
                ctl.setPaperSize(s.PrtPaperSize);
            } else {
                ErrMsg_Show(5001, 1, "frmPreview_Form_Load");
            }
        }
        // Needed when the block above set no orientation, because the paper already matched or its
        // number was refused.
        if (ctl.Orientation() != s.PrtOrient)
            ctl.setOrientation(s.PrtOrient);
        // Copies are a setting of the device: set again once the device is the job's.
        ctl.setCopies(s.PrtCopies);
        ctl.JobNumber = 0;
        ctl.JobSwitch = true;
        ctl.Zoom = 50;
        ctl.setFontName(s.PrtFontName);
        ctl.setFontSize(s.PrtFontSize);
        ctl.FontBold = s.PrtFontBold != 0;
        ctl.FontItalic = s.PrtFontItalic != 0;
        ctl.FontUnderline = false;
        // The document opens on its first page, so only the backward buttons are turned off here;
        // TextPage() also turns off the forward ones if there is just one page.
        enable({"btnPage1", "btnPage3"}, false);
        ctl.DocName = ProductName.empty() ? "CARD" : ProductName;
        PreviewBuilder builder(ctl, grid);
        builder.Build();
        // Without a page, or while the control is still busy, the indicator is left unwritten.
        if (ctl.PageCount() > 0 && !ctl.busy())
            TextPage();
        pane->refresh();
        form.setMousePointer(kPointerDefault);
    }
};

} // namespace

// build() has to come before form.load(), as it installs the handler that runs
// PreviewWindow::load(). runJob() sets PreviewHidden to choose the path below. The window is a
// local object, so its printer control and document end when this returns.
void FrmPreview_ShowModal(const PrintGrid& grid, int32_t left, int32_t top)
{
    PreviewWindow w(grid, left, top);
    w.build();
    w.form.load();
    // Print mode, or nothing to show (no card image): the window closes without being seen.
    if (PrintSettings().PreviewHidden == 1)
        w.form.unload();
    else if (w.form.loaded())
        w.form.showModal();
}
