/*
 * Forwards the card program's calls to the engine module through function pointers found by name.
 * Each wrapper asks bind for its entry, which loads the module on first need, looks the name up
 * once and keeps both in one shared Binding. The engine's return code goes back unchanged, while a
 * failed load or lookup leaves as a BindError before the engine is called. The two postal lookups
 * also convert their texts on the way in and out.
 */
#include "card/cardengine/q7rmcrec.h"

#include "platform/com/module.h"
#include "platform/text/text.h"

#include <array>
#include <cstring>

namespace q7rmcrec {

namespace {

// The engine's exports, as the module declares them.
using OpenFn = int32_t (*)(void*, const char*);
using CloseFn = int32_t (*)(void*);
using ImageFn = int32_t (*)(void*, void*);
using ThreeFn = int32_t (*)(void*, void*, void*);
using CompAdrFn = int32_t (*)(void*, const char*, const char*, char*, int32_t);
using PostFn = int32_t (*)(void*, const char*, char*, int32_t);

constexpr std::size_t kDicBuffer = 1024;

struct Binding {
    std::string fileName = "q7rmcrec.so";
    HMODULE module = 0;
    std::array<FARPROC, 8> entries{};
};

Binding& binding()
{
    static Binding b;
    return b;
}

// The enumerators index both kNames and Binding::entries, so order and length must agree: kDic is
// 4, and kNames[4] is "Card_Dic".
enum Entry { kOpen, kClose, kImage, kChar, kDic, kQuest, kCompAdr, kPost };
constexpr std::array<const char*, 8> kNames = {"Card_Open", "Card_Close", "Card_Image", "Card_Char",
                                               "Card_Dic", "Card_Quest", "Card_Dic_CompAdr2Post",
                                               "Card_Dic_Post2Adr"};

// A failed load leaves module at 0, so the next call tries again; a missing entry leaves the
// module loaded and its own slot null. The cast checks nothing: Fn has to match the export that e
// names.
template <class Fn>
Fn bind(Entry e)
{
    Binding& b = binding();
    if (b.module == 0) {
        b.module = LoadLibraryA(b.fileName.c_str());
        if (b.module == 0) throw BindError(kErrFileNotFound, "cannot load " + b.fileName);
    }
    if (b.entries[e] == nullptr) {
        b.entries[e] = GetProcAddress(b.module, kNames[e]);
        if (b.entries[e] == nullptr)
            throw BindError(kErrEntryNotFound, std::string("no entry ") + kNames[e] + " in " + b.fileName);
    }
    return reinterpret_cast<Fn>(b.entries[e]);
}

std::string ansi(const std::string& utf8)
{
    // A character without a CP932 form cannot be in the engine's dictionaries: it is sent as "?".
    auto s = kv::text::toCp932(utf8);
    if (s) return *s;
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length of the UTF-8 character, 0xE5 giving 3; the min below
        // keeps a sequence cut short at the end within the string.
        const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        auto one = kv::text::toCp932(std::string_view(utf8).substr(i, std::min(len, utf8.size() - i)));
        out += one ? *one : std::string("?");
        i += len;
    }
    return out;
}

std::string fromAnsi(const char* buffer, std::size_t n)
{
    return cardrecog::getText(buffer, n);
}

} // namespace

void setModuleName(const std::string& fileName)
{
    unbind();
    binding().fileName = fileName;
}

// The entries point into the module's code, so they are cleared along with it; otherwise bind
// would hand out pointers into a released module.
void unbind()
{
    Binding& b = binding();
    if (b.module != 0) FreeLibrary(b.module);
    b.module = 0;
    b.entries.fill(nullptr);
}

int32_t Card_Open(CardRecogEngine& engine, const std::string& userDbPath)
{
    return bind<OpenFn>(kOpen)(&engine, userDbPath.c_str());
}

int32_t Card_Close(CardRecogEngine& engine)
{
    return bind<CloseFn>(kClose)(&engine);
}

int32_t Card_Image(CardRecogParam& param, CardRecogEngine& engine)
{
    return bind<ImageFn>(kImage)(&param, &engine);
}

int32_t Card_Char(CardRecogParam& param, CardRecogEngine& engine, CardRecogResult& result)
{
    return bind<ThreeFn>(kChar)(&param, &engine, &result);
}

int32_t Card_Dic(CardRecogParam& param, CardRecogEngine& engine, CardRecogResult& result)
{
    return bind<ThreeFn>(kDic)(&param, &engine, &result);
}

int32_t Card_Quest(CardRecogQuest& quest, CardRecogEngine& engine, CardRecogResult& result)
{
    return bind<ThreeFn>(kQuest)(&quest, &engine, &result);
}

int32_t Card_Dic_CompAdr2Post(CardRecogEngine& engine, const std::string& company, const std::string& address,
                              std::string& code)
{
    auto fn = bind<CompAdrFn>(kCompAdr);
    std::array<char, kDicBuffer> out{};
    // The converted strings are temporaries that live until this statement ends, so their pointers
    // hold for the call and no longer.
    const int32_t r = fn(&engine, ansi(company).c_str(), ansi(address).c_str(), out.data(), kDicBuffer);
    // Ends the text even where the engine filled all 1024 bytes.
    out.back() = 0;
    if (r > 0) code = fromAnsi(out.data(), out.size());
    return r;
}

int32_t Card_Dic_Post2Adr(CardRecogEngine& engine, const std::string& code, std::string& address)
{
    auto fn = bind<PostFn>(kPost);
    std::array<char, kDicBuffer> out{};
    const int32_t r = fn(&engine, ansi(code).c_str(), out.data(), kDicBuffer);
    out.back() = 0;
    // Only a result of exactly 1 counts as an address; otherwise the caller's string keeps its
    // value.
    if (r == 1) address = fromAnsi(out.data(), out.size());
    return r;
}

} // namespace q7rmcrec
