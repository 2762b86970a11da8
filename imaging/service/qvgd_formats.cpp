// The format table: plug-in discovery in the module folder, the built-in rows served by the
// id-10 plug-in, the HTML document row, the ordering by format id, and file identification.
#include "imaging/service/qvgd_p.h"

#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/imagekit/imagekit.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace kv::qvgd {

DiscoveryRow g_discovery[kMaxRows];
int g_discoveryCount = 0;
SortedEntry g_sorted[kMaxRows];

namespace {

void setText(char* field, std::size_t size, const char* utf8)
{
    const auto cp = kv::text::toCp932(utf8);
    const std::string& t = cp ? cp.value() : std::string(utf8);
    std::memset(field, 0, size);
    std::memcpy(field, t.data(), std::min(t.size(), size - 1));
}

struct BuiltIn {
    const char* caption;
    int32_t formatId;
    int32_t canLoad;
    int32_t canSave;
    std::initializer_list<const char*> extensions;
    const char* description;
};

// The seven formats the id-10 plug-in serves beside its own, in the order they follow its row.
// FPX keeps its row and id, but the imaging kit neither reads nor writes it: no dialog offers it,
// so no one picks a format whose every open or save fails.
const BuiltIn kBuiltIns[] = {
    {"qvimgfpx", QVGD_FORMAT_FPX, 0, 0, {"fpx"}, "FPXファイル"},
    {"qvimgpcd", QVGD_FORMAT_PCD, 1, 0, {"pcd"}, "PCDファイル"},
    {"qvimgpcx", QVGD_FORMAT_PCX, 1, 1, {"pcx", "dcx"}, "PCX/DCXファイル"},
    {"qvimgpng", QVGD_FORMAT_PNG, 1, 1, {"png"}, "PNGファイル"},
    {"qvimgpsd", QVGD_FORMAT_PSD, 1, 1, {"psd"}, "PSDファイル"},
    {"qvimgtga", QVGD_FORMAT_TGA, 1, 1, {"tga"}, "TGAファイル"},
    {"qvimgwmf", QVGD_FORMAT_WMF, 1, 1, {"wmf"}, "WMFファイル"},
};

PluginRow makeBuiltIn(const BuiltIn& b, int handle)
{
    PluginRow r{};
    setText(r.open.caption, sizeof r.open.caption, b.caption);
    r.open.errorDisplay = 1;
    r.open.available = 1;
    r.open.handle = handle;
    IMG_FORMATDESC& d = r.open.desc;
    d.formatId = b.formatId;
    d.canLoad = b.canLoad;
    d.canSave = b.canSave;
    d.published[0] = 1000;
    d.published[1] = 1000;
    for (const char* e : b.extensions)
        std::strcpy(d.extensions[d.extensionCount++], e);
    setText(d.description, sizeof d.description, b.description);
    return r;
}

// The HTML document row, process-wide: its compression codes are the TIFF row's of the first
// discovery that had one.
PluginRow& htmlRow()
{
    static PluginRow row = [] {
        PluginRow r = makeBuiltIn({"qvimghtm", QVGD_FORMAT_HTML, 1, 1, {"htm", "html"}, "Manager形式(HTML)"}, 0);
        r.open.desc.documentFlag = 1;
        return r;
    }();
    return row;
}

void fillRequest(PluginRow& r, const Session& s)
{
    r = PluginRow{};
    r.open.hwndOwner = s.open.hwndOwner;
    std::memcpy(r.open.caption, s.open.caption, sizeof r.open.caption);
    r.open.errorDisplay = 0; // plug-ins never show boxes for the service
}

void addBuiltIns(int& n, const DiscoveryRow& host)
{
    for (const BuiltIn& b : kBuiltIns) {
        if (n >= kMaxRows - 1)
            return;
        DiscoveryRow& d = g_discovery[n++];
        d.row = makeBuiltIn(b, host.row.open.handle);
        d.module = 0;
        d.entry = host.entry;
    }
}

void discover(const Session& s)
{
    int n = 0;
    const auto files = kv::fileops::glob(g_moduleFolder, "qvimg*.so");
    if (files) {
        for (const auto& path : files.value()) {
            if (n >= kMaxRows - 1)
                break;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec))
                continue;
            HMODULE m = LoadLibraryA(path.c_str());
            if (!m)
                continue;
            auto entry = reinterpret_cast<OstrelImageEntryProc>(GetProcAddress(m, "OstrelImageEntry"));
            if (!entry) {
                FreeLibrary(m);
                continue;
            }
            DiscoveryRow& d = g_discovery[n];
            fillRequest(d.row, s);
            if (entry(IMG_CMD_OPEN, 0, &d.row.open) != 1 || d.row.open.available == 0) {
                FreeLibrary(m);
                continue;
            }
            d.module = m;
            d.entry = entry;
            ++n;
            if (d.row.open.desc.formatId == QVGD_FORMAT_BUILTIN_HOST)
                addBuiltIns(n, d);
        }
    }
    g_discoveryCount = n;
    IMG_FORMATDESC& html = htmlRow().open.desc;
    if (html.compressionCount == 0) {
        for (int i = 0; i < n; ++i) {
            if (g_discovery[i].row.open.desc.formatId == QVGD_FORMAT_TIFF) {
                html.compressionCount = g_discovery[i].row.open.desc.compressionCount;
                std::memcpy(html.compression, g_discovery[i].row.open.desc.compression, sizeof html.compression);
                break;
            }
        }
    }
}

// A later session asks every loaded plug-in for a session of its own.
int reopen(const Session& s)
{
    int i = 0;
    while (i < g_discoveryCount) {
        DiscoveryRow& d = g_discovery[i];
        if (!d.module) {
            ++i;
            continue;
        }
        PluginRow r;
        fillRequest(r, s);
        if (d.entry(IMG_CMD_OPEN, 0, &r.open) != 1 || r.open.available == 0)
            return i;
        d.row = r;
        ++i;
        if (r.open.desc.formatId == QVGD_FORMAT_BUILTIN_HOST) {
            for (int k = 0; k < int(std::size(kBuiltIns)) && i < g_discoveryCount && !g_discovery[i].module; ++k, ++i)
                g_discovery[i].row.open.handle = r.open.handle;
        }
    }
    return i;
}

} // namespace

int buildFormatTable(Session& s, bool firstSession)
{
    int rows;
    if (firstSession) {
        discover(s);
        rows = g_discoveryCount;
    } else {
        rows = reopen(s);
    }
    // The HTML row last.
    DiscoveryRow all[kMaxRows];
    std::copy(g_discovery, g_discovery + rows, all);
    all[rows].row = htmlRow();
    all[rows].module = 0;
    all[rows].entry = nullptr;
    const int total = rows + 1;

    // One pass per row: the smallest id above the previous pass's; among equal ids the later row.
    int count = 0;
    int32_t previous = 0;
    for (int pass = 0; pass < total; ++pass) {
        int chosen = -1;
        for (int i = 0; i < total; ++i) {
            const int32_t id = all[i].row.open.desc.formatId;
            if (id > previous && (chosen < 0 || id <= all[chosen].row.open.desc.formatId))
                chosen = i;
        }
        if (chosen < 0)
            break;
        previous = all[chosen].row.open.desc.formatId;
        if (firstSession)
            g_sorted[count] = SortedEntry{all[chosen].module, all[chosen].entry};
        s.pluginHandle[count] = all[chosen].row.open.handle;
        s.tableA[count] = all[chosen].row.open.desc;
        s.tableB[count] = all[chosen].row.open.desc;
        ++count;
    }
    s.formatCount = count;
    return 1;
}

void unloadPlugins()
{
    for (int i = 0; i < g_discoveryCount; ++i) {
        if (g_discovery[i].module)
            FreeLibrary(g_discovery[i].module);
        g_discovery[i] = DiscoveryRow{};
    }
    for (SortedEntry& e : g_sorted)
        e = SortedEntry{};
    g_discoveryCount = 0;
}

int callPlugin(int row, int command, void* param)
{
    Session& s = current();
    if (row < 0 || row >= s.formatCount || !g_sorted[row].entry)
        return 0;
    return g_sorted[row].entry(command, s.pluginHandle[row], param);
}

int rowOfFormat(int formatId)
{
    const Session& s = current();
    for (int i = 0; i < s.formatCount; ++i)
        if (s.tableB[i].formatId == formatId)
            return i;
    return -1;
}

int identify(const char* logName, const char* path, int page, int& row)
{
    const std::size_t length = strnlen(path, 260);
    if (length == 0 || length >= 260)
        return fail(logName, 201, QVGD_ERR_PARAM);
    if (page < 1)
        return fail(logName, 202, QVGD_ERR_PARAM);
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return fail(logName, 203, QVGD_ERR_NOFILE, errno);
    struct stat st{};
    if (::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return fail(logName, 203, QVGD_ERR_NOFILE, EISDIR);
    }

    IMG_IDENTIFY id{};
    std::memcpy(id.path, path, length);
    // Every command on a page identifies its file first: the kit names the format from the file's
    // head (a TIFF file's first directory), so that a page of a long file costs no read of the
    // others. Whether the file is whole is the plug-in's to find when it reads the page.
    const auto format = kv::imagekit::identifyFile(path);
    if (!format) {
        std::fclose(f);
        return fail(logName, 204, QVGD_ERR_FILEINFO, format.error().code);
    }
    id.leadFormat = *format == kv::imagekit::kUnknownFormat ? 0 : *format;
    const std::size_t got = std::fread(id.head, 1, 4, f);
    const int readError = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (got < 4)
        return fail(logName, 205, QVGD_ERR_READ, readError);

    const Session& s = current();
    int best = -1;
    int32_t bestAnswer = 0;
    for (int i = 0; i + 1 < s.formatCount; ++i) {
        id.answer = 0;
        if (callPlugin(i, IMG_CMD_CHECKFILE, &id) != 1)
            return fail(logName, 206, QVGD_ERR_FORMATCHECK);
        if (id.answer == 10) {
            row = i;
            return 1;
        }
        if (id.answer != 0 && (best < 0 || id.answer < bestAnswer)) {
            best = i;
            bestAnswer = id.answer;
        }
    }
    if (best < 0)
        return fail(logName, 207, QVGD_ERR_UNSUPPORTED);
    row = best;
    return 1;
}

} // namespace kv::qvgd
