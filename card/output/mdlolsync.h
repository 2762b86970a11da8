#pragma once
// The contacts synchronisation run: the card database and the contacts folder brought into step
// in one of three ways ([CARDCOMMON] OLSYNCTYPE): 0 the contacts overwritten with the cards, 1
// the card database overwritten with the contacts, 2 both ways (each side gets what it lacks;
// for a card and a contact of the same name the more recently changed side wins).
//
// What the run guarantees beyond the plain steps:
// - every contact is read and parsed before anything changes; an unreadable folder ends the
//   run with 6007 and nothing changed, an unreadable file is left out and named;
// - names, e-mail addresses and companies are compared as values (the trimmed texts equal),
//   never as patterns;
// - type 1 deletes no card when the folder is missing or holds no contact; before it deletes
//   any it says how many (confirmDeletion) and copies the card database to a backup file
//   beside it, so that the deleted cards can be had back;
// - type 0 writes the new contacts first and moves the old ones to the trash only after all of
//   them were written; a failing run of type 0 or 2 puts the folder back as it was (contacts it
//   wrote removed, contacts it changed restored), the database staying as after its last
//   complete step; a contact file changed by another program since it was read is never
//   overwritten;
// - a failed transfer ends the run (6007) and leaves that card unmarked and unstamped;
// - ﾌﾗｸﾞ2 is Null on every card after every run, failed runs included.
// The cards and their names are read once per run: each contact's same-name counts are
// looked up, not searched for in the card table.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The questions and boxes of a run, put in by the windows (the same-name dialog in modes 100
// and 101); without them no question is asked and the default action applies.
struct OlSyncUi {
    // The same-name dialog for the contact name in mode 100 (one card) or 101 (several): its
    // answer as the dialog gives it (0, 1, 2; 2 also for closing it).
    std::function<int16_t(const std::string& name, int16_t mode)> askSameName;
    // Before a type 1 run deletes cards: how many it will delete and the backup of the card
    // database it makes first; false keeps every card and ends the run without a change.
    std::function<bool(int count, const std::string& backup)> confirmDeletion;
};
void OlSync_SetUi(OlSyncUi ui);

// The run: the number of cards added from contacts, or -1 after an error (6007 shown).
// A .vcf file that cannot be read is left out of the run (OlSyncUnreadableFiles names it); a
// card and a contact without a name are the same entry when their e-mail address, company and
// telephone number are equal.
int16_t OutlookSync(int16_t syncType, int16_t noQuestions, int16_t defaultAction);
// The files of the contacts folder the last run could not read: "file name: reason".
const std::vector<std::string>& OlSyncUnreadableFiles();
// The changed cards the last run could not write back, their contact being in a Shift-JIS file
// that has no form for a character of the card: "card name: field (file name)". The card keeps
// its change, the contact its text.
const std::vector<std::string>& OlSyncLeftOutCards();
// The type 1 run (called by OutlookSync).
int16_t OlOverwriteCardDb();

// The card's change time for the comparison: 更新日2 when it starts with 更新日 (an empty
// 更新日 counts as such a start), else 更新日 at 00:00:00; false when there is none.
bool OlCardTime(const std::string& updated, const std::string& updated2, std::string& out);
