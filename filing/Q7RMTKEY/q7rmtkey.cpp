/*
 * Turns the text annotations of a page into keywords and files them in the catalog of the page's
 * folder and in the installation-wide list. Registration collects the words first, then check
 * locates and opens the folder's catalog and looks for the file in it, and only then is the
 * keyword list opened and everything written in one call. The query call runs the same check
 * read-only and writes nothing. Exceptions derived from std::exception end as a catalog error at
 * the two exported functions.
 */
#include "filing/Q7RMTKEY/q7rmtkey.h"

#include "filing/catalog/zuvcatalog.h"
#include "platform/com/module.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeywordCp932Bytes = 40;
constexpr std::size_t kMaxKeywords = 30;

// Objects of these kinds are cast to ANNOTOBJ_TEXT below, so a kind may be added only if it has
// that layout.
bool isTextKind(int kind) { return kind == 1 || kind == 4 || kind == 20 || kind == 23; }

std::vector<std::string> keywordsOf(ANNOTOBJ* const* objects, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count && out.size() < kMaxKeywords; ++i) {
        const ANNOTOBJ* o = objects[i];
        if (!o || !isTextKind(o->type))
            continue;
        const auto& t = reinterpret_cast<const ANNOTOBJ_TEXT&>(*o);
        // The copy stops at the first null or at textLength, whichever comes first, so the text
        // need not be terminated.
        const std::string text(t.text, strnlen(t.text, t.textLength));
        std::size_t from = 0;
        // With <= the piece after the last line feed is visited too: "a\nb" yields both lines, and
        // "a\n" ends with an empty piece that is skipped.
        while (from <= text.size() && out.size() < kMaxKeywords) {
            std::size_t end = text.find('\n', from);
            if (end == std::string::npos)
                end = text.size();
            std::string_view raw = std::string_view(text).substr(from, end - from);
            if (!raw.empty() && raw.back() == '\r')
                raw.remove_suffix(1);
            std::string line(kv::text::trim(raw));
            from = end + 1;
            if (line.empty())
                continue;
            // Cutting after the trim keeps leading blanks from using up the 40 bytes.
            auto cut = kv::text::cutToCp932Bytes(line, kKeywordCp932Bytes);
            if (!cut || cut->empty())
                continue;
            // Compared after the cut, so two long lines that agree in the part kept make one
            // keyword.
            if (std::find(out.begin(), out.end(), *cut) == out.end())
                out.push_back(std::move(*cut));
        }
    }
    return out;
}

int openFor(CZuvCatalog& catalog, const std::string& folder, bool writable)
{
    int mode = 0;
    const short bound = catalog.GetMode(folder.c_str(), 0, &mode, 0, 0, 0);
    if (bound != ZUV_CAT_OK && bound != ZUV_CAT_CREATED)
        return TKEY_CATALOG_ERROR;
    return catalog.OpenDatabase(folder.c_str(), 0, 0, writable ? 1 : 0) == ZUV_CAT_OK ? TKEY_OK : TKEY_CATALOG_ERROR;
}

int check(const char* path, CZuvCatalog& catalog, bool writable)
{
    if (!path || !*path)
        return TKEY_BAD_ARGS;
    const fs::path file(path);
    const std::string folder = file.parent_path().string();
    std::error_code ec;
    // Tested before openFor, whose GetMode call can answer ZUV_CAT_CREATED. With the error code,
    // an unreadable folder counts as having no catalog instead of throwing.
    if (!fs::is_regular_file(file.parent_path() / "~IMCatDB.cdb", ec))
        return TKEY_NO_CATALOG;
    if (openFor(catalog, folder, writable) != TKEY_OK)
        return TKEY_CATALOG_ERROR;
    return catalog.GetDataNum(path) > 0 ? TKEY_OK : TKEY_NO_PAGE;
}

} // namespace

extern "C" int tkey_CanRegister(HWND, const char* path, short, short page, ANNOTOBJ* const*, int)
{
    try {
        if (page < 1)
            return TKEY_BAD_ARGS;
        CZuvCatalog catalog;
        return check(path, catalog, false);
    } catch (const std::exception&) {
        return TKEY_CATALOG_ERROR;
    }
}

extern "C" int tkey_RegisterKeywords(HWND, const char* path, short pageCount, short page, ANNOTOBJ* const* objects,
                                     int count)
{
    try {
        // The length is refused here because the snprintf below would silently shorten a path that
        // does not fit.
        if (page < 1 || count < 0 || (count && !objects) || !path || std::strlen(path) >= 260)
            return TKEY_BAD_ARGS;
        // Done before any catalog is touched: a page without usable text succeeds even in a folder
        // that has no catalog.
        const std::vector<std::string> words = keywordsOf(objects, count);
        if (words.empty())
            return TKEY_OK;
        CZuvCatalog catalog;
        if (const int r = check(path, catalog, true))
            return r;
        // The installation-wide keyword list takes every new keyword as well.
        const short made = catalog.GetMode(nullptr, 1, nullptr, 0, 1, 0);
        if ((made != ZUV_CAT_OK && made != ZUV_CAT_CREATED) || catalog.OpenDatabase(nullptr, 1, 0, 1) != ZUV_CAT_OK)
            return TKEY_CATALOG_ERROR;
        CZuvKeyword list;
        list.Init();
        uint32_t n = 0;
        // n counts only the words the list accepted, and SetKeyCatalog is told that number.
        for (const std::string& w : words)
            if (list.SetKeyword(kTkeyCategory, w.c_str()))
                ++n;
        ZUV_GDATA data{};
        std::snprintf(data.path, sizeof data.path, "%s", path);
        data.page = uint32_t(page);
        // A negative page count becomes 0 instead of wrapping to a huge unsigned value.
        data.count = uint32_t(std::max<short>(pageCount, 0));
        const short r = catalog.SetKeyCatalog(&data, &list, n, 0);
        list.End();
        return r == ZUV_CAT_OK ? TKEY_OK : r == ZUV_CAT_NOT_FOUND ? TKEY_NO_PAGE : TKEY_CATALOG_ERROR;
    } catch (const std::exception&) {
        return TKEY_CATALOG_ERROR;
    }
}

KV_EXPORT_ORDINALS({1, "tkey_RegisterKeywords"}, {2, "tkey_CanRegister"});
