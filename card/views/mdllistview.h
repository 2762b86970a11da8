#pragma once
// The card list: the child folders and then the cards of the current folder, one column per field
// of the list's column set. Every item's tag links it to its tree node or card record:
//   child folder  "2/<node index>/"
//   card          "1/<名刺ID>/<ｲﾒｰｼﾞ>"   (the image part empty when the card has none)
// Folder items come before card items, and card item k belongs to record k of the card list.
// Item indexes are 1-based. No routine here shows a message; the callers report.

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"

#include <cstdint>
#include <string>

struct KpDbBase;
struct KpDbDataFld;

inline constexpr int16_t kLvwKindCard = 1;
inline constexpr int16_t kLvwKindFolder = 2;

std::string LvwFoldTag(int32_t nodeIndex);
std::string LvwCardTag(int32_t cardId, const std::string& image);

// The pictures of the card list's items: small picture 1 a folder, 3 a card; large picture 1 a
// card. The main window binds them to its list once.
inline constexpr int kLvwSmallFolder = 1;
inline constexpr int kLvwSmallCard = 3;
inline constexpr int kLvwLargeCard = 1;
void LvwSetPictures(kv::ui::forms::ListView& list);

// Removes every item; failures are ignored.
void LvwClear(kv::ui::forms::ListView& list);
// Fills the list with the children of node and, unless foldersOnly is -1, the cards of `cards`,
// under the cover while it works. 0; -1 the card list is not open; -10 an error (its number in
// DbLastError). The first item ends selected and current.
int16_t LvwFill(kv::ui::forms::ListView& list, kv::ui::forms::Node* node, KpDbDataFld& cards, int16_t foldersOnly,
                kv::ui::forms::PictureBox& cover);
// Rewrites the folder items' tags from node's children after the tree renumbered. 0, or -1 when
// item i is not the folder of child i.
int16_t LvwFoldTagRefresh(kv::ui::forms::ListView& list, kv::ui::forms::Node* node);
// The column widths "w1/w2/..." (COLWIDTH); "" on an error; unchanged without columns.
void GetColWidthStr(kv::ui::forms::ListView& list, std::string& widths);

// Selection and counts; 0 for an empty list and on errors.
int16_t LvwGetSelInfo(kv::ui::forms::ListView& list, int16_t& firstSel, std::string& firstTag, int16_t& current,
                      int16_t& selFolders, int16_t& selCards);
int16_t LvwGetSelCount(kv::ui::forms::ListView& list, int16_t& selFolders, int16_t& selCards);
int16_t LvwGetSelIndex(kv::ui::forms::ListView& list);
int16_t LvwFoldCount(kv::ui::forms::ListView& list);
int16_t LvwCardCount(kv::ui::forms::ListView& list);
int16_t LvwSelFoldCount(kv::ui::forms::ListView& list);
// The first card item of the card, 0 when none.
int16_t LvwFindCard(kv::ui::forms::ListView& list, int32_t cardId);

// Selects (non-zero) or deselects every item; the current item stays.
void LvwSelectAll(kv::ui::forms::ListView& list, int16_t select);
// Makes item index current, its selection unchanged.
void LvwSetCurrentItem(kv::ui::forms::ListView& list, int32_t index);
// Makes item index the only selected item and the current one.
void LvwSelectItem(kv::ui::forms::ListView& list, int32_t index);
// The list view's full-row selection.
void LvwFullRowSelect(kv::ui::forms::ListView& list, bool on);

// Whether the selected folder items may be dropped on folder node target: 0 yes; -1 onto itself;
// -2 the moved tree would reach below level 3; -3 the desktop folder is among them; -4 a folder
// of the same name is below the target; -10 an error.
int16_t LvwDropCheck(kv::ui::forms::ListView& list, kv::ui::forms::TreeView& tree, int32_t target);
// -1 when the desktop folder is among the selected folder items, 0 if not, -10 on an error.
int16_t LvwDesktopSelCheck(kv::ui::forms::ListView& list, kv::ui::forms::TreeView& tree);

// Empties ｲﾒｰｼﾞ of every listed card in one transaction and the image part of their tags; the
// face files go after the commit. 0; -1 list and records disagree (nothing changed); a status.
int16_t LvwImageAllDelete(kv::ui::forms::ListView& list, int16_t folders, KpDbDataFld& cards, KpDbBase& db);
// Rewrites column `column` (0 = the item text) of every card item from the records' 〒.
int16_t LvwZipRefresh(kv::ui::forms::ListView& list, int16_t folders, KpDbDataFld& cards, int16_t column);

// ---- The card steps of moving and deleting ---------------------------------------------------------
// Each walks the card items whose selected state is `selState` (-1 selected, 0 unselected) with
// the card list's records in one transaction: on any failure every record change is rolled back
// and no image file is deleted. The progress bar (may be null) gets (done + k) * 100 / total.
// 0; -1 list and records disagree; a negative status of the database layer.

// Moves the cards into the folder targetFoldStr. With nameCheck -1 a card whose 名前 is found
// there asks the same-name dialog: replace (the found card goes with its files, the moved card
// takes its registration dates), add, or leave the card where it is.
int16_t LvwCardMove(kv::ui::forms::ListView& list, int16_t folders, KpDbDataFld& cards, const std::string& targetFoldStr,
                    int16_t selState, KpDbBase& db, const std::string& targetName, int16_t nameCheck,
                    kv::ui::forms::ProgressBar* bar, int32_t total, int32_t done);
// Deletes the cards with their face, back and recognition files.
int16_t LvwCardDelete(kv::ui::forms::ListView& list, int16_t folders, KpDbDataFld& cards, KpDbBase& db,
                      int16_t selState, kv::ui::forms::ProgressBar* bar, int32_t total, int32_t done);
// Empties the cards' ｲﾒｰｼﾞ and deletes their image files; their tags lose the image part.
int16_t LvwCardImageDelete(kv::ui::forms::ListView& list, int16_t folders, KpDbDataFld& cards, KpDbBase& db,
                           int16_t selState, kv::ui::forms::ProgressBar* bar, int32_t total, int32_t done);
