/*
 * Holds the fixed description of the 30 card fields and copies it into the table that the program
 * shares. A row's position in kRows is its field index, so the special indexes set by
 * KoumokuTableInit and the two id conversions all depend on the row order. The list functions use
 * those conversions to move between stored field ids and field indexes.
 */
#include "card/frame/koumoku.h"

#include <stdexcept>

namespace {

// Constant source of one entry. Flags combine the kKoumoku bits: 0x14 is 0x10 + 0x04, the postal
// code of the company address, and 0x41 is a check box that recognition skips.
struct Row {
    const char* label;
    const char* dbName;
    uint16_t flags;
    int16_t code, maxLen, lines, recogNo, dbSize, listWidth, explWidth, colCount;
    const char* colNames;   // nullptr: no Outlook column
};

// The 30 fields in index order.
constexpr Row kRows[30] = {
    {"名前", "名前", 0x00, 4, 40, 1, 1, 64, 16, 80, 2, "姓\t名"},
    {"読み", "名前ﾖﾐ", 0x00, 4, 40, 1, 2, 64, 20, 60, 2, "姓ﾌﾘｶﾞﾅ\t名前ﾌﾘｶﾞﾅ"},
    {"会社", "会社", 0x00, 4, 120, 2, 3, 128, 20, 100, 1, "会社名"},
    {"部署", "部署", 0x00, 4, 120, 2, 4, 128, 30, 60, 1, "部署"},
    {"役職", "役職", 0x00, 4, 120, 1, 5, 128, 20, 60, 1, "役職"},
    {"〒", "〒", 0x14, 2, 40, 1, 6, 64, 10, 45, 1, "郵便番号 (会社)"},
    {"〒2", "〒2", 0x18, 3, 40, 1, 7, 64, 10, 45, 1, "郵便番号 (その他)"},
    {"住所", "住所", 0x04, 4, 120, 3, 8, 128, 30, 100, 3, "都道府県 (会社)\t市町村 (会社)\t番地 (会社)"},
    {"住所2", "住所2", 0x08, 5, 120, 3, 9, 128, 30, 100, 3,
     "都道府県 (その他)\t市町村 (その他)\t番地 (その他)"},
    {"TEL", "TEL", 0x20, 3, 40, 1, 10, 64, 16, 60, 1, "会社電話"},
    {"TEL2", "TEL2", 0x20, 4, 40, 1, 11, 64, 16, 60, 1, "会社電話 2"},
    {"TEL3", "TEL3", 0x20, 4, 40, 1, 12, 64, 16, 60, 1, "その他の電話"},
    {"FAX", "FAX", 0x00, 3, 40, 1, 13, 64, 16, 60, 1, "会社 FAX"},
    {"FAX2", "FAX2", 0x00, 4, 40, 1, 14, 64, 16, 60, 1, "その他の FAX"},
    {"FAX3", "FAX3", 0x00, 4, 40, 1, 15, 64, 16, 60, 1, "その他の FAX2"},
    {"電子ﾒｰﾙ", "E-MAIL", 0x00, 7, 120, 1, 19, 128, 30, 100, 1, "電子ﾒｰﾙ ｱﾄﾞﾚｽ"},
    {"電子ﾒｰﾙ2", "E-MAIL2", 0x00, 8, 120, 1, 20, 128, 30, 100, 1, "電子ﾒｰﾙ 2 ｱﾄﾞﾚｽ"},
    {"メモ", "ﾒﾓ", 0x00, 4, 120, 3, 16, 128, 30, 100, 1, "ﾒﾓ"},
    {"メモ2", "ﾒﾓ2", 0x00, 5, 120, 3, 17, 128, 30, 100, 1, "ﾒﾓ2"},
    {"登録日", "登録日", 0x01, 6, 10, 1, 0, 64, 10, 45, 0, nullptr},
    {"更新日", "更新日", 0x03, 6, 10, 1, 0, 64, 10, 45, 0, nullptr},
    {"確認", "確認", 0x41, 4, 5, 1, 0, 1, 4, 20, 0, nullptr},
    {"日付1", "日付1", 0x01, 6, 10, 1, 0, 64, 10, 45, 0, nullptr},
    {"日付2", "日付2", 0x01, 6, 10, 1, 0, 64, 10, 45, 0, nullptr},
    {"年賀", "ﾁｪｯｸ1", 0x41, 4, 5, 1, 0, 1, 4, 20, 0, nullptr},
    {"暑中", "ﾁｪｯｸ2", 0x41, 4, 5, 1, 0, 1, 4, 20, 0, nullptr},
    {"歳暮", "ﾁｪｯｸ3", 0x41, 4, 5, 1, 0, 1, 4, 20, 0, nullptr},
    {"中元", "ﾁｪｯｸ4", 0x41, 4, 5, 1, 0, 1, 4, 20, 0, nullptr},
    {"ﾁｪｯｸ1", "ﾁｪｯｸ5", 0x41, 4, 5, 1, 0, 1, 4, 20, 0, nullptr},
    {"ﾁｪｯｸ2", "ﾁｪｯｸ6", 0x41, 4, 5, 1, 0, 1, 4, 20, 0, nullptr},
};

} // namespace

KoumokuItem& KoumokuTable::item(int index)
{
    // Tested while still signed, since -1 would turn into a huge size_t. Slots 30 to 35 pass
    // although no row fills them.
    if (index < 0 || index >= kKoumokuSlots)
        throw std::out_of_range("field index " + std::to_string(index));
    return Item[std::size_t(index)];
}

const KoumokuItem& KoumokuTable::item(int index) const
{
    // The cast only shares the range check; the other overload changes nothing, and the result is
    // const again.
    return const_cast<KoumokuTable*>(this)->item(index);
}

void KoumokuTableInit(KoumokuTable& table)
{
    table.Count = 30;
    // These are positions in kRows and must follow any reordering: rows 0 to 16 come before the
    // memo fields, rows 0 to 18 have a recognition item, and rows 19, 20, 5 and 21 are the
    // registration date, update date, first postal code and confirmation.
    table.FullRecogCount = 17;
    table.RecogCount = 19;
    table.RegDateIndex = 19;
    table.UpdDateIndex = 20;
    table.ZipIndex = 5;
    table.ConfIndex = 21;
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Row& r = kRows[i];
        KoumokuItem& it = table.Item[i];
        it.Flags = r.flags;
        it.Code = r.code;
        it.Label = r.label;
        it.MaxLen = r.maxLen;
        it.Lines = r.lines;
        it.RecogNo = r.recogNo;
        it.DbSize = r.dbSize;
        it.DbName = r.dbName;
        it.ListWidth = r.listWidth;
        it.ExplWidth = r.explWidth;
        // A field without a column keeps its label in the slot; nobody reads it then.
        table.OutlookMap[i].ColCount = r.colCount;
        // A std::string must not be assigned a null pointer, so the label stands in.
        table.OutlookMap[i].ColNames = r.colNames ? r.colNames : r.label;
    }
}

KoumokuTable& CardKoumokuTable()
{
    // One object for the whole run, with Count 0 until EXE_Init has it filled.
    static KoumokuTable table;
    return table;
}

int koumokuIdToIndex(int id)
{
    // The ids run in another order than the rows: ids 15 to 18 are the memos and the two dates
    // (indexes 17 to 20), while the mail fields have ids 20 and 21 (indexes 15 and 16). From id 22
    // on the index is one lower, so 30 gives 29.
    if (id >= 0 && id <= 14)
        return id;
    if (id >= 15 && id <= 18)
        return id + 2;
    if (id == 20 || id == 21)
        return id - 5;
    if (id >= 22 && id <= 30)
        return id - 1;
    return -1;
}

int koumokuIndexToId(int index)
{
    // Exact inverse of koumokuIdToIndex, range by range; change both together. Index 15 gives id
    // 20, which leads back to 15.
    if (index >= 0 && index <= 14)
        return index;
    if (index == 15 || index == 16)
        return index + 5;
    if (index >= 17 && index <= 20)
        return index - 2;
    if (index >= 21 && index <= 29)
        return index + 1;
    return -1;
}

bool koumokuListFromIds(const std::vector<int>& ids, KoumokuList& list)
{
    list.Count = 0;
    for (int id : ids) {
        int index = koumokuIdToIndex(id);
        if (index < 0)
            continue;
        // Tested after unknown ids are dropped, so these never cause a failure. Duplicates are
        // kept and each takes a slot; on false the first 36 entries remain valid.
        if (list.Count >= kKoumokuSlots)
            return false;
        list.Item[std::size_t(list.Count++)] = int16_t(index);
    }
    return true;
}

std::vector<int> koumokuListToIds(const KoumokuList& list)
{
    std::vector<int> ids;
    // The second bound keeps a Count above the capacity from reading past the array. An entry that
    // is no field index comes out as -1, which koumokuListFromIds skips.
    for (int i = 0; i < list.Count && i < kKoumokuSlots; ++i)
        ids.push_back(koumokuIndexToId(list.Item[std::size_t(i)]));
    return ids;
}
