/*
 * Turns address cards into separated text files: field values pass through the title and cell
 * builders into rows, which are gathered in memory, converted to code page 932 and written at the
 * end. MakeExportFile picks the Palm layout or the general one by CardApp.MODEL; MakeHostWorkFile
 * stands apart from that choice. Cards come from the screen panel, the output list or, except for
 * the host file, a sorted walk of the database. Each export first clears one shared list of
 * skipped cards and then adds the cards it leaves out, so that list has to be read before the next
 * export starts.
 */
#include "card/output/cardexport.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_export.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_panel.h"
#include "card/database/kpdb_record.h"
#include "card/frame/fileio.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/rterror.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/output/outlistmodel.h"
#include "card/q7rmcadr/q7rmcadr.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace {

// ---- Titles of the formats of 31 and above ----

struct JadTitle {
    // MakeWorkTitleEx takes the company pair unless CardApp.AddressKind is 1, then the personal
    // pair. Title and id belong together, as they fill the same column of two separate rows.
    const char* titleCompany;
    const char* idCompany;
    const char* titlePersonal;
    const char* idPersonal;
};

// J-Address titles and item ids of the fields 0 to 21, company and personal; the second postal
// code and address take the kind opposite to the first ones.
constexpr std::array<JadTitle, 22> kJadTitles = {{
    {"氏名", "NAME", "氏名", "NAME"},
    {"ﾌﾘｶﾞﾅ", "NAPR", "ﾌﾘｶﾞﾅ", "NAPR"},
    {"会社名", "OFCE", "会社名", "OFCE"},
    {"部署名", "SCTN", "部署名", "SCTN"},
    {"役職名", "PSTN", "役職名", "PSTN"},
    {"〒(会社)", "OZIP", "〒", "PZIP"},
    {"〒", "PZIP", "〒(会社)", "OZIP"},
    {"住所(会社)", "OADR", "住所", "PADR"},
    {"住所", "PADR", "住所(会社)", "OADR"},
    {"TEL(会社)", "OTEL", "TEL", "PTEL"},
    {"TEL2(会社)", "OTE2", "TEL2", "PTE2"},
    {"TEL3(会社)", "OTE3", "TEL3", "PTE3"},
    {"FAX(会社)", "OFAX", "FAX", "PFAX"},
    {"FAX2(会社)", "OFA2", "FAX2", "PFA2"},
    {"FAX3(会社)", "OFA3", "FAX3", "PFA3"},
    {"MAIL", "MALI", "MAIL", "MALI"},
    {"MAIL2", "MAL2", "MAIL2", "MAL2"},
    {"メモ", "EX00", "メモ", "EX00"},
    {"メモ２", "EX01", "メモ２", "EX01"},
    {"登録日", "ETDY", "登録日", "ETDY"},
    {"更新日", "EX02", "更新日", "EX02"},
    {"確認", "EX03", "確認", "EX03"},
}};

// The address-book titles of the fields 0 to 18 (company / personal where they differ); the
// later fields take their labels (64 to 512) or give no column (1024, by their Outlook kind).
struct BookTitle {
    const char* t64;
    // Index 0 is the company title and 1 the personal one, matching kind in MakeWorkTitleEx; the
    // arrays below use the same order.
    const char* t128[2];
    const char* t256[2];
    const char* t512[2];
    // A TAB parts the text into several columns. The number of parts must fit the cells
    // appendWorkItem writes for the field's Outlook kind, two for kind 2 and three for kind 3, or
    // titles and values slide apart.
    const char* t1024[2];
};
constexpr std::array<BookTitle, 19> kBookTitles = {{
    {"氏名", {"氏名", "氏名"}, {"氏名", "氏名"}, {"氏名", "氏名"}, {"姓\t名", "姓\t名"}},
    {"ﾌﾘｶﾞﾅ", {"ﾌﾘｶﾞﾅ", "ﾌﾘｶﾞﾅ"}, {"ﾌﾘｶﾞﾅ", "ﾌﾘｶﾞﾅ"}, {"ふりがな", "ふりがな"}, {"姓ﾌﾘｶﾞﾅ\t名ﾌﾘｶﾞﾅ", "姓ﾌﾘｶﾞﾅ\t名ﾌﾘｶﾞﾅ"}},
    {"会社名", {"会社名", "会社名"}, {"会社名", "会社名"}, {"会社名", "会社名"}, {"会社名", "会社名"}},
    {"部署名", {"部署名1", "部署名1"}, {"部署名", "部署名"}, {"部署名", "部署名"}, {"部署名", "部署名"}},
    {"役職名", {"役職名", "役職名"}, {"役職", "役職"}, {"役職", "役職"}, {"役職", "役職"}},
    {"〒", {"会社 〒", "自宅 〒"}, {"会社〒", "〒"}, {"勤務先〒", "自宅〒"}, {"〒(勤務先)", "〒"}},
    {"〒２", {"会社 〒2", "自宅 〒2"}, {"会社〒2", "〒2"}, {"勤務先〒2", "自宅〒2"}, {"〒2(勤務先)", "〒2"}},
    {"住所１", {"会社 住所", "自宅 住所"}, {"会社住所1", "住所1"}, {"勤務先住所1", "自宅住所1"},
     {"都道府県(勤務先)\t市区郡(勤務先)\t番地(勤務先)", "都道府県\t市区郡\t番地"}},
    {"住所２", {"会社 住所2", "自宅 住所2"}, {"会社住所2", "住所2"}, {"勤務先会社2", "自宅住所2"},
     {"都道府県2(勤務先)\t市区郡2(勤務先)\t番地2(勤務先)", "都道府県2\t市区郡2\t番地2"}},
    {"TEL", {"会社 TEL", "自宅 TEL"}, {"会社電話", "電話"}, {"勤務先電話", "自宅電話"}, {"TEL(勤務先)", "TEL"}},
    {"TEL2", {"会社 TEL2", "自宅 TEL2"}, {"会社電話2", "電話2"}, {"勤務先電話2", "自宅電話2"}, {"TEL2(勤務先)", "TEL2"}},
    {"TEL3", {"会社 TEL3", "自宅 TEL3"}, {"会社電話3", "電話3"}, {"勤務先電話3", "自宅電話3"}, {"TEL3(勤務先)", "TEL3"}},
    {"FAX", {"会社 FAX", "自宅 FAX"}, {"会社FAX", "FAX"}, {"勤務先FAX", "自宅FAX"}, {"FAX(勤務先)", "FAX"}},
    {"FAX2", {"会社 FAX2", "自宅 FAX2"}, {"会社FAX2", "FAX2"}, {"勤務先FAX2", "自宅FAX2"}, {"FAX2(勤務先)", "FAX2"}},
    {"FAX3", {"会社 FAX3", "自宅 FAX3"}, {"会社FAX3", "FAX3"}, {"勤務先FAX3", "自宅FAX3"}, {"FAX3(勤務先)", "FAX3"}},
    {"e-mail", {"E-MAIL", "E-MAIL"}, {"会社電子ﾒｰﾙ", "電子ﾒｰﾙ"}, {"電子ﾒｰﾙ", "電子ﾒｰﾙ"},
     {"電子ﾒｰﾙ(勤務先)", "電子ﾒｰﾙ"}},
    {"e-mail2", {"E-MAIL2", "E-MAIL2"}, {"会社電子ﾒｰﾙ2", "電子ﾒｰﾙ2"}, {"電子ﾒｰﾙ2", "電子ﾒｰﾙ2"},
     {"電子ﾒｰﾙ2(勤務先)", "電子ﾒｰﾙ2"}},
    {"メモ", {"メモ", "メモ"}, {"ﾒﾓ", "ﾒﾓ"}, {"メモ", "メモ"}, {"メモ", "メモ"}},
    {"メモ２", {"メモ２", "メモ２"}, {"ﾒﾓ2", "ﾒﾓ2"}, {"メモ２", "メモ２"}, {"メモ２", "メモ２"}},
}};

// The card-table columns the Palm row is made of.
const std::vector<std::string> kPalmColumns = {"名前ﾖﾐ", "名前", "役職", "会社", "TEL", "FAX", "E-MAIL", "住所", "〒", "ﾒﾓ"};

// The position is the column number that MakePalmItem fills by index (cells[4] stands under 役職,
// cells[21] under コメント), so both orders must change together. The Untitled columns get empty
// cells.
constexpr const char* kPalmTitles[23] = {
    "よみ（姓）", "よみ（名）", "姓", "名", "役職", "Untitled1", "会社名", "会社", "Untitled2", "Fax", "Untitled3", "E-Mail",
    "アドレス", "市町村", "都道府県", "郵便番号", "Untitled4", "Untitled5", "Untitled6", "Untitled7", "Untitled8",
    "コメント", "Untitled9",
};

// ---- Cells ----

char exportSeparator() { return (CardApp.MODEL & 1) ? '\t' : ','; }
// TEXT 0 asks for quotes around every cell; any other value leaves it to appendCell to quote just
// the values that need it.
bool exportQuoted() { return CardApp.TEXT == 0; }

// One cell and its separator. A quoted cell doubles its quotes; an unquoted value that would
// break the row (separator, quote, line break) is quoted all the same.
void appendCell(std::string& out, std::string_view text, char sep, bool quote)
{
    // The array has no closing NUL, so the view below is given its length of 4. The active
    // separator is part of the set: a comma forces quotes in a comma file but not in a TAB file.
    const char breakers[4] = {sep, '"', '\r', '\n'};
    if (!quote && text.find_first_of(std::string_view(breakers, 4)) == std::string_view::npos) {
        out.append(text);
    } else {
        out += '"';
        // For a"b the first pass copies a" and adds a second quote, the next finds no quote and
        // copies b, giving "a""b" with the outer quotes.
        for (std::size_t from = 0;;) {
            const std::size_t q = text.find('"', from);
            if (q == std::string_view::npos) {
                out.append(text.substr(from));
                break;
            }
            out.append(text.substr(from, q + 1 - from));
            out += '"';
            from = q + 1;
        }
        out += '"';
    }
    // The separator follows the last cell of a row as well; whoever finishes the row takes it off
    // again.
    out += sep;
}

// Trims U+0020 alone: TAB and the wide blank U+3000 stay. A text of blanks only becomes empty.
std::string trimSpaces(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ')
        ++b;
    while (e > b && s[e - 1] == ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

// The cells of a title text holding several titles separated by TAB.
void appendTitleCells(std::string& out, std::string_view titles, char sep, bool quote)
{
    // One TAB gives two cells, and an empty title text still gives one empty cell.
    for (std::size_t from = 0;;) {
        const std::size_t tab = titles.find('\t', from);
        appendCell(out, titles.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from), sep,
                   quote);
        if (tab == std::string_view::npos)
            return;
        from = tab + 1;
    }
}

const KoumokuTable& fields() { return CardKoumokuTable(); }

// ColCount serves as a kind: 0 gives no column, 2 splits a name, 3 splits an address, any other
// value gives one cell. at() throws for an index outside the map, which MakeWorkFile turns into
// kErrInvalidCall.
int outlookKind(int index) { return fields().OutlookMap.at(std::size_t(index)).ColCount; }

// Kind 2: before the first blank (U+0020, else U+3000) untrimmed, after it trimmed of blanks.
void splitName(const std::string& value, std::string& first, std::string& second)
{
    // An ASCII blank wins even when a wide blank stands earlier. Only the first blank divides: "A
    // B C" gives "A" and "B C".
    std::size_t p = value.find(' ');
    std::size_t len = 1;
    if (p == std::string::npos) {
        p = value.find("\u3000");
        // U+3000 takes three bytes in UTF-8; skipping fewer would start the second part in the
        // middle of a character.
        len = 3;
    }
    if (p == std::string::npos) {
        // Without a blank the whole value is the first part. The second is emptied, not left as it
        // was, so its cell is still written and the columns stay in place.
        first = value;
        second.clear();
        return;
    }
    first = value.substr(0, p);
    second = trimSpaces(std::string_view(value).substr(p + len));
}

// Kind 3: prefecture, municipality, rest through the address library, each up to its NUL;
// false when the library does not divide the address.
bool splitAddressParts(const std::string& value, std::string parts[3])
{
    // The library reports success as 0, so the result is turned round here.
    return q7rmcadr::cardAddrText(value, parts) == 0;
}

// ---- Rows and files ----

std::string finishRow(std::string row)
{
    // The last separator goes; a row without any cell stays an empty line.
    if (!row.empty())
        row.pop_back();
    // By now "a,b," has become "a,b". Rows handed in must still end with their one-byte separator,
    // or pop_back would cut into the last value; Palm rows have already dropped theirs and
    // therefore add their own line end.
    row += "\r\n";
    return row;
}

// The file being written: UTF-8 rows gathered, converted to code page 932 in one pass (a
// converter set up per row would cost more than the rows) and written whole at the end.
class ExportFile {
public:
    int16_t add(const std::string& rowUtf8)
    {
        m_text += rowUtf8;
        // Gives the host a turn after each row of a long export. CardApp.MODEL and the output list
        // are read again while rows are built, so they must stay the same until the end or the
        // rows of one file would differ in layout.
        KpDB_Host().DoEvents();
        return 0;
    }
    // 0; 5 for a text with a character that has no code page 932 form; the failure of the write.
    int16_t commit(const std::string& path)
    {
        if (path.empty())
            return int16_t(kpcard::kErrBadFileName);
        // A single character without a code page 932 form fails the whole text. That is why the
        // file makers test each card's values with hasCp932Form before adding its row.
        auto bytes = kv::text::toCp932(m_text);
        if (!bytes)
            return int16_t(kpcard::kErrInvalidCall);
        // The path is first written here, so an export that stops earlier leaves a file already
        // there as it was.
        auto st = kv::fileops::writeFileAtomic(path, *bytes);
        if (!st)
            return int16_t(kpcard::runtimeErrorFromErrno(st.error().code));
        return 0;
    }

private:
    std::string m_text;
};

// The fields to export, as field indexes in column order. Titles and values both walk this list,
// which keeps them lined up; the Palm layout has fixed columns instead.
const KoumokuList& outList() { return KpcardIni.LstList; }

// Static, so the list outlives the export that filled it and can be shown to the user afterwards.
std::vector<ExportSkippedCard>& skipped()
{
    static std::vector<ExportSkippedCard> list;
    return list;
}

bool hasCp932Form(const std::string& value) { return value.empty() || kv::text::cp932Length(value).has_value(); }

// The label of the field of a database column (the column itself when no field has it).
std::string labelOfColumn(const std::string& column)
{
    // The first field with the column wins. The scan also stops at kKoumokuSlots, so a larger
    // Count cannot lead past the end of Item.
    const KoumokuTable& t = fields();
    for (int i = 0; i < t.Count && i < kKoumokuSlots; ++i)
        if (t.Item[std::size_t(i)].DbName == column)
            return t.Item[std::size_t(i)].Label;
    return column;
}

// The card's label is built now and kept as text, so the entry does not depend on the card still
// being there when it is shown.
void skip(int32_t cardId, const std::string& field) { skipped().push_back({ExportCardLabel(cardId), field}); }

// Keeps a failure from turning into success when narrowed: 65536 cut to 16 bits would be 0.
// Numbers outside 1 to 32767 become kErrInvalidCall.
int16_t dbError(int number) { return int16_t(number > 0 && number <= 32767 ? number : kpcard::kErrInvalidCall); }

// The value of one field of the set's current card as the files show it: "○"/"－" for a check
// field, the text (Null empty) without line breaks otherwise.
// column: the field's position in the set (the walk selects its columns in a known order).
int16_t recordValue(kv::dao::Recordset& rs, int index, int column, std::string& value)
{
    const KoumokuItem& item = fields().item(index);
    kv::dao::Value v;
    if (int e = rs.GetFieldValue(column, v))
        return dbError(e);
    // A Null check field counts as off; isNull is tested first, so toBool is not asked of a
    // missing value.
    if (item.isCheck())
        value = !v.isNull() && v.toBool() ? kCheckOn : kCheckOff;
    else
        value = v.isNull() ? std::string() : v.toText();
    if (value.find_first_of("\r\n") != std::string::npos)
        value = ExportDelBreaks(value);
    return 0;
}

// Walks every card of the open database in the main card list's order (its sort mode, as
// Exp_KpDB_OpenSorted sorts); nothing when there is no card or no view (the caller then writes
// its title rows only). The cards are read as one forward-only copy in one statement, only the
// columns the file needs: a keyset view would fetch each card on its own, and sorting whole rows
// costs ten times the export.
int16_t forEachSortedCard(const std::vector<std::string>& columns, const std::function<int16_t(kv::dao::Recordset&)>& row)
{
    if (!MainDb.Database || !MainDb.RsCard || MainDb.RsCard->RecordCount() < 1)
        return 0;
    // 名前 and E-MAIL give "[名前],[E-MAIL]". The brackets are needed because a bare E-MAIL would read
    // as a subtraction in SQL.
    std::string list;
    for (const std::string& c : columns)
        list += (list.empty() ? "[" : ",[") + c + "]";
    // A SELECT needs at least one column; with the id alone the walk still calls row() once per
    // card.
    if (list.empty())
        list = "[名刺ID]";
    const std::string sql =
        "SELECT " + list + " FROM [" + std::string(kTblCard) + "] ORDER BY " + KpDB_SortText(CurDataFld.SortMode);
    std::unique_ptr<kv::dao::Recordset> rs = MainDb.Database->OpenRecordset(sql, kv::dao::dbOpenForwardOnly);
    if (!rs)
        return 0;
    int16_t result = 0;
    // A result other than 0 from row() ends the walk and is handed back unchanged. Both failures
    // leave by break, so that Close still runs.
    while (!rs->IsEOF()) {
        if ((result = row(*rs)) != 0)
            break;
        if (int e = rs->MoveNext()) {
            result = dbError(e);
            break;
        }
    }
    rs->Close();
    return result;
}

// Text that Kankyou_Val rejects with a RuntimeError counts as 0, meaning no id, so one odd row
// does not end the export.
int32_t idOfText(const std::string& text)
{
    try {
        return Kankyou_Val(trimSpaces(text));
    } catch (const kpcard::RuntimeError&) {
        return 0;
    }
}

// The values of the output items for each card of the source, handed to row() with the card's
// id (0 when the row names none).
int16_t forEachSourceRow(int16_t source,
                         const std::function<int16_t(const std::vector<std::string>&, int32_t cardId)>& row)
{
    const KoumokuList& list = outList();
    // One buffer serves all rows: values[i] belongs to list.Item[i] and is overwritten by the next
    // card, so row() must copy whatever it wants to keep.
    std::vector<std::string> values(std::size_t(list.Count));
    // The single card comes from the panel's controls and not from the database, so the export
    // shows what is on screen. Without a panel one row still goes out, with check fields off and
    // texts empty.
    if (source == kExportSourceCard) {
        KpFieldPanel* panel = KpDB_FieldPanel();
        for (int i = 0; i < list.Count; ++i) {
            const int index = list.Item[std::size_t(i)];
            if (fields().item(index).isCheck())
                values[std::size_t(i)] = panel && panel->Checked(index) ? kCheckOn : kCheckOff;
            else
                values[std::size_t(i)] = panel ? ExportDelBreaks(panel->Text(index)) : std::string();
        }
        return row(values, KpDB_Host().NinCurCardId());
    }
    if (source == kExportSourceList) {
        const OutListModel& model = OutputListModel();
        for (std::size_t r = 0; r < model.rows.size(); ++r) {
            // values has one entry per output item, while a list row may hold fewer cells;
            // model.cell gives empty text for the missing ones.
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = ExportDelBreaks(model.cell(r, i));
            if (int16_t e = row(values, idOfText(model.rows[r].idText)))
                return e;
        }
        return 0;
    }
    std::vector<std::string> columns;
    // Maps each output item to its column in the SELECT. A field listed twice shares one column:
    // the items 名前, TEL, 名前 give two columns and the positions 0, 1, 0.
    std::vector<int> position(std::size_t(list.Count));
    for (int i = 0; i < list.Count; ++i) {
        const std::string& name = fields().item(list.Item[std::size_t(i)]).DbName;
        auto at = std::find(columns.begin(), columns.end(), name);
        if (at == columns.end())
            at = columns.insert(columns.end(), name);
        position[std::size_t(i)] = int(at - columns.begin());
    }
    // The card's id names a card that cannot be written.
    auto idAt = std::find(columns.begin(), columns.end(), std::string("名刺ID"));
    // Appended at the end, and only when no output field reads it already, so the positions worked
    // out above stay right.
    if (idAt == columns.end())
        idAt = columns.insert(columns.end(), "名刺ID");
    const int idColumn = int(idAt - columns.begin());
    return forEachSortedCard(columns, [&](kv::dao::Recordset& rs) -> int16_t {
        for (int i = 0; i < list.Count; ++i)
            if (int16_t e = recordValue(rs, list.Item[std::size_t(i)], position[std::size_t(i)], values[std::size_t(i)]))
                return e;
        // An id that is Null or cannot be read leaves 0. The row is still handed on, as the id
        // serves only to name a skipped card.
        kv::dao::Value id;
        int32_t cardId = 0;
        if (rs.GetFieldValue(idColumn, id) == 0 && !id.isNull())
            cardId = idOfText(id.toText());
        return row(values, cardId);
    });
}

} // namespace

// Breaks are dropped, not replaced by a blank: "a", CR, LF, "b" gives "ab". Going byte by byte is
// sound because CR and LF never occur inside a multi-byte UTF-8 character.
std::string ExportDelBreaks(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// A row or column out of range gives empty text, so callers need not check for short rows. The
// static string keeps the returned reference valid.
const std::string& OutListModel::cell(std::size_t r, std::size_t c) const
{
    static const std::string kEmpty;
    if (r >= rows.size() || c >= rows[r].cells.size())
        return kEmpty;
    return rows[r].cells[c];
}

// One model for the whole program, created at first use. It has to be filled before an export from
// the list, which takes the rows as they stand.
OutListModel& OutputListModel()
{
    static OutListModel model;
    return model;
}

// Titles for models below 31. A title must yield as many cells as appendWorkItem writes for the
// value, which is why both test bit 16 and the same Outlook kind.
std::string MakeWorkTitle(int fieldIndex)
{
    const char sep = exportSeparator();
    const bool quote = exportQuoted();
    std::string out;
    if (CardApp.MODEL & 16) {
        const int kind = outlookKind(fieldIndex);
        const std::string& titles = fields().OutlookMap.at(std::size_t(fieldIndex)).ColNames;
        // Nothing is returned, not even a separator, so the field takes no column; appendWorkItem
        // does the same for its value.
        if (kind == 0)
            return out;
        if (kind == 2 || kind == 3)
            appendTitleCells(out, titles, sep, quote);
        else
            appendCell(out, trimSpaces(titles), sep, quote);
        return out;
    }
    appendCell(out, fields().item(fieldIndex).Label, sep, quote);
    return out;
}

// Titles for models of 31 and above, quoted and with commas whatever TEXT says. idCell is set for
// kModelJad only; for other models the caller's string stays as it was.
std::string MakeWorkTitleEx(int fieldIndex, std::string& idCell)
{
    const int model = CardApp.MODEL;
    const int kind = CardApp.AddressKind == 1 ? 1 : 0;
    const std::string& label = fields().item(fieldIndex).Label;
    std::string out;
    if (model == kModelJad) {
        std::string title = label, id;
        if (fieldIndex >= 0 && fieldIndex < int(kJadTitles.size())) {
            const JadTitle& t = kJadTitles[std::size_t(fieldIndex)];
            title = kind ? t.titlePersonal : t.titleCompany;
            id = kind ? t.idPersonal : t.idCompany;
        } else {
            // EX04 .. EX09 for the fields 22 to 27, EX10 and EX11 for 28 and 29.
            const int n = fieldIndex - 18;
            id = (n < 10 ? "EX0" : "EX") + std::to_string(n);
        }
        appendCell(out, title, ',', true);
        idCell.clear();
        appendCell(idCell, id, ',', true);
        return out;
    }
    // Fields from 19 on are not in the table and fall back to their label.
    const bool listed = fieldIndex >= 0 && fieldIndex < int(kBookTitles.size());
    if (model == kModelFudemame || model == kModelFudejiman || model == kModelFudeou || model == kModelHagaki) {
        const char* title = label.c_str();
        if (listed) {
            const BookTitle& t = kBookTitles[std::size_t(fieldIndex)];
            title = model == kModelFudemame ? t.t64 : model == kModelFudejiman ? t.t128[kind]
                    : model == kModelFudeou                                    ? t.t256[kind]
                                                                               : t.t512[kind];
        }
        appendCell(out, title, ',', true);
        return out;
    }
    // Organizer, and any other code of 31 or more: its titles, by the field's Outlook kind.
    const int outlook = outlookKind(fieldIndex);
    if (outlook == 0)
        return out;
    const std::string title = listed ? kBookTitles[std::size_t(fieldIndex)].t1024[kind] : label;
    if (outlook == 2 || outlook == 3)
        appendTitleCells(out, title, ',', true);
    else
        appendCell(out, title, ',', true);
    return out;
}

namespace {

// MakeWorkItem's cells appended to out.
void appendWorkItem(std::string& out, int fieldIndex, const std::string& value)
{
    const char sep = exportSeparator();
    const bool quote = exportQuoted();
    // For these models the Outlook kind decides how many cells a value gives, in step with the
    // titles; other models get one cell per field.
    if (CardApp.MODEL & (16 | 1024)) {
        switch (outlookKind(fieldIndex)) {
        case 0:
            return;
        case 2: {
            std::string first, second;
            splitName(value, first, second);
            appendCell(out, first, sep, quote);
            appendCell(out, second, sep, quote);
            return;
        }
        case 3: {
            std::string parts[3];
            if (!value.empty() && splitAddressParts(value, parts)) {
                // Prefecture, municipality, rest: the same order as the three titles of an address
                // field.
                for (const std::string& p : parts)
                    appendCell(out, StrCmn_TrimNulTab(p), sep, quote);
            } else {
                // Not divided (or empty): the whole value first, so the row keeps its columns.
                appendCell(out, value, sep, quote);
                appendCell(out, "", sep, quote);
                appendCell(out, "", sep, quote);
            }
            return;
        }
        default:
            break;
        }
    }
    appendCell(out, value, sep, quote);
}

} // namespace

std::string MakeWorkItem(int fieldIndex, const std::string& value)
{
    std::string out;
    appendWorkItem(out, fieldIndex, value);
    return out;
}

// Returns 0 or an error number. The whole source is turned into rows before commit, so an error on
// the way returns without writing.
int16_t MakeWorkFile(const std::string& path, int16_t source)
{
    skipped().clear();
    try {
        const int model = CardApp.MODEL;
        const KoumokuList& list = outList();
        ExportFile file;
        // TITLE 0 means that a title row is wanted. kModelJad gets its leading rows in any case.
        if (CardApp.TITLE == 0 || model == kModelJad) {
            std::string titles, ids;
            if (model == kModelJad) {
                appendCell(titles, "T", ',', true);
                appendCell(ids, "I", ',', true);
            }
            for (int i = 0; i < list.Count; ++i) {
                const int index = list.Item[std::size_t(i)];
                if (model < 31) {
                    titles += MakeWorkTitle(index);
                } else {
                    std::string id;
                    titles += MakeWorkTitleEx(index, id);
                    if (model == kModelJad)
                        ids += id;
                }
            }
            if (int16_t e = file.add(finishRow(titles)))
                return e;
            if (model == kModelJad) {
                if (int16_t e = file.add(finishRow(ids)))
                    return e;
                std::string header;
                for (const std::string& cell :
                     {std::string("JADR"), std::string("1.0"), std::string("株式会社Ｏｓｔｒｅｌ"), ProductName + " " + ProductVersion})
                    appendCell(header, cell, ',', true);
                if (int16_t e = file.add(finishRow(header)))
                    return e;
            }
        }
        const int16_t rows = forEachSourceRow(source, [&](const std::vector<std::string>& values, int32_t cardId) -> int16_t {
            // A card with a character the file cannot hold is left out (and named), not the
            // whole file.
            for (int i = 0; i < list.Count; ++i)
                if (!hasCp932Form(values[std::size_t(i)])) {
                    // Returning 0 lets the walk go on with the next card. Only the first field
                    // that fails is named, so a card is listed once.
                    skip(cardId, fields().item(list.Item[std::size_t(i)]).Label);
                    return 0;
                }
            std::string row;
            if (model == kModelJad)
                appendCell(row, "D", ',', true);
            for (int i = 0; i < list.Count; ++i)
                appendWorkItem(row, list.Item[std::size_t(i)], values[std::size_t(i)]);
            return file.add(finishRow(std::move(row)));
        });
        // Stops before commit, so that a source read only in part is not written as if it were
        // complete.
        if (rows)
            return rows;
        return file.commit(path);
    } catch (const kpcard::RuntimeError& e) {
        return int16_t(e.number());
    } catch (const std::bad_alloc&) {
        // Has to stand before the general handler: bad_alloc is itself a std::exception and would
        // otherwise lose its own error number.
        return int16_t(kpcard::kErrOutOfMemory);
    } catch (const std::exception&) {
        return int16_t(kpcard::kErrInvalidCall);
    }
}

// Returns the 23 quoted titles without a line end, which MakePalmWorkFile adds.
std::string MakePalmTitle()
{
    std::string row;
    for (const char* t : kPalmTitles)
        appendCell(row, t, ',', true);
    row.pop_back();
    return row;
}

// Builds the row of the card the set stands on, reading ten columns by name. Returns an empty
// string when a column cannot be read or something throws, which MakePalmWorkFile takes as no row
// to write.
std::string MakePalmItem(kv::dao::Recordset& cards)
{
    try {
        auto column = [&](const char* name, std::string& out) {
            kv::dao::Value v;
            if (cards.GetFieldValue(name, v))
                return false;
            out = v.isNull() ? std::string() : v.toText();
            return true;
        };
        std::string reading, name, post, company, tel, fax, mail, address, zip, memo;
        if (!column("名前ﾖﾐ", reading) || !column("名前", name) || !column("役職", post) || !column("会社", company) ||
            !column("TEL", tel) || !column("FAX", fax) || !column("E-MAIL", mail) || !column("住所", address) ||
            !column("〒", zip) || !column("ﾒﾓ", memo))
            return {};
        // Cells not assigned below stay empty but are still written, so each row has as many
        // columns as the title row.
        std::string cells[23];
        splitName(reading, cells[0], cells[1]);
        splitName(name, cells[2], cells[3]);
        cells[4] = trimSpaces(post);
        cells[6] = trimSpaces(company);
        cells[7] = trimSpaces(tel);
        cells[9] = trimSpaces(fax);
        cells[11] = trimSpaces(mail);
        const std::string addr = trimSpaces(address);
        std::string parts[3];
        if (!addr.empty() && splitAddressParts(addr, parts)) {
            // The Palm columns run opposite to the library's parts: rest first, then municipality,
            // then prefecture.
            cells[12] = parts[2];
            cells[13] = parts[1];
            cells[14] = parts[0];
        } else {
            // An address that is not divided goes whole under アドレス, and the municipality and
            // prefecture cells stay empty.
            cells[12] = addr;
        }
        cells[15] = trimSpaces(zip);
        cells[21] = trimSpaces(memo);   // its line breaks stay inside the quoted cell
        std::string row;
        for (const std::string& c : cells)
            appendCell(row, c, ',', true);
        row.pop_back();
        return row;
    } catch (const std::exception&) {
        return {};
    }
}

int16_t MakePalmWorkFile(const std::string& path, int16_t source)
{
    skipped().clear();
    try {
        ExportFile file;
        if (CardApp.TITLE == 0)
            if (int16_t e = file.add(MakePalmTitle() + "\r\n"))
                return e;
        // Tests the card's text before building the row, since one character without a code page
        // 932 form would fail the commit of the whole file. The first such column is named by its
        // field label.
        auto writeCard = [&](kv::dao::Recordset& rs) -> int16_t {
            for (const std::string& column : kPalmColumns) {
                kv::dao::Value v;
                if (rs.GetFieldValue(column, v) == 0 && !v.isNull() && !hasCp932Form(v.toText())) {
                    kv::dao::Value id;
                    skip(rs.GetFieldValue("名刺ID", id) == 0 && !id.isNull() ? idOfText(id.toText()) : 0,
                         labelOfColumn(column));
                    return 0;
                }
            }
            const std::string row = MakePalmItem(rs);
            return row.empty() ? int16_t(0) : file.add(row + "\r\n");
        };
        // The card under the id, when the card table still holds it.
        auto writeId = [&](int32_t id) -> int16_t {
            // KpDBApoRecMove works on the shared MainDb.RsCard and writeCard reads the card it
            // stands on, so the move must come directly before. An id of 0 or -1, or a card that
            // is not reached, gives 0 and no row, and the export goes on.
            if (id == 0 || id == -1 || !MainDb.RsCard || KpDBApoRecMove(MainDb, id) != 0)
                return 0;
            return writeCard(*MainDb.RsCard);
        };
        int16_t result = 0;
        if (source == kExportSourceCard) {
            result = writeId(KpDB_Host().NinCurCardId());
        } else if (source == kExportSourceList) {
            for (const OutListRow& r : OutputListModel().rows) {
                int32_t id = 0;
                try {
                    id = Kankyou_Val(r.idText);
                } catch (const kpcard::RuntimeError&) {
                    continue;   // a row without a readable id has no card to write
                }
                if ((result = writeId(id)) != 0)
                    break;
            }
        } else {
            std::vector<std::string> columns = kPalmColumns;
            // The walk selects only the listed columns, so each one MakePalmItem reads must be in
            // kPalmColumns. The id is added to name skipped cards.
            columns.push_back("名刺ID");
            result = forEachSortedCard(columns, writeCard);
        }
        if (result)
            return result;
        return file.commit(path);
    } catch (const kpcard::RuntimeError& e) {
        return int16_t(e.number());
    } catch (const std::bad_alloc&) {
        return int16_t(kpcard::kErrOutOfMemory);
    } catch (const std::exception&) {
        return int16_t(kpcard::kErrInvalidCall);
    }
}

namespace {

// A host-file value: commas and double quotes become blanks, so the file never needs quoting.
std::string hostValue(std::string text)
{
    // One character is exchanged for one, so the length stays: "A,B" becomes "A B".
    for (char& c : text)
        if (c == ',' || c == '"')
            c = ' ';
    return text;
}

// 登録日 / 更新日 with their time of day: the stored date-and-time when it begins with the shown
// date, else the shown date at midnight.
std::string hostDate(int index, int32_t cardId, const std::string& shown)
{
    const KoumokuTable& t = fields();
    // Fields other than the two dates pass through unchanged.
    if (index != t.RegDateIndex && index != t.UpdDateIndex)
        return shown;
    std::string stored;
    if (cardId != 0 && cardId != -1)
        KpDB_GetFieldById(MainDb, cardId, index == t.RegDateIndex ? "登録日2" : "更新日2", stored);
    stored = ExportDelBreaks(stored);
    // An empty shown text matches any stored value, so the stored one is returned. With a date
    // shown, a stored value that is empty or begins with another day fails the comparison and
    // leads to midnight.
    if (stored.compare(0, shown.size(), shown) == 0)
        return stored;
    return shown + " 00:00:00";
}

std::string hostImage(int32_t cardId)
{
    if (cardId == 0 || cardId == -1)
        return {};
    const std::string path = trimSpaces(GetImageFullPath(cardId));
    // A path whose file does not exist gives empty text; the caller still writes the cell, so the
    // id stays in its column.
    return !path.empty() && FileIo_Exists(path) ? path : std::string();
}

} // namespace

// Returns the number of rows written, the title row included, or 0 on failure: three cards with
// one skipped give 1 + 2 = 3. Failures carry no error number, unlike in the other file makers.
int32_t MakeHostWorkFile(const std::string& path, int16_t source)
{
    skipped().clear();
    try {
        std::string found;
        const int16_t dir = FileIo_Dir(path, kAttrHidden | kAttrSystem, found);
        // Results other than 0 and -1 are reported as message 6005 and end the export before a row
        // is gathered.
        if (dir != 0 && dir != -1) {
            KpDB_Host().ErrMsgShow(6005, dir, "MakeHostWorkFile");
            return 0;
        }
        const KoumokuList& list = outList();
        ExportFile file;
        std::string title;
        for (int i = 0; i < list.Count; ++i)
            appendCell(title, trimSpaces(fields().item(list.Item[std::size_t(i)]).Label), ',', false);
        appendCell(title, "ｲﾒｰｼﾞ", ',', false);
        appendCell(title, "名刺ID", ',', false);
        if (file.add(finishRow(title)))
            return 0;
        int32_t result = 1;
        // true tells the caller to go on, also after a skipped card, which is not counted in
        // result; false ends the export.
        auto addRow = [&](const std::vector<std::string>& cells, int32_t cardId) -> bool {
            for (int i = 0; i < list.Count && i < int(cells.size()); ++i)
                if (!hasCp932Form(cells[std::size_t(i)])) {
                    skip(cardId, fields().item(list.Item[std::size_t(i)]).Label);
                    return true;
                }
            // Checks the two cells behind the output fields. With 5 fields there are 7 cells:
            // index 5 is ｲﾒｰｼﾞ, as 5 + 2 = 7, and index 6 is 名刺ID.
            for (std::size_t i = std::size_t(std::max(0, int(list.Count))); i < cells.size(); ++i)
                if (!hasCp932Form(cells[i])) {
                    skip(cardId, i + 2 == cells.size() ? "ｲﾒｰｼﾞ" : "名刺ID");
                    return true;
                }
            std::string row;
            for (const std::string& c : cells)
                row += c + ',';
            if (file.add(finishRow(row)))
                return false;
            ++result;
            return true;
        };
        // Any source but the single card is taken from the output list; there is no walk of the
        // database here.
        if (source != kExportSourceCard) {
            for (const OutListRow& r : OutputListModel().rows) {
                const std::string idText = trimSpaces(r.idText);
                int32_t id = 0;
                try {
                    id = Kankyou_Val(idText);
                } catch (const kpcard::RuntimeError&) {
                    // The row is still written with its id text as it stands, but without an
                    // image, and a shown date gets midnight as its time.
                    id = 0;
                }
                std::vector<std::string> cells;
                for (int i = 0; i < list.Count; ++i) {
                    const int index = list.Item[std::size_t(i)];
                    const std::string shown = ExportDelBreaks(i < int(r.cells.size()) ? r.cells[std::size_t(i)] : "");
                    // The order matters: hostDate compares the shown date before its characters
                    // are exchanged, and trimming comes last because hostValue can leave blanks at
                    // the ends.
                    cells.push_back(trimSpaces(hostValue(hostDate(index, id, shown))));
                }
                cells.push_back(hostImage(id));
                cells.push_back(idText);
                if (!addRow(cells, id))
                    return 0;
            }
        } else {
            KpFieldPanel* panel = KpDB_FieldPanel();
            const int32_t id = KpDB_Host().NinCurCardId();
            std::vector<std::string> cells;
            for (int i = 0; i < list.Count; ++i) {
                const int index = list.Item[std::size_t(i)];
                std::string value;
                if (fields().item(index).isCheck())
                    value = panel && panel->Checked(index) ? kCheckOn : kCheckOff;
                else
                    value = hostDate(index, id, panel ? ExportDelBreaks(panel->Text(index)) : std::string());
                cells.push_back(hostValue(value));
            }
            cells.push_back(hostImage(id));
            // A card without an id keeps the column, with an empty cell.
            cells.push_back(id != 0 && id != -1 ? std::to_string(id) : std::string());
            if (!addRow(cells, id))
                return 0;
        }
        // The count is returned only once the file has been written.
        return file.commit(path) == 0 ? result : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Returns 0 or an error number, as both file makers do; cards left out do not count as an error
// and are found through ExportSkippedCards.
int16_t MakeExportFile(const std::string& path, int16_t source)
{
    return CardApp.MODEL == kModelPalm ? MakePalmWorkFile(path, source) : MakeWorkFile(path, source);
}

// Refers to the live list: the next export or ExportClearSkipped empties it, so copy it to keep it
// longer.
const std::vector<ExportSkippedCard>& ExportSkippedCards() { return skipped(); }

void ExportClearSkipped() { skipped().clear(); }

// Falls back step by step: the name with the id, the id alone when the name is empty or cannot be
// read, and plain 名刺 when there is no id.
std::string ExportCardLabel(int32_t cardId)
{
    std::string name;
    if (cardId != 0 && cardId != -1 && MainDb.Database && KpDB_GetFieldById(MainDb, cardId, "名前", name) == 0) {
        name = trimSpaces(ExportDelBreaks(name));
        if (!name.empty())
            return name + " (名刺ID " + std::to_string(cardId) + ")";
    }
    return cardId != 0 && cardId != -1 ? "名刺ID " + std::to_string(cardId) : std::string("名刺");
}

std::string ExportSkippedText(const std::vector<ExportSkippedCard>& cards, const std::string& lead)
{
    // Limits the length of the message: 25 cards give 20 lines and "ほか 5 件", while exactly 20 give
    // no closing line.
    constexpr std::size_t kShown = 20;
    std::string text = lead;
    for (std::size_t i = 0; i < cards.size() && i < kShown; ++i)
        text += "\n" + cards[i].card + ": " + cards[i].field;
    if (cards.size() > kShown)
        text += "\nほか " + std::to_string(cards.size() - kShown) + " 件";
    return text;
}
