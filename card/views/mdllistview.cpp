/*
 * Fills a list with a folder's sub-folders and cards and runs the steps that move cards or delete
 * them or their images. Sub-folder rows come first, card rows follow in the order of the records,
 * and a row's tag holds its kind and number. The card steps rest on this order: they walk rows and
 * records side by side and compare their counts first, so the list must have been filled from the
 * same card list. walkCardStep gives the steps for chosen cards their common transaction and
 * progress. Failures come back as status values or negative numbers, and LvwFill also sets
 * DbLastError when it fails with -10.
 */
#include "card/views/mdllistview.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_foldmove.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_record.h"
#include "card/database/kpdb_status.h"
#include "card/frame/fileio.h"
#include "card/frame/koumoku.h"
#include "card/frame/strcmn.h"
#include "card/recognition/imagefiles.h"
#include "card/views/frmsame.h"
#include "card/views/mdltreeview.h"
#include "platform/text/text.h"

#include <QPainter>

#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

using kv::ui::forms::ListItem;
using kv::ui::forms::ListView;
using kv::ui::forms::Node;
using kv::ui::forms::PictureBox;
using kv::ui::forms::ProgressBar;
using kv::ui::forms::TreeView;

namespace {

// The number a run-time failure of the list's own code leaves in DbLastError ("Internal error").
constexpr int kLvwRunTimeError = 51;

// A failed read of the records inside a list routine: the routine's run-time error.
struct LvwReadError : std::runtime_error {
    // The engine's error number, which LvwFill hands on in DbLastError; the other routines catch
    // the exception as a plain failure.
    int number;
    explicit LvwReadError(int n) : std::runtime_error("record read failed"), number(n) {}
};

// The lists' own tags begin with their kind's one digit and a slash: that kind is read as it
// stands (the counts walk every item); any other tag is read as a slash value.
int32_t itemKind(const ListItem& it)
{
    // "2/15/" gives 2 and "1/57/a.jpg" gives 1 from the first character alone; "12/3" has no slash
    // in second place and goes the longer way.
    const std::string& t = it.tag;
    if (t.size() >= 2 && t[1] == '/' && t[0] >= '0' && t[0] <= '9')
        return t[0] - '0';
    return StrCmn_SlashValOrMinus(t, 1);
}
// For a folder row this is the tree's node index, for a card row the card id.
int32_t itemValue(const ListItem& it) { return StrCmn_SlashValOrMinus(it.tag, 2); }
bool isFolder(const ListItem& it) { return itemKind(it) == kLvwKindFolder; }

std::string readField(kv::dao::Recordset& rs, std::string_view column, bool& isNull)
{
    kv::dao::Value v;
    if (int e = rs.GetFieldValue(column, v))
        throw LvwReadError(e);
    isNull = v.isNull();
    return isNull ? std::string() : v.toText();
}

std::string readField(kv::dao::Recordset& rs, std::string_view column)
{
    bool isNull = false;
    return readField(rs, column, isNull);
}

// The field of the column whose tag is the field index, nullptr when it names none.
const KoumokuItem* columnField(const std::string& columnTag)
{
    const KoumokuTable& table = CardKoumokuTable();
    // Tags count the fields from 0. A tag without a leading number is read as 0 by atoi and so
    // means the first field.
    const int i = std::atoi(columnTag.c_str());
    // Entry Count is past the fields in use: it names no column either.
    if (i < 0 || i >= table.Count)
        return nullptr;
    return &table.item(i);
}

// The text of a card in a column showing this field (none: empty).
std::string columnValue(kv::dao::Recordset& rs, const KoumokuItem* column)
{
    if (!column)
        return {};
    const KoumokuItem& field = *column;
    kv::dao::Value v;
    if (int e = rs.GetFieldValue(field.DbName, v))
        throw LvwReadError(e);
    // A check field without a value shows － like one that is off.
    if (field.isCheck())
        return !v.isNull() && v.toBool() ? "○" : "－";
    return v.isNull() ? std::string() : std::move(v).toText();
}

void setColumn(ListView& list, ListItem& it, int column, const std::string& text)
{
    // Columns count from 0 here, where 0 is the row's own text, while list.column() counts from 1.
    if (column == 0)
        list.setText(it, text);
    else
        list.setSubItem(it, column, text);
}

// The node of a folder item, nullptr when its index names none.
Node* folderNode(TreeView& tree, const ListItem& it) { return tree.node(int(itemValue(it))); }

bool isDesktop(const Node* n) { return n && n->tag == kDesktopFoldStr; }

// Face, back and recognition files of a card go when the outermost transaction commits.
void deleteCardFiles(KpDbBase& db, const std::string& image)
{
    if (!image.empty() && KpDB_IsPlainFileName(image))
        KpDB_ImgFilesDelete(db, GetDbFolder(), image);
}

// The common frame of the card steps. work() handles one card item in the wanted state with the
// card list on its record; it answers a status and whether the progress bar advances. finish()
// ends the walk (commit and re-open) and gives the result.
int16_t walkCardStep(ListView& list, int16_t folders, KpDbDataFld& cards, KpDbBase& db, int16_t selState,
                     ProgressBar* bar, int32_t total, int32_t done,
                     const std::function<int16_t(ListItem&, bool& counted)>& work,
                     const std::function<int16_t()>& finish)
{
    // Rows and records must match in number before anything is touched: 12 rows with 3 folders
    // need 9 records. Otherwise the walk would pair a row with another card's record.
    if (!cards.isOpen() || cards.RecCount != list.count() - folders)
        return -1;
    if (folders == list.count())
        return 0;
    if (int16_t st = KpDB_DataFldMove(cards, "MoveFirst", 0))
        return st;
    if (int16_t st = KpDB_BeginTrans(db))
        return st;
    // selState 0 handles the rows that are not selected, any other value the selected ones.
    const bool wanted = selState != 0;
    try {
        // Taken once, because LvwCardDelete lowers cards.RecCount during the walk; with the live
        // value the loop would end too early.
        const int32_t records = cards.RecCount;
        // walked counts the card rows passed, wanted or not, in step with the records; k counts
        // the handled cards and starts at done, so several calls can share one bar.
        int32_t walked = 0, k = done;
        for (int i = 1; i <= list.count() && walked < records; ++i) {
            ListItem& it = *list.item(i);
            if (isFolder(it))
                continue;
            if (it.selected() == wanted) {
                // The row's id must be the record's own. A difference means that list and records
                // have drifted apart, and the step is rolled back before a wrong card is touched.
                if (itemValue(it) != cards.CardId) {
                    KpDB_Rollback(db);
                    return -1;
                }
                bool counted = true;
                if (int16_t st = work(it, counted)) {
                    KpDB_Rollback(db);
                    return st;
                }
                if (counted) {
                    // With done 3 and total 10 the first counted card sets (3 + 1) * 100 / 10 =
                    // 40. A total of 0 would divide by zero and leaves the bar alone.
                    if (bar && total > 0)
                        bar->setValue(int((k + 1) * 100 / total));
                    ++k;
                }
            }
            ++walked;
            // After the last record no MoveNext is made, as it would run past the end and could
            // fail the whole step.
            if (walked < records)
                if (int16_t st = KpDB_DataFldMove(cards, "MoveNext", 0)) {
                    KpDB_Rollback(db);
                    return st;
                }
        }
        // The transaction is still open here: finish has to commit it or roll it back.
        return finish();
    } catch (const std::exception&) {
        KpDB_Rollback(db);
        return -1;
    }
}

// Commits a card step that changed `changed` cards: then renumbers a manually ordered list and
// re-opens it, or moves it back to its first record.
int16_t finishCardStep(KpDbDataFld& cards, KpDbBase& db, int32_t changed)
{
    if (int16_t st = KpDB_CommitTrans(db)) {
        KpDB_Rollback(db);
        return st;
    }
    if (changed == 0)
        return KpDB_DataFldMove(cards, "MoveFirst", 0);
    // Re-opened because the moved or deleted cards may no longer belong to the list. The commit is
    // over, so a status returned from here on does not take the changes back.
    if (int16_t st = KpDB_DataFldOpenOrder(cards, db))
        return st;
    if (cards.AddFlag != 0 && cards.RecCount > 0) {
        KpDB_Flag2Number(*cards.Rs, -1);
        return KpDB_DataFldOpenOrder(cards, db);
    }
    return 0;
}

} // namespace

// The tag of node 15 is "2/15/". It holds the node's index, so it goes stale when nodes get new
// indexes; LvwFoldTagRefresh then writes it anew.
std::string LvwFoldTag(int32_t nodeIndex) { return "2/" + std::to_string(nodeIndex) + "/"; }
std::string LvwCardTag(int32_t cardId, const std::string& image) { return "1/" + std::to_string(cardId) + "/" + image; }

namespace {
// A business card seen from the front, size x size: a white card with a blue bar for the name and
// grey lines for the address.
QImage cardPicture(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // The drawing is laid out on a grid of 16 units, so u is 1 for the small picture and 2 for the
    // large one; the card is 9 units high and centred, from 3.5 to 12.5.
    const double u = size / 16.0;
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(QRectF(0.5, 3.5 * u, size - 1.0, 9 * u));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 80, 200));
    p.drawRect(QRectF(2.5 * u, 5.5 * u, 7 * u, 1.5 * u));
    p.setBrush(QColor(150, 150, 150));
    p.drawRect(QRectF(2.5 * u, 8.5 * u, 11 * u, u));
    p.drawRect(QRectF(2.5 * u, 10.5 * u, 9 * u, u));
    return img;
}
} // namespace

void LvwSetPictures(ListView& list)
{
    // Picture numbers count from 1, so number n lies at n - 1 and the card's number is also the
    // vector's size; the folder's number must not exceed it. Places that are not filled stay null
    // images.
    std::vector<QImage> small(static_cast<std::size_t>(kLvwSmallCard));
    small[std::size_t(kLvwSmallFolder - 1)] = TreeFolderPicture(false);
    small[std::size_t(kLvwSmallCard - 1)] = cardPicture(16);
    std::vector<QImage> large(static_cast<std::size_t>(kLvwLargeCard));
    large[std::size_t(kLvwLargeCard - 1)] = cardPicture(32);
    list.setImageLists(std::move(large), std::move(small));
}

void LvwClear(ListView& list)
{
    try {
        list.clear();
    } catch (const std::exception&) {
    }
}

// Returns 0 when filled, -1 when the card list is wanted but not open (the folder rows are there
// all the same), and -10 with DbLastError set when a read or the list failed.
int16_t LvwFill(ListView& list, Node* node, KpDbDataFld& cards, int16_t foldersOnly, PictureBox& cover)
{
    try {
        if (list.visible()) {
            cover.move(list.left(), list.top(), list.width() - 1, list.height() - 1);
            cover.setVisible(true);
        }
        list.clear();
        // The rows enter the view together when the fill ends, also when a read fails.
        kv::ui::forms::ListFill fill(list);
        const int32_t children = GetNodeInfo(node, "ChildNum").number;
        Node* child = node ? node->child() : nullptr;
        for (int32_t i = 0; i < children && child; ++i, child = child->next()) {
            ListItem* it = list.add(0, {}, child->text);
            it->tag = LvwFoldTag(child->index());
            it->smallIcon = kLvwSmallFolder;
        }
        int16_t result = 0;
        // With foldersOnly -1 the card list is not looked at, so it may be closed.
        if (foldersOnly != -1) {
            if (!cards.isOpen()) {
                result = -1;
            } else if (cards.RecCount >= 1) {
                kv::dao::Recordset& rs = *cards.Rs;
                if (int e = rs.MoveFirst())
                    throw LvwReadError(e);
                std::vector<std::string> texts;
                // The columns' fields are looked up once for the whole list.
                std::vector<const KoumokuItem*> fields;
                for (int j = 1; j <= list.columnCount(); ++j)
                    fields.push_back(columnField(list.column(j)->tag));
                for (int32_t done = 0; !rs.IsEOF() && done < cards.RecCount; ++done) {
                    // The row is read first and then added whole; a failed read still leaves the
                    // row with the columns read so far, as filling it in place did.
                    texts.clear();
                    // The first text becomes the row's own text, the others its sub-items; with no
                    // texts read yet the row is added empty.
                    auto addRow = [&] {
                        const std::string first = texts.empty() ? std::string() : texts.front();
                        std::vector<std::string> rest;
                        if (texts.size() > 1)
                            rest.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
                        return list.add(0, {}, first, std::move(rest));
                    };
                    try {
                        for (const KoumokuItem* field : fields)
                            texts.push_back(columnValue(rs, field));
                    } catch (...) {
                        addRow();
                        throw;
                    }
                    ListItem* it = addRow();
                    const int32_t id = int32_t(std::atol(readField(rs, kFldCardId).c_str()));
                    it->tag = LvwCardTag(id, readField(rs, kFldImage));
                    it->icon = kLvwLargeCard;
                    it->smallIcon = kLvwSmallCard;
                    if (int e = rs.MoveNext())
                        throw LvwReadError(e);
                }
                // The reading above went through the recordset directly, so the card list's own
                // move brings it back to the first card.
                if (KpDB_DataFldMove(cards, "MoveFirst", 0) != 0)
                    throw LvwReadError(DbLastError);
            }
        }
        if (list.count() > 0)
            list.setSelectedItem(list.item(1));
        cover.setVisible(false);
        return result;
    } catch (const LvwReadError& e) {
        DbLastError = int16_t(e.number);
        return -10;
    } catch (const std::exception&) {
        DbLastError = int16_t(kLvwRunTimeError);
        return -10;
    }
}

// Writes the present node indexes into the folder rows. Row i must still be the i-th child, which
// is checked by its text; the first row that differs ends the work with -1, and the rows before it
// already have their new tags.
int16_t LvwFoldTagRefresh(ListView& list, Node* node)
{
    try {
        const int32_t children = GetNodeInfo(node, "ChildNum").number;
        Node* child = node ? node->child() : nullptr;
        for (int32_t i = 1; i <= children && child; ++i, child = child->next()) {
            ListItem* it = list.item(int(i));
            if (!it || !isFolder(*it) || it->text != child->text)
                return -1;
            it->tag = LvwFoldTag(child->index());
        }
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Widths of 120, 80 and 60 give "120/80/60". Without columns the caller's text stays as it is; a
// failure empties it.
void GetColWidthStr(ListView& list, std::string& widths)
{
    try {
        if (list.columnCount() == 0)
            return;
        std::string text;
        for (int j = 1; j <= list.columnCount(); ++j) {
            if (j > 1)
                text += "/";
            text += std::to_string(list.column(j)->width);
        }
        widths = text;
    } catch (const std::exception&) {
        widths.clear();
    }
}

// Returns the number of selected rows. firstSel and current are row numbers from 1, with 0 for
// none; current comes from LvwGetSelIndex, not from the rows' selection flags.
int16_t LvwGetSelInfo(ListView& list, int16_t& firstSel, std::string& firstTag, int16_t& current,
                      int16_t& selFolders, int16_t& selCards)
{
    firstSel = current = selFolders = selCards = 0;
    firstTag.clear();
    try {
        int16_t n = 0;
        for (int i = 1; i <= list.count(); ++i) {
            const ListItem& it = *list.item(i);
            if (!it.selected())
                continue;
            if (n++ == 0) {
                firstSel = int16_t(i);
                firstTag = it.tag;
            }
            // Rows that are not folders count as cards here, whatever their tag, unlike in
            // LvwCardCount.
            ++(isFolder(it) ? selFolders : selCards);
        }
        current = LvwGetSelIndex(list);
        return n;
    } catch (const std::exception&) {
        return 0;
    }
}

int16_t LvwGetSelCount(ListView& list, int16_t& selFolders, int16_t& selCards)
{
    selFolders = selCards = 0;
    try {
        for (int i = 1; i <= list.count(); ++i)
            if (const ListItem& it = *list.item(i); it.selected())
                ++(isFolder(it) ? selFolders : selCards);
        return int16_t(selFolders + selCards);
    } catch (const std::exception&) {
        return 0;
    }
}

int16_t LvwGetSelIndex(ListView& list)
{
    const ListItem* it = list.count() > 0 ? list.selectedItem() : nullptr;
    return it ? int16_t(it->index()) : int16_t(0);
}

int16_t LvwFoldCount(ListView& list)
{
    int16_t n = 0;
    for (int i = 1; i <= list.count(); ++i)
        n += itemKind(*list.item(i)) == kLvwKindFolder;
    return n;
}

int16_t LvwCardCount(ListView& list)
{
    int16_t n = 0;
    for (int i = 1; i <= list.count(); ++i)
        n += itemKind(*list.item(i)) == kLvwKindCard;
    return n;
}

int16_t LvwSelFoldCount(ListView& list)
{
    int16_t n = 0;
    // Ends at the first row that is not a folder, which is enough because LvwFill puts the folders
    // first.
    for (int i = 1; i <= list.count() && isFolder(*list.item(i)); ++i)
        n += list.item(i)->selected();
    return n;
}

// Looks for the card by kind and id, since a folder's node index may be the same number; returns
// the row from 1, or 0 when the card is not in the list.
int16_t LvwFindCard(ListView& list, int32_t cardId)
{
    for (int i = 1; i <= list.count(); ++i)
        if (const ListItem& it = *list.item(i); itemKind(it) == kLvwKindCard && itemValue(it) == cardId)
            return int16_t(i);
    return 0;
}

void LvwSelectAll(ListView& list, int16_t select)
{
    if (list.count() == 0)
        return;
    // Kept and set again at the end, in case changing the rows' selection moves the current row.
    // An index of 0 is ignored by LvwSetCurrentItem.
    const int current = LvwGetSelIndex(list);
    for (int i = 1; i <= list.count(); ++i)
        if (ListItem& it = *list.item(i); it.selected() != (select != 0))
            list.setSelected(it, select != 0);
    LvwSetCurrentItem(list, current);
}

void LvwSetCurrentItem(ListView& list, int32_t index)
{
    if (list.count() == 0 || index < 1 || index > list.count())
        return;
    ListItem* it = list.item(int(index));
    if (list.selectedItem() != it)
        list.setCurrentItem(it);
}

void LvwSelectItem(ListView& list, int32_t index)
{
    if (list.count() == 0 || index < 1 || index > list.count())
        return;
    list.setSelectedItem(list.item(int(index)));
}

void LvwFullRowSelect(ListView& list, bool on) { list.setFullRowSelect(on); }

// Tests whether the selected folders may be dropped on the target node. 0 allows it; -1 is a drop
// of a folder on itself, -2 too many levels, -3 the desktop folder among the selected, -4 a name
// already used below the target, -10 a missing node or a failure.
int16_t LvwDropCheck(ListView& list, TreeView& tree, int32_t target)
{
    try {
        Node* t = tree.node(int(target));
        if (!t)
            return -10;
        const int32_t level = KpDB_SlashVal(t->tag, 1);
        int16_t found = 0;
        for (int i = 1; i <= list.count() && isFolder(*list.item(i)); ++i) {
            const ListItem& it = *list.item(i);
            if (!it.selected())
                continue;
            Node* n = folderNode(tree, it);
            if (!n)
                return -10;
            if (isDesktop(n))
                return -3;
            if (n->index() == target)
                return -1;
            // The folder's RankWide is added to the target's level: 2 on a target of level 2 makes
            // 4, which is refused when kTreeMaxLevel is lower.
            if (GetNodeInfo(n, "RankWide").number + level > kTreeMaxLevel)
                return -2;
            // An equal name does not end the loop: a later folder can still give one of the other
            // refusals, which go before -4.
            if (CheckNodeName(t->children(), t->child(), 0, n->text) == -1)
                found = -4;
        }
        return found;
    } catch (const std::exception&) {
        return -10;
    }
}

int16_t LvwDesktopSelCheck(ListView& list, TreeView& tree)
{
    try {
        for (int i = 1; i <= list.count() && isFolder(*list.item(i)); ++i)
            if (list.item(i)->selected() && isDesktop(folderNode(tree, *list.item(i))))
                return -1;
        return 0;
    } catch (const std::exception&) {
        return -10;
    }
}

// Walks rows and records as walkCardStep does, but takes the card rows whatever their selection
// and compares the id of each with its record. The image name goes from the record and from the
// row's tag, and the files behind it are deleted.
int16_t LvwImageAllDelete(ListView& list, int16_t folders, KpDbDataFld& cards, KpDbBase& db)
{
    if (!cards.isOpen() || cards.RecCount != list.count() - folders)
        return -1;
    if (folders == list.count())
        return 0;
    if (int16_t st = KpDB_DataFldMove(cards, "MoveFirst", 0))
        return st;
    if (int16_t st = KpDB_BeginTrans(db))
        return st;
    try {
        const int32_t records = cards.RecCount;
        int32_t walked = 0;
        for (int i = 1; i <= list.count() && walked < records; ++i) {
            ListItem& it = *list.item(i);
            if (isFolder(it))
                continue;
            const int32_t id = itemValue(it);
            if (id != cards.CardId) {
                KpDB_Rollback(db);
                return -1;
            }
            std::string old;
            if (int16_t st = KpDB_DataFldGetImageChk(cards, "", old)) {
                KpDB_Rollback(db);
                return st;
            }
            deleteCardFiles(db, old);
            it.tag = LvwCardTag(id, "");
            if (++walked < records)
                if (int16_t st = KpDB_DataFldMove(cards, "MoveNext", 0)) {
                    KpDB_Rollback(db);
                    return st;
                }
        }
        // Done before the commit, so that a failure here can still be rolled back.
        if (int16_t st = KpDB_DataFldMove(cards, "MoveFirst", 0)) {
            KpDB_Rollback(db);
            return st;
        }
        if (int16_t st = KpDB_CommitTrans(db)) {
            KpDB_Rollback(db);
            return st;
        }
        return 0;
    } catch (const std::exception&) {
        KpDB_Rollback(db);
        return -1;
    }
}

// Rewrites one column, counted from 0 as in setColumn, with the 〒 field of the records. It only
// reads the database, so there is no transaction; a failure can leave the upper rows already
// refreshed.
int16_t LvwZipRefresh(ListView& list, int16_t folders, KpDbDataFld& cards, int16_t column)
{
    if (!cards.isOpen() || cards.RecCount != list.count() - folders)
        return -1;
    if (folders == list.count())
        return 0;
    try {
        if (int16_t st = KpDB_DataFldMove(cards, "MoveFirst", 0))
            return st;
        const int32_t records = cards.RecCount;
        int32_t walked = 0;
        for (int i = 1; i <= list.count() && walked < records; ++i) {
            ListItem& it = *list.item(i);
            if (isFolder(it))
                continue;
            if (itemValue(it) != cards.CardId)
                return -1;
            setColumn(list, it, column, readField(*cards.Rs, "〒"));
            if (++walked < records)
                if (int16_t st = KpDB_DataFldMove(cards, "MoveNext", 0))
                    return st;
        }
        return KpDB_DataFldMove(cards, "MoveFirst", 0);
    } catch (const std::exception&) {
        return -1;
    }
}

// Moves the wanted cards to the folder targetFoldStr. With nameCheck -1 a card that has a name is
// first looked up there, and FrmSame_Main asks what to do about a namesake: 2 skips the card, 1
// moves it beside the other, and the meaning of 0 depends on SameMode.
int16_t LvwCardMove(ListView& list, int16_t folders, KpDbDataFld& cards, const std::string& targetFoldStr,
                    int16_t selState, KpDbBase& db, const std::string& targetName, int16_t nameCheck,
                    ProgressBar* bar, int32_t total, int32_t done)
{
    KpDbDataFld target;
    // The target list is opened at the first name to check and then reused; after a namesake was
    // found and the card is still to be moved, the next check opens it again.
    bool reopen = true;
    int32_t moved = 0;
    auto work = [&](ListItem&, bool& counted) -> int16_t {
        // The name is the card's own 名前: the list's first column may show another field.
        const std::string name = readField(*cards.Rs, kFldName);
        if (nameCheck == -1 && !name.empty()) {
            if (reopen) {
                if (target.isOpen())
                    KpDB_DataFldClose(target);
                if (int16_t st = KpDB_DataFldOpen(target, targetFoldStr, db, 0))
                    return st;
                reopen = false;
            }
            std::string foundName, yomi, comp, post, posi, regDate, updDate;
            int32_t foundId = 0;
            const int16_t n = KpDB_SameNameFind(target, name, "", foundName, yomi, comp, post, posi, regDate, updDate,
                                                foundId);
            if (n < 0)
                return n;
            if (n >= 1) {
                SameMode = n == 1 ? kSameMoveOne : kSameMoveMany;
                // FrmSame_Main presets 2 on load in both move modes, so a dialog closed without a
                // button skips the card.
                SameAnswer = n == 1 ? 2 : 0;
                SameCardId = foundId;
                SameName = foundName;
                SameYomi = yomi;
                SameComp = comp;
                SamePost = post;
                SamePosi = posi;
                SameEntDate = regDate;
                SameUpdDate = updDate;
                SameFoldName = targetName;
                SamePlaceWord = "移動先";
                FrmSame_ShowModal();
                if (SameAnswer == 2) {
                    // A skipped card does not advance the bar, but the walk goes on to the next
                    // one.
                    counted = false;
                    return 0;
                }
                reopen = true;
                // The mode is tested too, since with several namesakes the button for 0 reads 追加;
                // without the test one of them would be deleted.
                if (SameAnswer == 0 && SameMode == kSameMoveOne) {
                    std::string image, reg, regStamp, upd, updStamp;
                    // Replacing deletes the namesake and hands its registration and update values
                    // on to the moved card; its files are deleted last, once both steps have
                    // worked.
                    if (int16_t st = KpDB_DeleteCardId(db, foundId, image, reg, regStamp, upd, updStamp))
                        return st;
                    if (int16_t st = KpDb_DataFldUpdateChenge(cards, cards.CardId, reg, regStamp, upd, updStamp))
                        return st;
                    deleteCardFiles(db, image);
                }
            }
        }
        if (int16_t st = KpDB_DataFldFoldSet(cards, targetFoldStr, 1))
            return st;
        ++moved;
        return 0;
    };
    auto finish = [&]() -> int16_t {
        if (target.isOpen())
            KpDB_DataFldClose(target);
        return finishCardStep(cards, db, moved);
    };
    const int16_t r = walkCardStep(list, folders, cards, db, selState, bar, total, done, work, finish);
    // finish is not reached when the walk stops early, so the target list may still be open here.
    if (target.isOpen())
        KpDB_DataFldClose(target);
    return r;
}

int16_t LvwCardDelete(ListView& list, int16_t folders, KpDbDataFld& cards, KpDbBase& db, int16_t selState,
                      ProgressBar* bar, int32_t total, int32_t done)
{
    int32_t deleted = 0;
    auto work = [&](ListItem&, bool&) -> int16_t {
        std::string image;
        if (int16_t st = KpDB_DataFldDeleteRec(cards, image))
            return st;
        // Keeps the list's count and position in line with the records left; the walk itself uses
        // the count it took at the start.
        --cards.RecCount;
        --cards.RecPos;
        ++deleted;
        deleteCardFiles(db, std::string(kv::text::trim(image)));
        return 0;
    };
    return walkCardStep(list, folders, cards, db, selState, bar, total, done, work,
                        [&] { return finishCardStep(cards, db, deleted); });
}

int16_t LvwCardImageDelete(ListView& list, int16_t folders, KpDbDataFld& cards, KpDbBase& db, int16_t selState,
                           ProgressBar* bar, int32_t total, int32_t done)
{
    auto work = [&](ListItem& it, bool&) -> int16_t {
        std::string old;
        // Puts an empty image name into the record and gives back the old one, by which the files
        // are then deleted.
        if (int16_t st = KpDB_DataFldGetImageChk(cards, "", old))
            return st;
        deleteCardFiles(db, old);
        it.tag = LvwCardTag(cards.CardId, "");
        return 0;
    };
    auto finish = [&]() -> int16_t {
        // No card leaves the list here, so it is not re-opened, only moved to its first record;
        // this comes before the commit so that a failure can be rolled back.
        if (int16_t st = KpDB_DataFldMove(cards, "MoveFirst", 0)) {
            KpDB_Rollback(db);
            return st;
        }
        if (int16_t st = KpDB_CommitTrans(db)) {
            KpDB_Rollback(db);
            return st;
        }
        return 0;
    };
    return walkCardStep(list, folders, cards, db, selState, bar, total, done, work, finish);
}
