// Character reading with Tesseract, one line or column at a time.

#include "card/cardengine/engine/engine.h"
#include "card/cardengine/engine/readings.h"
#include "card/q7rmidnm/namedict.h"

#include <mecab.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <tuple>

#include <time.h>

namespace q7rmcrec::engine {

struct Reading {
    std::vector<Glyph> glyphs;
    float mean = 0;
    int ascii = 0;
    long work = 0; // what the reading took, in units of about 2 milliseconds (see readBoxOnce)
    double asciiShare() const { return glyphs.empty() ? 0 : double(ascii) / glyphs.size(); }
};

// The processor time the calling thread has taken, in seconds.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Model {
    tesseract::TessBaseAPI api;
    bool ok = false;
};

// Lines already read on a picture: the orientation check reads the card's biggest lines
// upright, and the reading of the card finds the same lines again; each is read once.
struct ReadCache {
    struct Key {
        const Pix* pix;
        int l, t, w, h, charSize, language;
        bool vertical, nativeOnly;
        auto tie() const { return std::tie(pix, l, t, w, h, charSize, language, vertical, nativeOnly); }
        bool operator<(const Key& o) const { return tie() < o.tie(); }
    };
    std::map<Key, Reading> lines;
    // A line's first reading (as scanned, with the model that fits it), taken before the card's
    // re-readings are shared out among its lines.
    struct FirstKey {
        const void* api;
        const Pix* pix;
        int l, t, w, h, charSize, psm;
        bool vertical;
        auto tie() const { return std::tie(api, pix, l, t, w, h, charSize, psm, vertical); }
        bool operator<(const FirstKey& o) const { return tie() < o.tie(); }
    };
    std::map<FirstKey, Reading> first;
    // The card's work still left, in Reading::work. Every reading of the card takes from it: the
    // looks that tell how the card stands, each line's first reading, and the further readings
    // (a line's second readings, and its re-readings another way: sideways, as a row, with the
    // script model, smaller or grown), which are read only while some is left. It bounds a worn
    // card's time whatever its layout and whatever its lines read as: every line is read once
    // (while the work is not spent twice over), the most unsure lines are read again first, and
    // once the work is spent a line keeps the readings it has.
    long rereadWork = kCardWork;
    // The part of it kept for the second readings of the lines not yet read in full: a line's
    // thickened reading, and a Latin line's reading with the Latin model, go before another
    // line's readings of other ways.
    long reserved = 0;
    // Lines read only to tell whether they are Latin: worn Japanese print is not read again other
    // ways (a line read mostly as Japanese stays so).
    bool latinCheck = false;
    static constexpr long kCardWork = 900;
    // The work is counted, not timed, so that a card reads alike on every processor. On a slower
    // one a card spending all of it would take longer: there no further reading starts once the
    // card has taken this much of the thread's time since its picture came.
    double started = threadSeconds();
    static constexpr double kCardSeconds = 2.3;
};

void forgetReadings(Instance& in)
{
    if (!in.readCache) in.readCache = std::make_unique<ReadCache>();
    in.readCache->started = threadSeconds();
    in.readCache->lines.clear();
    in.readCache->first.clear();
    in.readCache->rereadWork = ReadCache::kCardWork;
    in.readCache->reserved = 0;
}

Instance::Instance() = default;

Instance::~Instance()
{
    releaseImage();
}

tesseract::TessBaseAPI* model(Instance& in, const char* language)
{
    std::unique_ptr<Model>* slot = nullptr;
    const std::string lang = language;
    if (lang == "jpn") slot = &in.jpn;
    else if (lang == "jpn_vert") slot = &in.vert;
    else if (lang == "eng") slot = &in.eng;
    else if (lang == "Japanese") slot = &in.script;
    else slot = &in.osd;
    if (*slot) return (*slot)->ok ? &(*slot)->api : nullptr;
    *slot = std::make_unique<Model>();
    Model& m = **slot;
    const char* path = in.dataPath.empty() ? nullptr : in.dataPath.c_str();
    const bool osd = lang == "osd";
    // The orientation data exists for the older engine only; text is read by the LSTM engine,
    // whose alternatives per character (lstm_choice_mode 2) give the candidates.
    // A card line is short and no sentence: no word lists to lean on, keep what was seen (and
    // skip loading them). These take effect at Init only.
    std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
    std::vector<std::string> values = {"0", "0"};
    if (m.api.Init(path, language, osd ? tesseract::OEM_TESSERACT_ONLY : tesseract::OEM_LSTM_ONLY, nullptr, 0,
                   osd ? nullptr : &names, osd ? nullptr : &values, false) != 0)
        return nullptr;
    m.api.SetVariable("debug_file", "/dev/null");
    if (!osd) {
        m.api.SetVariable("lstm_choice_mode", "2");
        m.api.SetVariable("preserve_interword_spaces", "1");
    }
    m.ok = true;
    return &m.api;
}

int detectTurn(Instance& in, Pix* bin)
{
    if (in.osdFailed) return 0;
    tesseract::TessBaseAPI* api = model(in, "osd");
    if (!api) {
        in.osdFailed = true;
        return 0;
    }
    api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    // A card's few big lines tell its orientation; the detector need not try hundreds of
    // characters (the card's own lines confirm a turn afterwards).
    api->SetVariable("min_characters_to_try", "15");
    api->SetImage(bin);
    int deg = 0;
    float conf = 0, sconf = 0;
    const char* script = nullptr;
    const bool ok = api->DetectOrientationScript(&deg, &conf, &script, &sconf);
    api->Clear();
    if (!ok || conf < 1.5f) return 0;
    return deg;
}

namespace {

// How a line's picture is made ready for the reader. Plain: as scanned, its 1-bit edges softened;
// Thickened: its strokes grown by a pixel; Small: read at three quarters of the size the reader
// likes best (worn strokes fall closer together); Upright: its strokes grown by a pixel up and
// down only (the thin horizontal strokes of worn Mincho print, broken by the 1-bit threshold);
// Large: as Plain, at seven fifths of the size the reader likes best (big print, see bigPrint).
enum class Prep { Plain, Thickened, Small, Upright, Large };

// The size in pixels the reader likes its characters best at, and the sizes of Small and Large.
constexpr float kReadSize = 40.0f;
constexpr float kSmallReadSize = 30.0f;
constexpr float kLargeReadSize = 56.0f;

// Reads one line box of the card (1-bit or grey src) with api in page mode psm; sideways: the box holds Latin set
// sideways in a column, read after a quarter turn clockwise; prep: how its picture is made ready.
Reading readBoxOnce(tesseract::TessBaseAPI& api, Pix* src, const LineBox& lb, tesseract::PageSegMode psm, bool sideways,
                    Prep prep)
{
    const bool thicken = prep == Prep::Thickened;
    Reading r;
    const int cs = std::max(lb.charSize, 6);
    const int pad = std::max(2, cs / 4);
    const int W = pixGetWidth(src), H = pixGetHeight(src);
    const int l = std::max(0, lb.box.left - pad), t = std::max(0, lb.box.top - pad);
    const int w = std::min(W, lb.box.right() + pad) - l, h = std::min(H, lb.box.bottom() + pad) - t;
    if (w <= 0 || h <= 0) return r;
    BOX* clip = boxCreate(l, t, w, h);
    PixPtr crop(pixClipRectangle(src, clip, nullptr));
    boxDestroy(&clip);
    if (!crop) return r;
    PixPtr grey;
    if (pixGetDepth(crop.get()) == 8) {
        grey.reset(thicken ? pixErodeGray(crop.get(), 3, 3) : pixClone(crop.get()));
    } else {
        if (thicken || prep == Prep::Upright) {
            PixPtr thick(thicken ? pixDilateBrick(nullptr, crop.get(), 2, 2) : pixDilateBrick(nullptr, crop.get(), 1, 2));
            if (!thick) return r;
            crop = std::move(thick);
        }
        // The reader learnt from grey renderings: hard 1-bit edges read worse than softened ones.
        PixPtr hard(pixConvertTo8(crop.get(), 0));
        if (!hard) return r;
        grey.reset(pixBlockconv(hard.get(), 1, 1));
    }
    if (!grey) return r;
    // Text of about 40 pixels reads best; big titles are scaled down, small print up.
    const int across = sideways ? lb.box.width : (lb.vertical ? std::max(lb.box.width, lb.charSize) : lb.box.height);
    const float size = prep == Prep::Small ? kSmallReadSize : prep == Prep::Large ? kLargeReadSize : kReadSize;
    float s = size / static_cast<float>(std::max(across, 6));
    s = std::clamp(s, 0.3f, 3.0f);
    if (std::fabs(s - 1.0f) < 0.15f) s = 1.0f;
    // Grey print of about the reader's size is read as scanned: grown or shrunk to it, its
    // digits lose the strokes that tell them apart (8 read as 6, 0 as 9), which the reader then
    // calls sure. (1-bit print reads better at the reader's size.)
    if (prep == Prep::Plain && pixGetDepth(crop.get()) == 8 && s <= 1.4f && s >= 0.55f) s = 1.0f;
    PixPtr scaled(s == 1.0f ? pixClone(grey.get()) : pixScale(grey.get(), s, s));
    if (!scaled) return r;
    const int SW = pixGetWidth(scaled.get());
    PixPtr turned(sideways ? pixRotate90(scaled.get(), -1) : pixClone(scaled.get()));
    constexpr int kBorder = 10;
    PixPtr framed(pixAddBorder(turned.get(), kBorder, 255));
    if (!framed) return r;
    api.SetPageSegMode(psm);
    api.SetImage(framed.get());
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return r;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    // The reader's time goes with the length of the text lines it found, in squares of the size
    // it reads at, and a part for each reading: measured on one core, a square of a row takes the
    // row model about 2.3 milliseconds, one of a column the column model 3.3, the script model 2.9,
    // Latin set sideways 3.5 and the Latin model 1.3 (whose reading costs 4 besides). The work
    // counts it in units of about 2 milliseconds.
    {
        long along = 0;
        if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
            do {
                int x0, y0, x1, y1;
                if (it->BoundingBox(tesseract::RIL_TEXTLINE, &x0, &y0, &x1, &y1)) along += std::max(x1 - x0, y1 - y0);
            } while (it->Next(tesseract::RIL_TEXTLINE));
            it->Begin();
        }
        const std::string language = api.GetInitLanguagesAsString();
        double part = 0, perSquare = 1.15;
        if (language == "jpn_vert") { part = 0.85; perSquare = 1.65; }
        else if (language == "eng") { part = 2.0; perSquare = 0.67; }
        else if (language == "Japanese") { part = 1.7; perSquare = 1.45; }
        else if (sideways) { part = 0.2; perSquare = 1.75; }
        r.work = std::max(1L, std::lround(part + perSquare * along / 40.0));
    }
    const auto level = tesseract::RIL_SYMBOL;
    float sum = 0;
    int prevEnd = -1;
    bool prevLatin = false;
    if (it && !it->Empty(level)) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(level));
            if (!text || !text[0]) continue;
            int x0, y0, x1, y1;
            if (!it->BoundingBox(level, &x0, &y0, &x1, &y1)) continue;
            x0 -= kBorder; x1 -= kBorder; y0 -= kBorder; y1 -= kBorder;
            int bl = x0, bt = y0, bw = x1 - x0, bh = y1 - y0;
            if (sideways) { // back through the quarter turn (anticlockwise: x' = y, y' = SW - 1 - x)
                const int nl = SW - y1, nt = x0;
                bl = nl; bt = nt; std::swap(bw, bh);
            }
            Box box{l + static_cast<int>(std::lround(bl / s)), t + static_cast<int>(std::lround(bt / s)),
                    std::max(1, static_cast<int>(std::lround(bw / s))), std::max(1, static_cast<int>(std::lround(bh / s)))};
            const float conf = it->Confidence(level);
            std::vector<std::string> cands;
            {
                tesseract::ChoiceIterator ci(*it);
                do {
                    const char* c = ci.GetUTF8Text();
                    if (c && *c) cands.emplace_back(c);
                } while (ci.Next());
            }
            // Words apart by a clear gap keep a blank between them.
            // (Latin set sideways runs down the column: its boxes are back in page places)
            const bool horizontalRun = !lb.vertical;
            const int start = horizontalRun ? box.left : box.top;
            // Latin words are a narrow blank apart; CJK characters stand apart by themselves.
            const bool latin = text[0] > 0 && text[0] < 0x7F;
            const bool wordStart = it->IsAtBeginningOf(tesseract::RIL_WORD);
            if (prevEnd >= 0 && ((wordStart && start - prevEnd > cs * (latin && prevLatin ? 0.2 : 0.38)) ||
                                 (!(latin && prevLatin) && start - prevEnd > cs * 0.38))) {
                r.glyphs.push_back(blankGlyph());
            }
            prevEnd = horizontalRun ? box.right() : box.bottom();
            prevLatin = latin;
            const std::vector<std::string> chars = utf8Chars(text.get());
            const int n = static_cast<int>(chars.size());
            for (int k = 0; k < n; ++k) {
                Glyph g;
                g.ch = chars[k];
                g.box = box;
                if (n > 1) { // several characters in one symbol share its box
                    if (horizontalRun) { g.box.width = std::max(1, box.width / n); g.box.left = box.left + k * box.width / n; }
                    else { g.box.height = std::max(1, box.height / n); g.box.top = box.top + k * box.height / n; }
                }
                g.confidence = conf;
                g.status = conf >= 70 ? kSure : kDoubtful;
                g.candidates.push_back(g.ch);
                for (const auto& c : cands)
                    if (c != g.ch && utf8Chars(c).size() == 1 &&
                        std::find(g.candidates.begin(), g.candidates.end(), c) == g.candidates.end())
                        g.candidates.push_back(c);
                if (g.candidates.size() > 10) g.candidates.resize(10);
                r.ascii += g.ch.size() == 1;
                sum += conf;
                r.glyphs.push_back(std::move(g));
            }
        } while (it->Next(level));
    }
    api.Clear();
    int placed = 0;
    for (const auto& g : r.glyphs) placed += g.placed;
    r.mean = placed ? sum / placed : 0;
    return r;
}

// The text of a reading with full-width digits and the dashes a reader gives made plain.
std::string plainText(const Reading& r)
{
    std::string t;
    for (const auto& g : r.glyphs) {
        const std::string& c = g.ch;
        if (c.size() == 3 && static_cast<unsigned char>(c[0]) == 0xEF && static_cast<unsigned char>(c[1]) == 0xBC &&
            static_cast<unsigned char>(c[2]) >= 0x90 && static_cast<unsigned char>(c[2]) <= 0x99)
            t += static_cast<char>('0' + (static_cast<unsigned char>(c[2]) - 0x90));
        else if (c == "ー" || c == "－" || c == "―" || c == "‐" || c == "−" || c == "—" || c == "–") t += '-';
        else t += c;
    }
    return t;
}

// Telephone numbers written whole in a reading: three groups of digits, the first starting with
// 0, ten or eleven digits in all.
int telephoneNumbers(const Reading& r)
{
    static const std::regex shape(R"((^|[^0-9])(0[0-9]{1,4})-([0-9]{1,4})-([0-9]{4})(?![0-9]))");
    const std::string t = plainText(r);
    int n = 0;
    for (auto it = std::sregex_iterator(t.begin(), t.end(), shape); it != std::sregex_iterator(); ++it) {
        const std::size_t digits = (*it)[2].length() + (*it)[3].length() + (*it)[4].length();
        n += digits == 10 || digits == 11;
    }
    return n;
}

// A line that holds a telephone number's worth of digits, or a label before some, and reads
// mostly as Latin (an address line holds as many digits among its kanji).
bool phoneLike(const Reading& r)
{
    if (r.asciiShare() < 0.5) return false;
    const std::string t = plainText(r);
    int digits = 0;
    for (char c : t) digits += c >= '0' && c <= '9';
    return digits >= 6 || (digits >= 3 && (t.rfind("TEL", 0) == 0 || t.rfind("FAX", 0) == 0 || t.rfind("Tel", 0) == 0 ||
                                           t.rfind("Fax", 0) == 0));
}

bool better(const Reading& a, const Reading& b)
{
    if (a.glyphs.empty()) return false;
    if (b.glyphs.empty()) return true;
    return a.mean > b.mean;
}

// A reading of the characters given.
Reading merged(std::vector<Glyph> glyphs)
{
    Reading r;
    r.glyphs = std::move(glyphs);
    float sum = 0;
    int placed = 0;
    for (const auto& g : r.glyphs)
        if (g.placed) {
            sum += g.confidence;
            ++placed;
            r.ascii += g.ch.size() == 1;
        }
    r.mean = placed ? sum / placed : 0;
    return r;
}

// Below this mean confidence a line is read again with its strokes thickened.
constexpr float kRereadBelow = 97.0f;

// How unlikely a text is as Japanese: MeCab's cost of its best analysis per character (blanks
// left out). Worn print misread as other kanji and kana, or as marks, costs more.
double languageCost(const Reading& r)
{
    static const std::unique_ptr<MeCab::Tagger> tagger(MeCab::createTagger(""));
    std::string text;
    int chars = 0;
    for (const auto& g : r.glyphs)
        if (g.placed && g.ch != " ") {
            text += g.ch;
            ++chars;
        }
    if (!tagger || chars == 0) return 0;
    long cost = 0;
    for (const MeCab::Node* n = tagger->parseToNode(text.c_str()); n; n = n->next)
        if (n->stat == MECAB_EOS_NODE) cost = n->cost;
    return static_cast<double>(cost) / chars;
}

// A column read no surer than this is worn print the reader made little sense of: what it
// read stays in the card's text, but no memo takes it (columns read whole and Latin set
// sideways in them read surer than this, worn ones as kana strokes and stray kanji). The
// Latin lines set horizontal on a card of columns read surer still when read whole.
constexpr float kColumnUnsureBelow = 95.0f;
constexpr float kLatinUnsureBelow = 97.0f;

// Worn print and Latin set sideways read upright come back as rows of the kana made of
// straight strokes (ニ, ュ, エ, ロ...), which the reader may call nearly sure.
bool strokeKana(const Reading& r)
{
    static const char* const kStrokes[] = {"ニ", "ュ", "ョ", "エ", "ロ", "ゴ", "ミ", "ヨ", "ユ", "二", "三", "="};
    std::size_t n = 0, shown = 0;
    for (const auto& g : r.glyphs) {
        if (!g.placed) continue;
        ++shown;
        n += std::find_if(std::begin(kStrokes), std::end(kStrokes), [&](const char* s) { return g.ch == s; }) !=
             std::end(kStrokes);
    }
    return shown >= 6 && 10 * n >= 3 * shown;
}

// A line's first reading, its second readings (thickened; a Latin line's with the Latin model),
// or a re-reading another way (see ReadCache::rereadWork).
enum class Pass { First, Second, Again };

// Whether the card's work still allows a reading of the pass.
bool affordable(const ReadCache& rc, Pass pass)
{
    if (pass == Pass::First) return true;
    return rc.rereadWork > (pass == Pass::Second ? 0 : rc.reserved) &&
           threadSeconds() - rc.started < ReadCache::kCardSeconds;
}

// readBoxOnce of a line of the card, taking from the card's work: its first reading is read once
// (and always), its second as asked; a re-reading is no reading (empty) once the work is spent.
Reading readOnce(ReadCache& rc, tesseract::TessBaseAPI& api, Pix* src, const LineBox& lb, tesseract::PageSegMode psm,
                 bool sideways, Prep prep, Pass pass)
{
    if (pass == Pass::First) {
        const ReadCache::FirstKey key{&api, src, lb.box.left, lb.box.top, lb.box.width, lb.box.height, lb.charSize,
                                      static_cast<int>(psm), lb.vertical};
        if (auto it = rc.first.find(key); it != rc.first.end()) return it->second;
        // A picture of far more text than a card holds: once its work is spent twice over, the
        // lines not yet read stay unread (their time would have no bound).
        if (rc.rereadWork < -ReadCache::kCardWork) return {};
        const Reading& r = rc.first.emplace(key, readBoxOnce(api, src, lb, psm, sideways, prep)).first->second;
        rc.rereadWork -= r.work;
        return r;
    }
    if (!affordable(rc, pass)) return {};
    Reading r = readBoxOnce(api, src, lb, psm, sideways, prep);
    rc.rereadWork -= r.work;
    return r;
}

// readOnce; a line read unsure is read a second time with its strokes a pixel thicker (a
// worn or thin print falls apart into strokes the reader does not know), the surer reading wins.
// pass: that of its plain reading; its thickened reading is a second reading of a line's first or
// second reading, a re-reading of a re-reading.
Reading readBox(ReadCache& rc, tesseract::TessBaseAPI& api, Pix* bin, const LineBox& lb, tesseract::PageSegMode psm,
                bool sideways, Pass pass)
{
    Reading r = readOnce(rc, api, bin, lb, psm, sideways, Prep::Plain, pass);
    const Pass second = pass == Pass::Again ? Pass::Again : Pass::Second;
    if (r.mean < kRereadBelow && affordable(rc, second)) {
        Reading t = readOnce(rc, api, bin, lb, psm, sideways, Prep::Thickened, second);
        if (better(t, r)) std::swap(r, t);
        offerSecondReading(r.glyphs, t.glyphs); // (the other reading stays for the person to pick)
    }
    return r;
}

// A column read as a row: its character cells set side by side and read with the row model,
// whose reading of worn print holds up better than the column model's (it learnt from far more
// text). The characters come back in the cells' places on the card.
Reading readColumnAsRow(ReadCache& rc, tesseract::TessBaseAPI& api, Pix* src, const LineBox& lb)
{
    Reading none;
    if (!affordable(rc, Pass::Again)) return none;
    const int across = std::max({lb.box.width, lb.charSize, 6});
    const int side = std::max(1, across / 8);
    const int W = pixGetWidth(src), H = pixGetHeight(src);
    const int l = std::max(0, lb.box.left - side), t = std::max(0, lb.box.top);
    const int w = std::min(W, lb.box.right() + side) - l, h = std::min(H, lb.box.bottom()) - t;
    if (w <= 0 || h <= 0) return none;
    BOX* clip = boxCreate(l, t, w, h);
    PixPtr crop(pixClipRectangle(src, clip, nullptr));
    boxDestroy(&clip);
    if (!crop) return none;
    PixPtr ink(pixGetDepth(crop.get()) == 1 ? pixClone(crop.get()) : pixThresholdToBinary(crop.get(), 128));
    if (!ink) return none;
    std::vector<int> perRow(h, 0);
    {
        NUMA* rows = pixCountPixelsByRow(ink.get(), nullptr);
        if (!rows) return none;
        for (int y = 0; y < h && y < numaGetCount(rows); ++y) {
            l_int32 v = 0;
            numaGetIValue(rows, y, &v);
            perRow[y] = v;
        }
        numaDestroy(&rows);
    }
    const std::vector<std::pair<int, int>> cells = columnCells(perRow, across);
    if (cells.size() < 2) return none;
    // The row: cells a quarter of a character apart, a whole one where the column has a gap.
    const int rowH = std::max(across, std::max_element(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
                                          return a.second < b.second;
                                      })->second);
    std::vector<int> xs;
    int x = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            const int gap = cells[i].first - (cells[i - 1].first + cells[i - 1].second);
            x += gap > across / 2 ? across : std::max(2, across / 4);
        }
        xs.push_back(x);
        x += w;
    }
    PixPtr row(pixCreate(x, rowH, pixGetDepth(crop.get())));
    if (!row) return none;
    if (pixGetDepth(row.get()) == 8) pixSetAll(row.get()); // white
    for (std::size_t i = 0; i < cells.size(); ++i)
        pixRasterop(row.get(), xs[i], (rowH - cells[i].second) / 2, w, cells[i].second, PIX_SRC, crop.get(), 0,
                    cells[i].first);
    LineBox rowBox;
    rowBox.box = {0, 0, x, rowH};
    rowBox.charSize = across;
    const Reading r = readBox(rc, api, row.get(), rowBox, tesseract::PSM_SINGLE_LINE, false, Pass::Again);
    // back to the column: each character in its cell, characters sharing a cell share it in turn
    std::vector<std::vector<const Glyph*>> inCell(cells.size());
    for (const Glyph& g : r.glyphs) {
        if (!g.placed) continue;
        const int cx = g.box.left + g.box.width / 2;
        std::size_t k = 0;
        while (k + 1 < cells.size() && cx >= xs[k + 1] - std::max(1, across / 8)) ++k;
        inCell[k].push_back(&g);
    }
    // The row's blanks stand for the room set between the cells: the column's reading keeps its own.
    std::vector<Glyph> out;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const int n = static_cast<int>(inCell[k].size());
        for (int j = 0; j < n; ++j) {
            Glyph g = *inCell[k][j];
            g.box = {l, t + cells[k].first + j * cells[k].second / n, w, std::max(1, cells[k].second / n)};
            out.push_back(std::move(g));
        }
    }
    return merged(std::move(out));
}

} // namespace

namespace {

// A sheared card's rows moved by (y - middle) * tan(lean) each (see shearUpright): a line's box
// as scanned, and the places of a line read as scanned moved back onto the sheared card.
int shearShift(const Instance& in, const Pix* pix, double y)
{
    return static_cast<int>(std::lround((y - pixGetHeight(const_cast<Pix*>(pix)) / 2.0) * std::tan(in.lean * M_PI / 180.0)));
}

LineBox unsheared(const Instance& in, const Pix* pix, LineBox lb)
{
    const int top = shearShift(in, pix, lb.box.top), bottom = shearShift(in, pix, lb.box.bottom());
    const int left = lb.box.left - std::max(top, bottom), right = lb.box.right() - std::min(top, bottom);
    lb.box.left = left;
    lb.box.width = right - left;
    return lb;
}

void resheared(const Instance& in, const Pix* pix, Reading& r)
{
    for (Glyph& g : r.glyphs)
        if (g.placed) g.box.left += shearShift(in, pix, g.box.top + g.box.height / 2.0);
}

// The share of a reading's characters that are digits (full-width ones among them).
double digitShare(const Reading& r)
{
    int digits = 0, placed = 0;
    for (const auto& g : r.glyphs) {
        if (!g.placed) continue;
        ++placed;
        const std::string& c = g.ch;
        digits += (c.size() == 1 && c[0] >= '0' && c[0] <= '9') ||
                  (c.size() == 3 && static_cast<unsigned char>(c[0]) == 0xEF && static_cast<unsigned char>(c[1]) == 0xBC &&
                   static_cast<unsigned char>(c[2]) >= 0x90 && static_cast<unsigned char>(c[2]) <= 0x99);
    }
    return placed ? double(digits) / placed : 0.0;
}

// The share of a reading's characters that are Latin letters.
double latinLetterShare(const Reading& r)
{
    int letters = 0, placed = 0;
    for (const auto& g : r.glyphs) {
        placed += g.placed;
        letters += g.placed && g.ch.size() == 1 && std::isalpha(static_cast<unsigned char>(g.ch[0]));
    }
    return placed ? double(letters) / placed : 0.0;
}

// A column read unsure, mostly not Latin letters: read again as a row, and the two readings
// merged run by run as a row's two readings are (the column's reading keeps its runs with
// digits: digits set sideways in a column lie on their side in the row). The script model's
// third reading gained nothing on columns.
void unsureColumn(ReadCache& rc, tesseract::TessBaseAPI& main, Pix* pix, const LineBox& lb, Reading& best)
{
    const Reading r = readColumnAsRow(rc, main, pix, lb);
    if (r.glyphs.empty()) return;
    if (std::getenv("KV_CARDENGINE_TRACE")) {
        std::string a, b;
        for (const auto& g : best.glyphs) a += g.ch;
        for (const auto& g : r.glyphs) b += g.ch;
        std::fprintf(stderr, "  column %s (%.0f) as row %s (%.0f)\n", a.c_str(), best.mean, b.c_str(), r.mean);
    }
    // (a column the vertical model read nothing of, read surely as a row, is that row)
    if (best.glyphs.empty() && r.mean >= kColumnUnsureBelow) {
        best = r;
        return;
    }
    best = merged(mergeReadings(best.glyphs, r.glyphs));
}

// Big print: a row the reader sees at under half its size (a name set large). Shrunk so far, a
// few kanji of it read surely as others (郎 of a large Gothic name as 朗, at every size from a
// third of it to nearly a half), which at a larger size read right.
bool bigPrint(const LineBox& lb)
{
    return !lb.vertical && lb.box.height > 2 * kReadSize && lb.box.width >= lb.box.height;
}

// The parts of a reading's text between its blanks.
std::vector<std::string> textParts(const Reading& r)
{
    std::vector<std::string> parts(1);
    for (const auto& g : r.glyphs) {
        if (!g.placed || g.ch == " ") {
            if (!parts.back().empty()) parts.emplace_back();
        } else {
            parts.back() += g.ch;
        }
    }
    if (parts.back().empty()) parts.pop_back();
    return parts;
}

// Where in the name list's writings of a reading a written name stands (-1: not there).
int nameRank(const std::string& reading, const std::string& written)
{
    const std::vector<std::string> names = q7rmidnm::namesForReading(reading);
    const auto it = std::find(names.begin(), names.end(), written);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

// Whether a reads as b but for name parts that the name list writes both ways under one reading,
// each written as in a before as in b.
bool commonerNames(const Reading& a, const Reading& b)
{
    const std::vector<std::string> pa = textParts(a), pb = textParts(b);
    if (pa.size() != pb.size() || pa == pb) return false;
    for (std::size_t i = 0; i < pa.size(); ++i) {
        if (pa[i] == pb[i]) continue;
        if (utf8Chars(pa[i]).size() != utf8Chars(pb[i]).size()) return false;
        bool first = false;
        for (const std::string& reading : q7rmidnm::readingsForName(pa[i])) {
            const int ra = nameRank(reading, pa[i]), rb = nameRank(reading, pb[i]);
            if (ra >= 0 && rb >= 0) {
                first = ra < rb;
                break;
            }
        }
        if (!first) return false;
    }
    return true;
}

// A speck: a run no bigger than a small character either way (dirt on a worn card, a dot, the
// stroke of a character worn off it). It keeps its first readings, as scanned and thickened:
// read the other ways (other models, smaller, grown, sideways, as a row), the specks of a worn
// card cost as much as its lines together, and what they read as is noise to the card.
bool speck(const LineBox& lb)
{
    constexpr int kSpeckSide = 20;
    return lb.box.width <= kSpeckSide && lb.box.height <= kSpeckSide;
}

// One line or column read with the model that fits it.
// native: the column already read with the vertical model, or nullptr.
Reading readBest(Instance& in, tesseract::TessBaseAPI& main, Pix* pix, const LineBox& lb, int language,
                 bool nativeOnly, const Reading* native = nullptr)
{
    Reading best;
    ReadCache& rc = *in.readCache;
    const Pix* layout = pix;
    if (auto g = in.readFrom.find(pix); g != in.readFrom.end()) pix = g->second.get();
    if (!lb.vertical) {
        if (auto u = in.unsheared.find(layout); u != in.unsheared.end()) {
            Reading r = readBest(in, main, u->second.get(), unsheared(in, pix, lb), language, nativeOnly);
            resheared(in, pix, r);
            return r;
        }
        best = readBox(rc, main, pix, lb, tesseract::PSM_SINGLE_LINE, false, Pass::First);
        // A big line the reader gave nothing for (a name set large in a light face) is read
        // again at a smaller size, then as a raw line, and taken where read surely: a line
        // read at all keeps its reading, and specks stay unread.
        if (best.glyphs.empty() && lb.box.height >= 40 && lb.box.width >= lb.box.height) {
            for (auto [psm, prep] : {std::pair{tesseract::PSM_SINGLE_LINE, Prep::Small}, std::pair{tesseract::PSM_RAW_LINE, Prep::Plain}}) {
                Reading again = readOnce(rc, main, pix, lb, psm, false, prep, Pass::Second);
                if (!again.glyphs.empty() && again.mean >= kRereadBelow) {
                    best = std::move(again);
                    break;
                }
            }
        }
        if (speck(lb)) return best;
        // Big print read surely is read once more at the larger size. Where the two readings
        // write a name part as two names of one reading (太郎 and 太朗), the one the name list
        // gives first, the commoner, stands: the reader's confidence tells nothing between two
        // sizes of one print, each size misreading some. The other reading's characters stay
        // among the candidates.
        if (language == 0 && bigPrint(lb) && best.mean >= kRereadBelow) {
            Reading large = readOnce(rc, main, pix, lb, tesseract::PSM_SINGLE_LINE, false, Prep::Large, Pass::Second);
            if (!large.glyphs.empty()) {
                if (commonerNames(large, best)) std::swap(best, large);
                offerSecondReading(best.glyphs, large.glyphs);
            }
        }
        // Worn Japanese print read unsure: the script model, trained on other renderings, misreads
        // other characters of it; the two readings merged take each run from the surer one.
        // Lines with digits (addresses, numbers) keep the language model's reading: the script
        // model reads worn digits as others, and a worn address is mended from the postal index.
        if (language == 0 && !rc.latinCheck && best.mean < kRereadBelow && !best.glyphs.empty() &&
            best.asciiShare() < 0.5 && plainText(best).find_first_of("0123456789") == std::string::npos) {
            if (auto* script = model(in, "Japanese")) {
                const Reading second = readBox(rc, *script, pix, lb, tesseract::PSM_SINGLE_LINE, false, Pass::Again);
                if (!second.glyphs.empty()) best = merged(mergeReadings(best.glyphs, second.glyphs));
            }
            // Worn 1-bit print is read twice more, smaller and with its strokes grown upright;
            // the reader's confidence tells little between such readings, the language more: of
            // those keeping most of the line's characters, the likeliest Japanese stands.
            if (pixGetDepth(pix) == 1) {
                const auto count = [](const Reading& r) {
                    int n = 0;
                    for (const auto& g : r.glyphs) n += g.placed && g.ch != " ";
                    return n;
                };
                const int shown = count(best);
                double cost = languageCost(best);
                for (Prep prep : {Prep::Small, Prep::Upright}) {
                    Reading other = readOnce(rc, main, pix, lb, tesseract::PSM_SINGLE_LINE, false, prep, Pass::Again);
                    if (4 * count(other) < 3 * shown) continue;
                    const double c = languageCost(other);
                    if (c < cost) {
                        cost = c;
                        best = std::move(other);
                    }
                }
            }
        }
        // Latin runs (numbers, mail addresses) read better with the Latin model; a sure read
        // of numbers alone is kept (the second reading would double the time of a card).
        const bool words = [&] { // more Latin letters than a "TEL" or "FAX" label
            int letters = 0;
            for (const auto& g : best.glyphs)
                letters += g.ch.size() == 1 && std::isalpha(static_cast<unsigned char>(g.ch[0]));
            return letters > 3;
        }();
        if (language == 0 && best.asciiShare() >= 0.6 && (words || best.mean < 95)) {
            if (auto* eng = model(in, "eng")) {
                Reading e = readBox(rc, *eng, pix, lb, tesseract::PSM_SINGLE_LINE, false, Pass::Second);
                // (a reading that writes more telephone numbers whole wins; one that loses one never)
                if ((better(e, best) || (e.mean >= best.mean - 5 && e.asciiShare() >= 0.9) ||
                     telephoneNumbers(e) > telephoneNumbers(best)) &&
                    telephoneNumbers(e) >= telephoneNumbers(best))
                    best = std::move(e);
            }
        } else if (language == 0 && phoneLike(best) && telephoneNumbers(best) == 0) {
            // A worn telephone line: the Latin model may read its digits whole.
            if (auto* eng = model(in, "eng")) {
                Reading e = readBox(rc, *eng, pix, lb, tesseract::PSM_SINGLE_LINE, false, Pass::Again);
                if (telephoneNumbers(e) > 0) best = std::move(e);
            }
        }
        return best;
    }
    if (native) {
        best = *native;
    } else if (language == 0) {
        if (auto* vert = model(in, "jpn_vert"))
            best = readBox(rc, *vert, pix, lb, tesseract::PSM_SINGLE_BLOCK_VERT_TEXT, false, Pass::First);
    }
    if (nativeOnly || speck(lb)) return best;
    // Latin set sideways in the column; a column read surely as Japanese is not tried again,
    // unless it came back as more characters than the column has room for set upright: Latin
    // letters set sideways are narrower than a square each and read upright as rows of kana
    // strokes (ニ, ュ, ー) that the reader may call sure. Nor is a column read upright mostly as
    // digits, numbers set upright (Latin set sideways reads upright as kana strokes, not digits).
    std::size_t placed = 0;
    for (const auto& g : best.glyphs) placed += g.placed;
    const double room = double(lb.box.height) / std::max(1, lb.box.width);
    if (!best.glyphs.empty() &&
        ((best.mean >= 95 && best.asciiShare() < 0.3 && placed <= 1.4 * room + 1) || digitShare(best) >= 0.5)) {
        if (language == 0 && best.mean < kRereadBelow) unsureColumn(rc, main, pix, lb, best);
        return best;
    }
    // Read sideways as it stands first: only a reading mostly Latin can take the column's place,
    // and a column whose plain sideways reading is kana and kanji strokes is not read sideways
    // again thickened.
    Reading s = readOnce(rc, main, pix, lb, tesseract::PSM_SINGLE_LINE, true, Prep::Plain, Pass::Again);
    if (s.mean < kRereadBelow && s.asciiShare() >= 0.5 && affordable(rc, Pass::Again)) {
        Reading t = readOnce(rc, main, pix, lb, tesseract::PSM_SINGLE_LINE, true, Prep::Thickened, Pass::Again);
        if (better(t, s)) std::swap(s, t);
        offerSecondReading(s.glyphs, t.glyphs);
    }
    if (language == 0 && s.asciiShare() >= 0.6)
        if (auto* eng = model(in, "eng")) {
            Reading e = readBox(rc, *eng, pix, lb, tesseract::PSM_SINGLE_LINE, true, Pass::Again);
            if (better(e, s) || (e.mean >= s.mean - 5 && e.asciiShare() >= 0.9)) s = std::move(e);
        }
    // Read sideways, Japanese set upright falls apart into kana and strokes that the reader
    // may still call sure; only a reading that is mostly Latin is a sideways line.
    if (s.asciiShare() >= 0.6 && better(s, best)) best = std::move(s);
    if (language == 0 && best.mean < kRereadBelow && latinLetterShare(best) < 0.3) unsureColumn(rc, main, pix, lb, best);
    return best;
}

} // namespace

namespace {

// readBest, remembered for the picture until forgetReadings. A horizontal line reads the
// same with or without nativeOnly.
const Reading& readCached(Instance& in, tesseract::TessBaseAPI& main, Pix* pix, const LineBox& lb, int language,
                          bool nativeOnly)
{
    if (!in.readCache) in.readCache = std::make_unique<ReadCache>();
    const ReadCache::Key key{pix, lb.box.left, lb.box.top, lb.box.width, lb.box.height, lb.charSize, language,
                             lb.vertical, lb.vertical && nativeOnly};
    auto it = in.readCache->lines.find(key);
    if (it != in.readCache->lines.end()) return it->second;
    // A column's full reading starts from its reading with the vertical model alone.
    const Reading* native = lb.vertical && !nativeOnly ? &readCached(in, main, pix, lb, language, true) : nullptr;
    return in.readCache->lines.emplace(key, readBest(in, main, pix, lb, language, nativeOnly, native)).first->second;
}

// A run longer than a card's line can be (a rule, a band of grey, specks run together): no text.
// Read, it costs as much as the card's lines together and gives strokes and dashes.
bool noLine(const LineBox& lb)
{
    constexpr int kLongestSquares = 64;
    return (lb.vertical ? lb.box.height : lb.box.width) > kLongestSquares * std::max(lb.charSize, 6);
}

// A line's first reading, as readBest takes it.
Reading firstReading(Instance& in, tesseract::TessBaseAPI& main, Pix* pix, LineBox lb, int language)
{
    if (!in.readCache) in.readCache = std::make_unique<ReadCache>();
    const Pix* layout = pix;
    if (auto g = in.readFrom.find(pix); g != in.readFrom.end()) pix = g->second.get();
    if (!lb.vertical) {
        if (auto u = in.unsheared.find(layout); u != in.unsheared.end()) {
            lb = unsheared(in, pix, lb);
            pix = u->second.get();
        }
        return readOnce(*in.readCache, main, pix, lb, tesseract::PSM_SINGLE_LINE, false, Prep::Plain, Pass::First);
    }
    tesseract::TessBaseAPI* vert = language == 0 ? model(in, "jpn_vert") : nullptr;
    return vert ? readOnce(*in.readCache, *vert, pix, lb, tesseract::PSM_SINGLE_BLOCK_VERT_TEXT, false, Prep::Plain,
                           Pass::First)
                : Reading{};
}

// A letter-spaced row is read whole (a lone character read alone may read as another, or as
// Latin noise), and its characters that stood alone are read alone as well, from the card's
// work: where one reads alone as one kanji other than the row's reading of its cell, it is
// offered next among the cell's candidates, and where that reading is as sure, the cell is read
// no surer than it leaves room for (the reader's confidence tells little between the two: 朗
// alone reads surer than 郎 in the row; the name's words choose, or the person). The row's
// cells are its ink's (one to each character the row was read as, else nothing is offered).
constexpr float kLoneSure = 80.0f;

void loneCharacters(Instance& in, tesseract::TessBaseAPI& main, const LineBox& lb, int language, Reading& best)
{
    if (lb.lone.empty() || lb.vertical || language != 0 || !in.readCache) return;
    Pix* pix = in.deskewed.get();
    if (in.unsheared.count(pix)) return;
    const std::vector<Box> cells = inkCells(pix, lb.box, false, lb.charSize);
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < best.glyphs.size(); ++i)
        if (best.glyphs[i].placed && best.glyphs[i].ch != " ") shown.push_back(i);
    if (cells.size() != shown.size()) return;
    if (auto g = in.readFrom.find(pix); g != in.readFrom.end()) pix = g->second.get();
    for (const Box& piece : lb.lone) {
        std::size_t cell = cells.size();
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const int overlap = std::min(cells[k].right(), piece.right()) - std::max(cells[k].left, piece.left);
            if (2 * overlap >= piece.width && 2 * overlap >= cells[k].width) cell = k;
        }
        if (cell == cells.size()) continue;
        // (a big lone character the reader gave nothing for is read again smaller, then as a raw line)
        Reading alone;
        for (auto [psm, prep] : {std::pair{tesseract::PSM_SINGLE_LINE, Prep::Plain}, std::pair{tesseract::PSM_SINGLE_LINE, Prep::Small},
                                 std::pair{tesseract::PSM_RAW_LINE, Prep::Plain}}) {
            alone = readOnce(*in.readCache, main, pix, LineBox{piece, false, piece.height}, psm, false, prep, Pass::Again);
            if (!alone.glyphs.empty()) break;
        }
        if (alone.glyphs.size() != 1 || alone.mean < kLoneSure) continue;
        const std::string& ch = alone.glyphs[0].ch;
        const char32_t c = utf8Chars(ch).size() == 1 && ch.size() == 3
                               ? static_cast<char32_t>(((ch[0] & 0x0F) << 12) | ((ch[1] & 0x3F) << 6) | (ch[2] & 0x3F))
                               : 0;
        if (c < 0x4E00 || c > 0x9FFF) continue;
        Glyph& g = best.glyphs[shown[cell]];
        if (g.ch == ch) continue;
        if (alone.glyphs[0].confidence >= g.confidence) g.confidence = std::min(g.confidence, 100 - alone.glyphs[0].confidence);
        if (std::find(g.candidates.begin(), g.candidates.end(), ch) != g.candidates.end()) continue;
        g.candidates.insert(g.candidates.begin() + std::min<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(g.candidates.size())), ch);
    }
}

// What a look at the card reads of a line to tell how the card stands: the line as the card's
// reading takes it (kept for it); nothing of a run too long to be a line.
Reading look(Instance& in, tesseract::TessBaseAPI& main, Pix* pix, const LineBox& lb, int language)
{
    if (noLine(lb)) return {};
    return readCached(in, main, pix, lb, language, true);
}

} // namespace

// The columns of a card set upright by a shear are read at the scale their leaning boxes had:
// the shear leaves a column of upright digits as narrow as the digits, and read to fill the
// reader's size they grow out of shape.
void scaleAsLeaning(const Instance& in, std::vector<LineBox>& boxes)
{
    if (in.lean == 0) return;
    const double t = std::fabs(std::tan(in.lean * M_PI / 180.0));
    for (LineBox& b : boxes)
        if (b.vertical) b.charSize = b.box.width + static_cast<int>(std::lround(b.box.height * t));
}

float orientationScore(Instance& in, Pix* pix, int language)
{
    tesseract::TessBaseAPI* main = model(in, language == 1 ? "eng" : "jpn");
    if (!main) return 0;
    std::vector<LineBox> boxes = findLines(pix, {0, 0, pixGetWidth(pix), pixGetHeight(pix)}, 0);
    scaleAsLeaning(in, boxes);
    // The columns as the card's reading takes them, ending where the rows set below them begin:
    // an address column read down into the pieces of the rows it crosses comes back as several
    // columns side by side, at several times the cost, and the card's reading reads it again.
    takeHorizontal(boxes, {});
    auto weight = [](const LineBox& b) { return static_cast<long>(b.box.width) * b.box.height; };
    std::sort(boxes.begin(), boxes.end(), [&](const LineBox& a, const LineBox& b) { return weight(a) > weight(b); });
    if (boxes.size() > 3) boxes.resize(3);
    double sum = 0;
    std::size_t n = 0;
    for (const LineBox& lb : boxes) {
        // Read each line only the way it stands: a turned card's lines read sideways would
        // score as well as upright ones.
        const Reading r = look(in, *main, pix, lb, language);
        std::size_t placed = 0;
        for (const auto& g : r.glyphs) placed += g.placed;
        sum += r.mean * placed;
        n += placed;
    }
    return n ? static_cast<float>(sum / n) : 0;
}

int32_t readLines(Instance& in, int language, int direction, std::vector<Line>& lines)
{
    if (!in.deskewed) return kErrCard;
    tesseract::TessBaseAPI* main = model(in, language == 1 ? "eng" : "jpn");
    if (!main) return kErrRecogData;
    double lean = 1;
    std::vector<LineBox> doubtful, doubtfulAcross;
    std::vector<LineBox> boxes = findLines(in.deskewed.get(), in.area, direction, &lean, &doubtful);
    scaleAsLeaning(in, boxes);
    // Read the wrong way a card falls apart into lone characters (looseShare): the reading whose
    // lines hold more characters each wins; where both hold together, the surer reading.
    // The runs do not tell the card's direction for sure, or they tell rows where most of the
    // "lines" are lone characters (a worn column's characters stand apart by more than a closing
    // joins, and a few Latin lines below them make the card's runs lean to rows): its biggest
    // lines read each way tell it, by the reader's confidence.
    if (direction == 0 && ((lean > 0.4 && lean < 4) || (lean <= 0.4 && looseShare(boxes, doubtful) > 0.5))) {
        std::vector<LineBox> across = findLines(in.deskewed.get(), in.area, lean > 1.3 ? 1 : 2, nullptr, &doubtfulAcross);
        scaleAsLeaning(in, across);
        // plain: the lines' first readings alone; all: whether each of them read something.
        auto score = [&](const std::vector<LineBox>& set, bool plain = false, bool* all = nullptr) {
            std::vector<const LineBox*> lead;
            const bool vertical = std::any_of(set.begin(), set.end(), [](const LineBox& b) { return b.vertical; });
            for (const LineBox& b : set)
                if (b.vertical == vertical) lead.push_back(&b);
            std::sort(lead.begin(), lead.end(), [](const LineBox* a, const LineBox* b) {
                return static_cast<long>(a->box.width) * a->box.height > static_cast<long>(b->box.width) * b->box.height;
            });
            double sum = 0;
            std::size_t n = 0;
            if (all) *all = true;
            for (std::size_t i = 0; i < lead.size() && i < 3; ++i) {
                const LineBox& lb = *lead[i];
                const Reading r = !plain      ? look(in, *main, in.deskewed.get(), lb, language)
                                  : noLine(lb) ? Reading{}
                                               : firstReading(in, *main, in.deskewed.get(), lb, language);
                std::size_t placed = 0;
                for (const auto& g : r.glyphs) placed += g.placed;
                sum += r.mean * placed;
                n += placed;
                if (all && placed == 0) *all = false;
            }
            return n ? sum / n : 0.0;
        };
        // The lines the other way are read as scanned first (the readings their full ones start
        // from). Where each of them read something and even so they fall short of the card's
        // lines by ten points (their thickened readings gain a few), they are not read in full:
        // read the way the card does not run, a worn card's columns cost as much as its lines.
        auto acrossWins = [&] {
            bool all = false;
            const double glanced = score(across, true, &all), now = score(boxes);
            if (all && glanced + 10 < now + 3) return false;
            return score(across) > now + 3;
        };
        const double looseNow = looseShare(boxes, doubtful), looseAcross = looseShare(across, doubtfulAcross);
        if ((looseAcross + 0.15 < looseNow) || (looseNow + 0.15 >= looseAcross && acrossWins())) {
            boxes = std::move(across);
            doubtful = std::move(doubtfulAcross);
        }
    }
    // Horizontal runs a vertical reading left out: Latin lines when they read surely as such.
    doubtful.erase(std::remove_if(doubtful.begin(), doubtful.end(), noLine), doubtful.end());
    std::vector<LineBox> latin;
    if (!in.readCache) in.readCache = std::make_unique<ReadCache>();
    for (const LineBox& lb : doubtful) {
        in.readCache->latinCheck = true;
        const Reading& r = readCached(in, *main, in.deskewed.get(), lb, language, true);
        in.readCache->latinCheck = false;
        if (std::getenv("KV_CARDENGINE_TRACE")) {
            std::string t;
            for (const auto& g : r.glyphs) t += g.ch;
            std::fprintf(stderr, "doubtful %d,%d %dx%d: %s (%.0f, %.2f)\n", lb.box.left, lb.box.top, lb.box.width,
                         lb.box.height, t.c_str(), r.mean, r.asciiShare());
        }
        if (lb.tall ? r.mean >= 95 && r.asciiShare() >= 0.8 && r.glyphs.size() >= 6
                    : r.mean >= 85 && r.asciiShare() >= 0.7 && r.glyphs.size() >= 4)
            latin.push_back(lb);
    }
    takeHorizontal(boxes, latin);
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(), noLine), boxes.end());
    const bool columns = std::any_of(boxes.begin(), boxes.end(), [](const LineBox& b) { return b.vertical; });
    // The card's re-readings go to its most unsure lines first: all are read once, then read in
    // full from the least sure on (the lines stay in reading order), the second readings of the
    // unsure lines kept back from the other ways of the lines before them.
    {
        struct First {
            float mean;
            long work;
            std::size_t index;
        };
        std::vector<First> order;
        if (!in.readCache) in.readCache = std::make_unique<ReadCache>();
        ReadCache& rc = *in.readCache;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const Reading r = firstReading(in, *main, in.deskewed.get(), boxes[i], language);
            // (the Latin model's readings, plain and thickened, of a line mostly Latin)
            const long second = (r.mean < kRereadBelow ? r.work : 0) +
                                (!boxes[i].vertical && language == 0 && r.asciiShare() >= 0.6 && !speck(boxes[i]) ? 2 * r.work : 0);
            order.push_back({r.mean, second, i});
            rc.reserved += second;
        }
        std::stable_sort(order.begin(), order.end(), [](const First& a, const First& b) { return a.mean < b.mean; });
        for (const First& f : order) {
            rc.reserved -= f.work;
            readCached(in, *main, in.deskewed.get(), boxes[f.index], language, false);
        }
        rc.reserved = 0;
    }
    for (const LineBox& lb : boxes) {
        Reading best = readCached(in, *main, in.deskewed.get(), lb, language, false);
        if (best.glyphs.empty()) continue;
        loneCharacters(in, *main, lb, language, best);
        if (std::getenv("KV_CARDENGINE_TRACE")) {
            std::string t;
            for (const auto& g : best.glyphs) t += g.ch;
            std::fprintf(stderr, "line %d,%d %dx%d cs %d%s: %s (%.0f)\n", lb.box.left, lb.box.top, lb.box.width,
                         lb.box.height, lb.charSize, lb.vertical ? " v" : "", t.c_str(), best.mean);
        }
        Line line;
        line.unsure = lb.vertical ? best.mean < kColumnUnsureBelow || (best.mean < kRereadBelow && strokeKana(best))
                                  : columns && best.mean < kLatinUnsureBelow;
        line.glyphs = std::move(best.glyphs);
        line.box = lb.box;
        line.vertical = lb.vertical;
        line.charSize = lb.charSize;
        mendColumnDashes(line);
        if (line.vertical) mendColumnTicks(line, inkRuns(in.deskewed.get(), line.box));
        if (line.glyphs.size() <= 12) line.cells = inkCells(in.deskewed.get(), line.box, line.vertical, line.charSize);
        lines.push_back(std::move(line));
    }
    forgetReadings(in);
    return 0;
}

} // namespace q7rmcrec::engine
