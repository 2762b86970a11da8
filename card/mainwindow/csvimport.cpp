#include "card/mainwindow/csvimport.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_names.h"
#include "card/database/kpdb_record.h"
#include "card/frame/koumoku.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_map>

std::vector<NinImportItem> NinImportItems(const KoumokuTable& table)
{
    std::vector<NinImportItem> out;
    for (int i = 0; i < table.Count; ++i) {
        if (i == table.UpdDateIndex)
            continue;
        const KoumokuItem& item = table.item(i);
        const std::string label(kv::text::rtrim(item.Label));
        out.push_back({label, int16_t(i), item.isCheck()});
        if (i == 0 || i == 1)
            out.push_back({label + "(名)", int16_t(100 + i), false});
    }
    return out;
}

NinImportOrder NinImportOrderRead(std::string_view text)
{
    NinImportOrder order;
    order.fill(-1);
    text = text.substr(0, 255);
    size_t slot = 0;
    while (slot < order.size() && !text.empty()) {
        const size_t slash = text.find('/');
        const std::string entry(kv::text::trim(text.substr(0, slash)));
        if (!entry.empty()) {
            char* end = nullptr;
            const long v = std::strtol(entry.c_str(), &end, 10);
            if (end && *end == '\0' && v >= -1 && v <= 200)
                order[slot] = int16_t(v);
        }
        ++slot;
        if (slash == std::string_view::npos)
            break;
        text.remove_prefix(slash + 1);
    }
    return order;
}

NinImportOrder NinImportOrderDefault()
{
    return NinImportOrderRead(kNinImportOrderDefault);
}

std::string NinImportOrderText(const NinImportOrder& order)
{
    std::string out;
    for (int16_t id : order)
        out += std::to_string(id) + "/";
    return out;
}

bool NinImportFits(int32_t records, int32_t cards)
{
    return int64_t(records) + cards <= 9999;
}

bool NinImportChecked(std::string_view value)
{
    const std::string v(kv::text::trim(value));
    for (const char* no : {"", "0", "-", "×", "－"})
        if (v == no)
            return false;
    return !kv::text::equalsNoCase(v, "no") && !kv::text::equalsNoCase(v, "false");
}

namespace {

// Eight bytes at a time: most values of a card file are short Japanese texts or ASCII numbers.
bool importValueIsAscii(std::string_view s)
{
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull)
            return false;
    }
    for (; i < s.size(); ++i)
        if ((unsigned char)s[i] >= 0x80)
            return false;
    return true;
}

} // namespace

bool NinImportRecordFields(const std::vector<std::string>& record, const NinImportOrder& order,
                           const KoumokuTable& table, std::vector<std::pair<int, std::string>>& fields)
{
    fields.clear();
    // The column of each item id, worked out once for an order (an import reads all its records
    // with the same one) instead of once per item.
    thread_local bool known = false;
    thread_local NinImportOrder knownOrder;
    thread_local std::array<int16_t, 201> columnOfId;
    if (!known || order != knownOrder) {
        columnOfId.fill(-1);
        for (size_t c = order.size(); c-- > 0;)
            if (order[c] >= 0 && size_t(order[c]) < columnOfId.size())
                columnOfId[size_t(order[c])] = int16_t(c);
        knownOrder = order;
        known = true;
    }
    auto columnFor = [](int id) { return id >= 0 && size_t(id) < columnOfId.size() ? int(columnOfId[size_t(id)]) : -1; };
    // Room for the items the order gives a column (a file maps a few of the card's items): a
    // record's fields are kept until the import ends.
    size_t mapped = 0;
    for (int a = 0; a < table.Count; ++a)
        mapped += columnFor(a) >= 0 ? 1 : 0;
    fields.reserve(mapped);
    for (int a = 0; a < table.Count; ++a) {
        if (a == table.UpdDateIndex)
            continue;
        const int column = columnFor(a);
        if (column < 0)
            continue;
        const KoumokuItem& item = table.item(a);
        // A one-line field takes each column up to its first line break, as a paste does.
        auto part = [&item, &record](int col) {
            std::string_view v = col >= 0 && size_t(col) < record.size() ? std::string_view(record[size_t(col)]) : std::string_view();
            if (item.Lines <= 1 && !item.isCheck()) {
                // A plain scan: find_first_of looks each character up in the set with a call.
                const auto br = std::find_if(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n'; });
                v = v.substr(0, size_t(br - v.begin()));
            }
            return kv::text::rtrim(v);
        };
        std::string value(part(column));
        if (a == 0 || a == 1) {
            const int given = columnFor(100 + a);
            if (given >= 0) {
                value += ' ';
                value += part(given);
            }
        }
        if (item.isCheck()) {
            fields.emplace_back(a, NinImportChecked(value) ? "1" : "0");
            continue;
        }
        value.resize(kv::text::rtrim(value).size());
        const size_t room = size_t(std::max<int16_t>(0, item.MaxLen));
        // ASCII takes one byte a character in code page 932 as in UTF-8: nothing to convert.
        if (importValueIsAscii(value)) {
            if (value.size() > room)
                value.resize(room);
            fields.emplace_back(a, std::move(value));
            continue;
        }
        // Most values fit their field: counted (which finds a character without a code-page-932
        // form) and kept as they are; only a longer one is cut, into a new string.
        const auto length = kv::text::cp932Length(value);
        if (!length)
            return false;
        if (*length > room) {
            auto cut = kv::text::cutToCp932Bytes(value, room);
            if (!cut)
                return false;
            value = std::move(*cut);
        }
        fields.emplace_back(a, std::move(value));
    }
    return true;
}

namespace {

// Columns of the card table the add fills besides the card fields (the registration and update
// stamps keep the time as well as the date).
constexpr const char* kColRegStamp = "登録日2";
constexpr const char* kColUpdStamp = "更新日2";

// Column names match with ASCII letters in any case, as the database layer matches them.
std::string upperAscii(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

} // namespace

int16_t NinImportCards(KpDbBase& db, const std::string& key,
                       const std::vector<std::vector<std::pair<int, std::string>>>& records, const KoumokuTable& table,
                       std::vector<int32_t>& ids)
{
    using kv::dao::Value;
    ids.clear();
    if (records.empty())
        return 0;
    if (!db.loaded() || !db.Database)
        return kKpNotOpen;
    int32_t depth = 0, fold[5] = {0, 0, 0, 0, 0};
    KpDB_FoldKeyParts(key, depth, fold[0], fold[1], fold[2], fold[3], fold[4]);
    if (depth < 1 || depth > 5)
        return kKpNotOpen;
    // An empty dynaset to add through: each card is written once, with all its fields.
    std::unique_ptr<kv::dao::Recordset> rs =
        db.Database->OpenRecordset("SELECT * FROM [" + std::string(kTblCard) + "] WHERE [" + std::string(kFldCardId) + "] = 0",
                                   kv::dao::dbOpenDynaset);
    if (!rs)
        return KpDB_EngineFailed();
    // Each column's place in the set, found once for the whole run instead of by name on every
    // card. A name the set does not have stays a name, so the add reports it as before.
    std::unordered_map<std::string, int> places;
    for (int i = 0; i < rs->FieldCount(); ++i)
        if (const kv::dao::Field* f = rs->FieldInfo(i))
            places.emplace(upperAscii(f->Name), i);
    struct Column {
        std::string_view name;
        int place = -1;
    };
    auto column = [&places](std::string_view name) {
        const auto it = places.find(upperAscii(name));
        return Column{name, it == places.end() ? -1 : it->second};
    };
    auto set = [&rs](const Column& c, Value&& v) {
        return c.place >= 0 ? rs->SetFieldValue(c.place, std::move(v)) : rs->SetFieldValue(c.name, std::move(v));
    };
    std::vector<Column> itemColumns(size_t(std::max<int>(table.Count, 0)));
    for (int i = 0; i < table.Count; ++i)
        itemColumns[size_t(i)] = column(table.item(i).DbName);
    Column cabinetColumns[5];
    for (int level = 0; level < 5; ++level)
        cabinetColumns[level] = column(kFldCabinet[level]);
    const Column flagColumn = column(kFldFlag1);
    const Column idColumn = column(kFldCardId);
    const Column dateColumns[] = {column(kCardFieldColumns[kRegDateField]), column(kCardFieldColumns[kRegDateField + 1])};
    const Column stampColumns[] = {column(kColRegStamp), column(kColUpdStamp)};
    std::string date, stamp;
    KpDB_NowTexts(date, stamp);
    // Card ids come from the clock, one per second. The import takes a run of ids that ends at
    // the present second, so cards made later from the clock never meet the run; an id already
    // taken, or whose image file name is, is passed over.
    int32_t next = std::max<int32_t>(1, KpDB_Host().GetIdToTime() - int32_t(records.size()) + 1);
    // The image names in use beside the database, read once (a card's face image is named from
    // its id).
    std::set<std::string> taken;
    {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(GetImageFullPath(1)).parent_path();
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            taken.insert(kv::text::foldCase(it->path().filename().string()));
    }
    if (int16_t st = KpDB_BeginTrans(db); st != 0)
        return st;
    auto fail = [&](int16_t st) {
        const int16_t keep = DbLastError;
        rs.reset();
        (void)KpDB_Rollback(db);
        DbLastError = keep;
        ids.clear();
        return st;
    };
    static const std::string noReading;
    for (const auto& fields : records) {
        int e = rs->AddNew();
        const std::string* reading = &noReading;
        for (const auto& [field, value] : fields) {
            if (e)
                break;
            const KoumokuItem& item = table.item(field);
            if (field == 1)
                reading = &value;
            const Column c = field >= 0 && size_t(field) < itemColumns.size() ? itemColumns[size_t(field)] : Column{item.DbName};
            // A new record's columns are empty already.
            if (item.isCheck())
                e = set(c, Value::boolean(value == "1"));
            else if (!value.empty())
                e = set(c, Value(value));
        }
        for (int level = 0; level < 5 && !e; ++level)
            if (depth >= level + 1)
                e = set(cabinetColumns[level], Value(int64_t{fold[level]}));
        if (!e)
            e = set(flagColumn, Value(int{KpDB_KanaRow(*reading)}));
        for (const Column& c : dateColumns)
            if (!e)
                e = set(c, Value(date));
        for (const Column& c : stampColumns)
            if (!e)
                e = set(c, Value(stamp));
        if (e) {
            rs->CancelUpdate();
            return fail(KpDB_EngineFailed(e));
        }
        bool stored = false;
        for (int tries = 0; tries < 100000 && !stored; ++tries, ++next) {
            if (next == 0 || next == -1)
                continue;
            if (taken.count(kv::text::foldCase(GetImageFileName(next))))
                continue;
            if ((e = set(idColumn, Value(int64_t{next})))) {
                rs->CancelUpdate();
                return fail(KpDB_EngineFailed(e));
            }
            const int16_t st = KpDB_RecUpdate(*rs);
            if (st == kKpOk) {
                stored = true;
                ids.push_back(next);
            } else if (st != kKpSoft) {
                rs->CancelUpdate();
                return fail(st);
            }
        }
        if (!stored) {
            rs->CancelUpdate();
            return fail(kKpNoFreeId);
        }
    }
    rs.reset();
    if (int16_t st = KpDB_CommitTrans(db); st != 0)
        return fail(st);
    return 0;
}
