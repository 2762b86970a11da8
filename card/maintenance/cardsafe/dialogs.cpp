/*
 * Puts up the windows of the backup and restore program and drives both runs from them. The entry
 * function at the end clears up after a killed run, registers the dialog templates and shows the
 * main list, whose rows carry pointers into one array of product records. A chosen product is
 * checked again, turned into a plan, and handed to a folder dialog that compares free space with
 * the required size. A backup runs inside its folder dialog, while a restore runs from the main
 * dialog after its folder dialog has closed. Both report through the modeless progress window,
 * which blocks its owner while open.
 */
#include "card/maintenance/cardsafe/dialogs.h"

#include "card/maintenance/cardsafe/backup.h"
#include "card/maintenance/cardsafe/products.h"
#include "card/maintenance/cardsafe/restore.h"
#include "platform/ipc/ipc.h"
#include "platform/profile/profile.h"
#include "platform/ui/dialogs.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QThread>
#include <QTreeView>

#include <algorithm>
#include <cstring>
#include <utility>

namespace cardsafe {

using namespace kv::ui::mfc;

// Templates are registered under their ids, and the dialog constructors below name those ids, so
// this has to run before the first dialog is built. The item numbers are the link to the handlers:
// a number changed here must change in the matching on, onClicked and SetDlgItemText calls too.
void registerTemplates()
{
    registerTemplate(DlgTemplate{kTplAbout, kAppTitle,
                                 {{-1, ItemKind::Static, kAppTitle},
                                  {-1, ItemKind::Static, "Version 5.0 L10"},
                                  {IDOK, ItemKind::DefPushButton, "OK"}}});
    registerTemplate(DlgTemplate{kTplMain, kAppTitle,
                                 {{-1, ItemKind::Static, "退避/復元対象の製品を選択して下さい．"},
                                  {1002, ItemKind::List, "", kItemSingleSel | kItemOwnerDraw},
                                  {1000, ItemKind::DefPushButton, "ﾃﾞｰﾀの退避"},
                                  {1001, ItemKind::PushButton, "ﾃﾞｰﾀの復元"},
                                  {IDCANCEL, ItemKind::PushButton, "閉じる"}}});
    DlgTemplate progress{kTplProgress, "ProgDlg",
                         {{1003, ItemKind::Progress}, {1004, ItemKind::Static, " 0 %"}, {IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ"}}};
    progress.visible = true; // modeless: on the screen from its creation
    registerTemplate(progress);
    // Builds the backup and the restore dialog from one layout. Both share 1028, 1006 and 1007,
    // which lets refreshFolder serve either of them, but the folder edit has its own number, 1026
    // or 1031. The restore dialog alone gets the read-only field 1032, which shows the chosen
    // manifest.
    auto folderTemplate = [](int id, const char* caption, int editId, const char* group, const char* run) {
        std::vector<DlgItem> items;
        if (id == kTplRestore) {
            items.push_back({-1, ItemKind::GroupBox, "ﾃﾞｰﾀﾌｧｲﾙ"});
            items.push_back({1032, ItemKind::Edit, "", kItemReadOnly});
        }
        items.push_back({-1, ItemKind::GroupBox, group});
        items.push_back({-1, ItemKind::Static, "ﾌｫﾙﾀﾞ"});
        items.push_back({editId, ItemKind::Edit});
        items.push_back({1028, ItemKind::PushButton, "参照(&B)..."});
        items.push_back({-1, ItemKind::Static, "空き容量："});
        items.push_back({1006, ItemKind::Static});
        items.push_back({-1, ItemKind::Static, "KB"});
        items.push_back({-1, ItemKind::Static, "必要容量："});
        items.push_back({1007, ItemKind::Static});
        items.push_back({-1, ItemKind::Static, "KB"});
        items.push_back({IDOK, ItemKind::DefPushButton, run});
        items.push_back({IDCANCEL, ItemKind::PushButton, "閉じる"});
        return DlgTemplate{id, caption, std::move(items)};
    };
    registerTemplate(folderTemplate(kTplBackup, "ﾃﾞｰﾀの退避", 1026, "退避先", "退避(&E)"));
    registerTemplate(folderTemplate(kTplRestore, "ﾃﾞｰﾀの復元", 1031, "復元先", "復元(&E)"));
}

namespace {

// The record fields are fixed-size arrays that may be filled to the last byte with no terminator,
// so the length is bounded by the field size. A 4-byte field holding A, B, 0, C gives "AB"; one
// holding A, B, C, D gives all four.
std::string text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// A card with an arrow into a tray below it: the data of a card product put away.
QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a 32 by 32 grid and the painter scales them. At size 16 the
    // factor is 0.5, so the tray, 26 units wide, comes out 13 pixels wide.
    p.scale(size / 32.0, size / 32.0);
    // The tray.
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(120, 120, 130));
    p.drawRect(QRectF(3, 24, 26, 6));
    // The card, its name line and two address lines.
    p.setBrush(QColor(255, 252, 235));
    p.drawRect(QRectF(2.5, 2.5, 20, 13));
    p.setPen(QPen(QColor(30, 30, 120), 2));
    p.drawLine(QPointF(6, 6.5), QPointF(17, 6.5));
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.drawLine(QPointF(6, 10), QPointF(19, 10));
    p.drawLine(QPointF(6, 12.5), QPointF(15, 12.5));
    // The arrow.
    QPainterPath arrow;
    arrow.moveTo(24, 4);
    arrow.lineTo(29, 4);
    arrow.lineTo(29, 15);
    arrow.lineTo(31.5, 15);
    arrow.lineTo(26.5, 22);
    arrow.lineTo(21.5, 15);
    arrow.lineTo(24, 15);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(10, 90, 30), 1));
    p.setBrush(QColor(40, 170, 70));
    p.drawPath(arrow);
    return pixmap;
}

// Gives the verb followed by the product in brackets: verb "X", name "N" and label "L" become "X
// (N L)".
std::string captionFor(const char* verb, const InstallInfo& product)
{
    return std::string(verb) + " (" + text(product.name, sizeof product.name) + " " +
           text(product.label, sizeof product.label) + ")";
}

// An empty result means that the user cancelled; the callers then leave the text of their edit
// field as it was.
std::string browse(const char* prompt, const std::string& start)
{
    kv::ui::FolderRequest request;
    request.title = prompt;
    request.initialDir = start;
    const auto result = kv::ui::showFolderDialog(request);
    return result.accepted ? result.path : std::string();
}

// Free space and the run button: enabled when a folder is given and it has room.
void refreshFolder(Dialog& d, int editId, uint32_t required)
{
    const std::string folder = d.GetDlgItemText(editId);
    const uint64_t free = GetFreeSpaceKB(folder);
    d.SetDlgItemText(1006, std::to_string(free));
    // Equal sizes are enough: with 5000 KB required, 4999 free disables the button and 5000
    // enables it. The separate test for 0 keeps the button off when no space is reported, even if
    // the requirement is 0 as well.
    d.EnableItem(IDOK, !folder.empty() && free != 0 && free >= required);
}

} // namespace

QIcon cardsafeIcon()
{
    // Both sizes are drawn from the shapes themselves, so the small icon is not a shrunken copy of
    // the 32-pixel bitmap.
    QIcon icon;
    icon.addPixmap(drawIcon(32));
    icon.addPixmap(drawIcon(16));
    return icon;
}

// Counts code points, not bytes, so a multi-byte character is not cut in half: three kana take 9
// bytes in UTF-8, and a limit of 2 returns the first two whole. A text shorter than the limit
// comes back complete, and a negative limit counts as 0.
QString leadingChars(std::string_view utf8, int maxChars)
{
    const QList<uint> chars = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toUcs4();
    const qsizetype n = std::min<qsizetype>(chars.size(), std::max(0, maxChars));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), n);
}

// The columns share the list's client width 3 : 1. The width is known only once the layout has
// placed the list, which happens when the dialog is first shown.
class ColumnSplit : public QObject {
public:
    // The caller passes the list's widget as the parent, so Qt frees this object with the widget
    // even if the list is never shown.
    ColumnSplit(ListCtrl* list, QObject* parent) : QObject(parent), m_list(list) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(watched)) {
                // The viewport is measured rather than the whole widget, which leaves out the
                // frame and any scroll bar. Integer division rounds down: 400 pixels split into
                // 300 and 100, while 403 give 302 and 100 with one pixel left over.
                const int width = area->viewport()->width();
                m_list->SetColumnWidth(0, width * 3 / 4);
                m_list->SetColumnWidth(1, width / 4);
            }
            // One split is enough, so widths changed afterwards are not reset by a later show. The
            // deletion is deferred because this object's own event handler is still running.
            deleteLater();
        }
        // The event is observed and not consumed; returning true would keep the show event from
        // the list.
        return false;
    }

private:
    ListCtrl* m_list;
};

// ---- Progress ----

ProgressDialog::ProgressDialog(Wnd* owner) : Dialog(kTplProgress, owner), m_owner(owner) {}

// Closing here gives the owner back its input on whichever path the caller leaves, early returns
// included.
ProgressDialog::~ProgressDialog()
{
    close();
}

void ProgressDialog::open(const std::string& caption)
{
    // A second open while the first is in force must do nothing: it would find the owner already
    // disabled, record that as its earlier state, and close would then leave it disabled.
    if (m_open)
        return;
    m_open = true;
    m_percent = 0;
    m_cancel = false;
    // Without an application object, or when the window cannot be created, the progress still
    // counts as open. The other methods test created() before they touch the window, so a run can
    // go on with nothing on the screen.
    if (QApplication::instance() && Create(m_owner)) {
        SetWindowText(caption.empty() ? "ProgDlg" : caption);
        SetRange(1003, 0, 100);
        SetPos(1003, 0);
        SetDlgItemText(1004, " 0 %");
    }
    if (m_owner && m_owner->widget()) {
        // The earlier state is kept so that close enables the owner again only if this dialog was
        // the one to disable it.
        m_ownerWasEnabled = m_owner->IsWindowEnabled();
        if (m_ownerWasEnabled)
            m_owner->EnableWindow(false);
    }
}

void ProgressDialog::setCaption(const std::string& caption)
{
    if (created())
        SetWindowText(caption);
}

void ProgressDialog::advanceTo(int percent)
{
    // Values outside the range are pulled to its ends, so 150 shows as 100. An unchanged
    // percentage returns before any window call, which keeps frequent calls from a copy loop
    // cheap.
    const int value = std::clamp(percent, 0, 100);
    if (value == m_percent)
        return;
    m_percent = value;
    if (created()) {
        SetPos(1003, value);
        SetDlgItemText(1004, percentText(value));
    }
}

bool ProgressDialog::cancelRequested()
{
    // A run works on the interface thread, so clicks and repaints wait until events are processed
    // here. A run must therefore call this regularly for the cancel button to respond.
    if (QApplication::instance())
        QApplication::processEvents();
    // Reading the request also clears it. A caller has to act on true at once, since the next call
    // returns false unless cancel is requested again.
    return std::exchange(m_cancel, false);
}

void ProgressDialog::setEnabled(bool enabled)
{
    if (created())
        EnableWindow(enabled);
}

void ProgressDialog::pause(int milliseconds)
{
    if (!created())
        return;
    QElapsedTimer timer;
    timer.start();
    // Waits in steps of about 10 ms and processes events in between, so the window keeps painting.
    // A single long sleep would freeze it.
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

void ProgressDialog::close()
{
    if (!m_open)
        return;
    // Cleared before the window is ended, so that a further call, such as the one from the
    // destructor after an explicit close, returns at once and does not enable the owner twice.
    m_open = false;
    if (created())
        EndDialog(IDCANCEL);
    if (m_owner && m_owner->widget() && m_ownerWasEnabled)
        m_owner->EnableWindow(true);
}

// ---- Main dialog ----

MainDialog::MainDialog() : Dialog(kTplMain)
{
    onClicked(1000, [this] { backup(); });
    onClicked(1001, [this] { restore(); });
    on(1002, LVN_ITEMCHANGED, [this] { updateButtons(); });
    onMessage(kWmSysCommand, [this](WPARAM command, LPARAM) -> LRESULT {
        // The system uses the low four bits of a system command for itself, so they are masked off
        // before comparing: 0xF065 becomes 0xF060. The menu id must therefore have those bits
        // clear.
        if ((command & 0xFFF0) == kIdmAboutBox)
            about();
        return 0;
    });
}

MainDialog::~MainDialog()
{
    // The list rows and selectedProduct point straight into this array, so it has to live as long
    // as the dialog does.
    std::free(m_records);
}

BOOL MainDialog::OnInitDialog()
{
    Dialog::OnInitDialog();
    if (Menu* menu = GetSystemMenu(FALSE)) {
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, kIdmAboutBox, kAboutMenuText);
    }
    // One icon for the title bar, the task switcher and the minimised window: the window
    // manager draws it from here, and the dialogs this one opens inherit it.
    if (widget())
        widget()->setWindowIcon(cardsafeIcon());
    ListCtrl* list = listCtrl(1002);
    if (list) {
        list->InsertColumn(0, "製品名");
        list->InsertColumn(1, "V/L");
        if (list->widget())
            list->widget()->installEventFilter(new ColumnSplit(list, list->widget()));
        list->SetSingleSelection(true);
    }
    // The reason has already been shown as a message when this returns false, so the dialog just
    // ends.
    if (!loadProductList()) {
        EndDialog(IDCANCEL);
        return FALSE;
    }
    // Sorted once filled: the list's rows move while sorting is on, so an index handed back by an
    // insertion would no longer name its row.
    if (list)
        list->SetSorted(true);
    updateButtons();
    return TRUE;
}

// Fills the list and returns whether the program can go on. A failed read, an empty list, or a
// single unsupported or running product makes it false, each after its own message.
bool MainDialog::loadProductList()
{
    int32_t count = 0;
    if (imfbb_GetInstallInf(&count, &m_records) == -1) {
        imfbb_DspMsg(2210, kImfbbOk, nullptr, nullptr);
        return false;
    }
    m_recordCount = count;
    if (count == 0) {
        imfbb_DspMsg(2211, kImfbbOk, nullptr, nullptr);
        return false;
    }
    // One check object goes through the whole loop, so what it gathers is reported once afterwards
    // instead of product by product. A refused product gets no row, but the loop continues with
    // the rest.
    RunningCheck check;
    ListCtrl* list = listCtrl(1002);
    for (int i = 0; i < count; ++i) {
        InstallInfo& r = m_records[i];
        if (!CheckProductNotRunning(r, check))
            continue;
        // Changes the record in place, so it has to come before the texts are copied into the row.
        adjustDisplay(r);
        if (list) {
            const int at = list->InsertItem(list->GetItemCount(), text(r.name, sizeof r.name));
            // The row keeps the address of its record, not its index. Sorting can then move rows
            // freely while each still leads to its own product.
            list->SetItemData(at, reinterpret_cast<uintptr_t>(&r));
            list->SetItemText(at, 1, text(r.label, sizeof r.label));
        }
        ++m_count;
    }
    // Tested before the running products, so when both kinds were found only the unsupported ones
    // are named.
    if (check.unsupported) {
        imfbb_DspMsg(2209, kImfbbOk, check.unsupportedNames.c_str(), nullptr);
        return false;
    }
    if (check.running) {
        imfbb_DspMsg(2208, kImfbbOk, check.runningNames.c_str(), nullptr);
        return false;
    }
    return true;
}

// Paints a whole row, both columns, since the list is owner-drawn. The name is painted first
// across the full row, then the label's area is cleared and the label drawn over it. A row without
// a record falls back to its plain text and an empty label.
void MainDialog::OnDrawItem(int id, DrawItem& item)
{
    ListCtrl* list = listCtrl(1002);
    if (id != 1002 || !list || !list->widget()) {
        Dialog::OnDrawItem(id, item);
        return;
    }
    const auto* record = reinterpret_cast<const InstallInfo*>(item.itemData);
    const std::string name = record ? text(record->name, sizeof record->name) : item.text;
    const std::string label = record ? text(record->label, sizeof record->label) : std::string();
    // The selection takes the desktop's highlight colour, as the theme gives it to the list.
    const QColor fill = item.selected ? list->widget()->palette().color(QPalette::Active, QPalette::Highlight)
                                      : QColor(Qt::white);
    QPainter& p = *item.painter;
    p.fillRect(item.rect, fill);
    p.setPen(item.selected ? Qt::white : Qt::black);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    p.drawText(item.rect, flags, leadingChars(name, 40));
    // Rows come in viewport coordinates, as do the header's sections.
    int second = item.rect.left() + list->GetColumnWidth(0);
    // The header knows where the second column really starts, also when the list is scrolled
    // sideways; the sum of left edge and first column width stands in when there is no such
    // header.
    if (auto* view = qobject_cast<QTreeView*>(list->widget()); view && view->header()->count() > 1)
        second = view->header()->sectionViewportPosition(1);
    // The label's area is filled again so that a long name stops short of it.
    p.fillRect(QRect(QPoint(second - 5, item.rect.top()), item.rect.bottomRight()), fill);
    p.drawText(QRect(QPoint(second, item.rect.top()), item.rect.bottomRight()), flags, leadingChars(label, 10));
    updateButtons();
}

void MainDialog::about()
{
    Dialog box(kTplAbout, this);
    box.DoModal();
}

// The search starts at -1, that is, before the first row, and a negative result means that no row
// is selected. The pointer belongs to the dialog's record array and must not be freed by the
// caller.
const InstallInfo* MainDialog::selectedProduct() const
{
    ListCtrl* list = listCtrl(1002);
    if (!list)
        return nullptr;
    const int at = list->GetNextItem(-1, LVNI_SELECTED);
    return at < 0 ? nullptr : reinterpret_cast<const InstallInfo*>(list->GetItemData(at));
}

void MainDialog::updateButtons()
{
    const bool selected = selectedProduct() != nullptr;
    EnableItem(1000, selected);
    EnableItem(1001, selected);
}

void MainDialog::backup()
{
    const InstallInfo* product = selectedProduct();
    if (!product)
        return;
    // The check made when the list was filled may be out of date, since the product can have been
    // started in the meantime. It is repeated with a fresh object, so the message names this
    // product's state alone.
    RunningCheck check;
    if (!CheckProductNotRunning(*product, check)) {
        imfbb_DspMsg(2213, kImfbbOk, check.running ? check.runningNames.c_str() : check.unsupportedNames.c_str(), "退避");
        return;
    }
    BackupPlan plan;
    if (ComputeBackupSize(*product, plan) == 0)
        return;
    BackupDialog dialog(plan, this);
    dialog.DoModal();
}

void MainDialog::restore()
{
    const InstallInfo* product = selectedProduct();
    if (!product)
        return;
    RunningCheck check;
    if (!CheckProductNotRunning(*product, check)) {
        imfbb_DspMsg(2208, kImfbbOk, check.running ? check.runningNames.c_str() : check.unsupportedNames.c_str(), nullptr);
        return;
    }
    kv::ui::FileDialogRequest request;
    request.mode = kv::ui::FileDialogRequest::Mode::Open;
    request.title = "ﾃﾞｰﾀの復元";
    request.filter = "ﾃﾞｰﾀﾌｧｲﾙ(*.mdc)|*.mdc|";
    request.fileMustExist = true;
    // Starts in the folder of the last successful backup, which BackupDialog::OnOK stores under
    // the same section and key. With nothing stored the start folder is empty.
    request.initDir = kv::profile::readString(cardsafeIni(), "EVACUATION", "PATH", "");
    // The dialog's open button reads "OK": it chooses the backup, the restore asks for more.
    request.extraWidgets = [](QWidget* box) {
        if (auto* dialog = qobject_cast<QFileDialog*>(box->parentWidget()))
            dialog->setLabelText(QFileDialog::Accept, QStringLiteral("OK"));
    };
    const auto chosen = kv::ui::showFileDialog(request);
    if (!chosen.accepted || chosen.paths.empty())
        return;
    const std::string manifest = chosen.paths.front();
    RestorePlan plan;
    if (ReadManifest(*product, manifest, plan) == 0)
        return;
    RestoreDialog dialog(plan, this);
    // The restore dialog only settles the destination. The run starts after it has closed, which
    // is why the progress window belongs to the main dialog here.
    if (dialog.DoModal() != IDOK)
        return;
    ProgressDialog progress(this);
    (void)RunRestore(plan, manifest, dialog.chosenFolder(), progress);
}

// ---- Backup dialog ----

BackupDialog::BackupDialog(const BackupPlan& plan, Wnd* parent) : Dialog(kTplBackup, parent), m_plan(plan)
{
    on(1026, EN_CHANGE, [this] { refresh(); });
    onClicked(1028, [this] {
        if (std::string folder = browse("退避先のﾌｫﾙﾀﾞを選択して下さい．", GetDlgItemText(1026)); !folder.empty())
            SetDlgItemText(1026, folder);
        // Runs after a cancelled choice too, so the free space is read afresh each time the button
        // is used.
        refresh();
    });
}

BOOL BackupDialog::OnInitDialog()
{
    Dialog::OnInitDialog();
    SetWindowText(captionFor("ﾃﾞｰﾀの退避", m_plan.product));
    LimitText(1026, 260);
    SetDlgItemText(1007, std::to_string(m_plan.requiredKB));
    refresh();
    return TRUE;
}

void BackupDialog::refresh()
{
    refreshFolder(*this, 1026, m_plan.requiredKB);
}

// Runs the backup while this dialog stays open behind the progress window. Result -1 puts the
// focus back on the folder so another can be given, and other failures also leave the dialog open.
// Success stores the path of the newly made folder, not the one typed in, and closes the dialog.
void BackupDialog::OnOK()
{
    const std::string folder = GetDlgItemText(1026);
    if (folder.empty()) {
        imfbb_DspMsg(5102, kImfbbOk, nullptr, nullptr);
        GotoDlgCtrl(1026);
        return;
    }
    ProgressDialog progress(this);
    std::string made;
    const int rc = RunBackup(m_plan, folder, progress, made);
    if (rc == -1) {
        GotoDlgCtrl(1026);
        return;
    }
    if (rc != 0)
        return;
    (void)kv::profile::writeString(cardsafeIni(), "EVACUATION", "PATH", made);
    EndDialog(IDOK);
}

// ---- Restore dialog ----

RestoreDialog::RestoreDialog(const RestorePlan& plan, Wnd* parent) : Dialog(kTplRestore, parent), m_plan(plan)
{
    on(1031, EN_CHANGE, [this] { refresh(); });
    onClicked(1028, [this] {
        if (std::string folder = browse("復元先のﾌｫﾙﾀﾞを選択して下さい．", GetDlgItemText(1031)); !folder.empty())
            SetDlgItemText(1031, folder);
        refresh();
    });
}

BOOL RestoreDialog::OnInitDialog()
{
    Dialog::OnInitDialog();
    SetWindowText(captionFor("ﾃﾞｰﾀの復元", m_plan.product));
    SetDlgItemText(1032, m_plan.manifestPath);
    LimitText(1031, 260);
    SetDlgItemText(1031, m_plan.initialFolder);
    SetDlgItemText(1007, std::to_string(m_plan.requiredKB));
    refresh();
    return TRUE;
}

void RestoreDialog::refresh()
{
    refreshFolder(*this, 1031, m_plan.requiredKB);
}

// Accepts the folder without restoring anything. A path of fewer than two bytes, such as "/", is
// refused, and so is one that CheckDestinationFolder rejects; the dialog then stays open with the
// focus on the field. The folder is stored for chosenFolder just before the dialog ends with IDOK,
// the one result on which the caller goes on.
void RestoreDialog::OnOK()
{
    const std::string folder = GetDlgItemText(1031);
    if (folder.size() < 2) {
        imfbb_DspMsg(5207, kImfbbOk, nullptr, nullptr);
        GotoDlgCtrl(1031);
        return;
    }
    if (CheckDestinationFolder(folder, "復元", true) != 0) {
        GotoDlgCtrl(1031);
        return;
    }
    m_chosen = folder;
    EndDialog(IDOK);
}

// ---- The program ----

int runCardsafe()
{
    // A second start ends at once, silently.
    auto instance = kv::ipc::SingleInstance::acquire(kInstanceName);
    // The instance object stays in scope until the function returns, so the name remains taken for
    // the whole life of the main dialog.
    if (!instance || !instance->isFirst())
        return 0;
    // A backup or restore killed while it ran left the card database read-only and its folder
    // half filled.
    (void)RecoverInterruptedRun();
    registerTemplates();
    // The card programs refuse to start while a window with this title exists.
    auto endpoint = kv::ipc::Window::create(kMainWindowClass, kAppTitle, [](const kv::ipc::Message&) -> LRESULT { return 0; });
    // The window is held in this local and so exists until the main dialog has ended. Without it
    // the card programs could start during a run, so the program ends rather than go on.
    if (!endpoint)
        return 0;
    MainDialog dialog;
    dialog.DoModal();
    return 0;
}

} // namespace cardsafe
