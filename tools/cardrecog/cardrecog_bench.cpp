// cardrecog_bench [--engine MODULE] [--language ja|en|auto] FILE...
// Reads each card picture (PNG, BMP or TIFF) on the card program's road: Card_Image,
// Card_Char, Card_Dic and Card_Quest for every character read, and prints one JSON object
// {"<file stem>": {"fields": {...}, "seconds": s, "cpu": c, "text": "..."}}: the nineteen fields
// ("" when empty), the road's time (wall and the process's CPU seconds, which a loaded machine
// leaves as they are) and the text in reading order. With --language auto (the default) a
// stem holding "_en" is read as an English card.

#include "tools/cardrecog/cardimage.h"
#include "tools/cardrecog/jsonout.h"

#include "card/cardengine/q7rmcrec.h"
#include "platform/com/module.h"
#include "platform/memory/memory.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>

namespace {

// item counts from 1, as the engine numbers its items; the array index is item - 1. The keys must
// match those in cardrecog_score's kGroups byte for byte, half-width kana included.
struct Field {
    const char* key;
    int item;
};
constexpr Field kFields[] = {{"名前", 1},  {"名前ﾖﾐ", 2}, {"会社", 3},  {"部署", 4},   {"役職", 5},
                             {"〒", 6},    {"〒2", 7},    {"住所", 8},  {"住所2", 9},  {"TEL", 10},
                             {"TEL2", 11}, {"TEL3", 12},  {"FAX", 13},  {"FAX2", 14},  {"FAX3", 15},
                             {"E-MAIL", 19}, {"E-MAIL2", 20}, {"ﾒﾓ", 16}, {"ﾒﾓ2", 17}};

// Looks for the engine in ../bin next to the program, going by /proc/self/exe because argv[0]
// holds no folder when the program was found through PATH. If it is not there, the bare name is
// left to the library search.
std::string defaultEngine(const char* argv0)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    const fs::path beside = (ec ? fs::path(argv0) : exe).parent_path() / "../bin/q7rmcrec.so";
    return fs::exists(beside, ec) ? fs::canonical(beside, ec).string() : std::string("q7rmcrec.so");
}

// This clock adds up the time of all threads, so "cpu" can be larger than "seconds".
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    std::string engineModule = defaultEngine(argv[0]);
    std::string language = "auto";
    std::vector<std::string> files;
    // An option counts only with a word after it; everything else is taken as a file. The language
    // is not checked: a word other than "en" or "auto" reads every card as not English.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--engine") == 0 && i + 1 < argc) engineModule = argv[++i];
        else if (std::strcmp(argv[i], "--language") == 0 && i + 1 < argc) language = argv[++i];
        else files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: cardrecog_bench [--engine MODULE] [--language ja|en|auto] FILE...\n");
        return 2;
    }
    QGuiApplication app(argc, argv); // image readers
    // Must come before Card_Open, the first call into the engine.
    q7rmcrec::setModuleName(engineModule);
    CardRecogEngine engine{};
    try {
        if (const int32_t r = q7rmcrec::Card_Open(engine, ""); r != 0) {
            std::fprintf(stderr, "cardrecog_bench: the engine did not open (message %d)\n", 4000 - r);
            return 1;
        }
    } catch (const q7rmcrec::BindError& e) {
        std::fprintf(stderr, "cardrecog_bench: %s (run-time error %d)\n", e.what(), e.number());
        return 1;
    }
    using ReadTextFn = int32_t (*)(void*, char*, int32_t);
    // The same module is opened by name once more to reach two exports that are looked up directly
    // here. Both are optional: without q7rmcrec_ReadText the text stays "".
    const HMODULE module = LoadLibraryA(engineModule.c_str());
    const auto readText = reinterpret_cast<ReadTextFn>(GetProcAddress(module, "q7rmcrec_ReadText"));
    // The models load before the first card (as they have by a program's second card): a card's
    // time is its reading alone.
    using LoadModelsFn = int32_t (*)(void*);
    // The note goes to stderr, since stdout carries the JSON alone.
    if (const auto load = reinterpret_cast<LoadModelsFn>(GetProcAddress(module, "q7rmcrec_LoadModels"))) {
        const double before = cpuSeconds();
        load(&engine);
        std::fprintf(stderr, "cardrecog_bench: models loaded in %.2f CPU seconds\n", cpuSeconds() - before);
    }

    // A bad file sets the exit status to 1 but does not stop the run. One that cannot be loaded
    // gets no entry; one the engine rejects gets an entry with empty fields.
    int status = 0;
    std::string out = "{\n";
    bool first = true;
    for (const std::string& file : files) {
        const std::string stem = std::filesystem::path(file).stem().string();
        cardimage::Picture pic;
        std::string error;
        if (!cardimage::load(file, pic, error)) {
            std::fprintf(stderr, "cardrecog_bench: %s: %s\n", file.c_str(), error.c_str());
            status = 1;
            continue;
        }
        // In auto mode a file "card07_en_bw.png" is read as English; with "ja" the stem has no
        // say.
        const bool english = language == "en" || (language == "auto" && stem.find("_en") != std::string::npos);
        // A movable block is only a handle until it is locked, so it is locked for the copy and
        // then handed over by handle.
        const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, pic.rows.size());
        std::memcpy(GlobalLock(block), pic.rows.data(), pic.rows.size());
        GlobalUnlock(block);
        CardRecogParam param{};
        param.image = param.imageHandle = static_cast<int32_t>(block);
        param.bitsPerPixel = static_cast<uint8_t>(pic.bitsPerPixel);
        param.width = static_cast<int16_t>(pic.width);
        param.height = static_cast<int16_t>(pic.height);
        param.resolution = static_cast<int16_t>(pic.dpi);
        // The engine struct serves all files, so these are set again for each card rather than
        // carried over from the last one.
        engine.area = 0;
        engine.direction = 0;
        engine.language = english ? 1 : 0;
        CardRecogResult result{};
        // Both clocks start after the file is decoded and copied, so disk and decoder time stay
        // out of the figures.
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        int32_t code = q7rmcrec::Card_Image(param, engine);
        if (code == 0) code = q7rmcrec::Card_Char(param, engine, result);
        q7rmcrec::Card_Dic(param, engine, result);
        // One Card_Quest per character read: n is the item number from 1, t the character's
        // position in it from 0.
        if (code == 0)
            for (int n = 1; n <= 20; ++n)
                for (int t = 0; t < result.item[n - 1].count; ++t) {
                    CardRecogQuest q{};
                    q.position = static_cast<int16_t>(t);
                    q.itemNo = static_cast<int16_t>(n);
                    q7rmcrec::Card_Quest(q, engine, result);
                }
        // Taken before the reading text is fetched, which is not part of the card program's road.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds() - cpuStart;
        // The block has to live until here, because param carries its handle through the calls
        // above.
        GlobalFree(block);
        if (code != 0) {
            std::fprintf(stderr, "cardrecog_bench: %s: engine code %d (message %d)\n", file.c_str(), code, 4000 - code);
            status = 1;
        }
        const CardRecogResultW w = cardrecog::fromBytes(result);
        std::string text;
        if (readText && code == 0) {
            // The buffer has 65536 bytes and is taken as text up to its first zero, only when the
            // call reports more than 0.
            std::vector<char> buf(1 << 16);
            if (readText(&engine, buf.data(), static_cast<int32_t>(buf.size())) > 0) text = buf.data();
        }
        out += std::string(first ? "" : ",\n") + "  " + jsonout::quote(stem) + ": {\"fields\": {";
        for (std::size_t i = 0; i < std::size(kFields); ++i)
            out += std::string(i ? ", " : "") + jsonout::quote(kFields[i].key) + ": " +
                   jsonout::quote(code == 0 ? w.item[kFields[i].item - 1].text : std::string());
        // Holds two members at once: for 0.8 and 1.2 seconds it reads 0.800, "cpu": 1.200 and
        // follows the "seconds" key below.
        char secs[64];
        std::snprintf(secs, sizeof secs, "%.3f, \"cpu\": %.3f", seconds, cpu);
        out += std::string("}, \"seconds\": ") + secs + ", \"text\": " + jsonout::quote(text) + "}";
        // Cleared only once an entry is written, so a skipped first file leaves no stray comma.
        first = false;
    }
    out += "\n}\n";
    std::fputs(out.c_str(), stdout);
    q7rmcrec::Card_Close(engine);
    return status;
}
