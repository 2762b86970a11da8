/*
 * Turns image type codes into names, filter rows, file extensions and save decisions, all driven
 * by constant tables searched by code. A default save name runs from MakeSaveName through the type
 * table into FixExtension. A typed name runs from checkSaveName through the save format table into
 * the same function, then through the file and depth checks. The functions keep no state; what
 * depends on the disk or on other documents comes in through the host's callbacks.
 */
#include "viewer/logic/imagetypes.h"

#include "viewer/logic/viewutil.h"

#include <algorithm>
#include <cstdio>

namespace kvview {

// The third column is a code of kSaveFormats where the type can be written, and the pattern
// belongs to that target: 16 saves as 1 and so carries *.bmp.
const std::array<ImageType, 19> kImageTypes{{
    {1, "ZUV_FILE_BMP", 1, "*.bmp"},
    {2, "ZUV_FILE_PCX", 2, "*.pcx"},
    {3, "ZUV_FILE_DCX", 1, "*.bmp"},
    {4, "ZUV_FILE_JFIF", 4, "*.jpg"},
    {5, "ZUV_FILE_EXIF", 4, "*.jpg"},
    {6, "ZUV_FILE_TIF_NONE", 6, "*.tif"},
    {7, "ZUV_FILE_TIF_G3", 7, "*.tif"},
    {8, "ZUV_FILE_TIF_G4", 8, "*.tif"},
    {9, "ZUV_FILE_TIF_PACK", 6, "*.tif"},
    {10, "ZUV_FILE_TIF_ELSE", 6, "*.tif"},
    {11, "ZUV_FILE_JTIF", 11, "*.tif"},
    {12, "ZUV_FILE_WMF", 12, "*.wmf"},
    {13, "ZUV_FILE_PSD", 13, "*.psd"},
    {14, "ZUV_FILE_PNG", 14, "*.png"},
    {15, "ZUV_FILE_TGA", 15, "*.tga"},
    {16, "ZUV_FILE_PCD", 1, "*.bmp"},
    {17, "ZUV_FILE_FPX", 17, "*.fpx"},
    {18, "ZUV_FILE_KVP_10", 18, "*.kvp"},
    {19, "ZUV_FILE_KVP_20", 19, "*.kvp"},
}};

// A row's position is its filter index less 1, which saveFilters, filterIndexOfFormat and
// formatAtFilterIndex share. Moving a row moves all three together, but a code is not its index:
// 22 stands at index 7.
const std::array<SaveFormat, 12> kSaveFormats{{
    {1, "ビットマップ", "*.bmp", true, true, true, true},
    {2, "PCX", "*.pcx", true, true, true, true},
    {4, "JPEG", "*.jpg", false, false, false, true},
    {6, "シングルTIF-非圧縮", "*.tif", true, true, true, true},
    {7, "シングルTIF-G3圧縮", "*.tif", true, true, true, true},
    {8, "シングルTIF-G4圧縮", "*.tif", true, true, true, true},
    {22, "マルチTIF-非圧縮", "*.tif", true, true, true, true},
    {12, "WMF", "*.wmf", false, false, true, true},
    {13, "PSD", "*.psd", true, false, true, true},
    {14, "PNG", "*.png", true, true, true, true},
    {15, "TGA", "*.tga", false, false, true, true},
    {17, "FPX", "*.fpx", false, false, false, true},
}};

namespace {

struct OpenRow {
    const char* caption;
    const char* pattern;
};
constexpr OpenRow kOpenRows[] = {
    {"ビットマップ", "*.bmp"}, {"PCX", "*.pcx"}, {"DCX", "*.dcx"}, {"JPEG", "*.jpg;*.jpeg"},
    {"TIF", "*.tif;*.tiff"},  {"WMF", "*.wmf"}, {"PSD", "*.psd"}, {"PNG", "*.png"},
    {"TGA", "*.tga"},         {"PCD", "*.pcd"}, {"FPX", "*.fpx"}, {"KVP", "*.kvp"},
};

constexpr const char* kTypeTableExtensions[] = {".bmp", ".pcx", ".dcx", ".jpg", ".jpeg", ".tif", ".tiff",
                                                ".wmf", ".psd", ".png", ".tga", ".pcd", ".fpx", ".kvp"};
constexpr const char* kSaveExtensions[] = {".bmp", ".pcx", ".jpg", ".tif", ".wmf", ".psd", ".png", ".tga", ".fpx"};

// Only A to Z are folded, so the result does not depend on the locale and the bytes of other
// characters must match exactly.
bool equalNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

template <size_t N>
bool isKnown(std::string_view ext, const char* const (&table)[N])
{
    for (const char* k : table)
        if (equalNoCase(ext, k))
            return true;
    return false;
}

const SaveFormat* saveFormat(int code)
{
    for (const SaveFormat& f : kSaveFormats)
        if (f.code == code)
            return &f;
    return nullptr;
}

const ImageType* imageType(int code)
{
    for (const ImageType& t : kImageTypes)
        if (t.code == code)
            return &t;
    return nullptr;
}

} // namespace

const char* TypeName(int code)
{
    const ImageType* t = imageType(code);
    return t ? t->name : "ZUV_FILE_MUKOU";
}

// A depth outside the four columns is refused for every format, so a 32-bit page fits none.
bool depthAllowed(int format, int bits)
{
    const SaveFormat* f = saveFormat(format);
    if (!f)
        return false;
    switch (bits) {
    case 1: return f->depth1;
    case 4: return f->depth4;
    case 8: return f->depth8;
    case 24: return f->depth24;
    default: return false;
    }
}

std::vector<Filter> openFilters()
{
    std::vector<Filter> out;
    std::string all;
    // Each pattern brings its own semicolon, so the joined list also ends with one.
    for (const OpenRow& r : kOpenRows)
        all += std::string(r.pattern) + ";";
    out.push_back({"すべてのイメージファイル", all});
    for (const OpenRow& r : kOpenRows)
        out.push_back({std::string(r.caption) + "(" + r.pattern + ")", r.pattern});
    return out;
}

std::vector<Filter> saveFilters()
{
    std::vector<Filter> out;
    for (const SaveFormat& f : kSaveFormats)
        out.push_back({std::string(f.caption) + "(" + f.pattern + ")", f.pattern});
    return out;
}

// Codes 18 and 19 have no save row and select the bitmap row instead. Code 11 has none either and
// gives -1.
int filterIndexOfFormat(int code)
{
    if (code == 18 || code == 19)
        code = 1;
    for (size_t i = 0; i < kSaveFormats.size(); ++i)
        if (kSaveFormats[i].code == code)
            return int(i) + 1;
    return -1;
}

int formatAtFilterIndex(int index)
{
    if (index < 1 || index > int(kSaveFormats.size()))
        return 0;
    return kSaveFormats[size_t(index - 1)].code;
}

// Replaces an extension only when the chosen table knows it, and otherwise appends. With *.bmp,
// a.dcx becomes a.bmp under TypeTable but a.dcx.bmp under SaveFormats, which does not list .dcx.
// The pattern is expected to hold a dot, as every table pattern does.
std::string FixExtension(const std::string& name, std::string_view pattern, KnownExtensions known)
{
    const std::string_view ext = pattern.substr(pattern.find('.') == std::string_view::npos ? pattern.size()
                                                                                              : pattern.find('.'));
    const size_t dot = name.rfind('.');
    // A dot in a folder name is no extension.
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + std::string(ext);
    // The name already ends in the dot, so only the letters are added: "scan." with *.tif gives
    // scan.tif.
    if (dot + 1 == name.size())
        return name + std::string(ext.substr(1));
    const std::string_view current = std::string_view(name).substr(dot);
    const bool isKnownExt = known == KnownExtensions::TypeTable ? isKnown(current, kTypeTableExtensions)
                                                                : isKnown(current, kSaveExtensions);
    if (isKnownExt)
        return name.substr(0, dot) + std::string(ext);
    return name + std::string(ext);
}

std::string ExtensionForNewType(const std::string& name, int newFormat)
{
    const SaveFormat* f = saveFormat(newFormat);
    const size_t dot = name.rfind('.');
    // No slash test is needed here: for /a.b/c the text from the last dot is ".b/c", which no
    // table holds, so the name stays.
    if (!f || dot == std::string::npos || !isKnown(std::string_view(name).substr(dot), kSaveExtensions))
        return name;
    const std::string_view pattern = f->pattern;
    return name.substr(0, dot) + std::string(pattern.substr(1));
}

// Fixes the extension first, then puts the page number before it. Page 3 of 5 of /d/scan.pcd, kind
// 16, with 2 split copies gives /d/scan_3(2).bmp and format 1. A kind missing from the type table
// keeps its path and its own code as the format.
SaveName MakeSaveName(const PageOfFile& page)
{
    SaveName out{page.path, page.fileKind};
    if (const ImageType* t = imageType(page.fileKind)) {
        out.format = t->saveFormat;
        out.name = FixExtension(out.name, t->pattern, KnownExtensions::TypeTable);
    }
    if (page.pageCount > 1) {
        const size_t dot = out.name.rfind('.');
        const size_t slash = out.name.rfind('/');
        std::string base = out.name, ext;
        // A dot before the last slash belongs to a folder; splitting there would put the suffix
        // into the folder name.
        const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        if (hasExt) {
            base = out.name.substr(0, dot);
            ext = out.name.substr(dot + 1);
        }
        std::string suffix = "_" + std::to_string(page.pageNumber);
        if (page.splitCopies != 0)
            suffix += "(" + std::to_string(page.splitCopies) + ")";
        // Without an extension the suffix ends the name.
        out.name = hasExt ? base + suffix + "." + ext : base + suffix;
    }
    return out;
}

// The first failing check decides the message, and the name is returned fixed even on refusal. The
// overwrite question comes before the depth check, so a confirmed overwrite can still end in 4616.
// A callback left empty skips its check.
SaveCheck checkSaveName(const std::string& typed, int format, const PageOfFile& page, const SaveCheckHost& host)
{
    SaveCheck r;
    const SaveFormat* f = saveFormat(format);
    r.name = f ? FixExtension(typed, f->pattern, KnownExtensions::SaveFormats) : typed;
    if (host.exists && host.exists(r.name)) {
        // A read-only file is refused before the question, so nobody is asked to overwrite what
        // cannot be written.
        if (host.readOnly && host.readOnly(r.name)) {
            r.message = 4618;
            return r;
        }
        if (host.ask && host.ask(4620, r.name) == 2) {
            r.message = 4620;
            return r;
        }
    }
    if (!depthAllowed(format, page.bitCount)) {
        r.message = 4616;
        return r;
    }
    // A file of one page may be saved over itself although its own document has that path open.
    // With more pages the exemption ends, because the path also stands for the other pages.
    const bool ownSinglePage = page.pageCount == 1 && SamePath(r.name, page.path);
    if (!ownSinglePage && host.openElsewhere && host.openElsewhere(r.name))
        r.message = 4617;
    return r;
}

} // namespace kvview
