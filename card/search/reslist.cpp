/*
 * Builds the card result list with its preview and drives the way from a query slot to the marked
 * card. ResultList's constructor places the controls and ties their events; fill lays a recordset
 * into the grid and writes the matching card ids into a hidden grid beside it. selectionChanged
 * then moves the marker, finds the card by its id in the slot that selectionSlot returns, and has
 * imageLoad draw it; moveClick ends in the same routine. ResColumnTableFill must run before fill,
 * which takes its columns and headers from that global table.
 */
#include "card/search/reslist.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_images.h"
#include "card/frame/errmsg.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/imageview.h"
#include "card/q7rmcvbf/q7rmcvbf_ui.h"

#include <QFontMetrics>
#include <QImage>
#include <QMainWindow>

#include <algorithm>
#include <exception>
#include <filesystem>

using namespace kv::ui::forms;

int16_t ResColumnCount = 0;
ResColumn ResColumnTable[19];

// Sets the first seven of the 19 entries; readers stop at ResColumnCount. Only the reading column
// shows a header that differs from its field name. Width 10 becomes 100 pixels in fill.
void ResColumnTableFill()
{
    const char* fields[7] = {"名前", "名前ﾖﾐ", "会社", "部署", "ﾒﾓ", "登録日", "更新日"};
    ResColumnCount = 7;
    for (int i = 0; i < 7; ++i) {
        ResColumnTable[i].field = fields[i];
        ResColumnTable[i].width = 10;
        ResColumnTable[i].header = i == 1 ? "読み" : fields[i];
    }
}

void ResFormEnable(Form& form, bool on)
{
    if (form.window()) form.window()->setEnabled(on);
}

// The comparison is strict and the divisions drop the remainder: in an area 195 wide, an image of
// 195 fails at 1/1 and passes at 1/2 with 97. Index 4 is returned without a test, so such an image
// may still exceed the area.
int16_t ResZoomFor(int w, int h, int W, int H)
{
    for (int16_t z = 0; z < 4; ++z) {
        const int d = 1 << z;
        if (w / d < W && h / d < H) return z;
    }
    return 4;
}

int16_t ResSortedQuery(const KpDbQuerySlot& from, const std::string& field, KpDbQuerySlot& into)
{
    std::string sql = from.Sql;
    // Cuts from the last ORDER BY on, so the new order replaces the old one and re-sorting a
    // sorted slot does not pile up clauses.
    if (const auto at = sql.rfind(" ORDER BY "); at != std::string::npos) sql.erase(at);
    sql += " ORDER BY [" + field + "] ASC,[名前ﾖﾐ] ASC,名刺ID ASC";
    const int16_t r = KpDbQuery(MainDb, into, sql);
    // The condition is unchanged, so the count is carried over instead of being taken again.
    if (r == 0) into.Count = from.Count;
    return r;
}

std::string ResCounterText(int32_t row, int32_t count)
{
    auto str = [](int32_t n) { return (n < 0 ? "" : " ") + std::to_string(n); };
    return str(row) + "/" + str(count);
}

namespace {

// Null turns into an empty text, since a card may have no update date and the grid and captions
// need a string.
std::string fieldText(kv::dao::Recordset& rs, const std::string& field)
{
    const kv::dao::Value v = rs.Fields(field);
    return v.isNull() ? std::string() : v.toText();
}

} // namespace

// Panels are initialised before the controls placed on them, because their addresses are passed as
// parents. C++ follows the declaration order in the class, so moving a member there can hand a
// child an unbuilt parent.
ResultList::ResultList(Form& f, Control* in)
    : form(f),
      titlePanel(f.place<PictureBox>("picCtrlBase", 1, in, 8, 40, 296, 54)),
      listBox(f.place<PictureBox>("picRes_List", -1, in, 8, 96, 300, 200)),
      grid(f.place<Grid>("grdRes_List", -1, &listBox, 0, 0, 300, 200)),
      cid(f.place<Grid>("grdRes_CID", -1, &listBox, 0, 0, 10, 10)),
      previewBase(f.place<PictureBox>("picRes_Base", -1, in, 316, 40, 197, 197)),
      preview(f.place<PictureBox>("picRes_Meishi", -1, &previewBase, 0, 0, 10, 10)),
      movePanel(f.place<PictureBox>("picCtrlBase", 0, in, 316, 242, 197, kResMovePanelHeight)),
      entry(f.place<Label>("sspnlRes_Entry", -1, &movePanel, 80, 28, 110, 20)),
      update(f.place<Label>("sspnlRes_Update", -1, &movePanel, 80, 50, 110, 20)),
      recNum(f.place<Label>("sspnlRes_RecNum", -1, &movePanel, 80, 72, 110, 20)),
      buttonPanel(f.place<PictureBox>("picCtrlBase", 2, in, 316, 300, 197, 30)),
      ok(f.place<CommandButton>("sscmdRes_Meishi", -1, &buttonPanel, 0, 4, 62, 24)),
      cancel(f.place<CommandButton>("sscmdRes_Cancel", -1, &buttonPanel, 66, 4, 62, 24)),
      help(f.place<CommandButton>("sscmdRes_Help", -1, &buttonPanel, 132, 4, 62, 24))
{
    const char* captions[7] = {"名前(&N)", "読み(&Y)", "会社(&C)", "部署(&S)", "メモ(&M)", "登録日(&R)", "更新日(&U)"};
    for (int i = 0; i < 7; ++i) {
        // Starts with four buttons above and three below: button 5 stands at left 72 and top 2 * 4
        // + 21 = 29. arrangeTitles later moves only buttons 4 to 6.
        title[i] = &f.place<CommandButton>("sscmdRcg_Title", i, &titlePanel, kResButtonPitch * (i % 4),
                                       i < 4 ? kResButtonTop : 2 * kResButtonTop + kResButtonHeight, 68, kResButtonHeight);
        title[i]->setCaption(captions[i]);
    }
    const char* moves[4] = {"<<", "<", ">", ">>"};
    for (int i = 0; i < 4; ++i) {
        move[i] = &f.place<CommandButton>("sscmdRcg_Move", i, &movePanel, 2 + 48 * i, 2, 44, 22);
        move[i]->setCaption(moves[i]);
        // The index is captured by value, as the loop variable is gone when a click arrives.
        move[i]->on.click = [this, i](Control&) { moveClick(i); };
    }
    const char* labels[3] = {"登録日　", "更新日　", "該当ﾃﾞｰﾀ　"};
    for (int i = 0; i < 3; ++i) f.place<Label>("lblDsp", i + 1, &movePanel, 2, 28 + 22 * i, 76, 20).setCaption(labels[i]);
    entry.setCaption("1997.01.29");
    update.setCaption("1997.01.29");
    recNum.setCaption("999/999");
    ok.setCaption("OK");
    cancel.setCaption("ｷｬﾝｾﾙ");
    help.setCaption("ﾍﾙﾌﾟ(&H)");
    cid.setVisible(false);
    previewBase.setBackColor(Qt::black);
    preview.setBackColor(Qt::black);
    previewBase.setBorder(true);
    grid.on.change = [this](Control&) { selectionChanged(); };
    listBox.on.resize = [this](Control&) { grid.move(0, 0, listBox.width(), listBox.height()); };
    titlePanel.on.resize = [this](Control&) { arrangeTitles(); };
}

void ResultList::setTitlesEnabled(bool on)
{
    for (CommandButton* b : title) b->setEnabled(on);
}

// Seven pitches are 504 pixels: a width of 503 gives two rows and 3 * 4 + 2 * 21 = 54, a width of
// 504 one row and 29. arrangeTitles breaks the row at the same width.
int ResultList::titlePanelHeight(int width) const
{
    const bool twoRows = 7 * kResButtonPitch > width;
    return twoRows ? 3 * kResButtonTop + 2 * kResButtonHeight : 2 * kResButtonTop + kResButtonHeight;
}

void ResultList::arrangeTitles()
{
    // At least four buttons stay in the upper row, so i - n is at most 2 and the button it names
    // is one that does not move. Width 360 gives n = 5: button 5 goes under button 0 and button 6
    // under button 1.
    const int n = std::clamp(titlePanel.width() / kResButtonPitch, 4, 7);
    for (int i = 4; i < 7; ++i) {
        if (i < n)
            title[i]->move(kResButtonPitch * i, kResButtonTop);
        else
            title[i]->move(title[i - n]->left(), 2 * kResButtonTop + kResButtonHeight);
    }
}

void ResultList::fill(KpDbQuerySlot* source)
{
    const QFontMetrics fm(grid.widget()->font());
    const int mw = fm.horizontalAdvance(QLatin1Char('M')), mh = fm.height();
    const bool hasCards = source && source->Open == 1 && source->Recordset && source->Count > 0;
    const int32_t count = hasCards ? source->Count : 0;
    kv::dao::Recordset* rs = hasCards ? source->Recordset.get() : nullptr;
    if (rs) rs->MoveFirst();

    // Resizing and clearing may move the current cell; with the flag off, a change event in
    // between does not run the selection on half-built rows.
    selectionOn = false;
    grid.setSize(2, 8);
    // Row 0 holds the headers, so 12 cards take 13 rows and 10000 cards or more are cut to 9999
    // listed ones. An empty result keeps one blank data row.
    const int rows = count >= 10000 ? 10000 : count > 0 ? count + 1 : 2;
    grid.setSize(rows, 8);
    grid.setFixed(1, 1);
    cid.setSize(rows, 1);
    cid.setFixed(0, 0);
    for (int r = 0; r < rows; ++r) grid.setTextMatrix(r, 0, "");
    selectionOn = true;

    grid.setRowHeight(0, 3 + mh);
    grid.setColWidth(0, 3 + mw);
    for (int c = 1; c <= ResColumnCount; ++c) {
        grid.setColAlignment(c, Grid::AlignLeft);
        grid.setColWidth(c, ResColumnTable[c - 1].width * 10);
        grid.setTextMatrix(0, c, ResColumnTable[c - 1].header);
    }
    if (rs) {
        for (int r = 1; r < rows && !rs->IsEOF(); ++r) {
            grid.setRowHeight(r, 3 + 2 * mh);
            cid.setTextMatrix(r, 0, fieldText(*rs, "名刺ID"));
            // Grid column 0 carries the marker, hence the shift by one between grid column and
            // table entry.
            for (int c = 1; c <= ResColumnCount; ++c) grid.setTextMatrix(r, c, fieldText(*rs, ResColumnTable[c - 1].field));
            rs->MoveNext();
        }
        rs->MoveFirst();
        entry.setCaption(fieldText(*rs, "登録日"));
        update.setCaption(fieldText(*rs, "更新日"));
        // For 12 cards the helper returns " 0/ 12"; dropping three characters leaves " 12" and the
        // caption reads "1/ 12".
        recNum.setCaption("1/" + ResCounterText(0, count).substr(3));
    } else {
        grid.setRowHeight(1, 0);   // one twip: no pixel
        for (int c = 1; c <= 7; ++c) grid.setTextMatrix(1, c, "");
        cid.setTextMatrix(1, 0, "");
        entry.setCaption("----.--.--");
        update.setCaption("----.--.--");
        recNum.setCaption("No Data");
    }
    grid.setTextMatrix(1, 0, "");
    // Row 0 is no data row, so the guard in selectionChanged cannot take row 1 for already marked
    // and skip the first card.
    markedRow = 0;
    grid.setCurrent(1, 1);
    // If setCurrent has already raised the change event, the row equals markedRow by now and this
    // call returns at once.
    selectionChanged();
    grid.setTopRow(1);
}

// Runs from the grid's change event as well as by direct call; the row guard makes the second run
// for the same row a no-op. A move to another column of the marked row also stops here.
void ResultList::selectionChanged()
{
    if (!selectionOn || grid.row() == markedRow) return;
    form.setMousePointer(kPointerArrowHourglass);
    try {
        const int r = grid.row(), c = grid.col();
        grid.setTextMatrix(markedRow, 0, "");
        grid.setTextMatrix(r, 0, "*");
        markedRow = r;
        (void)c;
        const std::string id = cid.textMatrix(r, 0);
        KpDbQuerySlot* slot = selectionSlot ? selectionSlot() : nullptr;
        if (!id.empty() && slot && slot->Open == 1 && slot->Recordset && slot->Count > 0) {
            kv::dao::Recordset& rs = *slot->Recordset;
            // The lookup goes by card id and moves the slot's own recordset, so whoever reads the
            // slot afterwards finds it standing on the marked card.
            rs.FindFirst("名刺ID = " + id);
            entry.setCaption(fieldText(rs, "登録日"));
            update.setCaption(fieldText(rs, "更新日"));
            recNum.setCaption(ResCounterText(r, slot->Count));
            // Row 1 is the first card and rows - 1 the last. With a single card both tests fail
            // and the four buttons are off.
            move[0]->setEnabled(r != 1);
            move[1]->setEnabled(r != 1);
            move[2]->setEnabled(r != grid.rows() - 1);
            move[3]->setEnabled(r != grid.rows() - 1);
            const kv::dao::Value v = rs.Fields("名刺ID");
            markedId = v.isNull() ? 0 : int32_t(std::stol(v.toText()));
            markedFold.clear();
            KpDB_DataFldFoldKey(rs, markedFold);
            imageLoad(markedId);
        } else {
            // Reached for the blank row of an empty result, whose id text is empty; markedId 0
            // then stands for no card.
            for (CommandButton* b : move) b->setEnabled(false);
            markedId = 0;
        }
    } catch (const std::exception&) {
        // Failures of the recordset or of the number conversion end here, so the pointer is still
        // set back below.
        if (failed) failed(5, "grdRes_List_SelChange");
    }
    form.setMousePointer(kPointerDefault);
}

// Index 0 goes to the first card, 1 and 2 step back and forward, and the rest goes to the last. A
// step the grid refuses leaves the selection as it is.
void ResultList::moveClick(int i)
{
    const int fixed = grid.fixedRows();
    int row = grid.row();
    switch (i) {
    case 0:
        grid.setCurrent(fixed, grid.col());
        grid.setTopRow(fixed);
        break;
    case 1:
        if (!grid.setCurrent(row - 1, grid.col())) return;
        if (!grid.rowIsVisible(grid.row())) grid.setTopRow(grid.row());
        break;
    case 2:
        if (!grid.setCurrent(row + 1, grid.col())) return;
        // Scrolls as soon as the row after the new one is out of view, so the following card can
        // be seen before the next step.
        if (!grid.rowIsVisible(grid.row()) || !grid.rowIsVisible(grid.row() + 1)) grid.setTopRow(grid.row());
        break;
    default:
        grid.setCurrent(grid.rows() - fixed, grid.col());
        grid.setTopRow(grid.row());
        break;
    }
    selectionChanged();
}

// Returns 0 once the card is drawn, -1 when there is no image file, -2 after an exception, else
// the result of the failed load or draw call. The preview is hidden first, so the previous card's
// image is not left showing after a failure.
int16_t ResultList::imageLoad(int32_t cardId)
{
    NinImageInf record;
    try {
        preview.setVisible(false);
        const std::string path = GetImageFullPath(cardId);
        preview.setPicture(QImage());
        std::error_code ec;
        if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return -1;
        std::string palette;
        if (const int16_t r = EXE_Image(record, path, palette); r != 0) return r;
        if (!palette.empty()) {
            // The image is read into memory before its file is removed on the next line; the order
            // cannot be swapped.
            preview.setPicture(QImage(QString::fromStdString(palette)));
            std::filesystem::remove(palette, ec);
        }
        preview.move(0, 0);
        const int w = record.Slot[0].Info.width, h = record.Slot[0].Info.height;
        const int W = previewBase.width() - 2, H = previewBase.height() - 2;
        // With the base 197 wide the area is 195: an image of 1200 x 700 gets index 3, divisor 8,
        // and a preview of 150 x 87.
        const int16_t zoom = ResZoomFor(w, h, W, H);
        const int d = 1 << zoom;
        preview.move(0, 0, w / d, h / d);
        const int32_t canvas = vbf::registerCanvas(&preview);
        VbfDrawInfo draw{canvas, canvas, 0, 0, w / d, h / d, zoom, 0, {0, 0}};
        const int16_t drawn = KataHoseiBmpSet(record.Slot[0].Info, record, draw);
        if (drawn != 0) {
            vbf::unregisterCanvas(canvas);
            ImgInfFree(record);
            return drawn;
        }
        // Centres the preview in the area less 4 pixels: 150 wide in 191 starts at 20. A preview
        // wider than 191 starts at 0 instead of a negative place.
        preview.move(W - 4 >= preview.width() ? (W - 4 - preview.width()) / 2 : 0,
                     H - 4 >= preview.height() ? (H - 4 - preview.height()) / 2 : 0);
        preview.setVisible(true);
        AftBitmap(&draw);
        vbf::unregisterCanvas(canvas);
        ImgInfFree(record);
        return 0;
    } catch (const std::exception&) {
        ErrMsg_Show(1001, 1, "ResImageLoad");
        ImgInfFree(record);
        return -2;
    }
}
