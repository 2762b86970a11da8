/*
 * Fills the menu bar with the editing commands and installs the static callbacks through which
 * CKvViewView gets its defaults, stamp, fonts, accelerators and right-click menus. A table row
 * joins a caption and shortcut to a command and an optional enabling rule; the active view is
 * looked up when a command fires, so one set of actions serves whichever page is active. Enabling
 * is worked out in aboutToShow, which the right-click menu emits itself before it borrows the same
 * actions. Captions are also the lookup keys for the checkable tools, select-all and the
 * right-click menus, so a caption changed in one table must change in the others.
 */
#include "viewer/app/editmenus.h"

#include "viewer/app/kvviewview.h"
#include "viewer/app/mainframe.h"
#include "viewer/app/propertymenu.h"
#include "viewer/app/resizedlg.h"
#include "viewer/app/stampdlg.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace {

using Enabled = std::function<bool(CKvViewView&, kvview::CKvViewEdit&)>;
using Command = std::function<void(CKvViewView&, kvview::CKvViewEdit&)>;

// One menu row. An empty key leaves the action without a shortcut; an empty `enabled` makes the
// row depend only on an active view that has an edit object.
struct Item {
    const char* caption;
    QKeySequence key;
    Command run;
    Enabled enabled;
};

// Turns the rows into actions of the menu. Commands and rules are copied into the handlers, so the
// list may be a temporary; the frame is held by reference.
void addItems(CMainFrame& frame, QMenu* menu, const std::vector<Item>& items)
{
    // Pairs each action with its rule for the aboutToShow handler, which keeps its own copy after
    // this call has returned.
    std::vector<std::pair<QAction*, Enabled>> rules;
    for (const Item& item : items) {
        QAction* action = menu->addAction(QString::fromUtf8(item.caption));
        if (!item.key.isEmpty())
            action->setShortcut(item.key);
        // A shortcut can fire without the menu having been opened, so the view and its edit object
        // are looked up and tested again here rather than taken from the last enabling.
        QObject::connect(action, &QAction::triggered, &frame, [&frame, run = item.run] {
            CKvViewView* view = frame.activeView();
            if (view && view->editing()) {
                run(*view, *view->editing());
                // One repaint for whatever command ran, so the rows need none of their own for
                // changes within the viewport.
                view->viewport()->update();
            }
        });
        rules.emplace_back(action, item.enabled);
    }
    // Runs whenever the menu opens, and again when the right-click menu emits the signal by hand.
    // Without an active view every row of the table goes grey.
    QObject::connect(menu, &QMenu::aboutToShow, &frame, [&frame, rules] {
        CKvViewView* view = frame.activeView();
        for (const auto& [action, enabled] : rules)
            action->setEnabled(view && view->editing() && (!enabled || enabled(*view, *view->editing())));
    });
}

// A page turned or resized: the view shows it anew, the window fits its new size and the status
// bar gives it.
void pageTurned(CMainFrame& frame, CKvViewView& v)
{
    frame.pageImageChanged(v.document());
    frame.titleChanged(v.document());
}

// The common question of the commands that change the whole page: floating pieces are placed
// into the page first (5634, OK/Cancel); anything but OK abandons the command.
bool piecesPlaced(CMainFrame& frame, CKvViewView& v)
{
    // True at once when no paste is pending or it has no pieces, so the question comes up only
    // when there is something to place. This function only asks: a false result tells the caller
    // to stop before it touches the page.
    const kvview::CKvViewDoc& d = v.document();
    return !(d.PendingPaste && !d.Pieces.empty()) || frame.message(5634, 1, {}) == 1;
}

// The status bar's progress (the imaging kit's progress events, message 1026) while a long page
// operation runs.
class ProgressShown {
public:
    // The bar lives as long as this object, so it is hidden again on every way out of the block,
    // an early return or an exception included.
    explicit ProgressShown(CMainFrame& frame) : m_frame(frame) { m_frame.ShowProgress(true); }
    ~ProgressShown() { m_frame.ShowProgress(false); }
    // The destructor of a copy would hide the bar while the operation is still running.
    ProgressShown(const ProgressShown&) = delete;
    ProgressShown& operator=(const ProgressShown&) = delete;
    std::function<void(int)> report() const
    {
        // The callback captures the frame itself and not this object, so it can be copied freely.
        return [&frame = m_frame](int percent) { frame.SetProgress(percent); };
    }

private:
    CMainFrame& m_frame;
};

// Rule for the deskew and despeckle rows. The depth starts at 0, so if GetBitCount leaves it
// unfilled the page does not count as one-bit.
bool oneBitPage(CKvViewView& v, kvview::CKvViewEdit&)
{
    DWORD bits = 0;
    v.document().Page->GetBitCount(&bits);
    return bits == 1;
}

bool hasSelection(CKvViewView&, kvview::CKvViewEdit& e) { return !e.Selection.selected().empty(); }
bool hasAreas(CKvViewView&, kvview::CKvViewEdit& e) { return e.Areas.shapes() > 0; }
// The drawing order commands: forward while the first selected object is not the last, back while
// it is not the first.
bool frontOrder(CKvViewView&, kvview::CKvViewEdit& e)
{
    // Object numbers count from 1. With three objects, a first selected number of 3 fails 3 < 3
    // and turns the forward commands off, while 2 leaves them on. The empty test must come first,
    // as front() needs an element.
    return !e.Selection.selected().empty() && std::size_t(e.Selection.selected().front()) < e.objects().size();
}
bool backOrder(CKvViewView&, kvview::CKvViewEdit& e)
{
    return !e.Selection.selected().empty() && e.Selection.selected().front() > 1;
}

// The stamp tool: with no stamps the stamp settings first (the tool stays off while the list is
// empty); else the tool toggles and, chosen, a menu of the stamps picks the one to put.
void chooseStampTool(CMainFrame& frame, CKvViewView& view)
{
    if (frame.stampCount() == 0) {
        // chooseTool works as a toggle, so the tool is on while the dialog runs. If the list is
        // still empty afterwards, the same call turns it off, but only when 19 is still current;
        // otherwise it would switch it on.
        view.chooseTool(19);
        // The dialog works on the frame's own array, count and choice, so the count tested after
        // exec is the one it may have changed.
        CStampDlg dialog(&frame, frame.stamps(), &frame.stampCount(), &frame.stampChoice());
        dialog.exec();
        if (frame.stampCount() == 0 && view.tool() == 19)
            view.chooseTool(19);
        return;
    }
    view.chooseTool(19);
    // Choosing the current tool once more has just switched it off, and then there is no stamp to
    // pick.
    if (view.tool() != 19)
        return;
    // Not modal: the menu goes when it closes.
    auto* chooser = new QMenu(&view);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // Two limits apply: the number of stamps in use and the capacity kStampMax, whichever is
    // lower.
    for (int i = 0; i < frame.stampCount() && i < kStampMax; ++i) {
        // The name field need not end in a zero byte; strnlen stops at the field's size.
        const IMSSTAMP& s = frame.stamps()[i];
        QAction* a = chooser->addAction(QString::fromUtf8(s.name, int(strnlen(s.name, sizeof s.name))));
        a->setCheckable(true);
        a->setChecked(i == frame.stampChoice());
        // The pick is only stored as an index in the frame; s_currentStamp reads it there when a
        // stamp is asked for.
        QObject::connect(a, &QAction::triggered, &frame, [&frame, i] { frame.stampChoice() = i; });
    }
    // popup returns while the menu is still open, which is why the chooser is on the heap and
    // deletes itself.
    chooser->popup(QCursor::pos());
}

} // namespace

// Meant to run once for the main window: the callbacks set further down are static members of
// CKvViewView, so a second call would replace the first one's. They hold the frame by reference,
// and it must outlive their use.
void addViewerEditMenus(CMainFrame& frame)
{
    QMenuBar* bar = frame.menuBar();
    addItems(frame, bar->addMenu(QStringLiteral("編集(&E)")),
             {
                 {"元に戻す(&U)", QKeySequence::Undo, [](CKvViewView&, kvview::CKvViewEdit& e) { e.UndoLast(); },
                  [](CKvViewView&, kvview::CKvViewEdit& e) { return e.canUndo(); }},
                 {"削除(&D)", QKeySequence::Delete, [](CKvViewView&, kvview::CKvViewEdit& e) { e.DeleteSelected(); },
                  [](CKvViewView&, kvview::CKvViewEdit& e) { return e.canDelete(); }},
                 {"複写(&F)", QKeySequence(Qt::CTRL | Qt::Key_Y),
                  [](CKvViewView&, kvview::CKvViewEdit& e) { e.Duplicate(); }, hasSelection},
                 {"すべて選択",
                  QKeySequence(Qt::CTRL | Qt::Key_A),
                  [](CKvViewView&, kvview::CKvViewEdit& e) { e.SelectAll(); },
                  {}},
             });
    addItems(frame, bar->addMenu(QStringLiteral("イメージ(&I)")),
             {
                 {"左90度回転(&L)", QKeySequence(Qt::CTRL | Qt::Key_L),
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      // The angle counts to the left, so the left turn passes 90 and the right
                      // turn 270. The comma puts both calls under the `if`: after a refused
                      // question neither the page nor the window changes.
                      if (piecesPlaced(frame, v))
                          e.Rotate90(90), pageTurned(frame, v);
                  }, {}},
                 {"180度回転(&H)", QKeySequence(Qt::CTRL | Qt::Key_H),
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      if (piecesPlaced(frame, v))
                          e.Rotate90(180), pageTurned(frame, v);
                  }, {}},
                 {"右90度回転(&R)", QKeySequence(Qt::CTRL | Qt::Key_R),
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      if (piecesPlaced(frame, v))
                          e.Rotate90(270), pageTurned(frame, v);
                  }, {}},
                 {"任意角度回転(&A)", {},
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      if (!piecesPlaced(frame, v))
                          return;
                      CRotateAngleDlg dialog(&v);
                      if (dialog.exec() == QDialog::Accepted) {
                          // Created only after OK, and destroyed at the end of this block, so the
                          // bar stays up until the window has taken the new page.
                          const ProgressShown shown(frame);
                          e.RotateByAngle(dialog.hundredths(), shown.report());
                          pageTurned(frame, v);
                      }
                  },
                  [](CKvViewView& v, kvview::CKvViewEdit& e) { return e.noVisibleObjects() && !v.textEditor(); }},
                 {"サイズ変更(&A)...", {},
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      if (!piecesPlaced(frame, v))
                          return;
                      SIZE shown{};
                      DWORD x = 0, y = 0;
                      v.document().Page->GetSize(&shown, TRUE);
                      v.document().Page->GetResolution(&x, &y, TRUE);
                      // The resizing is handed to the dialog as a callback and its result goes
                      // back there; only the refresh of the window waits for OK. The captures by
                      // reference hold because the dialog does not outlive this command.
                      CResizeDlg dialog(&v, int(shown.cx), int(shown.cy), int(x), int(y), [&](int w, int h) {
                          // The bar belongs to one call of the callback, so a repeated attempt
                          // shows it afresh.
                          const ProgressShown progress(frame);
                          return e.Resize(w, h, progress.report());
                      });
                      if (dialog.exec() == QDialog::Accepted)
                          pageTurned(frame, v);
                  },
                  {}},
                 {"水平方向(&F)", {},
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      if (!piecesPlaced(frame, v))
                          return;
                      // Commit runs on both sides of the mirror: here for edits still pending,
                      // which belong to the page as it was, and after SetMirror for the mirror
                      // itself. The marked areas go in between, as they would lie over other parts
                      // of the flipped page.
                      e.Commit(true, true, true);
                      e.Areas.clear();
                      DWORD detail = 0;
                      // 0 is the horizontal mirror; the vertical command passes 1 and is otherwise
                      // the same.
                      v.document().Page->SetMirror(0, &detail);
                      // SetMirror goes straight to the page and not through the edit object, so
                      // the change is marked here.
                      v.document().Modified = true;
                      // The display engine shows the stored pixels: the mirror goes into them at
                      // once, so what the window shows is what a save writes.
                      e.Commit(true, true, false);
                      // A mirror keeps the page's size, so the window need not be fitted again as
                      // pageTurned does.
                      v.pageChanged();
                  },
                  [](CKvViewView& v, kvview::CKvViewEdit& e) { return e.noVisibleObjects() && !v.textEditor(); }},
                 {"垂直方向(&V)", {},
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      if (!piecesPlaced(frame, v))
                          return;
                      // Same order of steps as in the horizontal command; a change to one belongs
                      // in both.
                      e.Commit(true, true, true);
                      e.Areas.clear();
                      DWORD detail = 0;
                      v.document().Page->SetMirror(1, &detail);
                      v.document().Modified = true;
                      // The display engine shows the stored pixels: the mirror goes into them at
                      // once, so what the window shows is what a save writes.
                      e.Commit(true, true, false);
                      v.pageChanged();
                  },
                  [](CKvViewView& v, kvview::CKvViewEdit& e) { return e.noVisibleObjects() && !v.textEditor(); }},
                 {"選択範囲の内側消去(&I)", {},
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      // true erases inside the marked areas; the next command passes false for
                      // everything outside them.
                      if (piecesPlaced(frame, v))
                          e.Erase(true);
                  },
                  hasAreas},
                 {"選択範囲の外側消去(&O)", {},
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      if (piecesPlaced(frame, v))
                          e.Erase(false);
                  },
                  hasAreas},
                 {"切り抜き（トリミング）(&T)", {},
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      // The trimmed page's new size goes to the window and the status bar.
                      if (e.Trim())
                          pageTurned(frame, v);
                  },
                  hasAreas},
                 {"パンウィンドウ(&P)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.OnPanWindow(); },
                  [](CKvViewView& v, kvview::CKvViewEdit&) { return v.panWindowEnabled(); }},
                 {"傾き補正(&Y)", {},
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      if (piecesPlaced(frame, v))
                          e.Deskew(), v.pageChanged();
                  },
                  oneBitPage},
                 {"ゴミ取り(&N)", {},
                  [&frame](CKvViewView& v, kvview::CKvViewEdit& e) {
                      if (piecesPlaced(frame, v))
                          e.Despeckle(), v.pageChanged();
                  },
                  oneBitPage},
             });
    // Kept in a variable because the property menu, the check marks and a second aboutToShow
    // handler are added to it below.
    QMenu* annotations = bar->addMenu(QStringLiteral("編集情報(&A)"));
    // A tool row only passes its code to chooseTool. Code and caption appear again in toolItems,
    // and the two tables must agree.
    addItems(frame, annotations,
             {
                 {"付箋紙(&A)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(1); }, {}},
                 {"マーカ(&L)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(2); }, {}},
                 {"文字列設定(&Y)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(4); }, {}},
                 {"直線(&S)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(8); }, {}},
                 {"自由線(&F)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(16); }, {}},
                 {"四角形(&R)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(18); }, {}},
                 {"塗りつぶし四角形(&G)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(24); }, {}},
                 {"ファイルからテキストコピー(&X)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(23); }, {}},
                 {"スタンプ(&U)", {}, [&frame](CKvViewView& v, kvview::CKvViewEdit&) { chooseStampTool(frame, v); }, {}},
                 {"編集情報選択(&E)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(32); }, {}},
                 {"多角形指定(&P)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(33); }, {}},
                 {"四角形指定(&S)", {}, [](CKvViewView& v, kvview::CKvViewEdit&) { v.chooseTool(34); }, {}},
                 {"編集情報のイメージ化(&H)", {}, [](CKvViewView&, kvview::CKvViewEdit& e) { e.BurnIn(); },
                  [](CKvViewView& v, kvview::CKvViewEdit& e) { return hasSelection(v, e) && !e.noVisibleObjects(); }},
                 {"編集情報の一括イメージ化(&M)", {},
                  [](CKvViewView&, kvview::CKvViewEdit& e) {
                      // The same BurnIn as in the command before; the emptied selection is what
                      // sets this one apart.
                      e.Selection.clear();
                      e.BurnIn();
                  },
                  [](CKvViewView&, kvview::CKvViewEdit& e) { return !e.noVisibleObjects(); }},
                 {"透明(&T)", {}, [](CKvViewView&, kvview::CKvViewEdit& e) { e.ToggleTransparency(); },
                  [](CKvViewView&, kvview::CKvViewEdit& e) {
                      // Offered only for a single selection with one of these four kinds; with
                      // other kinds the row stays grey.
                      const auto& k = e.Selection.kinds();
                      return e.Selection.single() && (k.filled || k.line || k.freehand || k.rectangle);
                  }},
                 {"最前面へ移動(&T)", {}, [](CKvViewView&, kvview::CKvViewEdit& e) { e.Reorder(0); }, frontOrder},
                 {"前面へ移動(&F)", {}, [](CKvViewView&, kvview::CKvViewEdit& e) { e.Reorder(2); }, frontOrder},
                 {"背面へ移動(&B)", {}, [](CKvViewView&, kvview::CKvViewEdit& e) { e.Reorder(3); }, backOrder},
                 {"最背面へ移動(&K)", {}, [](CKvViewView&, kvview::CKvViewEdit& e) { e.Reorder(1); }, backOrder},
                 {"付箋紙/文字列のキーワード登録(&K)", {},
                  [](CKvViewView&, kvview::CKvViewEdit& e) { e.RegisterKeywords(); },
                  [](CKvViewView&, kvview::CKvViewEdit& e) { return e.KeywordCommandEnabled(); }},
             });
    addPropertyMenu(frame, annotations);
    // The tools: checked while current. The annotation tools need the annotations shown; hidden,
    // they are greyed and a current one falls back to none (the hand).
    struct ToolItem {
        // The only link between an action and its code: it must equal the row's caption exactly,
        // the "&" letter included.
        const char* caption;
        int code;
        // False for 32, 33 and 34, which stay usable while the annotations are hidden.
        bool needsAnnotations;
    };
    // Static because the handler below reads the table long after this function has returned.
    static const ToolItem toolItems[] = {
        {"付箋紙(&A)", 1, true},        {"マーカ(&L)", 2, true},       {"文字列設定(&Y)", 4, true},
        {"直線(&S)", 8, true},          {"自由線(&F)", 16, true},      {"四角形(&R)", 18, true},
        {"スタンプ(&U)", 19, true},     {"ファイルからテキストコピー(&X)", 23, true},
        {"塗りつぶし四角形(&G)", 24, true}, {"編集情報選択(&E)", 32, false}, {"多角形指定(&P)", 33, false},
        {"四角形指定(&S)", 34, false},
    };
    // Actions whose text is not in the table stay plain commands without a check mark.
    for (QAction* a : annotations->actions())
        for (const ToolItem& t : toolItems)
            if (a->text() == QString::fromUtf8(t.caption))
                a->setCheckable(true);
    // Connected after the handler from addItems and therefore run after it: that one enables the
    // tool rows for any editable page, and this one greys them again when the annotations are
    // hidden.
    QObject::connect(annotations, &QMenu::aboutToShow, &frame, [&frame, annotations] {
        CKvViewView* view = frame.activeView();
        const bool shown = CKvViewView::s_showAnnotations;
        // This pass must come before the check marks are set. With the annotations hidden and the
        // marker current, tool() is 2; chooseTool(2) switches it off, and the loop below then
        // leaves the marker unchecked.
        for (const ToolItem& t : toolItems) {
            if (view && t.needsAnnotations && !shown && view->tool() == t.code)
                view->chooseTool(t.code); // the current tool again: none
        }
        for (QAction* a : annotations->actions())
            for (const ToolItem& t : toolItems)
                if (a->text() == QString::fromUtf8(t.caption)) {
                    // The other tools keep the state that the handler from addItems has just given
                    // them.
                    if (t.needsAnnotations)
                        a->setEnabled(view && shown);
                    // Qt flips the mark of a checkable action on every click; taking it from the
                    // view keeps it right when the tool was changed some other way.
                    a->setChecked(view && view->tool() == t.code);
                }
    });
    // The two accelerator tables: Esc ends in-place typing while an editor is open; otherwise
    // Ctrl+A selects every object (the editor keeps its own Ctrl+A and Delete).
    auto* endEdit = new QAction(QStringLiteral("テキスト編集の終了"), &frame);
    endEdit->setObjectName(QStringLiteral("EndTextEdit"));
    endEdit->setShortcut(QKeySequence(Qt::Key_Escape));
    // Off until an editor opens, so that Esc is not taken from the rest of the window.
    endEdit->setEnabled(false);
    // No menu holds this action; adding it to the frame is what makes its shortcut work.
    frame.addAction(endEdit);
    QObject::connect(endEdit, &QAction::triggered, &frame, [&frame] {
        if (CKvViewView* view = frame.activeView())
            view->EndTextEdit();
    });
    // Found by its caption in the menus built so far; it stays null if none matches, which the
    // callback below allows for.
    QAction* selectAll = nullptr;
    for (QAction* top : bar->actions())
        if (QMenu* m = top->menu())
            for (QAction* a : m->actions())
                if (a->text() == QStringLiteral("すべて選択"))
                    selectAll = a;
    CKvViewView::s_reloadAccelerators = [endEdit, selectAll](int table) {
        // Any other table value restores the normal keys. Only the shortcut is removed during
        // typing, not the action, so select-all still works from the menu.
        const bool editing = table == CKvViewView::kAcceleratorsTextEdit;
        endEdit->setEnabled(editing);
        if (selectAll)
            selectAll->setShortcut(editing ? QKeySequence() : QKeySequence(Qt::CTRL | Qt::Key_A));
    };
    // The settings are read at each call, so later changes to them count without setting the
    // callback again.
    CKvViewView::s_annotationDefaults = [&frame] { return annotationDefaults(frame.settings()); };
    CKvViewView::s_currentStamp = [&frame]() -> std::optional<IMSSTAMP> {
        const int count = std::min<int>(frame.stampCount(), kStampMax);
        if (count <= 0)
            return std::nullopt;
        // A choice outside the list is moved to its nearer end: with 3 stamps, 5 gives index 2 and
        // -1 gives 0. The test above guarantees that count - 1 is not below 0, as clamp requires.
        // The caller gets a copy of the stamp.
        return frame.stamps()[std::clamp<int>(frame.stampChoice(), 0, count - 1)];
    };
    CKvViewView::s_textFont = [&frame](int kind) {
        const kvview::FrameSettings& s = frame.settings();
        // Any kind other than sticky and string gets the font for text from a file.
        const kvview::FontSetting& f = kind == kvview::kKindSticky ? s.stickyFont
                                       : kind == kvview::kKindString ? s.stringFont
                                                                      : s.fileFont;
        return std::pair<LOGFONTA, COLORREF>(logFontOf(f), f.colour);
    };

    // The right-click menus: the commands of the menus above under their captions.
    CKvViewView::s_trackPopup = [&frame, bar](CKvViewView& view, int id, QPoint global) {
        // An empty caption stands for a separator. An id not listed below gets the general menu of
        // the default case.
        std::vector<const char*> captions;
        switch (id) {
        case 150: captions = {"元に戻す(&U)", "", "選択範囲の内側消去(&I)", "選択範囲の外側消去(&O)"}; break;
        case 207: captions = {"元に戻す(&U)", "", "削除(&D)"}; break;
        case 151:
            captions = {"元に戻す(&U)", "", "削除(&D)", "複写(&F)", "", "透明(&T)", "最前面へ移動(&T)", "前面へ移動(&F)",
                        "背面へ移動(&B)", "最背面へ移動(&K)", "", "編集情報のイメージ化(&H)"};
            break;
        default: captions = {"元に戻す(&U)", "", "すべて選択", "編集情報の一括イメージ化(&M)"}; break;
        }
        // The states are taken as the menus of the bar take theirs when they open.
        for (QAction* top : bar->actions())
            if (QMenu* m = top->menu())
                emit m->aboutToShow();
        // The popup borrows the actions of the menu bar, so a choice runs the same handler with
        // the state just taken. It does not own them, and they remain when it goes out of scope.
        QMenu popup(&frame);
        for (const char* caption : captions) {
            if (!*caption) {
                popup.addSeparator();
                continue;
            }
            // Every menu of the bar is searched, so captions listed here should be unique among
            // them; a caption found nowhere adds nothing.
            for (QAction* top : bar->actions())
                if (QMenu* m = top->menu())
                    for (QAction* a : m->actions())
                        if (a->text() == QString::fromUtf8(caption) && !popup.actions().contains(a))
                            popup.addAction(a);
        }
        if (id == 151) {
            // The properties follow the selection here too.
            for (QAction* top : bar->actions())
                if (QMenu* m = top->menu())
                    for (QAction* a : m->actions())
                        if (a->menu() && a->text() == QStringLiteral("編集情報のプロパティ(&P)")) {
                            // The signals above went only to the menus directly on the bar, so
                            // this submenu gets its own.
                            emit a->menu()->aboutToShow();
                            popup.addSeparator();
                            popup.addMenu(a->menu());
                        }
        }
        // exec returns once the menu has closed and a chosen command has run, so the repaint after
        // it shows the result.
        popup.exec(global);
        view.viewport()->update();
    };
}
