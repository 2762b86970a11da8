// The output list as printing reads it.
#include "card/printing/prtgrid.h"

#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/output/outlistmodel.h"

#include <algorithm>

// Copies the output list into a grid of its own for printing: two fixed columns, then the items
// the user configured, in their order. Titles, widths and cells are filled in the same order, so
// one column number fits all three.
PrintGrid PrintGridFromOutputList(int32_t mWidthPixels, int32_t twipsPerPixel)
{
    PrintGrid g;
    g.mWidthPixels = mWidthPixels;
    g.twipsPerPixel = twipsPerPixel;
    g.titles = {"削", "番号"};
    // The list window's widths: three pixels of padding beside the text, as it sizes its columns.
    g.colWidths = {(mWidthPixels * 2 + 3) * twipsPerPixel, (mWidthPixels * 4 + 3) * twipsPerPixel};
    // The count comes from the settings and is held to the size of the fixed array it indexes.
    const int items = std::clamp<int>(KpcardIni.LstList.Count, 0, int(KpcardIni.LstList.Item.size()));
    for (int k = 0; k < items; ++k) {
        const KoumokuItem& item = CardKoumokuTable().item(KpcardIni.LstList.Item[std::size_t(k)]);
        g.titles.push_back(item.Label);
        // An item 10 characters wide, at 8 pixels and 15 twips, gives (80 + 3) * 15 = 1245.
        g.colWidths.push_back((mWidthPixels * item.ListWidth + 3) * twipsPerPixel);
    }
    const OutListModel& model = OutputListModel();
    for (std::size_t r = 0; r < model.rows.size(); ++r) {
        const OutListRow& row = model.rows[r];
        std::vector<std::string> cells = {row.marked ? "＊" : "", row.number ? std::to_string(row.number) : ""};
        for (int k = 0; k < items; ++k)
            cells.push_back(model.cell(r, std::size_t(k)));
        g.cards.push_back(std::move(cells));
        g.ids.push_back(row.idText);
    }
    return g;
}
