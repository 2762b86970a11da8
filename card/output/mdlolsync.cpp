#include "card/output/mdlolsync.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_export.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_foldmove.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_record.h"
#include "card/database/kpdb_status.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/database/kpdb_fwdhost.h"
#include "card/output/mdloutlook.h"
#include "platform/contacts/contacts.h"
#include "platform/fileops/fileops.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <optional>
#include <dirent.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::contacts::Contact;
using kv::contacts::ContactStore;
using kv::dao::Recordset;
using kv::dao::Value;

constexpr const char* kDesktop = "1/1/0/0/0/0";
constexpr int16_t kSyncFailed = 6007;

OlSyncUi& syncUi()
{
    static OlSyncUi ui;
    return ui;
}

// The id clock of the cards a run adds: never below the largest 名刺ID the table held and never
// twice the same, so that thousands of cards added within a second each find their id at the
// first try (the plain clock gives every card of one second the same start, each new card
// trying past all the ones before it, and gives up after 1502 tries).
class SyncIdHost : public KpDbForwardingHost {
public:
    SyncIdHost(KpDbHost& inner, int64_t floor) : KpDbForwardingHost(inner), m_last(floor) {}
    int32_t GetIdToTime() override
    {
        int64_t t = m_inner.GetIdToTime();
        if (t <= m_last)
            t = m_last + 1;
        if (t >= INT32_MAX)
            t = 1;   // past the top: the tries look for a free id from the bottom
        m_last = t;
        return static_cast<int32_t>(t);
    }

private:
    int64_t m_last;
};

// Ends the run at its error exit; the message is shown there.
struct SyncAbort {};

// Every name in a folder ("" for the current one), "." and ".." among them; none when it
// cannot be listed.
std::unordered_set<std::string> folderNames(const std::string& folder)
{
    std::unordered_set<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        names.emplace(e->d_name);
        errno = 0;
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete)
        return {};
    return names;
}

std::string syncTrim(std::string_view s) { return std::string(kv::text::trim(s)); }
// The same for a text of no further use: kept as it is when there is nothing to trim.
std::string syncTrim(std::string&& s)
{
    const std::string_view t = kv::text::trim(s);
    return t.size() == s.size() ? std::move(s) : std::string(t);
}
std::string syncTrim(const std::string& s) { return syncTrim(std::string_view(s)); }

std::string syncText(Recordset& rs, const char* field)
{
    Value v;
    if (rs.GetFieldValue(field, v) != 0)
        throw SyncAbort{};
    return v.isNull() ? std::string() : std::move(v).toText();
}

// What the last run left out of the contacts folder: "file: reason" per unreadable file.
std::vector<std::string>& unreadableFiles()
{
    static std::vector<std::string> files;
    return files;
}

// Why a contact file was left out, in the words of the run's summary.
std::string unreadableReason(const ContactStore::Unreadable& bad)
{
    using Why = ContactStore::Unreadable::Why;
    using kv::contacts::VCardFault;
    switch (bad.why) {
    case Why::CannotRead:
        return bad.error == EACCES || bad.error == EPERM ? "ファイルを読む権限がありません" : "ファイルを読み込めません";
    case Why::NotText: return "UTF-8 でも Shift-JIS でもないテキストです";
    case Why::NotVCards: break;
    }
    switch (bad.problem.fault) {
    case VCardFault::NotAProperty: return std::to_string(bad.problem.line) + " 行目が vCard の項目の形になっていません";
    case VCardFault::CardInsideCard: return "END:VCARD の前に次の BEGIN:VCARD があります";
    case VCardFault::EndWithoutBegin: return "BEGIN:VCARD のない END:VCARD があります";
    case VCardFault::TextOutsideCard: return "BEGIN:VCARD と END:VCARD の外に文字があります";
    case VCardFault::CardWithoutEnd: return "END:VCARD で終わっていない連絡先があります";
    case VCardFault::NoCard: return "連絡先 (vCard) がありません";
    case VCardFault::NotUtf8: return "UTF-8 でも Shift-JIS でもないテキストです";
    case VCardFault::None: break;
    }
    return "連絡先として読めません";
}

// The changed cards the last run could not write into their contacts: "card: field (file)".
std::vector<std::string>& leftOutCards()
{
    static std::vector<std::string> cards;
    return cards;
}

// The first field of the card whose text has no Shift-JIS form, or "" when every field has one.
std::string fieldWithoutShiftJis(Recordset& rs)
{
    static const char* const fields[] = {"名前", "名前ﾖﾐ", "会社", "部署", "役職", "〒", "住所", "〒2", "住所2",
                                         "TEL", "TEL2", "TEL3", "FAX", "FAX2", "E-MAIL", "E-MAIL2", "URL", "ﾒﾓ"};
    for (const char* f : fields) {
        Value v;
        if (rs.GetFieldValue(f, v) != 0 || v.isNull())
            continue;
        if (!kv::text::toCp932(v.toText()))
            return f;
    }
    return {};
}

// A card or contact without a name is known by its e-mail address, company and telephone
// number together, as a named one is known by its name. A blank entry (all three empty too) is
// known by that blank key: it meets a blank entry of the other side rather than being copied
// over again by every run.
std::string otherFieldsKey(const std::string& email, const std::string& company, const std::string& tel)
{
    return email + '\x1F' + company + '\x1F' + tel;
}

struct SyncCard {
    int32_t id = 0;
    std::string name, email, company, tel;
    int16_t state = 0;   // ﾌﾗｸﾞ2: 0 open, 1 handled, 2 left unprocessed
    int64_t bookmark = 0; // the card's row in the card table (0: a card this run added)
    bool hasTime = false;
    std::string time;    // the change time as read at the start of the run
};

enum class Choice { Add, Replace, Leave };

class SyncRun {
public:
    SyncRun(int16_t noQuestions, int16_t defaultAction) : m_noQuestions(noQuestions), m_default(defaultAction) {}

    // Reads every contact first: nothing changes when one cannot be read.
    void load(bool mustExist)
    {
        const fs::path folder = OlContactsFolder();
        std::error_code ec;
        if (mustExist && !fs::is_directory(folder, ec))
            throw SyncAbort{};
        auto store = ContactStore::open(folder);
        if (!store || !store->load())
            throw SyncAbort{};
        m_store.emplace(std::move(*store));
        // A file that cannot be read is left out of the run and named in its summary.
        for (const auto& bad : m_store->unreadable())
            unreadableFiles().push_back(bad.path.filename().string() + ": " + unreadableReason(bad));
        // The contacts a run writes reach the disk together, before the card changes that
        // follow from them are committed (commitSteps) and before the run keeps them.
        m_store->beginBatch();
        for (std::size_t i = 0; i < m_store->items().size(); ++i)
            if (!m_store->items()[i].isGroup())
                m_contacts.push_back(i);
    }
    bool hasContacts() const { return !m_contacts.empty(); }

    // Every card open, and the cards' names read once for the counts. The states of the run
    // (ﾌﾗｸﾞ2: 0 open, 1 handled, 2 left unprocessed) are kept here rather than written into
    // every card and cleared again: only the deletion of a type 1 run reads them from the
    // table, and it writes them there itself.
    void initFlags()
    {
        Recordset& rs = table();
        if (rs.IsBOF() && rs.IsEOF())
            return;
        // One read transaction over the pass rather than a lock taken for every row.
        kv::dao::ReadScope reading(MainDb.Database);
        if (rs.MoveFirst() != 0)
            throw SyncAbort{};
        // Room for every card and for one added per contact, made once.
        const std::size_t room = std::size_t(std::max<int64_t>(rs.RecordCount(), 0)) + m_contacts.size();
        m_cards.reserve(room);
        m_byId.reserve(room);
        m_byName.reserve(room);
        while (!rs.IsEOF()) {
            SyncCard c;
            Value id;
            if (rs.GetFieldValue("名刺ID", id) != 0)
                throw SyncAbort{};
            c.id = static_cast<int32_t>(id.toLong());
            c.bookmark = rs.Bookmark();
            m_maxId = std::max<int64_t>(m_maxId, c.id);
            c.name = syncTrim(syncText(rs, "名前"));
            c.email = syncTrim(syncText(rs, "E-MAIL"));
            c.company = syncTrim(syncText(rs, "会社"));
            c.tel = syncTrim(syncText(rs, "TEL"));
            c.hasTime = OlCardTime(syncText(rs, "更新日"), syncText(rs, "更新日2"), c.time);
            remember(std::move(c));
            if (rs.MoveNext() != 0)
                throw SyncAbort{};
        }
    }

    void syncBothWays()
    {
        for (std::size_t i : m_contacts) {
            Contact& contact = m_store->items()[i];
            const std::string name = contactName(contact);
            if (name.empty()) {
                // Without a name the card with the same other fields is the same entry.
                if (const int32_t id = nameless(contact))
                    newerWins(id, contact);
                else
                    addCard(contact);
                continue;
            }
            int32_t first = 0;
            const int open = name.empty() ? 0 : count(name, 0, first);
            int32_t keptFirst = 0;
            const int kept = name.empty() ? 0 : count(name, 2, keptFirst);
            if (open == 0) {
                if (kept == 0)
                    addCard(contact);
            } else if (open == 1) {
                switch (choose(name, 100)) {
                case Choice::Add: addCard(contact); break;
                case Choice::Replace: newerWins(first, contact); break;
                case Choice::Leave: setState(first, 2); break;
                }
            } else if (choose(name, 101) == Choice::Add) {
                addCard(contact);
            } else {
                for (std::size_t k : m_byName[name])
                    setState(m_cards[k].id, 2);
            }
        }
        commitSteps();
    }

    void overwriteCards()
    {
        for (std::size_t i : m_contacts) {
            Contact& contact = m_store->items()[i];
            const std::string name = contactName(contact);
            int32_t id = name.empty() ? nameless(contact) : 0;
            const int n = name.empty() ? (id != 0 ? 1 : 0) : findCandidate(name, contact, id);
            if (n == 1) {
                beginStep();
                Recordset& rs = standOn(id);
                if (rs.Edit() != 0)
                    throw SyncAbort{};
                if (OlContactToCard(rs, contact, m_limits) != 0) {
                    rs.CancelUpdate();
                    throw SyncAbort{};
                }
                if (rs.Update() != 0)
                    throw SyncAbort{};
                m_cards[m_byId[id]].state = 1;
                stepDone();
            } else {
                addCard(contact);
            }
        }
        commitSteps();
    }

    // How many cards a type 1 run would delete: the matching of overwriteCards played on the
    // states alone, then undone.
    int plannedDeletions()
    {
        std::vector<int16_t> states;
        for (const SyncCard& c : m_cards)
            states.push_back(c.state);
        for (std::size_t i : m_contacts) {
            const Contact& contact = m_store->items()[i];
            const std::string name = contactName(contact);
            int32_t id = name.empty() ? nameless(contact) : 0;
            const int n = name.empty() ? (id != 0 ? 1 : 0) : findCandidate(name, contact, id);
            if (n == 1)
                m_cards[m_byId[id]].state = 1;
        }
        int count = 0;
        for (std::size_t k = 0; k < m_cards.size(); ++k) {
            count += m_cards[k].state == 0 ? 1 : 0;
            m_cards[k].state = states[k];
        }
        return count;
    }

    // Every card still open becomes a new contact.
    void exportOpenCards()
    {
        Recordset& rs = table();
        if (rs.IsBOF() && rs.IsEOF())
            return;
        // Only the open cards' rows are read, in table order (the cards were remembered in it),
        // inside one read transaction: the pass writes files, not the database.
        kv::dao::ReadScope reading(MainDb.Database);
        for (std::size_t k = 0; k < m_cards.size(); ++k) {
            if (m_cards[k].state != 0 || m_cards[k].bookmark == 0 || m_byId[m_cards[k].id] != k)
                continue;
            if (int e = rs.SetBookmark(m_cards[k].bookmark)) {
                if (e == kv::dao::kJetRecordDeleted)
                    continue; // deleted in this set: a walk would have stepped over it
                throw SyncAbort{};
            }
            Contact contact = m_store->createItem();
            if (OlCardToContact(rs, contact, m_limits) != 0)
                throw SyncAbort{};
            if (m_newSet)
                m_newSet->push_back(std::move(contact));
            else
                save(contact, true);
        }
    }

    // Type 0: the cards become the folder's contacts in place of the ones there before, which
    // go to the trash. The new set is written apart and put in place in one step: a run cut
    // off leaves the old contacts or the new ones, never both.
    void replaceContacts()
    {
        std::vector<Contact> contacts;
        m_newSet = &contacts;
        exportOpenCards();
        m_newSet = nullptr;
        if (!m_store->replaceAll(contacts))
            throw SyncAbort{};
    }

    // The folder as it was: the contacts this run wrote removed, the ones it changed restored.
    void undoContacts()
    {
        if (m_store)
            m_store->rollbackBatch();
        std::error_code ec;
        for (const std::string& p : m_created)
            fs::remove(p, ec);
        // Only what a commit changed is written back: a contact left as it was keeps its time.
        for (const auto& [path, bytes] : m_changed)
            if (auto now = kv::fileops::readFile(path); !now || *now != bytes)
                (void)kv::fileops::writeFileAtomic(path, bytes);
    }
    void keepContacts()
    {
        commitContacts();
        m_created.clear();
        m_changed.clear();
    }
    void commitContacts()
    {
        if (!m_store)
            return;
        if (!m_store->commitBatch())
            throw SyncAbort{};
        m_store->beginBatch();
    }

    // The card changes go to the database in batches of whole steps, one transaction each:
    // a journal and a sync per card made a run over thousands of cards wait on the disk. A
    // failing run keeps the batches committed before it.
    void beginStep()
    {
        if (m_inTrans)
            return;
        if (KpDB_BeginTrans(MainDb) != 0)
            throw SyncAbort{};
        m_inTrans = true;
        m_steps = 0;
    }
    void stepDone()
    {
        if (++m_steps >= kStepsPerBatch)
            commitSteps();
    }
    void commitSteps()
    {
        if (!m_inTrans)
            return;
        commitContacts();
        m_inTrans = false;
        if (KpDB_CommitTrans(MainDb) != 0) {
            KpDB_Rollback(MainDb);
            throw SyncAbort{};
        }
    }
    void rollbackSteps()
    {
        if (m_inTrans) {
            m_inTrans = false;
            KpDB_Rollback(MainDb);
        }
    }

    int16_t added() const { return m_added; }
    std::vector<int32_t> openCards() const
    {
        std::vector<int32_t> ids;
        for (const SyncCard& c : m_cards)
            if (c.state == 0)
                ids.push_back(c.id);
        return ids;
    }

private:
    static Recordset& table()
    {
        if (!MainDb.RsCard)
            throw SyncAbort{};
        return *MainDb.RsCard;
    }
    static Recordset& standOn(int32_t id)
    {
        if (KpDBApoRecMove(MainDb, id) != 0)
            throw SyncAbort{};
        return table();
    }
    // A contact's text as its card holds it (characters mapped as the transfer maps them).
    static std::string contactText(const Contact& c, const char* property)
    {
        return syncTrim(OlToCardCharacters(c.get(property).value_or(std::string())));
    }
    static std::string contactName(const Contact& c)
    {
        return syncTrim(contactText(c, "LastName") + " " + contactText(c, "FirstName"));
    }

    void remember(SyncCard c)
    {
        m_byId[c.id] = m_cards.size();
        if (!c.name.empty())
            m_byName[c.name].push_back(m_cards.size());
        else
            m_byKey[otherFieldsKey(c.email, c.company, c.tel)].push_back(m_cards.size());
        m_cards.push_back(std::move(c));
    }

    // The open nameless card with the contact's e-mail address, company and telephone number
    // (a blank card for a blank contact); 0 when there is none.
    int32_t nameless(const Contact& contact) const
    {
        const std::string key = otherFieldsKey(contactText(contact, "Email1Address"), contactText(contact, "CompanyName"),
                                               contactText(contact, "BusinessTelephoneNumber"));
        auto it = m_byKey.find(key);
        if (it == m_byKey.end())
            return 0;
        for (std::size_t k : it->second)
            if (m_cards[k].state == 0)
                return m_cards[k].id;
        return 0;
    }

    // Cards of that name in that state; the first one's id.
    int count(const std::string& name, int16_t state, int32_t& first) const
    {
        int n = 0;
        auto it = m_byName.find(name);
        if (it == m_byName.end())
            return 0;
        for (std::size_t k : it->second)
            if (m_cards[k].state == state && n++ == 0)
                first = m_cards[k].id;
        return n;
    }

    // Narrowing of the same-name open cards by the e-mail address, then by the company; an
    // empty value selects the cards whose field is empty.
    int findCandidate(const std::string& name, const Contact& contact, int32_t& id) const
    {
        auto it = m_byName.find(name);
        if (it == m_byName.end())
            return 0;
        const std::string email = syncTrim(contact.get("Email1Address").value_or(std::string()));
        const std::string company = syncTrim(contact.get("CompanyName").value_or(std::string()));
        auto step = [&](auto accept) {
            int n = 0;
            int32_t first = 0;
            for (std::size_t k : it->second)
                if (m_cards[k].state == 0 && accept(m_cards[k]) && n++ == 0)
                    first = m_cards[k].id;
            if (n > 0)
                id = first;
            return n;
        };
        int n = step([](const SyncCard&) { return true; });
        if (n <= 1)
            return n;
        n = step([&](const SyncCard& c) { return c.email == email; });
        if (n <= 1)
            return n;
        return step([&](const SyncCard& c) { return c.company == company; });
    }

    Choice choose(const std::string& name, int16_t mode)
    {
        int16_t answer;
        if (m_noQuestions != 0 || !syncUi().askSameName) {
            const Choice d = m_default == 1 ? Choice::Replace : m_default == 2 ? Choice::Leave : Choice::Add;
            return mode == 101 && d == Choice::Replace ? Choice::Leave : d;
        }
        answer = syncUi().askSameName(name, mode);
        if (mode == 100)
            return answer == 0 ? Choice::Replace : answer == 1 ? Choice::Add : Choice::Leave;
        return answer == 0 ? Choice::Add : Choice::Leave;
    }

    void setState(int32_t id, int16_t state) { m_cards[m_byId.at(id)].state = state; }

    // False when the contact was left as it is because its Shift-JIS file cannot hold what the
    // card now says; every other failure ends the run.
    bool save(Contact& contact, bool isNew)
    {
        if (!isNew && !m_changedPaths.count(contact.path().string())) {
            auto original = kv::fileops::readFile(contact.path());
            if (!original)
                throw SyncAbort{};
            m_changed.emplace_back(contact.path(), *original);
            m_changedPaths[contact.path().string()] = true;
        }
        if (auto saved = m_store->save(contact); !saved) {
            if (!isNew && saved.error().code == kv::contacts::kCannotEncode)
                return false;
            throw SyncAbort{};
        }
        if (isNew)
            m_created.push_back(contact.path().native());
        return true;
    }

    // A new card in the desktop folder from the contact, written once with the contact's fields.
    void addCard(const Contact& contact)
    {
        beginStep();
        int32_t id = 0;
        std::string face;
        const std::string& db = CardDbPath;
        const std::size_t slash = db.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : db.substr(0, slash + 1);
        SyncIdHost idHost(KpDB_Host(), m_maxId);
        KpDbHost* previous = KpDB_SetHost(&idHost);
        // The contact's fields go into the new row before it is written: a card whose transfer
        // fails is never added.
        int16_t transfer = 0;
        const auto fill = [&](Recordset& rs) {
            transfer = OlContactToCard(rs, contact, m_limits);
            return transfer;
        };
        // A run that adds many cards looks for the image names of its ids in one listing of the
        // database folder, made once: a look at the folder for each id cost the kernel more than
        // the listing. The first few are looked for one by one (a folder may hold thousands of
        // images).
        if (m_added >= kListImagesAfter && !m_imageNames)
            m_imageNames = folderNames(folder);
        const int16_t r = m_imageNames && !m_imageNames->empty()
                              ? Exp_KpDB_AddCard(MainDb, id, kDesktop, folder, face, 0, fill,
                                                 [&](const std::string& name) { return m_imageNames->count(name) != 0; })
                              : Exp_KpDB_AddCard(MainDb, id, kDesktop, folder, face, 0, fill);
        KpDB_SetHost(previous);
        if (transfer != 0 || (r != 0 && r != 1))
            throw SyncAbort{};
        m_maxId = std::max<int64_t>(m_maxId, id);
        SyncCard c;
        c.id = id;
        c.state = 1;
        remember(std::move(c));
        ++m_added;
        stepDone();
    }

    // One card and one contact of the same name: the side changed last wins.
    void newerWins(int32_t id, Contact& contact)
    {
        const SyncCard& card = m_cards[m_byId.at(id)];
        std::time_t cardTime = 0;
        const bool hasTime = card.hasTime && OlParseCardTime(card.time, cardTime);
        const std::time_t contactTime = contact.lastModificationTime();
        if (hasTime && cardTime == contactTime) {
            setState(id, 1);
            return;
        }
        beginStep();
        Recordset& rs = standOn(id);
        if (hasTime && cardTime > contactTime) {
            if (OlCardToContact(rs, contact, m_limits) != 0)
                throw SyncAbort{};
            if (!save(contact, false)) {
                // The card keeps its change and the contact its text; the summary says which
                // field could not go into which file, and the next run tries again.
                const std::string field = fieldWithoutShiftJis(rs);
                leftOutCards().push_back(syncText(rs, "名前") + ": " + (field.empty() ? "?" : field) + " (" +
                                         contact.path().filename().string() + ")");
                m_cards[m_byId.at(id)].state = 1;
                stepDone();
                return;
            }
            const std::string stamp = OlTimeText(contact.lastModificationTime());
            Recordset& again = standOn(id);
            if (again.Edit() != 0 || again.SetFieldValue("更新日", Value(stamp.substr(0, 10))) != 0 ||
                again.SetFieldValue("更新日2", Value(stamp)) != 0 || again.Update() != 0)
                throw SyncAbort{};
        } else {
            if (rs.Edit() != 0)
                throw SyncAbort{};
            if (OlContactToCard(rs, contact, m_limits) != 0) {
                rs.CancelUpdate();
                throw SyncAbort{};
            }
            if (rs.Update() != 0)
                throw SyncAbort{};
        }
        m_cards[m_byId.at(id)].state = 1;
        stepDone();
    }

    int16_t m_noQuestions, m_default;
    // The card fields' limits, read once for every transfer of the run.
    const OlFieldLimits m_limits = OlReadFieldLimits();
    std::optional<ContactStore> m_store;
    std::vector<std::size_t> m_contacts;   // items that are contacts (groups left out)
    std::vector<SyncCard> m_cards;          // in table order
    std::unordered_map<int32_t, std::size_t> m_byId;
    std::unordered_map<std::string, std::vector<std::size_t>> m_byName;
    std::unordered_map<std::string, std::vector<std::size_t>> m_byKey;   // nameless cards
    std::vector<std::string> m_created;   // the files of the contacts this run made
    std::vector<std::pair<fs::path, std::string>> m_changed;
    std::unordered_map<std::string, bool> m_changedPaths;
    int16_t m_added = 0;
    static constexpr int kListImagesAfter = 32;
    // The database folder's names once listed (none: it could not be listed, and each id is
    // looked for in the folder).
    std::optional<std::unordered_set<std::string>> m_imageNames;
    // While a type 0 run collects its new set: the contacts made from the cards.
    std::vector<Contact>* m_newSet = nullptr;
    int64_t m_maxId = 0;
    bool m_inTrans = false;
    int m_steps = 0;
    static constexpr int kStepsPerBatch = 500;
};

void setForcedMode()
{
    OlOverwriteForced =
        int16_t(kv::profile::readInt(IniFilePath, kKpcardSection, "OLOVERWRITEFORCED", 0) != 0 ? -1 : 0);
}

// ﾌﾗｸﾞ2 back to Null on every card, on every way out of a run.
void clearFlags()
{
    if (!MainDb.RsCard)
        return;
    // One statement that writes the marked cards only: a walk reading every card's whole row to
    // find them, twice a run, cost as much as the rest of a run's database work.
    if (MainDb.Database)
        (void)MainDb.Database->Execute("UPDATE 名刺ﾃﾞｰﾀ SET ﾌﾗｸﾞ2 = Null WHERE ﾌﾗｸﾞ2 <> Null");
    // The card set as it is now: a failed run's added cards were rolled back, and the set would
    // still hold them as deleted records that end every walk over it.
    (void)MainDb.RsCard->Requery();
}

int16_t failRun(const char* proc)
{
    KpDB_Host().ErrMsgShow(kSyncFailed, 0, proc);
    clearFlags();
    return -1;
}

// The cards no contact reached (marked ﾌﾗｸﾞ2 0 inside the transaction), deleted in one
// transaction (their image files after the commit); the folder counts and the tree
// afterwards. 0 or -1.
int16_t E_CardDataFlag2EQL0RecordClear(const std::vector<int32_t>& unreached)
{
    const char* proc = "E_CardDataFlag2EQL0RecordClear";
    int16_t r = KpDB_BeginTrans(MainDb);
    if (r != 0) {
        KpDB_ErrMsg(1, r, DbLastError, proc, 1);
        return -1;
    }
    const std::size_t slash = CardDbPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : CardDbPath.substr(0, slash + 1);
    for (int32_t id : unreached) {
        Recordset& rs = *MainDb.RsCard;
        if (KpDBApoRecMove(MainDb, id) != 0 || rs.Edit() != 0 || rs.SetFieldValue("ﾌﾗｸﾞ2", Value(0)) != 0 ||
            rs.Update() != 0) {
            r = -10;
            break;
        }
    }
    if (r == 0)
        r = KpDB_Flag2ZeroDataDelete(MainDb, folder);
    if (r != 0) {
        KpDB_ErrMsg(0, r, DbLastError, proc, 2);
        KpDB_Host().ErrMsgShow(8052, 4, proc);
        KpDB_Rollback(MainDb);
        return -1;
    }
    r = KpDB_CommitTrans(MainDb);
    if (r != 0) {
        KpDB_ErrMsg(0, r, DbLastError, proc, 3);
        KpDB_Rollback(MainDb);
        return -1;
    }
    KpDB_FoldCount(MainDb, 0);
    KpDB_Host().TreeCreate();
    return 0;
}

} // namespace

void OlSync_SetUi(OlSyncUi ui) { syncUi() = std::move(ui); }

bool OlCardTime(const std::string& updated, const std::string& updated2, std::string& out)
{
    const std::string date = syncTrim(updated), stamp = syncTrim(updated2);
    if (!stamp.empty() && stamp.compare(0, date.size(), date) == 0) {
        out = stamp;
        return true;
    }
    if (date.empty())
        return false;
    out = date + " 00:00:00";
    return true;
}

const std::vector<std::string>& OlSyncUnreadableFiles() { return unreadableFiles(); }
const std::vector<std::string>& OlSyncLeftOutCards() { return leftOutCards(); }

static std::string deletionBackupPath()
{
    const fs::path db(CardDbPath);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    fs::path backup = db.parent_path() / (db.stem().string() + "-before-sync-" + stamp + db.extension().string());
    std::error_code ec;
    for (int n = 2; fs::exists(backup, ec); ++n)
        backup = db.parent_path() /
                 (db.stem().string() + "-before-sync-" + stamp + "-" + std::to_string(n) + db.extension().string());
    return backup.string();
}

int16_t OlOverwriteCardDb()
{
    unreadableFiles().clear();
    leftOutCards().clear();
    SyncRun run(1, 0);
    try {
        run.load(true);
        if (!run.hasContacts())
            throw SyncAbort{};
        clearFlags();   // no card left marked by an earlier run that ended without its cleanup
        run.initFlags();
        if (const int doomed = run.plannedDeletions(); doomed > 0) {
            const std::string backup = deletionBackupPath();
            if (syncUi().confirmDeletion && !syncUi().confirmDeletion(doomed, backup)) {
                clearFlags();
                return 0;
            }
            if (!MainDb.Database || MainDb.Database->Backup(backup) != 0)
                throw SyncAbort{};
        }
        run.overwriteCards();
        if (E_CardDataFlag2EQL0RecordClear(run.openCards()) != 0)
            throw SyncAbort{};
    } catch (const SyncAbort&) {
        run.rollbackSteps();
        return failRun("OlOverwriteCardDb");
    } catch (const std::exception&) {
        run.rollbackSteps();
        return failRun("OlOverwriteCardDb");
    }
    clearFlags();
    return run.added();
}

int16_t OutlookSync(int16_t syncType, int16_t noQuestions, int16_t defaultAction)
{
    setForcedMode();
    if (syncType == 1)
        return OlOverwriteCardDb();
    unreadableFiles().clear();
    leftOutCards().clear();
    SyncRun run(noQuestions, defaultAction);
    try {
        run.load(false);
        clearFlags();
        run.initFlags();
        if (syncType == 0) {
            run.replaceContacts();
        } else {
            run.syncBothWays();
            run.exportOpenCards();
            run.keepContacts();
        }
    } catch (const std::exception&) {
        run.rollbackSteps();
        run.undoContacts();
        return failRun("OutlookSync");
    } catch (const SyncAbort&) {
        run.rollbackSteps();
        run.undoContacts();
        return failRun("OutlookSync");
    }
    clearFlags();
    return run.added();
}
