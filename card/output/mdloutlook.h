#pragma once
// The card and contact field transfer: one card of the card table into one contact of the
// contacts folder (OlCardToContact) and back (OlContactToCard), and the hand-over of the shown
// card or of the output list's cards as new contacts (OlAppExport). The contacts folder is the
// vCard folder of [CARDCOMMON] CONTACTSDIR (platform/contacts).
//
// Readings: the card keeps half-width katakana, as the card entry stores them; a contact gets
// full-width katakana, and hiragana or full-width katakana coming from a contact become
// half-width on the card. Card times are local "yyyy.mm.dd hh:mm:ss".

#include "platform/contacts/contacts.h"
#include "platform/dao/dao.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// -1 forced overwrite (an empty value clears the other side), 0 normal (an empty value leaves
// it). Set by every synchronisation run from [KPCARD] OLOVERWRITEFORCED; the hand-over uses the
// value of the last run.
extern int16_t OlOverwriteForced;

// The contacts folder: [CARDCOMMON] CONTACTSDIR, by default "contacts" in the user's data
// folder.
std::string OlContactsFolder();

// The byte limits of the card fields a transfer writes, as the card field table gives them: a run
// over many cards reads them once and hands them to each of its transfers.
struct OlFieldLimits {
    std::array<std::size_t, 16> bytes{};   // by field, in the transfer's own order; 0 for none
};
OlFieldLimits OlReadFieldLimits();

// The card the recordset stands on into the contact (not saved). 0, or the run-time error
// number of the first failing step; what was set before it stays set.
int16_t OlCardToContact(kv::dao::Recordset& card, kv::contacts::Contact& contact);
int16_t OlCardToContact(kv::dao::Recordset& card, kv::contacts::Contact& contact, const OlFieldLimits& limits);
// The contact into the card the recordset stands on in edit mode (no Update). 0 or the
// run-time error number.
int16_t OlContactToCard(kv::dao::Recordset& card, const kv::contacts::Contact& contact);
int16_t OlContactToCard(kv::dao::Recordset& card, const kv::contacts::Contact& contact, const OlFieldLimits& limits);

// source 0: the main window's current card; any other: every card of the output list. New
// contacts in the folder; failures show 6007. 0, or -1 when an error escaped.
int16_t OlAppExport(int16_t source);
void OlExportCurrentCard();
void OlExportListRows();

// A contact's text as the card stores it: characters other programs use where code page 932
// has its own form (wave dash, minus sign, em dash, no-break space, ...) take that form; every
// other character stays as it is, so "Müller" is stored as "Müller" and the writers that need
// code page 932 name the card instead of changing its name.
std::string OlToCardCharacters(const std::string& text);
// The same for a text of no further use: handed back as it is when nothing in it is mapped.
std::string OlToCardCharacters(std::string&& text);

// The contact's change time as the card writes it ("yyyy.mm.dd hh:mm:ss", local time).
std::string OlTimeText(std::time_t t);
// A card time text read back as local time; false when it is not one.
bool OlParseCardTime(const std::string& text, std::time_t& out);

// Puts OlAppExport into the linked application's contacts road (ExecApp).
void CardOutputOutlook_RegisterEntries();
