/*
 * Takes the card image through the engine, first deskewing it and then reading it, and spreads the
 * outcome over the field boxes. EXE_Recog drives a run: it settles the source slot, opens database
 * and engine, has KataHoseiImgGet make the deskewed copy, then passes the read result to
 * RecogResultSet, which fills boxes through RecogItemSet. The parameter, engine and result records
 * are shared by these steps, each building on what the previous one left there, so their order
 * matters. RecogTargetField and RecogTargetCaret decide whether new text replaces, continues or
 * follows what a box holds.
 */
#include "card/recognition/recogrun.h"

#include "card/database/kpdb_base.h"
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imagerecord.h"
#include "card/recognition/imageview.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/viewcommands.h"
#include "card/KV5CARD/kvedit.h"
#include "card/cardengine/q7rmcrec.h"
#include "platform/ui/forms/controls.h"

#include <QMainWindow>

#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

// Index of the field whose caret or selection receives the text; below 0 a filled box is emptied
// first and written anew.
int16_t RecogTargetField = -1;
// Character position in the target field where the new text starts; it is used when the field
// being filled is the target.
int16_t RecogTargetCaret = -1;
int16_t RecogLanguage = 0;

namespace {

using namespace kv::ui::forms;

NinEngineCalls g_calls;
CardRecogParam g_param{};
CardRecogEngine g_engine{};
CardRecogResult g_result{};
// Set after a successful open and cleared before closing; NinEngineOpen relies on it together with
// g_engineUserDb to leave a matching record alone.
bool g_engineOpen = false;
// The user dictionary the open record reads (the one beside the database open then).
std::string g_engineUserDb;

// Entry for a character without position data. It keeps the entry list in step with the text, so
// that entry k still belongs to character k.
constexpr const char* kPlaceholderEntry = "-1/-1/-1/-1/0/0/";
constexpr uint32_t kRunBlack = 0x000000;
constexpr uint32_t kRunRed = 0x0000FF;  // RGB(255, 0, 0)
constexpr uint32_t kRunBlue = 0xFF0000; // RGB(0, 0, 255)

int32_t engineOpen(CardRecogEngine& e, const std::string& user)
{
    return g_calls.open ? g_calls.open(e, user) : q7rmcrec::Card_Open(e, user);
}
int32_t engineClose(CardRecogEngine& e)
{
    if (g_calls.close)
        return g_calls.close(e);
    // A record a scripted engine opened holds nothing of the module's.
    return g_calls.open ? 0 : q7rmcrec::Card_Close(e);
}
int32_t engineImage(CardRecogParam& p, CardRecogEngine& e)
{
    return g_calls.image ? g_calls.image(p, e) : q7rmcrec::Card_Image(p, e);
}
int32_t engineChars(CardRecogParam& p, CardRecogEngine& e, CardRecogResult& r)
{
    return g_calls.readChars ? g_calls.readChars(p, e, r) : q7rmcrec::Card_Char(p, e, r);
}
int32_t engineDic(CardRecogParam& p, CardRecogEngine& e, CardRecogResult& r)
{
    return g_calls.dic ? g_calls.dic(p, e, r) : q7rmcrec::Card_Dic(p, e, r);
}
int32_t engineQuest(CardRecogQuest& q, CardRecogEngine& e, CardRecogResult& r)
{
    return g_calls.quest ? g_calls.quest(q, e, r) : q7rmcrec::Card_Quest(q, e, r);
}

// Steps 0 to 4 give 1, 2, 4, 8 and 16; a step outside that range counts as unzoomed.
int zoomDivisor()
{
    return NinZoomMode >= 0 && NinZoomMode <= 4 ? 1 << NinZoomMode : 1;
}

// Null without a view form or shape, so callers must test it. Its tag carries a field index when
// the area belongs to one field and is empty for a free area.
Shape* userRect()
{
    Form* f = NinViewForm();
    return f ? f->findAs<Shape>("shpNin_RecogRect") : nullptr;
}

// The message number is 4000 plus the size of the code, so -12 and 12 both show message 4012; the
// signed code goes along as the second argument.
void engineMessage(int32_t code, const char* proc)
{
    ErrMsg_Show(int16_t(4000 + std::abs(code)), int16_t(code), proc);
}

// Handles are set to 0 after deletion so that a later release does not delete them twice. Info and
// Turn keep their old values and mean nothing once Valid is 0.
void releaseDeskewed(NinImageSlot& d)
{
    FreeMemory(&d.Mem);
    for (int32_t& b : d.Bmp) {
        if (b)
            DeleteBitmapHdl(b);
        b = 0;
    }
    d.Valid = 0;
}

uint32_t statusColour(uint8_t status)
{
    if (status == 255)
        return kRunRed;
    if (status == 0 || status == 1)
        return kRunBlack;
    return kRunBlue;
}

// Number of characters of UTF-8 text.
int charLength(const std::string& s)
{
    // Counts the bytes that are not continuation bytes (10xxxxxx): a text of two three-byte
    // characters has 6 bytes and gives 2.
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

CardRecogEngine& NinRecogEngine() { return g_engine; }

void NinSetEngineCalls(NinEngineCalls calls)
{
    // Closing comes first because the record must be closed by the calls that opened it, not by
    // the new ones. The record is then reset, which also drops settings written through
    // NinRecogEngine.
    NinEngineClose();
    g_calls = std::move(calls);
    g_engine = CardRecogEngine{};
}

int32_t NinEngineOpen(const std::string& userDbPath)
{
    if (g_engineOpen && g_engineUserDb == userDbPath)
        return 0;
    // The old record is closed before the new open is tried, so after a failure no record is open.
    // Flag and path are set on success alone, which makes the next call try again.
    NinEngineClose();
    if (int32_t rc = engineOpen(g_engine, userDbPath))
        return rc;
    g_engineOpen = true;
    g_engineUserDb = userDbPath;
    return 0;
}

void NinEngineClose()
{
    if (!g_engineOpen)
        return;
    // The state is cleared before the engine is called, so that an exception from closing still
    // leaves the record counted as closed.
    g_engineOpen = false;
    g_engineUserDb.clear();
    try {
        (void)engineClose(g_engine);
    } catch (const std::exception&) {
        // A module that cannot be bound holds nothing open.
    }
}

bool NinEngineIsOpen() { return g_engineOpen; }

CardRecogItem RecogItemGet(const CardRecogResult& result, int16_t itemNo)
{
    // Item numbers start at 1 while the array starts at 0: item 19 is item[18]. Number 18 and
    // numbers outside 1 to 20 give a zeroed item.
    if ((itemNo >= 1 && itemNo <= 17) || itemNo == 19 || itemNo == 20)
        return result.item[itemNo - 1];
    CardRecogItem zero;
    std::memset(&zero, 0, sizeof zero);
    return zero;
}

// Writes one item into its box in one of three ways. Without a target the box is emptied and
// refilled; in the target field the text replaces the selection or all that follows the caret; in
// another field it is appended. S is the number of characters kept in front of the new text, L the
// length of the replaced selection.
int16_t RecogItemSet(const CardRecogItem& itemBytes, KoumokuTable& table, int16_t field)
{
    try {
        kv5card::KvEdit* box = NinFieldBox(field);
        if (!box)
            return -1;
        const CardRecogItemW item = cardrecog::fromBytes(itemBytes);
        const int16_t T = RecogTargetField, P = RecogTargetCaret;
        const bool keepOthers = KpcardIni.RecogSv >= 2 && KpcardIni.RecogSv <= 4;
        int L = 0, S = 0;
        if (T < 0) {
            box->setSelStart(0);
            box->setText("");
            box->areaClear();
            box->charClear();
        } else if (T == field) {
            L = box->selLength();
            S = P;
            // With nothing selected, the text from the caret to the end is removed and the new
            // text joined on later: "ABCDE" with caret 2 and result "xyz" becomes "ABxyz". With
            // two characters selected from position 1 it becomes "AxyzDE" instead.
            if (L < 1) {
                box->setSelStart(S);
                box->setSelLength(1 << 30);
                box->setSelText("");
            }
            box->areaClear();
            if (keepOthers)
                box->charDelete(S, -1);
            else
                box->charClear();
        } else {
            // A run aimed at another field leaves this text alone, so the new text starts behind
            // its last character.
            S = charLength(box->text());
        }
        // The colours of the kept characters are saved here because the whole text is set again
        // below; they are then put back one character at a time.
        std::vector<uint32_t> kept;
        for (int k = 0; k < S; ++k) {
            box->setSelStart(k);
            box->setSelLength(1);
            kept.push_back(box->selColor());
        }
        if (L > 0) {
            // Saving the colours moved the selection, so the part to be replaced has to be
            // selected again.
            box->setSelStart(S);
            box->setSelLength(L);
            box->areaClear();
            if (keepOthers)
                box->charDelete(S, L);
            else
                box->charClear();
        }
        box->setSelColor(kRunBlack);
        const std::string R = item.text;
        // Holds just the newly read text, without the characters kept in the box.
        table.item(field).RecogText = R;
        if (L < 1) {
            box->setText(box->text() + R);
            if (T >= 0)
                for (int k = 0; k < S; ++k) {
                    box->setSelStart(k);
                    box->setSelLength(1);
                    box->setSelColor(kept[std::size_t(k)]);
                }
        } else {
            box->setSelText(R);
        }
        const int rLen = charLength(R);
        if (T == field || T < 0) {
            // The loop stops at 60 characters because there are no status bytes beyond that. k
            // counts characters, as the box selection does, not bytes.
            for (int k = 0; k < std::min(rLen, 60); ++k) {
                box->setSelStart(S + k);
                box->setSelLength(1);
                box->setSelColor(statusColour(item.status[std::size_t(k)]));
            }
        } else {
            // Appended text gets one colour whatever its status, which sets it apart from the text
            // that was there before.
            box->setSelStart(S);
            box->setSelLength(rLen);
            box->setSelColor(kRunBlue);
        }
        box->setSelStart(0);
        box->setSelLength(0);
        box->setSelColor(kRunBlack);
        // New entries go in at S + t, so S entries must already stand in front of them. If the
        // list is shorter, it is rebuilt: with S = 3 and no entries, three placeholders are added
        // and the first new entry gets index 3. Positions the kept characters still had are given
        // up.
        if (T >= 0 && S > 0 && box->charCount() < S) {
            box->charClear();
            for (int k = 0; k < S; ++k)
                box->charInsertText(-1, kPlaceholderEntry);
        }
        const CardRecogEngineW eng = cardrecog::fromBytes(g_engine);
        const bool area2 = eng.area == 2;
        const int16_t recogNo = table.item(field).RecogNo;
        for (int t = 0; t < item.count; ++t) {
            // The status bytes stop at 60: later characters get placeholder entries, and the
            // item keeps its area.
            if (t >= 60) {
                box->charInsertText(S + t, kPlaceholderEntry);
                continue;
            }
            // The question names the character by its place t within the item, not by S + t, since
            // the engine knows nothing of the text kept in the box. The answer comes back in the
            // same byte record.
            CardRecogQuestW q;
            q.position = int16_t(t);
            q.itemNo = recogNo;
            CardRecogQuest qb = cardrecog::toBytes(q);
            if (engineQuest(qb, g_engine, g_result) != 0) {
                // A character the engine cannot answer for still gets an entry, otherwise the
                // following ones would slip onto the wrong characters.
                box->charInsertText(S + t, kPlaceholderEntry);
                continue;
            }
            const CardRecogQuestW a = cardrecog::fromBytes(qb);
            int left = a.charLeft, top = a.charTop;
            // With area kind 2 positions are made relative to the rectangle: charLeft 130 with
            // rectLeft 100 is stored as 30. The field area below is shifted in the same way.
            if (area2) {
                left -= eng.rectLeft;
                top -= eng.rectTop;
            }
            // The candidate buffer is passed with its full size, so zero bytes inside it do not
            // cut it short.
            box->charInsert(S + t, left, top, a.charWidth, a.charHeight, 0, item.status[std::size_t(t)],
                            std::string(qb.candidates, sizeof qb.candidates));
        }
        box->areaClear();
        // The old area is gone by now, so an item without a valid area leaves the field without
        // one.
        if (item.areaValid == 1) {
            int left = item.areaLeft, top = item.areaTop;
            if (area2) {
                left -= eng.rectLeft;
                top -= eng.rectTop;
            }
            box->areaAdd(left, top, item.areaWidth, item.areaHeight);
        }
        box->emptyUndo();
        return 0;
    } catch (const std::exception&) {
        // A failure midway can leave the box partly filled; RecogResultSet ignores this code and
        // goes on with the next field.
        return -1;
    }
}

// With field -1 the first FullRecogCount fields are filled, otherwise the given one. The loop
// still visits the first RecogCount boxes, because their character data may have to be cleared.
int16_t RecogResultSet(const CardRecogResult& result, KoumokuTable& table, int16_t field)
{
    if (field < -1 || field > table.RecogCount)
        return -1;
    const bool keepOthers = KpcardIni.RecogSv >= 2 && KpcardIni.RecogSv <= 4;
    for (int i = 0; i < table.RecogCount; ++i) {
        kv5card::KvEdit* box = NinFieldBox(i);
        // With RecogSv 2 to 4 a run for a single field leaves the character data of the other
        // fields alone; a full run, or another setting, clears it.
        if (box && (!keepOthers || field == -1))
            box->charClear();
        const bool fill = (field == -1 && i < table.FullRecogCount) || i == field;
        if (!fill)
            continue;
        // Reading field 0 alone also brings in field 1. The selection is examined first because
        // RecogItemSet changes it: if the whole text was selected, field 1 is emptied as well,
        // otherwise its old text is not removed here.
        if (field == 0 && i == 0) {
            kv5card::KvEdit* name = NinFieldBox(0);
            bool wholeSelected = false;
            if (name && !name->text().empty()) {
                wholeSelected = name->selLength() == charLength(name->text());
            }
            RecogItemSet(RecogItemGet(result, table.item(0).RecogNo), table, 0);
            if (kv5card::KvEdit* reading = NinFieldBox(1)) {
                reading->charClear();
                if (wholeSelected)
                    reading->setText("");
            }
            RecogItemSet(RecogItemGet(result, table.item(1).RecogNo), table, 1);
            continue;
        }
        RecogItemSet(RecogItemGet(result, table.item(i).RecogNo), table, int16_t(i));
    }
    return 0;
}

// Returns 0 with a new image block in out, which the caller then owns, or -2 after a message.
// Besides its outputs it changes the shared records, the user rectangle and possibly
// NinImageRec.Turn.
int16_t KataHoseiImgGet(const VbfMemory& source, const VbfImageInfo& sourceInfo, VbfMemory& out, VbfImageInfo& outInfo,
                        int16_t language)
{
    try {
        CardRecogParamW p = cardrecog::fromBytes(g_param);
        p.image = source.address;
        p.imageHandle = source.handle;
        p.bitsPerPixel = uint8_t(sourceInfo.bitsPerPixel);
        p.zero = 0;
        p.width = int16_t(sourceInfo.width);
        p.height = int16_t(sourceInfo.height);
        p.resolution = int16_t(sourceInfo.resolution);
        // Starting from the stored record keeps the settings that are not overwritten here, such
        // as those made through NinRecogEngine.
        CardRecogEngineW e = cardrecog::fromBytes(g_engine);
        e.area = 0;
        e.language = 0;
        const int z = zoomDivisor();
        if (Shape* r = userRect(); r && r->visible()) {
            // The rectangle is in zoomed view units and the engine needs image pixels: at divisor
            // 4 a left edge of 50 becomes 200.
            const int left = z * r->left(), top = z * r->top();
            e.rectLeft = int16_t(left);
            e.rectTop = int16_t(top);
            // The engine gets width minus 1, cut off at the image edge. With divisor 4, image
            // width 1000, left 900 and shape width 50, the right edge would be 1100; the engine
            // gets 99 and the shape shrinks to 25. Height works the same way.
            if (z * r->width() + left > sourceInfo.width) {
                e.rectWidthM1 = int16_t(sourceInfo.width - left - 1);
                r->setWidth((sourceInfo.width - left) / z);
            } else {
                e.rectWidthM1 = int16_t(z * r->width() - 1);
            }
            if (z * r->height() + top > sourceInfo.height) {
                e.rectHeightM1 = int16_t(sourceInfo.height - top - 1);
                r->setHeight((sourceInfo.height - top) / z);
            } else {
                e.rectHeightM1 = int16_t(z * r->height() - 1);
            }
            // Area kind 2 ties the rectangle to one item, 1 is a free area, and 0 from above means
            // the whole image.
            if (!r->tag().empty()) {
                e.area = 2;
                e.areaItem = CardKoumokuTable().item(Kankyou_IntVal(r->tag())).RecogNo;
            } else {
                e.area = 1;
            }
        } else if (r) {
            // A hidden rectangle limits nothing; clearing its tag keeps an old field index from
            // lingering.
            r->setVisible(false);
            r->setTag("");
        }
        if (language == -1)
            e.language = 1;
        e.userPatterns = KpcardIni.UsrDic != 0 ? 1 : 0;
        g_param = cardrecog::toBytes(p);
        g_engine = cardrecog::toBytes(e);
        if (int32_t code = engineImage(g_param, g_engine)) {
            engineMessage(code, "KataHoseiImgGet-CardImage");
            return -2;
        }
        // The engine call has updated the byte record, so it is decoded again to get orientation,
        // size and the address of the deskewed pixels.
        p = cardrecog::fromBytes(g_param);
        // Turns the view along with the engine's finding: orientation 3 adds one step, 1 adds
        // three, and others add two. From Turn 3, orientation 3 leads to (3 + 1) % 4 = 0.
        if (p.orientation != 0) {
            const int step = p.orientation == 3 ? 1 : p.orientation == 1 ? 3 : 2;
            NinImageRec.Turn = int16_t((NinImageRec.Turn + step) % 4);
        }
        std::memset(&outInfo, 0, sizeof outInfo);
        outInfo.width = p.width;
        outInfo.height = p.height;
        // Rows are padded to 32 bits at one bit per pixel: width 100 takes 4 words or 16 bytes a
        // row, 800 bytes at height 50. EXE_Recog turns away images with more bits per pixel.
        outInfo.size = ((p.width + 31) / 32) * 4 * p.height;
        if (GetMemory(&out, outInfo.size) == 0) {
            ErrMsg_Show(1001, 1, "KataHoseiImgGet-Mem");
            return -2;
        }
        // The slot gets its own copy of the pixels and so does not depend on the engine's memory
        // in later runs.
        CpyMemory(out.address, p.deskewed, outInfo.size);
        outInfo.infoSize = int32_t(sizeof(VbfImageInfo));
        outInfo.address = out.address;
        outInfo.deskewed = 1;
        outInfo.bitsPerPixel = p.bitsPerPixel;
        outInfo.resolution = sourceInfo.resolution;
        outInfo.colorEntries = sourceInfo.colorEntries;
        return 0;
    } catch (const q7rmcrec::BindError&) {
        // Passed on so that EXE_Recog can report the missing module with its own message instead
        // of the general one below.
        throw;
    } catch (const std::exception&) {
        ErrMsg_Show(1001, 5, "KataHoseiImgGet-ErrHandler");
        return -2;
    }
}

int16_t EXE_Recog(int16_t /*reserved*/, int16_t language)
{
    try {
        NinImageInf& r = NinImageRec;
        if (r.Loaded == 0)
            return 0;
        // The message is followed by 0, not -2, so a continuous run moves on to the next card.
        if (r.Slot[r.Turn].Valid && r.Slot[r.Turn].Info.bitsPerPixel > 1) {
            ErrMsg_Show(1004, 0, "Notes_Recog");
            return 0;
        }
        NinImageSlot& d = r.Slot[kDeskewedSlot];
        // The results on show belong to another orientation than the one about to be read, so they
        // are taken down before the new run.
        if ((d.Valid && r.Turn != d.Turn) || (!d.Valid && r.Turn != 0 && BackShown == 0)) {
            if (Form* f = NinViewForm())
                if (auto* s = f->findAs<Shape>("shpNin_ItemRect"))
                    s->setVisible(false);
            RifClear();
        }
        // If the slot for this turn is empty, the deskewed image of the same turn becomes the
        // source. Its memory changes owner: d.Mem is reset so that a later release of the deskewed
        // slot cannot free what the source slot now holds. Without such an image the run falls
        // back to orientation 0.
        if (!r.Slot[r.Turn].Valid) {
            if (d.Valid && d.Turn == r.Turn) {
                NinImageSlot& s = r.Slot[r.Turn];
                s.Mem = d.Mem;
                s.Info = d.Info;
                s.Valid = 1;
                d.Valid = 0;
                d.Mem = VbfMemory{};
                for (int32_t& b : d.Bmp) {
                    if (b)
                        DeleteBitmapHdl(b);
                    b = 0;
                }
            } else {
                r.Turn = 0;
            }
        }
        const int z = zoomDivisor();
        Shape* rect = userRect();
        int16_t F = 0;
        if (rect) {
            F = Kankyou_IntVal(rect->tag());
            // A rectangle of 16 image pixels or less in either direction is dropped and the whole
            // card read. At divisor 4 a height of 4 gives 16 and is dropped; 5 gives 20 and stays.
            if (float(rect->height()) * float(z) <= 16.0f || float(rect->width()) * float(z) <= 16.0f) {
                rect->setVisible(false);
                rect->setTag("");
            }
        }
        if (int16_t rc = KpDB_RecogOpen(CardDbPath)) {
            engineMessage(rc, "timRcg_Nin_Event_Timer");
            return 0;
        }
        // The database layer opens the engine with the database; a host that leaves it closed
        // (or open over another database's dictionary) gets it opened here.
        if (int32_t rc = NinEngineOpen(KpDB_UserDbPath(CardDbPath))) {
            engineMessage(rc, "timRcg_Nin_Event_Timer");
            return 0;
        }
        // The new image is built apart from the slot, so the previous deskewed image survives if
        // this step fails.
        VbfMemory newMem{};
        VbfImageInfo newInfo{};
        NinImageSlot& shown = r.Slot[r.Turn];
        if (KataHoseiImgGet(shown.Mem, shown.Info, newMem, newInfo, language) != 0) {
            (void)engineDic(g_param, g_engine, g_result);
            return -2;
        }
        if (d.Valid)
            releaseDeskewed(d);
        d.Valid = 1;
        // Taken after KataHoseiImgGet, which may have changed Turn.
        d.Turn = r.Turn;
        d.Mem = newMem;
        d.Info = newInfo;
        (void)CreateNinImage2(0, NinZoomMode);
        // The code is examined after engineDic has run, so that call follows the reading whether
        // it worked or not. On failure the new deskewed image is already shown while the boxes
        // keep their old contents.
        const int32_t code = engineChars(g_param, g_engine, g_result);
        (void)engineDic(g_param, g_engine, g_result);
        if (code != 0) {
            engineMessage(code, "timRcg_Nin_Event_Timer");
            return -2;
        }
        KoumokuTable& table = CardKoumokuTable();
        // A visible rectangle with a field index fills that field alone; a free area without a tag
        // still fills the fields of a full run.
        const bool targeted = rect && !rect->tag().empty() && rect->visible();
        RecogResultSet(g_result, table, targeted ? F : int16_t(-1));
        CurFieldIndex = targeted ? F : (KpcardIni.NinList.Count > 0 ? KpcardIni.NinList.Item[0] : int16_t(0));
        int32_t p = 0;
        if (!table.item(CurFieldIndex).isCheck())
            if (kv5card::KvEdit* b = NinFieldBox(CurFieldIndex)) {
                b->setSelStart(0);
                // After a run into the target field the caret returns to where the new text
                // begins, and the candidate bar starts at that character.
                if (RecogTargetField >= 0 && RecogTargetField == F) {
                    b->setSelStart(RecogTargetCaret);
                    p = RecogTargetCaret;
                }
            }
        KouhoBarSet(p, CurFieldIndex);
        if (Form* f = NinViewForm()) {
            StatusItemSet(*f, CurFieldIndex, table);
            if (auto* s = f->findAs<StatusBar>("stbNin_Status"))
                for (int i = 1; i <= 3; ++i)
                    s->setPanelVisible(i, true);
        }
        return 0;
    } catch (const q7rmcrec::BindError&) {
        // The engine module or one of its entries is missing (run-time errors 53 and 453).
        ErrMsg_Show(1010, 1, "EXE_Recog");
        return -2;
    } catch (const std::exception&) {
        ErrMsg_VbError(5, "EXE_Recog", 1);
        return -2;
    }
}

void FrmRecog_ShowModal()
{
    Form form("frmRecog_Main");
    form.setCaption("認識中");
    form.setFixedDialog(true);
    form.setKeyPreview(true);
    form.setClientSize(260, 60);
    auto& label = form.add<Label>("sspnlReg_Message");
    label.setCaption("認識処理を行っています｡　　");
    label.move(48, 20, 200, 20);
    auto& timer = form.add<Timer>("timRcg_Nin_Event");
    // The half second gives the modal window time to appear before the run occupies the thread.
    timer.setInterval(500);
    timer.setEnabled(false);
    form.on.keyDown = [](Form&, int& keyCode, int shift) {
        if (keyCode == 112 && shift == 0)
            keyCode = 0; // no help here
    };
    form.on.load = [&](Form& f) {
        f.setMousePointer(kPointerArrowHourglass);
        timer.setEnabled(true);
    };
    form.on.unload = [](Form& f, int&) { f.setMousePointer(kPointerDefault); };
    timer.on.timer = [&](Control&) {
        try {
            if (Form* main = NinViewForm(); main && main->window())
                main->window()->setEnabled(true);
            // Stopped before the run, so that it cannot fire a second time while a message of the
            // run is open.
            timer.setEnabled(false);
            EXE_Recog(0, RecogLanguage);
        } catch (const std::exception&) {
            ErrMsg_Show(9999, 5, "timRcg_Nin_Event_Timer");
        }
        // Placed after the try block so that the window also closes after an exception, and posted
        // so that the form is not unloaded inside its own timer handler.
        form.post([&] { form.unload(); });
    };
    form.showModal();
}
