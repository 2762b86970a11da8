// The output-list columns for printing.
#include "card/printing/prtgrid.h"

#include "card/frame/errmsg.h"
#include "card/printing/prtsettings.h"
#include "platform/print/printctl.h"
#include "platform/text/text.h"

#include <cmath>

namespace {

// Finds the output-list columns by words in their titles and keeps the results in statics that the
// accessors hand out by reference. TitleNum fills the column positions and kinds, and compares the
// title codes with those remembered from earlier calls. ItemIDSet acts on the outcome of that
// comparison, so it has to run after TitleNum on the same grid. Prtlabelcnt stands apart and
// derives a line count from the measured font height.
struct LayoutMemory {
    std::array<int32_t, 32> sig{};
    int32_t count = 0;
    bool changed = false;
};

LayoutMemory& layout()
{
    static LayoutMemory m;
    return m;
}

bool has(const std::string& title, const char* word) { return kv::text::findNoCase(title, word) != std::string::npos; }

// Characters, as the list counts a title's length.
std::size_t chars(const std::string& s)
{
    std::size_t n = 0;
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so the six bytes of "住所" count as 2.
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

std::string PrintGrid::text(int32_t row, int32_t col) const
{
    if (col < 0)
        return {};
    if (row == 0)
        return std::size_t(col) < titles.size() ? titles[std::size_t(col)] : std::string();
    if (row < 1 || std::size_t(row) > cards.size())
        return {};
    const auto& r = cards[std::size_t(row - 1)];
    return std::size_t(col) < r.size() ? r[std::size_t(col)] : std::string();
}

int32_t PrintGrid::colWidth(int32_t col) const
{
    return col >= 0 && std::size_t(col) < colWidths.size() ? colWidths[std::size_t(col)] : 0;
}

ListColumnsRecord& ListColumns()
{
    static ListColumnsRecord r;
    return r;
}

std::array<int32_t, 32>& ColType()
{
    static std::array<int32_t, 32> t{};
    return t;
}

// The first matching word wins, so the order of the tests matters: "確認日" gives 21 through 日 and
// never reaches 確認. The length tells a bare title from a numbered one: "TEL" is 10, "TEL2" 11,
// "TEL1" 12.
int32_t titleCode(const std::string& t)
{
    if (has(t, "番"))
        return 99;
    if (has(t, "名前"))
        return 1;
    if (has(t, "読み"))
        return 2;
    if (has(t, "会社"))
        return 3;
    if (has(t, "部署"))
        return 4;
    if (has(t, "役職"))
        return 5;
    if (has(t, "〒"))
        return chars(t) == 1 ? 6 : 7;
    if (has(t, "住所"))
        return chars(t) == 2 ? 8 : 9;
    if (has(t, "TEL"))
        return chars(t) == 3 ? 10 : has(t, "TEL2") ? 11 : 12;
    if (has(t, "FAX"))
        return chars(t) == 3 ? 13 : has(t, "FAX2") ? 14 : 15;
    if (has(t, "電子"))
        return chars(t) == 5 ? 16 : 17;
    if (has(t, "メモ"))
        return chars(t) == 2 ? 18 : 19;
    if (has(t, "日"))
        return has(t, "登録日") ? 20 : 21;
    if (has(t, "確認"))
        return 22;
    return 0;
}

// Coarser than titleCode, with no bare or numbered variants. 0 means both 番 and no match.
int32_t columnKind(const std::string& t)
{
    static const std::pair<const char*, int32_t> kKinds[] = {
        {"番", 0}, {"名前", 1}, {"読み", 2}, {"会社", 3}, {"部署", 4}, {"役職", 5}, {"〒", 6},
        {"住所", 7}, {"TEL", 8}, {"FAX", 9}, {"電子", 10}, {"メモ", 11}, {"日", 12}, {"確認", 20}};
    for (const auto& [word, kind] : kKinds)
        if (has(t, word))
            return kind;
    return 0;
}

void TitleNum(const PrintGrid& grid)
{
    ListColumnsRecord& c = ListColumns();
    c = ListColumnsRecord{};
    const int32_t positions = std::max(0, grid.Cols() - 1);
    std::array<int32_t, 32> codes{};
    for (int32_t p = 0; p < positions; ++p) {
        const std::string title = grid.text(0, p + 1);
        const int32_t code = titleCode(title);
        if (p < 32)
            codes[std::size_t(p)] = code;
        const auto pos = int16_t(p);
        // The first 〒 and 住所 columns are kept, while for the other titles the last one wins.
        // Position 0 serves as "not found yet", which works because 番号 normally stands there. A 〒
        // in grid column 3 gives ColZip 2 and HagakiCols[0] 3.
        if ((code == 6 || code == 7) && c.ColZip == 0) {
            c.ColZip = pos;
            c.HagakiCols[0] = int16_t(p + 1);
        } else if ((code == 8 || code == 9) && c.ColAddr == 0) {
            c.ColAddr = pos;
            c.HagakiCols[1] = int16_t(p + 1);
        } else if (code == 1) {
            c.ColName = pos;
            c.HagakiCols[5] = int16_t(p + 1);
        } else if (code == 3) {
            c.ColComp = pos;
            c.HagakiCols[2] = int16_t(p + 1);
        } else if (code == 4) {
            c.ColPost = pos;
            c.HagakiCols[3] = int16_t(p + 1);
        } else if (code == 5) {
            c.ColTitle = pos;
            c.HagakiCols[4] = int16_t(p + 1);
        }
        if (p < 32)
            ColType()[std::size_t(p)] = columnKind(title);
    }
    // A remembered count of 0, as at program start, also counts as a change, so the first call
    // lets ItemIDSet set up the items.
    LayoutMemory& m = layout();
    // The memory holds 32 positions; a wider list counts as changed every time.
    bool changed = positions != m.count || m.count == 0 || positions > 32;
    // Codes are compared, not titles: renaming "TEL1" to "TEL3" leaves 12 in place and is no
    // change.
    for (int32_t p = 0; p < std::min(positions, 32) && !changed; ++p)
        changed = codes[std::size_t(p)] != m.sig[std::size_t(p)];
    m.changed = changed;
    if (changed) {
        m.sig = codes;
        m.count = positions;
    }
}

void ItemIDSet(const PrintGrid& grid)
{
    // Without a change the items already in the settings stay as they are.
    if (!layout().changed)
        return;
    int32_t name = 0, zip = 0, addr = 0;
    for (int32_t p = 1; p <= grid.Cols() - 2; ++p) {
        const std::string title = grid.text(0, p + 1);
        if (has(title, "名前"))
            name = p;
        else if (has(title, "〒")) {
            if (zip == 0)
                zip = p;
        } else if (has(title, "住所")) {
            if (addr == 0)
                addr = p;
        }
    }
    PrintSettingsRecord& s = PrintSettings();
    s.PrtItemIds.fill(0);
    int32_t n = 0;
    // Packs the found positions without gaps: no 〒, 住所 at 4 and 名前 at 1 give {4, 1} and a count of
    // 2.
    for (int32_t id : {zip, addr, name})
        if (id != 0)
            s.PrtItemIds[std::size_t(n++)] = id;
    s.PrtItemCount = n;
}

int16_t Prtlabelcnt(kv::print::PrinterControl& ctl)
{
    const bool gb863 = PrintSettings().PrtOrient == 1;
    const double h = gb863 ? 1984.5 : 2398.41;
    const double m = gb863 ? 340.2 : 170.1;
    ctl.MeasureText("Ｍ");
    const double t = ctl.MeasuredHeight();
    if (!(t > 0)) {
        ErrMsg_Show(5001, 1, "frmPrint_Main_Prtlabelcnt");
        return 0;
    }
    // The margin comes off twice and a partial line is dropped: with PrtOrient 1 and a height of
    // 240, 1304.1 / 240 = 5.43 gives 5.
    return int16_t(std::floor((h - 2 * m) / t));
}

bool ListLayoutChanged() { return layout().changed; }

void ResetListLayout() { layout() = LayoutMemory{}; }
