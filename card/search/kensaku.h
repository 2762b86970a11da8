#pragma once
// The search-condition routines the two condition dialogs share: clearing and comparing a
// condition record, and reading and writing its extended conditions from and to a dialog's
// controls, reached by their names. The routines show nothing; a refusal is a result the dialog
// turns into message 3001 with the faulty characters selected.
//
// The search hand-over between the search windows and the main window (KenCancel, KenCardId,
// KenFoldStr) lives here too: one set of variables for every search window and its opener.

#include <cstdint>
#include <string>

#include "card/database/kpdb_query.h"
#include "card/mainwindow/entries.h"

// The main window's search result under the names the search windows use: one set of variables.
// KenCancel 1: the search ended without a chosen card; 0: a card was chosen with OK. KenCardId:
// the chosen card's id (0: none); KenFoldStr: the key of its folder.
extern int16_t& KenCancel;
extern int32_t& KenCardId;
extern std::string& KenFoldStr;
// Resets the hand-over before a search window opens.
void KenHandOverReset();

// The controls of a condition dialog by name: text boxes with a text, check boxes with a value
// (0 clear, 1 ticked, 2 grayed). A missing control throws std::out_of_range.
class SearchCondControls {
public:
    virtual ~SearchCondControls() = default;
    virtual std::string text(const std::string& name) const = 0;
    virtual int value(const std::string& name) const = 0;
    virtual void setText(const std::string& name, const std::string& text) = 0;
    virtual void setValue(const std::string& name, int value) = 0;
};

// Every text empty (term lists included), every number 0 (YomiRow too).
void SearchCondClear(KpSearchCond& cond);
// -1 when the two conditions ask for the same cards, else 0. Texts compare exactly; Stored,
// YomiRow and the term lists are not compared; extended fields only when ExtraOn is 1 on both.
int16_t SearchCondComp(const KpSearchCond& a, const KpSearchCond& b);
// Reads the extended boxes in their fixed order. 0 read (ExtraOn set to 1); the box code
// (11-16, 21-28, 31-32) of the first refused box with its error position and length (the earlier
// boxes stored, that box and the later ones untouched, ExtraOn unchanged); -1 when a control
// cannot be reached (ExtraOn set to 0).
int16_t GetSearchCondEx(KpSearchCond& cond, const SearchCondControls& dialog, int16_t& errorPos, int16_t& errorLength);
// Writes the extended fields into a freshly opened dialog: texts, and ticks only (it never
// clears a box). Stops silently at a control it cannot reach; always 0.
int16_t SetSearchCondEx(const KpSearchCond& cond, SearchCondControls& dialog);

// The box of a GetSearchCondEx code ("" for none) and the page of the extended-condition tab
// strip that holds it (0 for codes below 20, 1 below 30, 2 below 40).
std::string SearchCondBoxOfCode(int16_t code);
int SearchCondPageOfCode(int16_t code);

// The typed reading initial: "全" (none) or one character that passes the search-text check.
// 0 accepted; -1 refused with the character's position.
int16_t CheckYomiInitial(const std::string& text, int16_t& errorPos, int16_t& errorLength);

// The reading-initial list of both condition dialogs: its texts and the kana row code each item
// stands for (-1 no row condition).
inline constexpr int kYomiItems = 13;
extern const char* const kYomiItemText[kYomiItems];
extern const int16_t kYomiItemRow[kYomiItems];
