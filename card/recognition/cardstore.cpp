/*
 * Stores the changes made to the shown card, its fields and the image of the side on view, or a
 * single field of any card. EXE_DBEntryCommit opens the transaction, lets EXE_DBEntry do the work,
 * and commits or rolls back. Files replaced on the way are set aside in g_rewritten, so that they
 * can follow the database in either direction, and a changed orientation waits in g_pendingTurn.
 * EXE_DBEntryImage stores the image alone, without a transaction, and takes its results over at
 * once.
 */
#include "card/recognition/cardstore.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_images.h"
#include "card/database/kpdb_names.h"
#include "card/database/kpdb_record.h"
#include "card/frame/errmsg.h"
#include "card/frame/fileio.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/imagefiles.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/viewcommands.h"
#include "card/views/frmsame.h"
#include "card/views/mdlexpro.h"
#include "card/views/mdllistview.h"
#include "card/views/mdlsamn.h"
#include "card/KV5CARD/kvedit.h"
#include "card/q7rmcvbf/q7rmcvbf.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"

#include <ctime>
#include <exception>
#include <vector>

int16_t SameDeletedBefore = 0;

namespace {

using namespace kv::ui::forms;

constexpr int16_t kStoreReadReport = 0;
constexpr int16_t kStoreWriteReport = 1;

// Images rewritten by the open store: the new file and the previous one kept as backup.
// A file a store replaced, and its previous content under another name (empty: there was none).
struct RewrittenImage {
    std::string path, backup;
};
// storeImage fills this in the order in which files are set aside. storeCommitted deletes the
// backups, storeRolledBack puts them back, and both leave it empty.
std::vector<RewrittenImage> g_rewritten;
// The orientation the open store found changed; it becomes LastImageTurn with the commit.
int16_t g_pendingTurn = -1;

struct StoreTime {
    std::string date, stamp;
};

StoreTime storeNow()
{
    // One reading of the clock serves both texts, so date and stamp cannot fall on different days.
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char d[16], s[32];
    std::strftime(d, sizeof d, "%Y.%m.%d", &tm);
    std::strftime(s, sizeof s, "%Y.%m.%d %H:%M:%S", &tm);
    return {d, s};
}

std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

kv5card::KvEdit* storeBox(int i) { return NinFieldBox(i); }

std::string boxText(int i)
{
    kv5card::KvEdit* b = storeBox(i);
    return b ? b->text() : std::string();
}

// The menu tick decides which side is stored; BackShown is asked only when the view or its menu
// item is not there.
bool faceShown()
{
    Form* f = NinViewForm();
    Menu* m = f ? f->findAs<Menu>("mnuNin_V_Face", 0) : nullptr;
    return m ? m->checked() : BackShown == 0;
}

// The face file of a card: its stored name where it has one, else the name from its id.
std::string faceFileOf(int32_t cardId, const std::string& storedName)
{
    // Trimmed before the test, so a stored name with nothing left after trimming counts as none.
    const std::string name = StrCmn_CutNulTrim(storedName);
    return name.empty() ? GetImageFullPath(cardId) : KpDB_DbDirFileName(name);
}

std::string storedFaceOf(int32_t cardId)
{
    std::string image;
    if (KpDB_GetFieldById(MainDb, cardId, "ｲﾒｰｼﾞ", image) != 0)
        return GetImageFullPath(cardId);
    return faceFileOf(cardId, image);
}

void stampImage(const std::string& path, int32_t cardId, const std::string& name)
{
    // The first time is derived from the id and so stays the same from store to store; the second
    // is the present. The result is dropped, so a failed stamp does not fail the store.
    VbfSysTime now{};
    GetSysTime(&now);
    (void)vbfSetKvpInfo(path.c_str(), cardId, name.c_str(), GetKvpTimeToId(cardId), GetKvpTimeToTime(&now));
}

void refreshPage()
{
    // Handed over as copies, so the shown position and count keep their values whatever the call
    // does to its arguments.
    int32_t pos = ShownCardPos, count = ShownCardCount;
    PageButtonSet(pos, count);
}

// The recognition data rule of a face store.
void storeRecognitionData(const std::string& rif)
{
    KoumokuTable& table = CardKoumokuTable();
    const int16_t mode = RifModeOf(KpcardIni.RecogSv);
    // The data is saved only with a nonzero mode, field area 3 in the database and valid data in
    // the view. Otherwise the file is deleted and the data cleared, so that nothing read from the
    // former image stays beside the new one.
    if (mode != 0 && KpDB_HasFieldArea(3) && NinRecogDataValid()) {
        RifSave(mode, table, rif);
        return;
    }
    if (!rif.empty())
        FileIo_Kill(rif);
    RifClear();
}

// Steps 1-5 of the image store for the side shown (face: with the recognition data rule). In a
// store's transaction the backup waits for the commit; outside one it goes at once.
int16_t storeImage(int32_t cardId, bool face, bool inTransaction, std::string& written)
{
    std::string image;
    if (int16_t st = KpDB_DataFldGetImage(CurDataFld, cardId, image)) {
        KpDB_ErrMsg(kStoreWriteReport, st, DbLastError, "KpDB_DataFldFindYomi", 1);
        return -1;
    }
    // Both sides start from the face name: the back is named from it, and so is the recognition
    // file, which only a face store touches.
    const std::string facePath = faceFileOf(cardId, image);
    std::string path = face ? facePath : GetBackFileName(facePath);
    if (face) {
        std::string rif = GetRifFileName(facePath);
        // In a store's transaction the recognition file the rule replaces or deletes is kept
        // aside until the commit, so that a store rolled back finds the card's file as it was.
        if (inTransaction && !rif.empty()) {
            std::string aside;
            const int16_t moved = FileIo_ChangeExt(rif, "rbk", aside);
            if (moved != 0 && moved != 1) {
                ErrMsg_Show(2506, 1, "FileRen");
                return -1;
            }
            // Listed before the new file is written, so that a later failure can undo it. An empty
            // backup notes that there was no file: if RifSave then makes one and the TIFF fails,
            // the rollback removes it.
            g_rewritten.push_back({rif, moved == 0 ? aside : std::string()});
        }
        storeRecognitionData(rif);
    }
    std::string backup;
    const int16_t renamed = FileIo_ChangeExt(path, "kbk", backup);
    if (renamed != 0 && renamed != 1) {
        ErrMsg_Show(2506, 1, "FileRen");
        return -1;
    }
    if (int16_t rc = CreateG4TIFF(&NowImageInfo, path.c_str())) {
        ErrMsg_VbfError(rc, 0, "vbfCreateSingleKvp", 1);
        ErrMsg_Show(2506, 2, "vbfCreateSingleKvp");
        // The image is not in g_rewritten yet, so the old file is put back here, after removing
        // what the failed write may have left under its name.
        if (renamed == 0) {
            FileIo_Kill(path);
            FileIo_Rename(backup, path);
        }
        return -1;
    }
    if (renamed == 0) {
        if (inTransaction)
            g_rewritten.push_back({path, backup});
        else
            FileIo_Kill(backup);
    }
    // EXE_DBEntryImage stamps the file under this path; EXE_DBEntry works the path out again.
    written = path;
    return 0;
}

void storeCommitted()
{
    for (const RewrittenImage& r : g_rewritten)
        if (!r.backup.empty())
            FileIo_Kill(r.backup);
    g_rewritten.clear();
    // -1 means that no changed orientation was found, and LastImageTurn then keeps its value.
    if (g_pendingTurn >= 0)
        LastImageTurn = g_pendingTurn;
    g_pendingTurn = -1;
}

void storeRolledBack()
{
    // The previous image goes back under its own name, replacing the one this store wrote; a
    // recognition file the card did not have before goes.
    for (auto it = g_rewritten.rbegin(); it != g_rewritten.rend(); ++it) {
        // Entries are undone last first: after a face store the image comes before the recognition
        // file, which was set aside earlier.
        if (it->backup.empty())
            (void)kv::fileops::removeFile(it->path);
        else
            (void)kv::fileops::replaceFile(it->path, it->backup);
    }
    g_rewritten.clear();
    // LastImageTurn was not touched, so the next check finds the same turn as a change again.
    g_pendingTurn = -1;
}

int16_t rollbackStore()
{
    // The files are put back whatever the database answers; its status goes to the caller.
    const int16_t st = KpDB_Rollback(MainDb);
    storeRolledBack();
    return st;
}

// The same-name check of a mode-0 store. 0 go on, 1 discard chosen, -1 failure.
int16_t sameNameCheck(int32_t cardId, int16_t& listChanged)
{
    const std::string name = rtrim(boxText(0)), reading = rtrim(boxText(1));
    // Besides counting the matches, this fills the Same globals, of which SameCardId later names
    // the card to delete.
    const int16_t count = KpDB_DataFldFindYomi(CurDataFld, name, reading, cardId, SameName, SameYomi, SameComp,
                                               SamePost, SamePosi, SameEntDate, SameUpdDate, SameCardId);
    if (count < 0) {
        KpDB_ErrMsg(kStoreWriteReport, count, DbLastError, "KpDB_DataFldFindYomi", 1);
        return -1;
    }
    if (count == 0)
        return 0;
    Form* form = NinViewForm();
    auto* group = form ? form->findAs<ComboBox>("cmbNin_Group") : nullptr;
    SameFoldName = group ? group->text() : std::string();
    SamePlaceWord = "表示";
    SameMode = count == 1 ? kSameStoreOne : kSameStoreMany;
    SameAnswer = count == 1 ? 1 : 0;
    FrmSame_ShowModal();
    if (SameAnswer == 2)
        return 1;
    // The replacement below is for one match with answer 0. With three matches, answer 0 just lets
    // the store go on and no card is deleted; one match with answer 1 does the same.
    if (count > 1 || SameAnswer != 0)
        return 0;

    std::string image, regDate, regStamp, updDate, updStamp;
    // The dates of the deleted card come back from here, and the next call writes them into the
    // card that takes its place.
    if (int16_t st = KpDB_DataFldDelete(CurDataFld, SameCardId, image, regDate, regStamp, updDate, updStamp, cardId,
                                        SameDeletedBefore)) {
        KpDB_ErrMsg(kStoreWriteReport, st, DbLastError, "KpDB_DataFldDelete", 1);
        return -1;
    }
    if (int16_t st = KpDb_DataFldUpdateChenge(CurDataFld, cardId, regDate, regStamp, updDate, updStamp)) {
        KpDB_ErrMsg(kStoreWriteReport, st, DbLastError, "KpDb_DataFldUpdateChenge", 1);
        return -1;
    }
    if (kv5card::KvEdit* b = storeBox(19))
        b->setText(regDate);
    // The replaced card's face, back and recognition files go once the store has committed.
    const std::string face = StrCmn_CutNulTrim(image);
    if (!face.empty())
        KpDB_ImgFilesDelete(MainDb, GetDbFolder(), face);
    // The list has lost a card, so position and count are read from it again before the page
    // buttons are set.
    ShownCardCount = CurDataFld.RecCount;
    ShownCardPos = CurDataFld.RecPos;
    refreshPage();
    // Tells EXE_DBEntryCommit to reopen the list once the transaction is committed.
    listChanged = -1;
    return 0;
}

int16_t checkCard(int16_t mode, int32_t cardId, const char* proc)
{
    if (!MainDb.loaded()) {
        ErrMsg_Show(1002, 1, proc);
        return -1;
    }
    if (cardId == 0 || cardId == -1) {
        ErrMsg_Show(1002, 2, proc);
        return -1;
    }
    // The other mode takes its text from the caller and not from the view, so its card need not be
    // the shown one.
    if (mode != 0)
        return 0;
    // Mode 0 takes fields and image from the view; under another id they would be written into the
    // wrong card.
    if (cardId != ShownCardId) {
        ErrMsg_Show(1002, 3, "EXE_DBEntry");
        return -1;
    }
    if (!CurDataFld.isOpen() || CurDataFld.CardId != cardId) {
        ErrMsg_Show(1002, 4, "EXE_DBEntry");
        return -1;
    }
    return 0;
}

// Mode 1: one field of any card, from the output list.
int16_t storeOneField(int32_t cardId, int16_t field, std::string& text)
{
    // A read-only database refuses here too: the list's edit is not written to a work copy
    // that is then thrown away without a word.
    if (DbReadOnly != 0) {
        ErrMsg_Show(2911, 0, "mnuNin_T_Import_Click");
        return 2;
    }
    // The reading is converted as in mode 0. text is the caller's own string, so the caller gets
    // the converted form back.
    if (field == 1)
        text = StrCmn_CutNulTrim(NinReadingConvert(text));
    // Field 0 is also written into the information of the face image, which would otherwise keep
    // the former name.
    if (field == 0)
        (void)vbfSetKvpInfo(storedFaceOf(cardId).c_str(), cardId, rtrim(text).c_str(), GetKvpTimeToId(cardId),
                            GetKvpTimeNow());
    if (int16_t st = KpDBApoRecMove(MainDb, cardId)) {
        KpDB_ErrMsg(kStoreWriteReport, st, DbLastError, "KpDBApoRecMove", 1);
        return -1;
    }
    if (int16_t st = KpDbUpdateLst(MainDb, text, field, cardId)) {
        KpDB_ErrMsg(kStoreWriteReport, st, DbLastError, "KpDbUpdateLst", 1);
        return -1;
    }
    Form* form = NinViewForm();
    if (!form)
        return 0;
    KoumokuTable& table = CardKoumokuTable();
    if (ViewMode == 2) {
        if (cardId != ShownCardId)
            return 0;
        if (table.item(field).isCheck()) {
            if (auto* c = form->findAs<CheckBox>("chkConf", field))
                c->setValue(text == "○" ? 1 : 0);
        } else if (kv5card::KvEdit* b = storeBox(field)) {
            b->setSelStart(0);
            b->setSelLength(0);
            b->setSelColor(0);
            b->setText(text);
        }
        return 0;
    }
    // The list shows the folder NowFoldStr; a card with another folder key has no row to refresh.
    std::string key;
    auto* list = form->findAs<ListView>("lvListView");
    if (!list || !MainDb.RsCard || KpDB_DataFldFoldKey(*MainDb.RsCard, key) != 0 || key != NowFoldStr)
        return 0;
    const int16_t index = LvwFindCard(*list, cardId);
    if (index <= 0)
        return 0;
    ListItem* item = list->item(index);
    // k counts from 0, column() from 1. The whole row is brought up to date, not just the column
    // of the stored field.
    for (int k = 0; item && k < list->columnCount(); ++k) {
        const ColumnHeader* col = list->column(k + 1);
        int f = -1;
        try {
            // The tag holds the field number, so "7" gives field 7. A tag that is no number makes
            // stoi throw; f then stays -1 and the cell becomes empty.
            f = col ? std::stoi(col->tag) : -1;
        } catch (const std::exception&) {
        }
        std::string value;
        if (f >= 0 && f < table.Count) {
            std::string stored;
            KpDB_GetFieldById(MainDb, cardId, table.item(f).DbName, stored);
            // Check fields appear as marks: an empty text, "0" and "False" give －, anything else
            // gives ○.
            value = table.item(f).isCheck() ? (stored.empty() || stored == "0" || stored == "False" ? "－" : "○")
                                            : stored;
        }
        if (k == 0) {
            if (item->text != value)
                list->setText(*item, value);
        } else if (item->subItem(k) != value) {
            list->setSubItem(*item, k, value);
        }
    }
    // Has to follow the loop, because the title is taken from the item text refreshed there.
    if (field == 0 && ViewMode == 1 && item)
        SamnTitleSet(SamnTiles(*form), SamnShown, index, item->text);
    return 0;
}

} // namespace

std::string NinReadingConvert(const std::string& reading)
{
    // Half-width kana exist only as katakana, so hiragana must be turned into katakana before the
    // width is changed.
    return kv::text::toHalfWidth(kv::text::hiraganaToKatakana(reading));
}

// Besides answering, this may note a changed orientation in g_pendingTurn, so the store functions
// set that to -1 beforehand.
int16_t EXE_ImageChangeCheck()
{
    if (NinImageRec.Changed != 0)
        return 1;
    if (NinImageRec.Turn != LastImageTurn) {
        // Taken over as LastImageTurn only when the store commits.
        g_pendingTurn = NinImageRec.Turn;
        return 1;
    }
    return NinImageRec.Slot[kDeskewedSlot].Valid != 0 ? 1 : 0;
}

void ActiveKoumokuCopyLen(Form& form)
{
    try {
        Control* active = form.activeControl();
        if (!active || active->name() != "txtNin_Khn_Text")
            return;
        auto* box = dynamic_cast<kv5card::KvEdit*>(active);
        if (!box || box->maxLength() <= 0)
            return;
        const std::string text = box->text();
        // The limit counts bytes: with 5 allowed, three full-width characters of 2 bytes each are
        // cut to two, which take 4.
        const std::string cut = GetStrCopyLen(text, int16_t(box->maxLength()));
        if (cut != text)
            box->setText(cut);
    } catch (const std::exception&) {
    }
}

// Returns 0 when stored or unchanged, 1 when the user discards the card, 2 for a read-only
// database and -1 on failure. It neither commits nor rolls back; a caller must do that, together
// with the files in g_rewritten.
int16_t EXE_DBEntry(int16_t& mode, int32_t& cardId, int16_t& field, std::string& text, int16_t& listChanged)
{
    listChanged = 0;
    try {
        if (checkCard(mode, cardId, "EXE_DBEntry") != 0)
            return -1;
        if (mode != 0)
            return storeOneField(cardId, field, text);

        KoumokuTable& table = CardKoumokuTable();
        if (kv5card::KvEdit* r = storeBox(1); r && !r->text().empty()) {
            // The text is cut to the field's length, converted and trimmed, then put back into the
            // box before the fields are compared, so that the comparison is made with the form to
            // be stored.
            const std::string converted =
                StrCmn_CutNulTrim(NinReadingConvert(GetStrCopyLen(r->text(), table.item(1).MaxLen)));
            r->setText(converted);
            if (Form* f = NinViewForm())
                if (auto* s = f->findAs<StatusBar>("stbNin_Status"))
                    if (StrCmn_CutNulTrim(s->panelText(1)) == "読み")
                        s->setPanelText(2, converted);
        }
        // Fields left as the card's values put them need no comparison with the card.
        int changes = 0;
        int16_t textChanged = 0;
        if (!NinFieldsUnchangedGet(cardId, table)) {
            KoumokuTextGet(table);
            textChanged = KpDB_IsTextCheng(CurDataFld, table, cardId);
        }
        if (textChanged < 0) {
            KpDB_ErrMsg(kStoreWriteReport, textChanged, DbLastError, "KpDB_IsTextCheng", 1);
            return -1;
        }
        // changes adds 1 for text and 2 for the image, so 3 means both.
        if (textChanged == 1)
            changes |= 1;
        if (EXE_ImageChangeCheck() == 1)
            changes |= 2;
        // Comes before the read-only test, so an unchanged card in a read-only database brings no
        // message.
        if (changes == 0)
            return 0;
        if (DbReadOnly != 0) {
            ErrMsg_Show(2911, 0, "mnuNin_T_Import_Click");
            return 2;
        }
        const StoreTime now = storeNow();
        // Set after the comparison, so that the new date does not itself count as a change.
        table.item(20).Text = now.date;
        if (kv5card::KvEdit* b = storeBox(20))
            b->setText(now.date);
        if (changes & 1) {
            int16_t nameChanged = 0;
            if (int16_t st = KpDb_DataFldUpdate(CurDataFld, table, cardId, nameChanged, now.stamp)) {
                KpDB_ErrMsg(kStoreWriteReport, st, DbLastError, "KpDb_DataFldUpdate", 1);
                return -1;
            }
            if (CardCommon.NAMECHECK == 1 && !rtrim(boxText(0)).empty() && nameChanged != 0) {
                const int16_t r = sameNameCheck(cardId, listChanged);
                // A discarded card leaves here with 1, before its image is written.
                if (r != 0)
                    return r;
            }
        }
        std::string written;
        if (changes & 2) {
            if (storeImage(cardId, faceShown(), true, written) != 0)
                return -1;
            // With text changes KpDb_DataFldUpdate has already been given the stamp; an image
            // change alone needs this call to set the update date.
            if (changes == 2)
                (void)KpDB_DataFldSetUpdDate(CurDataFld, cardId, now.date, now.stamp);
        }
        std::string image;
        (void)KpDB_DataFldGetImage(CurDataFld, cardId, image);
        const std::string face = faceFileOf(cardId, image);
        // The file of the side on view is stamped after a change of text alone too, because the
        // stamp carries the card's name.
        stampImage(faceShown() ? face : GetBackFileName(face), cardId, rtrim(boxText(0)));
        return 0;
    } catch (const std::exception&) {
        ErrMsg_VbError(5, "EXE_DBEntry", 1);
        ErrMsg_Show(2506, 3, "vbfCreateSingleKvp");
        return -1;
    }
}

int16_t EXE_DBEntryCommit(int16_t& mode, int32_t& cardId, int16_t& field, std::string& text)
{
    // Entries left from an earlier store must go first, or this commit or rollback would act on
    // its files.
    g_rewritten.clear();
    g_pendingTurn = -1;
    if (int16_t st = KpDB_BeginTrans(MainDb)) {
        KpDB_ErrMsg(kStoreWriteReport, st, DbLastError, "KpDB_DataFldMove", 2);
        return -1;
    }
    if (mode == 0)
        if (Form* f = NinViewForm())
            ActiveKoumokuCopyLen(*f);
    int16_t listChanged = 0;
    const int16_t r = EXE_DBEntry(mode, cardId, field, text, listChanged);
    // A discard is committed as well; the card is then deleted below as a step of its own.
    if (r == 0 || r == 1) {
        if (int16_t st = KpDB_CommitTrans(MainDb)) {
            KpDB_ErrMsg(kStoreReadReport, st, DbLastError, "KpDB_DataFldMove", 2);
            rollbackStore();
            return -1;
        }
        // The backups may go only now: until the commit has succeeded, a rollback still needs
        // them.
        storeCommitted();
    }
    if (r == 0) {
        // The store is already committed here, so -1 from this step means that the list could not
        // be reopened, not that the changes were lost.
        if (listChanged != 0)
            if (int16_t st = KpDB_DataFldOpenNowState(CurDataFld, MainDb)) {
                KpDB_ErrMsg(kStoreReadReport, st, DbLastError, "KpDB_DataFldOpenNowState", 1);
                return -1;
            }
        return 0;
    }
    if (r == 1) {
        if (Expro_CurrentDataDelete(MainDb, CurDataFld, ShownCardId) != 0)
            ErrMsg_Show(8053, 1, "mnuNin_D_FoldDataDelete_Click");
        FaceBackSet(0);
        // After the deletion the list stands on another card or on none, so the shown values are
        // taken from it before anything is displayed.
        ShownCardCount = CurDataFld.RecCount;
        ShownCardPos = CurDataFld.RecPos;
        ShownCardId = CurDataFld.CardId;
        RifClear();
        refreshPage();
        if (ShownCardId != 0 && ShownCardId != -1) {
            EXE_DataDisp(ShownCardId, ShownCardFoldStr);
        } else {
            FaceBackSet(-1);
            EXE_NoDataDisp(1);
        }
        return 1;
    }
    // The read-only result 2 ends here too, so the caller gets -1 for it.
    rollbackStore();
    return -1;
}

int16_t EXE_DBEntryImage(int16_t& mode, int32_t& cardId, int16_t& /*unused1*/, std::string& /*unused2*/,
                         int16_t& flag, int16_t& side)
{
    flag = 0;
    try {
        if (checkCard(mode, cardId, "EXE_DBEntryImage") != 0)
            return -1;
        if (mode != 0)
            return 0;
        const StoreTime now = storeNow();
        g_pendingTurn = -1;
        if (EXE_ImageChangeCheck() != 1)
            return 0;
        if (DbReadOnly != 0) {
            ErrMsg_Show(2911, 0, "mnuNin_T_Import_Click");
            return 2;
        }
        if (kv5card::KvEdit* b = storeBox(20))
            b->setText(now.date);
        std::string written;
        // Side 1 is the face, any other value the back. Without a transaction storeImage deletes
        // the backup itself as soon as the new file is written.
        if (storeImage(cardId, side == 1, false, written) != 0)
            return -1;
        // There is no commit to wait for, so the orientation is taken over once the image is
        // stored.
        if (g_pendingTurn >= 0)
            LastImageTurn = g_pendingTurn;
        g_pendingTurn = -1;
        stampImage(written, cardId, rtrim(boxText(0)));
        return 0;
    } catch (const std::exception&) {
        ErrMsg_VbError(5, "EXE_DBEntryImage", 1);
        ErrMsg_Show(2506, 3, "EXE_DBEntryImage");
        return -1;
    }
}
