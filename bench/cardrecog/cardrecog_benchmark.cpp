// The card program's recognition road (Card_Image, Card_Char, Card_Dic, Card_Quest per
// character) against Tesseract reading the whole card at once (jpn, page mode 6, one uniform
// block) on the same pixels, in the same run. The goal is a ratio road / Tesseract <= 2.
// BM_DegradedCards reads the 20 degraded scans of the varied set of seed 4 on the road and
// counts each card's CPU seconds (one core: OMP_THREAD_LIMIT=1): mean and slowest card, the
// models loaded before. Goal: mean <= 1 s, slowest <= 2.5 s.
//   cardrecog_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "tools/cardrecog/synthset.h"

#include "card/cardengine/q7rmcrec.h"
#include "platform/memory/memory.h"

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <time.h>

namespace {

struct Sample {
    int width = 0, height = 0;
    std::vector<uint8_t> rows;
};

const Sample& sample()
{
    static const Sample s = [] {
        ::setenv("OMP_THREAD_LIMIT", "1", 0);
        cardrender::ensureGui();
        const synthset::Entry e = synthset::entries(1).front(); // horizontal Gothic card
        const QImage img = cardrender::render(e.card, e.look, e.degrade, e.seed);
        return Sample{img.width(), img.height(), cardrender::toRows1(img)};
    }();
    return s;
}

std::string enginePath()
{
    std::error_code ec;
    const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    return (exe.parent_path() / "../bin/q7rmcrec.so").lexically_normal().string();
}

// One card on the program's road: the picture, its characters, the dictionary, then every
// candidate of every item, as the card window asks for them.
void readCard(HGLOBAL block, const Sample& px, int dpi, CardRecogEngine& engine)
{
    CardRecogParam p{};
    p.image = p.imageHandle = static_cast<int32_t>(block);
    p.bitsPerPixel = 1;
    p.width = static_cast<int16_t>(px.width);
    p.height = static_cast<int16_t>(px.height);
    p.resolution = static_cast<int16_t>(dpi);
    CardRecogResult r{};
    if (q7rmcrec::Card_Image(p, engine) == 0 && q7rmcrec::Card_Char(p, engine, r) == 0) {
        q7rmcrec::Card_Dic(p, engine, r);
        for (int n = 1; n <= 20; ++n)
            for (int t = 0; t < r.item[n - 1].count; ++t) {
                CardRecogQuest q{};
                q.position = static_cast<int16_t>(t);
                q.itemNo = static_cast<int16_t>(n);
                q7rmcrec::Card_Quest(q, engine, r);
            }
    }
    benchmark::DoNotOptimize(r);
}

void BM_CardRoad(benchmark::State& state)
{
    const Sample& s = sample();
    q7rmcrec::setModuleName(enginePath());
    CardRecogEngine engine{};
    if (q7rmcrec::Card_Open(engine, "") != 0) {
        state.SkipWithError("the engine did not open");
        return;
    }
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, s.rows.size());
    std::memcpy(GlobalLock(block), s.rows.data(), s.rows.size());
    GlobalUnlock(block);
    auto road = [&] { readCard(block, s, 300, engine); };
    road(); // loads the models, as the program's first card does
    for (auto _ : state) road();
    GlobalFree(block);
    q7rmcrec::Card_Close(engine);
}
BENCHMARK(BM_CardRoad)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct Scan {
    Sample pixels;
    int dpi = 300;
    bool english = false;
};

const std::vector<Scan>& degradedScans()
{
    static const std::vector<Scan> scans = [] {
        ::setenv("OMP_THREAD_LIMIT", "1", 0);
        cardrender::ensureGui();
        std::vector<Scan> out;
        for (const synthset::Entry& e : synthset::variedEntries(4, 60)) {
            if (e.extension != "tif") continue;
            const QImage img = synthset::draw(e);
            out.push_back({{img.width(), img.height(), cardrender::toRows1(img)}, e.look.dpi,
                           e.stem.find("_en") != std::string::npos});
        }
        return out;
    }();
    return scans;
}

void BM_DegradedCards(benchmark::State& state)
{
    const std::vector<Scan>& scans = degradedScans();
    q7rmcrec::setModuleName(enginePath());
    CardRecogEngine engine{};
    if (q7rmcrec::Card_Open(engine, "") != 0) {
        state.SkipWithError("the engine did not open");
        return;
    }
    auto road = [&](const Scan& s) {
        const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, s.pixels.rows.size());
        std::memcpy(GlobalLock(block), s.pixels.rows.data(), s.pixels.rows.size());
        GlobalUnlock(block);
        engine.area = 0;
        engine.direction = 0;
        engine.language = s.english ? 1 : 0;
        readCard(block, s.pixels, s.dpi, engine);
        GlobalFree(block);
    };
    for (const Scan& s : scans) road(s); // loads every model the set needs
    double sum = 0, worst = 0;
    std::size_t cards = 0;
    for (auto _ : state)
        for (const Scan& s : scans) {
            const double start = cpuSeconds();
            road(s);
            const double t = cpuSeconds() - start;
            sum += t;
            worst = std::max(worst, t);
            ++cards;
        }
    state.counters["mean_card_s"] = cards ? sum / cards : 0;
    state.counters["worst_card_s"] = worst;
    q7rmcrec::Card_Close(engine);
}
BENCHMARK(BM_DegradedCards)->Unit(benchmark::kSecond)->Iterations(1);

void BM_TesseractWholeCard(benchmark::State& state)
{
    const Sample& s = sample();
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "jpn", tesseract::OEM_LSTM_ONLY) != 0) {
        state.SkipWithError("no jpn data");
        return;
    }
    Pix* pix = pixCreate(s.width, s.height, 1);
    const std::size_t stride = ((s.width + 31) / 32) * 4;
    auto* data = reinterpret_cast<uint8_t*>(pixGetData(pix));
    for (int y = 0; y < s.height; ++y) std::memcpy(data + y * pixGetWpl(pix) * 4, s.rows.data() + y * stride, stride);
    pixEndianByteSwap(pix);
    pixSetResolution(pix, 300, 300);
    auto read = [&] {
        api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        api.SetImage(pix);
        char* text = api.GetUTF8Text();
        benchmark::DoNotOptimize(text);
        delete[] text;
        api.Clear();
    };
    read();
    for (auto _ : state) read();
    pixDestroy(&pix);
}
BENCHMARK(BM_TesseractWholeCard)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
