/*
 * Looks names up by reading and readings by written name, and converts the file formats that feed
 * those lookups. Dictionary text goes from parseNameSource through serializeNameList into a list
 * file, which parseNameList reads back at run time; card data goes from userEntriesFromCards
 * through writeUserNameDb to readUserNameDb. The path setters only store a path, and the next
 * lookup compares it with what is loaded and reloads if they differ. Paths, loaded lists and the
 * MeCab tagger sit in one State behind one mutex, which the lookups hold while they load, search
 * and analyse.
 */
#include "card/q7rmidnm/namedict.h"

#include "card/q7rmiacp/postalindex.h"
#include "platform/base/log.h"
#include "platform/dao/dao.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

#include <mecab.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>

namespace q7rmidnm {

namespace fs = std::filesystem;

namespace {

constexpr int kErrBadSource = 1002;
constexpr const char* kUserTable = "UserName";

// The maps hold positions in entries, so they are valid only while entries is unchanged; set
// refills all three together. Entries with equal keys keep their list order in a multimap, so the
// order of the source decides which name comes out first.
struct NameList {
    std::multimap<std::string, std::size_t> byReading;
    std::multimap<std::string, std::size_t> byWritten;
    std::vector<NameEntry> entries;

    void set(std::vector<NameEntry> list)
    {
        entries = std::move(list);
        byReading.clear();
        byWritten.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            byReading.emplace(entries[i].reading, i);
            byWritten.emplace(entries[i].written, i);
        }
    }
};

// listFile and userDb are what the setters asked for; the loaded fields and userDbTime tell what
// list and user were built from. The mutex guards all the other fields, so a helper that takes a
// State& expects its caller to hold it.
struct State {
    std::mutex mutex;
    fs::path listFile;
    fs::path loadedListFile;
    bool listLoaded = false;
    NameList list;
    fs::path userDb;
    fs::path loadedUserDb;
    fs::file_time_type userDbTime{};
    NameList user;
    MeCab::Tagger* tagger = nullptr;
    bool taggerTried = false;
};

// Built on first use; the language makes that initialisation thread-safe, so the mutex exists
// before a caller can lock it.
State& state()
{
    static State s;
    return s;
}

// Reads the file once for each change of path: new contents under the same path are not noticed.
// The returned reference is good only while the caller holds the lock.
const NameList& nameList(State& s)
{
    fs::path file = s.listFile.empty() ? defaultNameListPath() : s.listFile;
    if (!s.listLoaded || file != s.loadedListFile) {
        auto text = kv::fileops::readFile(file);
        if (!text)
            kv::log::warning("q7rmidnm", "name list not read: " + file.string() + ": " + text.error().message);
        // A failed read installs an empty list and still counts as loaded, so a missing file gives
        // one warning instead of one per lookup. Another attempt needs a different path.
        s.list.set(text ? parseNameList(*text) : std::vector<NameEntry>{});
        s.loadedListFile = file;
        s.listLoaded = true;
    }
    return s.list;
}

// Unlike nameList, this also watches the file's time, so a dictionary rewritten at the same path
// is picked up by the next lookup.
const NameList& userList(State& s)
{
    std::error_code ec;
    // With ec passed, a missing file gives file_time_type::min() instead of an exception. That
    // value is remembered like a real time, so the empty list stands until the file appears with
    // another time.
    fs::file_time_type t = s.userDb.empty() ? fs::file_time_type{} : fs::last_write_time(s.userDb, ec);
    if (s.userDb != s.loadedUserDb || t != s.userDbTime) {
        s.user.set(s.userDb.empty() ? std::vector<NameEntry>{} : readUserNameDb(s.userDb));
        s.loadedUserDb = s.userDb;
        s.userDbTime = t;
    }
    return s.user;
}

// Keeps the order of insertion, so a value found in several sources stays where the first one put
// it. Empty values are dropped.
void addOnce(std::vector<std::string>& out, const std::string& v)
{
    if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end())
        out.push_back(v);
}

bool isHiraganaKey(std::string_view s)
{
    if (s.empty())
        return false;
    // Hiragana U+3041-U+3096 and the long-vowel mark U+30FC: three-byte sequences E3 81/82 xx, E3 83 BC.
    for (std::size_t i = 0; i < s.size(); i += 3) {
        // The length test comes first, so the two bytes after s[i] can be read below.
        if (i + 3 > s.size() || uint8_t(s[i]) != 0xE3)
            return false;
        // Joins the low six bits of the second and third bytes; the lead byte E3 supplies 0x3000.
        // For や, E3 82 84, this is 2 << 6 | 4 = 0x84, giving U+3084.
        uint32_t cp = (uint32_t(uint8_t(s[i + 1])) & 0x3F) << 6 | (uint8_t(s[i + 2]) & 0x3F);
        cp |= 0x3000;
        if (!((cp >= 0x3041 && cp <= 0x3096) || cp == 0x30FC))
            return false;
    }
    return true;
}

// Empty parts are kept, so n tabs give n + 1 parts and an empty line gives one empty part;
// parseNameList relies on that count. The views point into the caller's text.
std::vector<std::string_view> splitTabs(std::string_view line)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return parts;
        start = tab + 1;
    }
}

// MeCab's readings of a written text: the joined readings of its best analyses.
std::vector<std::string> mecabReadings(State& s, std::string_view written)
{
    std::vector<std::string> out;
    // The flag is set before the attempt, so a failed createTagger is not repeated and later calls
    // return no readings at once.
    if (!s.taggerTried) {
        s.taggerTried = true;
        s.tagger = MeCab::createTagger("");
        if (!s.tagger)
            kv::log::warning("q7rmidnm", std::string("MeCab not available: ") + MeCab::getTaggerError());
    }
    if (!s.tagger)
        return out;
    std::string text(written);
    // The returned text belongs to the tagger and lasts until its next parse, so the readings are
    // copied out while the caller's lock keeps other parses away.
    const char* result = s.tagger->parseNBest(5, text.c_str());
    if (!result)
        return out;
    std::string_view all(result);
    std::string reading;
    bool ok = true;
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t eol = all.find('\n', pos);
        std::string_view line = all.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? all.size() : eol + 1;
        // EOS closes one analysis. Its joined reading is added only if each word could be read;
        // one unreadable word drops that analysis whole, while the others still count.
        if (line == "EOS") {
            if (ok)
                addOnce(out, toHiraganaReading(reading));
            reading.clear();
            ok = true;
            continue;
        }
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) {
            ok = false;
            continue;
        }
        std::string_view surface = line.substr(0, tab);
        std::string_view features = line.substr(tab + 1);
        // ipadic: pos,pos1,pos2,pos3,conj,form,base,reading,pronunciation
        std::vector<std::string_view> f;
        std::size_t start = 0;
        while (true) {
            std::size_t comma = features.find(',', start);
            f.push_back(features.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        // Index 7 is the reading. Where it is absent or "*", a word written in kana serves as its
        // own reading. The joined text may thus mix katakana and hiragana until toHiraganaReading
        // unifies it at EOS.
        if (f.size() > 7 && f[7] != "*")
            reading += f[7];
        else if (isHiraganaKey(toHiraganaReading(surface)))
            reading += surface;
        else
            ok = false; // a word MeCab cannot read
    }
    return out;
}

} // namespace

fs::path defaultNameListPath()
{
    // Only the address matters: it lies inside the module this code is linked into, which is what
    // moduleDir is asked about.
    static const int anchor = 0;
    fs::path dir = kv::paths::moduleDir(&anchor);
    if (dir.empty())
        dir = kv::paths::programDir();
    return (dir / q7rmiacp::kCardDataFolder / kNameListFileName).lexically_normal();
}

// Nothing is read here; nameList loads the file at the next lookup. An empty path goes back to the
// default one.
void setNameListPath(const fs::path& file)
{
    std::lock_guard lock(state().mutex);
    state().listFile = file;
}

void setUserNameDbPath(const fs::path& file)
{
    std::lock_guard lock(state().mutex);
    state().userDb = file;
}

// Width is unified first, so the hiragana step sees full-width katakana: ﾔﾏﾀﾞ becomes ヤマダ and then
// やまだ.
std::string toHiraganaReading(std::string_view text)
{
    return kv::text::katakanaToHiragana(kv::text::toFullWidth(text));
}

std::vector<std::string> namesForReading(std::string_view reading)
{
    std::string key = toHiraganaReading(kv::text::trim(reading));
    std::vector<std::string> out;
    if (key.empty())
        return out;
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Both lists are brought up to date before the first pass. The user list goes first, so its
    // names precede those of the general list.
    for (const NameList* l : {&userList(s), &nameList(s)}) {
        auto [a, b] = l->byReading.equal_range(key);
        for (auto it = a; it != b; ++it)
            addOnce(out, l->entries[it->second].written);
    }
    return out;
}

std::vector<std::string> readingsForName(std::string_view written)
{
    // Only trimmed, with no change of width or script, so a written form has to match byte for
    // byte.
    std::string key(kv::text::trim(written));
    std::vector<std::string> out;
    if (key.empty())
        return out;
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const NameList* l : {&userList(s), &nameList(s)}) {
        auto [a, b] = l->byWritten.equal_range(key);
        for (auto it = a; it != b; ++it)
            addOnce(out, l->entries[it->second].reading);
    }
    // MeCab is asked even when the lists have already answered; its readings follow theirs. The
    // lock is still held because the tagger is shared.
    for (auto& r : mecabReadings(s, key))
        addOnce(out, r);
    return out;
}

// Appends to out, so several sources can be gathered in one vector. The result counts only what
// this call added, duplicates included; text that is not UTF-8 leaves out untouched.
kv::Expected<std::size_t> parseNameSource(std::string_view utf8, std::vector<NameEntry>& out)
{
    if (!kv::text::isValidUtf8(utf8))
        return kv::fail(kErrBadSource, "the name dictionary is not UTF-8 text");
    std::size_t added = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t eol = utf8.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = utf8.size();
        std::string_view line = utf8.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == ';')
            continue;
        std::size_t sp = line.find(" /");
        // A line cut off before its closing slash is skipped, since its last candidate may be
        // incomplete.
        if (sp == std::string_view::npos || line.back() != '/')
            continue;
        std::string_view key = line.substr(0, sp);
        if (!isHiraganaKey(key))
            continue;
        // Takes what lies between " /" and the last slash. For "あ /山/", 9 bytes with sp = 3, that
        // is 3 bytes from offset 5. For "あ /" the count wraps to a huge value, but offset 5 is
        // already the end of the line, so rest is empty.
        std::string_view rest = line.substr(sp + 2, line.size() - sp - 3);
        while (!rest.empty()) {
            std::size_t slash = rest.find('/');
            std::string_view cand = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            std::string_view note;
            if (std::size_t semi = cand.find(';'); semi != std::string_view::npos) {
                note = cand.substr(semi + 1);
                cand = cand.substr(0, semi);
            }
            if (cand.empty() || cand.front() == '(' || cand.find('\t') != std::string_view::npos)
                continue;
            // The order of the tests decides notes with several marks: "人名&地名 姓" is a family name
            // because 姓 is tested before 地名. 名 counts only at the start of the note, since 人名 and
            // 地名 contain it too. A note that matches nothing keeps its candidate as Unknown.
            NameKind kind = NameKind::Unknown;
            if (note.find("フルネーム") != std::string_view::npos)
                kind = NameKind::Whole;
            else if (note.find("姓") != std::string_view::npos)
                kind = NameKind::Family;
            else if (note.substr(0, 3) == "名")
                kind = NameKind::Given;
            else if (note.find("人名") == std::string_view::npos && note.find("地名") != std::string_view::npos)
                continue; // a place, not a person
            out.push_back({std::string(key), std::string(cand), kind});
            ++added;
        }
    }
    return added;
}

// The kind is part of the duplicate key, so a pair known both as family and as given name keeps a
// line for each. Tabs and newlines are not escaped, so entries must be free of them, as those from
// parseNameSource are.
std::string serializeNameList(const std::vector<NameEntry>& entries)
{
    std::string out;
    std::set<std::tuple<std::string, std::string, char>> seen;
    for (const auto& e : entries) {
        if (!seen.emplace(e.reading, e.written, char(e.kind)).second)
            continue;
        out += e.reading;
        out += '\t';
        out += e.written;
        out += '\t';
        out += char(e.kind);
        out += '\n';
    }
    return out;
}

std::vector<NameEntry> parseNameList(std::string_view text)
{
    std::vector<NameEntry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        auto parts = splitTabs(text.substr(pos, eol - pos));
        pos = eol + 1;
        // The kind must be exactly one character, so a line ending in a carriage return is dropped
        // as well.
        if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].size() != 1)
            continue;
        char k = parts[2][0];
        // Checked before the cast below, so NameKind(k) is one of the declared values.
        if (k != 's' && k != 'g' && k != 'f' && k != 'n')
            continue;
        out.push_back({std::string(parts[0]), std::string(parts[1]), NameKind(k)});
    }
    return out;
}

std::vector<NameEntry> userEntriesFromCards(const std::vector<std::pair<std::string, std::string>>& cards)
{
    // Splits at ASCII blanks and U+3000; runs of them and blanks at either end give no empty
    // words.
    auto words = [](std::string_view s) {
        std::vector<std::string> w;
        std::string cur;
        std::string t(s);
        for (std::size_t i = 0; i < t.size();) {
            if (t[i] == ' ') {
                ++i;
            } else if (t.compare(i, 3, "\xE3\x80\x80") == 0) { // U+3000
                i += 3;
            } else {
                std::size_t j = i;
                while (j < t.size() && t[j] != ' ' && t.compare(j, 3, "\xE3\x80\x80") != 0)
                    ++j;
                w.emplace_back(t.substr(i, j - i));
                i = j;
            }
        }
        return w;
    };
    std::vector<NameEntry> out;
    for (const auto& [name, yomi] : cards) {
        auto nw = words(name);
        auto yw = words(toHiraganaReading(yomi));
        if (nw.empty() || yw.empty())
            continue;
        std::string wholeName, wholeYomi;
        for (auto& w : nw)
            wholeName += w;
        for (auto& w : yw)
            wholeYomi += w;
        // 東海林 太郎 with ｼｮｳｼﾞ ﾀﾛｳ gives three entries: the whole name, 東海林 as しょうじ and 太郎 as たろう.
        // 鈴木一郎 with すずき いちろう has one word against two, so only the whole name is stored. Middle
        // words of longer names occur only in the whole name.
        out.push_back({wholeYomi, wholeName, NameKind::Whole});
        if (nw.size() == yw.size() && nw.size() >= 2) {
            out.push_back({yw.front(), nw.front(), NameKind::Family});
            out.push_back({yw.back(), nw.back(), NameKind::Given});
        }
    }
    return out;
}

kv::Status writeUserNameDb(const fs::path& file, const std::vector<NameEntry>& entries)
{
    using namespace kv::dao;
    fs::path temp = file;
    // The process id keeps two processes from using the same temporary file; the remove below
    // clears one left over under the same id.
    temp += ".new" + std::to_string(::getpid());
    std::error_code ec;
    fs::remove(temp, ec);
    {
        // The workspace lives only in this block, so the new database is closed before replaceFile
        // moves it into place.
        Workspace ws;
        Database* db = ws.CreateDatabase(temp.string(), dbLangJapanese, dbVersion30);
        if (!db)
            return kv::fail(Err().Number, "user name dictionary not created: " + Err().Description);
        auto td = db->CreateTableDef(kUserTable);
        td->AppendField(CreateField("Name", dbText, 64));
        td->AppendField(CreateField("Yomi", dbText, 64));
        td->AppendField(CreateField("Kind", dbText, 1));
        int rc = db->AppendTableDef(std::move(td));
        // The table is opened only if appending it returned 0, so a null rs covers the failure of
        // either step.
        auto rs = rc == 0 ? db->OpenRecordset(kUserTable, dbOpenDynaset) : nullptr;
        if (!rs) {
            ws.Close();
            fs::remove(temp, ec);
            return kv::fail(Err().Number, "user name dictionary not created: " + Err().Description);
        }
        // One transaction for the whole file: it is a new file that replaces the old one only once
        // complete, so a commit per row bought nothing and cost a synced write per name.
        if (ws.BeginTrans() != 0) {
            rs.reset();
            ws.Close();
            fs::remove(temp, ec);
            return kv::fail(Err().Number ? Err().Number : -1, "user name dictionary not written: " + Err().Description);
        }
        std::set<std::tuple<std::string, std::string, char>> seen;
        for (const auto& e : entries) {
            if (!seen.emplace(e.written, e.reading, char(e.kind)).second)
                continue;
            // A nonzero result means failure, and || stops at the first one, so Update runs only
            // for a row whose three fields were all set.
            if (rs->AddNew() || rs->SetFieldValue("Name", Value(e.written)) ||
                rs->SetFieldValue("Yomi", Value(e.reading)) ||
                rs->SetFieldValue("Kind", Value(std::string(1, char(e.kind)))) || rs->Update()) {
                std::string why = Err().Description;
                rs.reset();
                ws.Close();
                fs::remove(temp, ec);
                return kv::fail(Err().Number ? Err().Number : -1, "user name dictionary not written: " + why);
            }
        }
        rs.reset();
        if (ws.CommitTrans() != 0) {
            std::string why = Err().Description;
            ws.Close();
            fs::remove(temp, ec);
            return kv::fail(Err().Number ? Err().Number : -1, "user name dictionary not written: " + why);
        }
        ws.Close();
    }
    auto st = kv::fileops::replaceFile(file, temp);
    if (!st)
        fs::remove(temp, ec);
    return st;
}

std::vector<NameEntry> readUserNameDb(const fs::path& file)
{
    using namespace kv::dao;
    std::vector<NameEntry> out;
    std::error_code ec;
    if (!fs::exists(file, ec))
        return out;
    Workspace ws;
    // Opened non-exclusively and read-only, as a lookup has no need to change the file.
    Database* db = ws.OpenDatabase(file.string(), false, true);
    if (!db) {
        kv::log::warning("q7rmidnm", "user name dictionary not opened: " + file.string());
        return out;
    }
    auto rs = db->OpenRecordset(kUserTable, dbOpenSnapshot);
    if (rs) {
        for (; !rs->IsEOF(); rs->MoveNext()) {
            NameEntry e;
            e.written = rs->Fields("Name").toText();
            // Converted again here, so a row whose Yomi is in katakana still matches the hiragana
            // key of a lookup.
            e.reading = toHiraganaReading(rs->Fields("Yomi").toText());
            std::string k = rs->Fields("Kind").toText();
            // An unexpected Kind makes the entry Unknown instead of losing the row.
            e.kind = k == "s" ? NameKind::Family : k == "g" ? NameKind::Given : k == "f" ? NameKind::Whole : NameKind::Unknown;
            if (!e.written.empty() && !e.reading.empty())
                out.push_back(std::move(e));
        }
        rs.reset();
    }
    ws.Close();
    return out;
}

} // namespace q7rmidnm
