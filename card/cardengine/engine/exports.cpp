// The engine's entries, as the card program binds them by name. Every entry catches whatever
// goes wrong inside and answers with an engine code: nothing is thrown across the call.

#include "card/cardengine/engine/engine.h"
#include "card/cardengine/engine/namewords.h"

#include "card/cardengine/userpatterns.h"
#include "platform/memory/memory.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>

#define Q7RMCREC_API extern "C" __attribute__((visibility("default")))

namespace q7rmcrec::engine {

namespace {

// The engine's own part of CardRecogEngine: a mark and the number of its instance.
constexpr uint8_t kMark[4] = {'K', 'V', 'C', 'R'};

std::map<uint32_t, std::unique_ptr<Instance>>& instances()
{
    static std::map<uint32_t, std::unique_ptr<Instance>> m;
    return m;
}

uint32_t idOf(const CardRecogEngine* e)
{
    if (!e || std::memcmp(e->own, kMark, 4) != 0) return 0;
    uint32_t id;
    std::memcpy(&id, e->own + 4, 4);
    return id;
}

std::size_t strideOf(int width, int bpp)
{
    return ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
}

// The folder of the recognition data: TESSDATA_PREFIX when set, else Tesseract's own.
std::string dataFolder()
{
    const char* env = std::getenv("TESSDATA_PREFIX");
    return env ? std::string(env) : std::string();
}

bool hasModel(const std::string& folder, const char* lang)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string file = std::string(lang) + ".traineddata";
    return fs::is_regular_file(fs::path(folder) / file, ec) || fs::is_regular_file(fs::path(folder) / "tessdata" / file, ec);
}

// A point of the source picture where the deskew by angle (degrees, clockwise) takes it.
void rotatePoint(double& x, double& y, double cx, double cy, double degrees)
{
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double dx = x - cx, dy = y - cy;
    x = cx + dx * c - dy * s;
    y = cy + dx * s + dy * c;
}

Box clipTo(Box b, int w, int h)
{
    const int l = std::clamp(b.left, 0, w), t = std::clamp(b.top, 0, h);
    const int r = std::clamp(b.right(), 0, w), bt = std::clamp(b.bottom(), 0, h);
    return {l, t, r - l, bt - t};
}

// Mean confidence of the biggest lines read as they stand above which a card is taken as
// upright without the orientation detector.
constexpr float kSurelyUpright = 97.0f;

constexpr std::size_t kMaxChars = 60;
constexpr std::size_t kTextBytes = 120;

// Cuts an item to what the result record holds: 60 characters and 120 bytes of CP932, never
// splitting a character. A character without a CP932 form is left out.
void fitItem(Item& item)
{
    std::vector<Glyph> kept;
    std::size_t bytes = 0;
    for (auto& g : item.glyphs) {
        const auto cp = kv::text::toCp932(g.ch);
        if (!cp || cp->empty()) continue;
        if (kept.size() == kMaxChars || bytes + cp->size() > kTextBytes) break;
        bytes += cp->size();
        kept.push_back(std::move(g));
    }
    while (!kept.empty() && kept.back().ch == " ") kept.pop_back();
    item.glyphs = std::move(kept);
}

void writeItems(const Instance& in, const Items& items, CardRecogResult& result)
{
    for (std::size_t n = 0; n < items.size(); ++n) {
        CardRecogItem& it = result.item[n];
        const Item& src = items[n];
        std::string text;
        for (const auto& g : src.glyphs) text += g.ch;
        it.count = static_cast<int16_t>(src.glyphs.size());
        cardrecog::putText(it.text, sizeof it.text, text);
        std::memset(it.status, 0, sizeof it.status);
        for (std::size_t k = 0; k < src.glyphs.size() && k < sizeof it.status; ++k) it.status[k] = src.glyphs[k].status;
        Box area;
        for (const auto& g : src.glyphs)
            if (g.placed) area = unite(area, g.box);
        it.areaValid = area.width > 0 ? 1 : 0;
        const int dx = in.areaKind == 2 ? in.originLeft : 0, dy = in.areaKind == 2 ? in.originTop : 0;
        it.areaLeft = static_cast<int16_t>(area.width > 0 ? area.left + dx : 0);
        it.areaTop = static_cast<int16_t>(area.width > 0 ? area.top + dy : 0);
        it.areaWidth = static_cast<int16_t>(area.width);
        it.areaHeight = static_cast<int16_t>(area.height);
    }
}

int32_t image(CardRecogParam* param, CardRecogEngine* engine)
{
    Instance* in = instanceOf(engine);
    if (!in) return kErrCard;
    if (!param) return kErrImage;
    in->releaseImage();
    forgetReadings(*in);
    in->haveResult = false;
    in->items = {};
    param->orientation = 0;
    param->deskewed = 0;
    const int bpp = param->bitsPerPixel, w = param->width, h = param->height;
    if ((bpp != 1 && bpp != 8) || w <= 0 || h <= 0) return kErrImage;
    HGLOBAL source = static_cast<HGLOBAL>(param->image);
    const uint8_t* rows = static_cast<const uint8_t*>(GlobalLock(source));
    if (!rows) {
        source = static_cast<HGLOBAL>(param->imageHandle);
        rows = static_cast<const uint8_t*>(GlobalLock(source));
    }
    if (!rows) return kErrImage;
    struct Unlock {
        HGLOBAL h;
        ~Unlock() { GlobalUnlock(h); }
    } unlock{source};
    if (GlobalSize(source) < strideOf(w, bpp) * static_cast<std::size_t>(h)) return kErrImage;

    PixPtr pix = pixFromRows(rows, w, h, bpp);
    if (!pix) return kErrMemory;
    PixPtr bin = binarize(pix.get());
    if (!bin) return kErrMemory;
    const int dpi = param->resolution > 0 ? param->resolution : 300;
    // The card as scanned, for the program: it gets the card's own pixels back, only deskewed
    // and turned upright. What is cleared below (a dark edge, a band or logo at the edge, a
    // photograph, specks) is cleared from the engine's copies alone, as the program stores the
    // picture it gets over the card's image.
    PixPtr own(pixCopy(nullptr, bin.get()));
    if (!own) return kErrMemory;
    // Specks go from the picture the layout sees; a 1-bit card's lines are read with them, as
    // the dots of "i", "." and ":" in small print are specks to the layout.
    removeBorderAndSpecks(bin.get(), 0);
    PixPtr dotted(bpp == 1 ? pixCopy(nullptr, bin.get()) : nullptr);
    removeBorderAndSpecks(bin.get(), std::max(2, dpi / 150));
    float unsure = 0;
    float skew = findSkew(bin.get(), &unsure);
    // A card set in columns whose rows tell no skew: its rows are moved sideways instead of the
    // picture turned, so that its columns stand upright and its lines stay as scanned.
    const float lean = skew == 0 ? findColumnLean(bin.get()) : 0.0f;
    // A worn 1-bit scan of rows that leans a degree or more is turned though its measure is
    // less sure: left as scanned, its lines' ends drift out of their boxes.
    if (skew == 0 && lean == 0 && bpp == 1) skew = unsure;
    if (std::getenv("KV_CARDENGINE_TRACE")) std::fprintf(stderr, "skew %.2f lean %.2f\n", skew, lean);
    in->lean = lean;
    auto straighten = [&](Pix* p) { return lean != 0 ? shearUpright(p, lean) : rotateBy(p, skew); };
    PixPtr upright = straighten(bin.get());
    if (!upright) return kErrMemory;
    PixPtr ownUpright = straighten(own.get());
    if (!ownUpright) return kErrMemory;
    own.reset();
    if (lean != 0) {
        PixPtr scanned(pixClone(bpp == 8 ? pix.get() : dotted ? dotted.get() : bin.get()));
        if (!scanned) return kErrMemory;
        in->unsheared[upright.get()] = std::move(scanned);
    }
    bin.reset();
    if (dotted) {
        // The picture the lines are read from is turned through grey (the layout's picture may
        // keep the 1-bit turn: it only needs the strokes' places); a skew of a fraction of a
        // degree, as clean cards may measure, keeps the exact pixels.
        PixPtr turned = lean == 0 && std::fabs(skew) >= 0.3f ? rotateThroughGrey(dotted.get(), skew)
                                                              : straighten(dotted.get());
        if (!turned) return kErrMemory;
        in->readFrom[upright.get()] = std::move(turned);
    }
    // A grey card is read from its grey picture (the reader knows soft edges best); its
    // 1-bit picture serves the layout, the program and the user's patterns.
    if (bpp == 8) {
        PixPtr grey = lean != 0 ? shearUpright(pix.get(), lean) : rotateGreyBy(pix.get(), skew);
        if (!grey) return kErrMemory;
        in->readFrom[upright.get()] = std::move(grey);
    }
    pix.reset();

    in->areaKind = engine->area <= 2 ? engine->area : 0;
    in->areaItem = engine->areaItem;
    uint8_t code = 0;
    if (in->areaKind == 0) {
        // A Japanese card whose biggest lines read surely as they stand is upright: the
        // orientation detector (a pass over the whole card) is asked only otherwise. The Latin
        // model reads a turned Japanese card as confident nonsense, so an English reading
        // always asks it. The lines read here are kept for Card_Char.
        const int language = engine->language == 1 ? 1 : 0;
        const float uprightScore = orientationScore(*in, upright.get(), language);
        // Turned cards: the detector tells the clockwise turn; the engine turns it back.
        const bool sure = language == 0 && uprightScore >= kSurelyUpright;
        const int turn = sure ? 0 : detectTurn(*in, upright.get());
        int quads = 0;
        if (turn == 90) { quads = 3; code = 1; }
        else if (turn == 180) { quads = 2; code = 2; }
        else if (turn == 270) { quads = 1; code = 3; }
        if (quads) {
            PixPtr turned(pixRotateOrth(upright.get(), quads));
            if (!turned) return kErrMemory;
            if (auto g = in->readFrom.find(upright.get()); g != in->readFrom.end()) {
                PixPtr greyTurned(pixRotateOrth(g->second.get(), quads));
                if (!greyTurned) return kErrMemory;
                in->readFrom[turned.get()] = std::move(greyTurned);
            }
            // The detector judges by Latin letters; the card's own lines decide.
            const Pix* dropped = turned.get();
            if (orientationScore(*in, turned.get(), language) >= uprightScore) {
                dropped = upright.get();
                upright = std::move(turned);
                PixPtr ownTurned(pixRotateOrth(ownUpright.get(), quads));
                if (!ownTurned) return kErrMemory;
                ownUpright = std::move(ownTurned);
            } else {
                code = 0;
            }
            in->readFrom.erase(dropped);
            // (the shear runs along the turned card's rows now: its lines are read as they stand)
            in->unsheared.clear();
        }
    }
    const int W = pixGetWidth(upright.get()), H = pixGetHeight(upright.get());
    if (W > INT16_MAX || H > INT16_MAX) return kErrImage;
    in->area = {0, 0, W, H};
    in->originLeft = in->originTop = 0;
    if (in->areaKind != 0) {
        // The user's rectangle, in source pixels, carried through the deskew.
        const int rl = engine->rectLeft, rt = engine->rectTop;
        const int rw = engine->rectWidthM1 + 1, rh = engine->rectHeightM1 + 1;
        if (rw <= 0 || rh <= 0) return kErrImage;
        double xs[4] = {double(rl), double(rl + rw), double(rl), double(rl + rw)};
        double ys[4] = {double(rt), double(rt), double(rt + rh), double(rt + rh)};
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (int k = 0; k < 4; ++k) {
            rotatePoint(xs[k], ys[k], w / 2.0, h / 2.0, skew);
            xs[k] += (ys[k] - h / 2.0) * std::tan(lean * M_PI / 180.0);
            x0 = std::min(x0, xs[k]); x1 = std::max(x1, xs[k]);
            y0 = std::min(y0, ys[k]); y1 = std::max(y1, ys[k]);
        }
        in->area = clipTo({int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1 - x0)), int(std::ceil(y1 - y0))}, W, H);
        if (in->area.width <= 0 || in->area.height <= 0) in->area = {0, 0, 0, 0};
        in->originLeft = rl;
        in->originTop = rt;
    }

    const std::vector<uint8_t> out = rowsFromPix(ownUpright.get());
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, out.size());
    if (!block) return kErrMemory;
    if (void* p = GlobalLock(block)) {
        std::memcpy(p, out.data(), out.size());
        GlobalUnlock(block);
    } else {
        GlobalFree(block);
        return kErrMemory;
    }
    in->block = block;
    in->deskewed = std::move(upright);
    param->orientation = code;
    param->width = static_cast<int16_t>(W);
    param->height = static_cast<int16_t>(H);
    param->deskewed = static_cast<int32_t>(block);
    return 0;
}

// The user's character patterns: a character whose cut-out matches a taught one closely is
// the taught character. Read afresh for every card, as the user may have taught more.
void applyUserPatterns(Instance& in, std::vector<Line>& lines)
{
    const auto patterns = readUserPatterns(userPatternPath());
    if (!patterns || patterns->empty() || !in.deskewed) return;
    for (Line& line : lines)
        for (Glyph& g : line.glyphs) {
            if (!g.placed || g.box.width < 2 || g.box.height < 2) continue;
            BOX* clip = boxCreate(g.box.left, g.box.top, g.box.width, g.box.height);
            PixPtr cut(pixClipRectangle(in.deskewed.get(), clip, nullptr));
            boxDestroy(&clip);
            if (!cut) continue;
            UserPattern shape;
            shape.ch = g.ch;
            shape.width = pixGetWidth(cut.get());
            shape.height = pixGetHeight(cut.get());
            shape.rows = rowsFromPix(cut.get());
            const UserPattern* best = nullptr;
            double bestLikeness = 0;
            for (const UserPattern& p : *patterns) {
                const double l = patternLikeness(p, shape);
                if (l > bestLikeness) {
                    bestLikeness = l;
                    best = &p;
                }
            }
            // A doubtful character takes a close pattern; a sure one only a near-identical one.
            if (!best || best->ch == g.ch || bestLikeness < (g.confidence < 95 ? 0.9 : 0.97)) continue;
            g.candidates.insert(g.candidates.begin(), best->ch);
            if (g.candidates.size() > 10) g.candidates.resize(10);
            g.ch = best->ch;
            g.status = kCorrected;
        }
}

int32_t readCard(CardRecogParam*, CardRecogEngine* engine, CardRecogResult* result)
{
    Instance* in = instanceOf(engine);
    if (!in || !result) return kErrCard;
    if (!in->deskewed) return kErrCard;
    const int language = engine->language == 1 ? 1 : 0;
    const int direction = engine->direction <= 2 ? engine->direction : 0;
    std::vector<Line> lines;
    if (in->area.width > 0) {
        const int32_t r = readLines(*in, language, direction, lines);
        if (r != 0) return r;
    }
    if (engine->userPatterns == 1) applyUserPatterns(*in, lines);
    in->text.clear();
    for (const Line& l : lines) {
        if (!in->text.empty()) in->text += '\n';
        in->text += l.text();
    }
    in->lines = lines;
    Items items;
    if (in->areaKind == 2) {
        // One item from what is inside the rectangle: what the classifier takes for that item
        // (a number without its label), else all of the text in reading order.
        const int n = in->areaItem;
        if (n >= 1 && n <= 20) {
            Items classified = classify(lines, language);
            if (!classified[n - 1].glyphs.empty()) {
                items[n - 1] = std::move(classified[n - 1]);
                lines.clear();
            }
            for (const Line& l : lines) {
                if (!items[n - 1].glyphs.empty()) {
                    items[n - 1].glyphs.push_back(blankGlyph());
                }
                items[n - 1].glyphs.insert(items[n - 1].glyphs.end(), l.glyphs.begin(), l.glyphs.end());
            }
        }
    } else {
        items = classify(lines, language);
    }
    for (auto& it : items) fitItem(it);
    in->items = std::move(items);
    in->haveResult = true;
    writeItems(*in, in->items, *result);
    return 0;
}

} // namespace

Instance* instanceOf(const CardRecogEngine* engine)
{
    const uint32_t id = idOf(engine);
    auto it = instances().find(id);
    return it == instances().end() ? nullptr : it->second.get();
}

void Instance::releaseImage()
{
    if (block) GlobalFree(block);
    block = 0;
    deskewed.reset();
    readFrom.clear();
    unsheared.clear();
    lean = 0;
}

} // namespace q7rmcrec::engine

using namespace q7rmcrec::engine;

Q7RMCREC_API int32_t Card_Open(void* enginePtr, const char* userDbPath)
{
    try {
        auto* engine = static_cast<CardRecogEngine*>(enginePtr);
        if (!engine) return kErrCard;
        // Opening an open engine starts afresh.
        if (uint32_t old = idOf(engine)) instances().erase(old);
        setMsgSeverity(L_SEVERITY_ERROR); // Leptonica's notes are not for the user
        const std::string data = dataFolder();
        // The models are loaded at their first use (loading takes seconds); here only their
        // presence is checked, so a broken installation is told at once.
        if (!data.empty() && !(hasModel(data, "jpn") && hasModel(data, "eng"))) return kErrRecogData;
        if (const char* env = std::getenv("TESSDATA_PREFIX"); env && !*env) return kErrRecogData;
        static uint32_t next = 0;
        const uint32_t id = ++next == 0 ? ++next : next;
        auto in = std::make_unique<Instance>();
        in->userDb = userDbPath ? userDbPath : "";
        in->dataPath = data;
        instances()[id] = std::move(in);
        std::memset(engine->own, 0, sizeof engine->own);
        std::memcpy(engine->own, kMark, 4);
        std::memcpy(engine->own + 4, &id, 4);
        return 0;
    } catch (const std::bad_alloc&) {
        return kErrMemory;
    } catch (...) {
        return kErrRecogData;
    }
}

Q7RMCREC_API int32_t Card_Close(void* enginePtr)
{
    try {
        auto* engine = static_cast<CardRecogEngine*>(enginePtr);
        const uint32_t id = idOf(engine);
        if (id) instances().erase(id);
        if (engine) std::memset(engine->own, 0, sizeof engine->own);
        return 0;
    } catch (...) {
        return 0;
    }
}

Q7RMCREC_API int32_t Card_Image(void* param, void* engine)
{
    try {
        return image(static_cast<CardRecogParam*>(param), static_cast<CardRecogEngine*>(engine));
    } catch (const std::bad_alloc&) {
        return kErrMemory;
    } catch (...) {
        return kErrImage;
    }
}

Q7RMCREC_API int32_t Card_Char(void* param, void* engine, void* result)
{
    try {
        return readCard(static_cast<CardRecogParam*>(param), static_cast<CardRecogEngine*>(engine),
                        static_cast<CardRecogResult*>(result));
    } catch (const std::bad_alloc&) {
        return kErrMemory;
    } catch (...) {
        return kErrReading;
    }
}

Q7RMCREC_API int32_t Card_Dic(void*, void* enginePtr, void* resultPtr)
{
    try {
        auto* engine = static_cast<CardRecogEngine*>(enginePtr);
        Instance* in = instanceOf(engine);
        if (!in || !resultPtr) return kErrCard;
        if (!in->haveResult) return 0; // nothing read (a failed Card_Image): nothing to check
        applyDictionaries(*in, in->items, engine->language == 1 ? 1 : 0);
        for (auto& it : in->items) fitItem(it);
        writeItems(*in, in->items, *static_cast<CardRecogResult*>(resultPtr));
        return 0;
    } catch (const std::bad_alloc&) {
        return kErrMemory;
    } catch (...) {
        return kErrKnowledge;
    }
}

Q7RMCREC_API int32_t Card_Quest(void* questPtr, void* enginePtr, void*)
{
    try {
        auto* quest = static_cast<CardRecogQuest*>(questPtr);
        Instance* in = instanceOf(static_cast<CardRecogEngine*>(enginePtr));
        if (!in || !quest || !in->haveResult) return kErrCard;
        const int n = quest->itemNo, pos = quest->position;
        if (n < 1 || n > 20 || pos < 0) return kErrCard;
        const Item& item = in->items[n - 1];
        if (pos >= static_cast<int>(item.glyphs.size())) return kErrCard;
        const Glyph& g = item.glyphs[pos];
        if (!g.placed) return 1; // a blank or a dictionary's character: no place on the card
        const int dx = in->areaKind == 2 ? in->originLeft : 0, dy = in->areaKind == 2 ? in->originTop : 0;
        quest->charLeft = static_cast<int16_t>(g.box.left + dx);
        quest->charTop = static_cast<int16_t>(g.box.top + dy);
        quest->charWidth = static_cast<int16_t>(g.box.width);
        quest->charHeight = static_cast<int16_t>(g.box.height);
        std::string cands;
        for (const auto& c : g.candidates) cands += c;
        cardrecog::putText(quest->candidates, sizeof quest->candidates - 1, cands); // keeps a NUL
        quest->candidates[sizeof quest->candidates - 1] = 0;
        return 0;
    } catch (...) {
        return kErrCard;
    }
}

Q7RMCREC_API int32_t Card_Dic_CompAdr2Post(void* enginePtr, const char* company, const char* address, char* out,
                                           int32_t size)
{
    try {
        Instance* in = instanceOf(static_cast<CardRecogEngine*>(enginePtr));
        if (!in || !out || size <= 0) return 0;
        out[0] = 0;
        std::string code;
        const int32_t r = addressToPost(*in, company ? cardrecog::getText(company, std::strlen(company)) : "",
                                        address ? cardrecog::getText(address, std::strlen(address)) : "", code);
        if (r <= 0) return r;
        cardrecog::putText(out, static_cast<std::size_t>(size) - 1, code);
        out[size - 1] = 0;
        return r;
    } catch (...) {
        return 0;
    }
}

Q7RMCREC_API int32_t Card_Dic_Post2Adr(void* enginePtr, const char* code, char* out, int32_t size)
{
    try {
        Instance* in = instanceOf(static_cast<CardRecogEngine*>(enginePtr));
        if (!in || !out || size <= 0) return 0;
        out[0] = 0;
        std::string address;
        const int32_t r = postToAddress(*in, code ? cardrecog::getText(code, std::strlen(code)) : "", address);
        if (r != 1) return r;
        cardrecog::putText(out, static_cast<std::size_t>(size) - 1, address);
        out[size - 1] = 0;
        return 1;
    } catch (...) {
        return 0;
    }
}

// Diagnostics for the recognition tools (the card program does not call it): the text of the
// last Card_Char in reading order, one line or column a line, UTF-8, cut to size - 1 bytes at a
// character boundary. The number of bytes written, or -9 for an engine that is not open.
Q7RMCREC_API int32_t q7rmcrec_ReadText(void* enginePtr, char* out, int32_t size)
{
    try {
        Instance* in = instanceOf(static_cast<CardRecogEngine*>(enginePtr));
        if (!in) return kErrCard;
        if (!out || size <= 0) return 0;
        std::size_t n = std::min(in->text.size(), static_cast<std::size_t>(size) - 1);
        while (n > 0 && n < in->text.size() && (static_cast<unsigned char>(in->text[n]) & 0xC0) == 0x80) --n;
        std::memcpy(out, in->text.data(), n);
        out[n] = 0;
        return static_cast<int32_t>(n);
    } catch (...) {
        return kErrCard;
    }
}

// For the recognition tools (the card program does not call it): loads every model the engine
// may read with, and the word lists, so that a card's time leaves their loading out. 0, or -9 for an engine that
// is not open.
Q7RMCREC_API int32_t q7rmcrec_LoadModels(void* enginePtr)
{
    try {
        Instance* in = instanceOf(static_cast<CardRecogEngine*>(enginePtr));
        if (!in) return kErrCard;
        for (const char* language : {"jpn", "jpn_vert", "eng", "Japanese", "osd"}) model(*in, language);
        dictionaryWords(); // (the word lists a company is put right from, read once)
        return 0;
    } catch (...) {
        return kErrCard;
    }
}

// The next file of a compile batch must not see this file's macros.
#undef Q7RMCREC_API
