#pragma once
// The user's contacts: a folder of vCard files, one contact per .vcf file as CardDAV servers,
// vdirsyncer and desktop address books keep them, or several in one file as address books
// export them; vCard 2.1, 3.0 and 4.0, in UTF-8 or Shift-JIS. The store offers what the card program's
// contact transfer and synchronisation use of a contacts folder: the items in file-name order,
// their kind (a group is a distribution list, never read, written or deleted), a new contact,
// the contact properties by their names below, the last change time, Save and delete.
//
// Property names (any case): LastName, FirstName, YomiLastName, YomiFirstName, CompanyName,
// Department, JobTitle, BusinessAddressPostalCode/State/City/Street/Country,
// OtherAddressPostalCode/State/City/Street/Country, BusinessTelephoneNumber,
// Business2TelephoneNumber, OtherTelephoneNumber, BusinessFaxNumber, OtherFaxNumber,
// Email1Address, Email2Address.
//
// They map onto N (family;given) with FN, X-PHONETIC-LAST-NAME / X-PHONETIC-FIRST-NAME (read
// also from SORT-AS of N), ORG (company;department), TITLE, ADR;TYPE=WORK and ADR;TYPE=OTHER
// (region = state, locality = city, street, postal code, country), TEL;TYPE=WORK,VOICE (first
// and second), TEL;TYPE=OTHER,VOICE, TEL;TYPE=WORK,FAX, TEL;TYPE=OTHER,FAX, EMAIL (first and
// second). Everything else in a file is kept as it was when the contact is saved.
//
// Errors (kv::Error codes): errno values of the file system, and the codes below.

#include "platform/base/expected.h"
#include "platform/contacts/vcard.h"
#include "platform/fileops/fileops.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::contacts {

constexpr int kNotAVCard = 1000;        // a .vcf file that is not one vCard
constexpr int kUnknownProperty = 1001;  // a property name outside the list above
constexpr int kChangedOnDisk = 1002;    // Save: the file changed since it was read
constexpr int kIsGroup = 1003;          // a group is never written or deleted
constexpr int kCannotEncode = 1004;     // a Shift-JIS file cannot hold a character of the contact

// The property names above, spelled as a caller names them, in the order of Contact::getAll().
inline constexpr std::array<std::string_view, 24> kProperties = {
    "LastName", "FirstName", "YomiLastName", "YomiFirstName", "CompanyName", "Department", "JobTitle",
    "BusinessAddressPostalCode", "BusinessAddressState", "BusinessAddressCity", "BusinessAddressStreet",
    "BusinessAddressCountry", "OtherAddressPostalCode", "OtherAddressState", "OtherAddressCity",
    "OtherAddressStreet", "OtherAddressCountry", "BusinessTelephoneNumber", "Business2TelephoneNumber",
    "OtherTelephoneNumber", "BusinessFaxNumber", "OtherFaxNumber", "Email1Address", "Email2Address"};
// A name's place in kProperties, spelled as there; kProperties.size() for any other.
constexpr std::size_t propertyIndex(std::string_view property)
{
    for (std::size_t i = 0; i < kProperties.size(); ++i)
        if (kProperties[i] == property)
            return i;
    return kProperties.size();
}
// The properties whose get() a set() of one property can change, as bits by their place in
// kProperties (the property's own among them): the places of one structured property that can
// be cleared away (ORG, and ADR of either type: an ADR may have both). A reader that keeps what
// it read reads those again after such a set.
std::uint32_t changedBySet(std::size_t property);
static_assert(kProperties.size() <= 32);

class Contact {
public:
    bool isGroup() const { return m_group; }
    const std::filesystem::path& path() const { return m_path; }
    // "" for an unset property; kUnknownProperty for a name outside the list.
    Expected<std::string> get(std::string_view property) const;
    // Every property at once, from one pass over the contact: at each place of kProperties what
    // get() gives for its name.
    std::array<std::string, kProperties.size()> getAll() const;
    // An empty value clears the property.
    Status set(std::string_view property, const std::string& value);
    // REV (UTC) when the file has one that reads as a time, else the file's modification time;
    // a new contact's is 0 until it is saved.
    std::time_t lastModificationTime() const;
    const VCard& card() const { return m_card; }

private:
    friend class ContactStore;
    std::filesystem::path m_path;
    VCard m_card;
    std::string m_read;        // the file's bytes as read (empty for a new contact)
    std::string m_text;        // the file's text (UTF-8) as read
    VCardSpan m_span;          // where the contact stands in m_text
    bool m_cp932 = false;      // the file is in Shift-JIS (code page 932) and is written so
    bool m_exists = false;     // the file was read from disk (or has been saved)
    bool m_group = false;
    std::time_t m_fileTime = 0;
};

class ContactStore {
public:
    // The folder is made when it is missing.
    static Expected<ContactStore> open(const std::filesystem::path& folder);
    const std::filesystem::path& folder() const { return m_folder; }

    // Reads and parses every .vcf file of the folder, in file-name order, before anything else
    // is done: each vCard of a file is one item. A file that cannot be read or holds no
    // readable vCard is left out and listed in unreadable(); only a folder that cannot be
    // listed fails the load (the errno) and leaves the items empty.
    Status load();
    std::vector<Contact>& items() { return m_items; }
    struct Unreadable {
        std::filesystem::path path;
        std::string reason; // in English, for logs
        // The same for a caller that words it itself: the file could not be read (error: the
        // errno), is neither UTF-8 nor Shift-JIS text, or is text but not vCards (problem).
        enum class Why { CannotRead, NotText, NotVCards } why = Why::CannotRead;
        int error = 0;
        VCardProblem problem;
    };
    const std::vector<Unreadable>& unreadable() const { return m_unreadable; }

    // A new contact (vCard 3.0 with a new UID), not yet in the folder: its file is made by Save.
    Contact createItem() const;
    // Sets REV to now and writes the file atomically (beside it, then renamed over it; in a
    // batch, at its commit). In a file of several contacts only this contact's lines change;
    // a Shift-JIS file stays Shift-JIS (kCannotEncode when the contact holds a character it
    // lacks). A file changed by another program since it was read is not overwritten
    // (kChangedOnDisk).
    Status save(Contact& contact);
    // Moves the file to the desktop trash (never unlinked); from a file of several contacts the
    // whole file as it was goes to the trash and the others are written back. A new contact has
    // nothing to delete.
    // In a batch, what is staged is committed first.
    Status remove(Contact& contact);

    // Saves in one run, durable together: between beginBatch() and commitBatch() a save writes
    // its file beside the contact's and nothing visible changes; commitBatch() puts every one in
    // place with one flush to disk (kv::fileops::AtomicWriteBatch: each file is its old or its
    // new content after a crash, never a torn one). A file another program changed since it was
    // staged fails the commit with kChangedOnDisk before anything is put in place; a commit
    // failing later leaves the files before the failing one saved and the rest as they were. rollbackBatch(), or a store destroyed in a
    // batch, leaves every file of the batch as it was; the contacts saved in it hold their new
    // content in memory only, so the items are loaded again before further use.
    void beginBatch();
    Status commitBatch();
    void rollbackBatch();

    // Replaces every contact the store loaded by `contacts` (new ones, from createItem) in one
    // step that an interruption cannot split: the new set is written into a folder beside this
    // one (".<name>.kv-replace"), with the folder's other entries (groups, files that hold no
    // contact, files that could not be read, files added since the load) linked or copied in and
    // a file of contacts and groups written with its groups alone; that folder is flushed to disk
    // and the two folders are exchanged at once. The old set then goes to the desktop trash file
    // by file, recorded under this folder. Until the exchange the folder is as it was; after it,
    // it holds the new set. open() ends a replacement that was cut off: a new set never put in
    // place is removed, the old set of one put in place goes to the trash (an old set the trash
    // does not take stays aside until an open succeeds in it). Once the exchange is made the
    // replacement has succeeded. On success the
    // contacts given are saved in the folder; the items are loaded again before further use.
    Status replaceAll(std::vector<Contact>& contacts);

private:
    std::filesystem::path m_folder;
    std::vector<Contact> m_items;
    std::vector<Unreadable> m_unreadable;
    std::optional<kv::fileops::AtomicWriteBatch> m_batch;
    // After one contact of a file was written: the others of that file read it anew.
    void followFile(const Contact& written, std::size_t oldBegin, std::size_t oldEnd);
    Status writeFile(Contact& contact, std::string text);
    // The end of a replacement of the folder at `live` (canonical) that was cut off, or of the
    // one just made: see replaceAll.
    static Status finishReplace(const std::filesystem::path& live);
    // Each file staged in the batch: its bytes on disk when first staged (none: a new file).
    std::map<std::string, std::optional<std::string>> m_batchBefore;   // by path
};

// The time a REV value names: 20261215T014400Z, 2026-12-15T01:44:00Z, with or without Z (read
// as UTC), or a date alone. False when it names none.
bool parseRev(std::string_view rev, std::time_t& out);
std::string formatRev(std::time_t t);   // 20261215T014400Z

} // namespace kv::contacts
