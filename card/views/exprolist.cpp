/*
 * Builds the card list's columns from the configured field list and readies the list for a refill.
 * The columns are made once per run, guarded by a flag, while a later call only covers and empties
 * the list and marks the sorted column. A column's tag holds its field index, which is how its
 * label is found again.
 */
#include "card/views/exprolist.h"

#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "platform/text/text.h"

#include <cstdlib>
#include <exception>

using namespace kv::ui::forms;

bool LvwColumnsBuilt = false;

namespace {

constexpr int kMinColumnWidth = 3;
constexpr int kColumnMargin = 10;

std::string fieldLabel(int index) { return std::string(kv::text::trim(CardKoumokuTable().item(index).Label)); }

} // namespace

void LvwColumnsCreate(ListView& list, const std::string& widths)
{
    // The columns are made once per run, on a list without columns.
    const int widest = list.width() - kColumnMargin;
    const KoumokuTable& table = CardKoumokuTable();
    const KoumokuList& exl = KpcardIni.ExlList;
    int made = 0;
    // The columns enter the list together.
    kv::ui::forms::ListFill fill(list);
    for (int i = 0; i < exl.Count && made < exl.Count && made < table.Count; ++i) {
        try {
            const int index = exl.Item[size_t(i)];
            list.addColumn(fieldLabel(index), table.item(index).ExplWidth, std::to_string(index));
            ++made;
        } catch (const std::exception&) {
            // A field the table does not hold: that column is left out.
        }
    }
    // Columns and widths are both numbered from 1. With "80/2/120" column 2 keeps its default
    // width, because 2 is below the minimum of 3.
    for (int k = 1; k <= list.columnCount(); ++k) {
        const std::optional<int32_t> w = StrCmn_SlashVal(widths, k);
        if (w && *w >= kMinColumnWidth && *w <= widest)
            list.setColumnWidth(k, int(*w));
    }
}

int16_t LvwInit(ListView& list, const std::string& widths, PictureBox& cover)
{
    try {
        cover.move(list.left(), list.top(), list.width() - 1, list.height() - 1);
        cover.setVisible(true);
        if (!LvwColumnsBuilt) {
            LvwColumnsCreate(list, widths);
            LvwColumnsBuilt = true;
            // The sign of COLSORT is dropped to get a column number; 0 or a number past the last
            // column becomes 1.
            const int sorted = std::abs(int(CardCommon.COLSORT));
            if (sorted == 0 || sorted > list.columnCount())
                CardCommon.COLSORT = 1;
        }
        list.clear();
        const int sorted = std::abs(int(CardCommon.COLSORT));
        // The label is read afresh through the tag, so repeated calls do not pile up " *" marks.
        if (ColumnHeader* c = list.column(sorted))
            list.setColumnText(sorted, fieldLabel(std::atoi(c->tag.c_str())) + " *");
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}
