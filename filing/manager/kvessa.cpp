/*
 * Answers the manager's window messages by calling its two panes, and supplies the start-up
 * choices: pane folders, settings, command line and first view. answerMessage picks a pane from
 * the message's parameters, or for reflected images by folder, and turns the pane's HRESULT into a
 * number for the sender. The settings helpers read the current user's registry and fall back to a
 * default. parseCommandLine fills the CommandLine that startsOnPaperView later weighs against two
 * window settings. No state is kept here between calls; the panes belong to the caller.
 */
#include "filing/manager/kvessa.h"
#include "filing/manager/reflectblock.h"

#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

namespace kvessa {

namespace {

// An empty result stands for both a null view and a failed GetFolder; sameFolder never matches it,
// so such a pane is skipped.
std::string folderOf(IKvessaView* view)
{
    char folder[260] = {};
    if (!view || view->GetFolder(folder, sizeof folder) != S_OK) return {};
    return folder;
}

// Folders compared "ignoring case": the same folder on disk, else the same text.
bool sameFolder(const std::string& a, const std::string& b)
{
    // Without this test two unknown folders would compare equal as text.
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    std::error_code e1, e2;
    // samePath is asked only when both folders exist; a folder missing from disk matches by
    // identical text alone.
    if (std::filesystem::exists(a, e1) && std::filesystem::exists(b, e2)) return kv::paths::samePath(a, b);
    return false;
}

// The message carries just lParam; the folder and paths come from shared memory, where
// readReflectBlock checks lParam against the block. Answers 1 when the mapping is absent or
// unreadable, and 0 when neither pane shows the folder or the pane declines.
LRESULT reflect(ManagerPanes& panes, LPARAM lParam)
{
    auto mapping = kv::ipc::SharedMemory::open(kZuvReflectMapping);
    if (!mapping) return 1;
    ReflectInfo info;
    if (!readReflectBlock(std::span<const uint8_t>(mapping->data(), mapping->size()), int64_t(lParam), info)) return 1;
    for (IKvessaView* view : {panes.main, panes.work}) {
        if (!view || !sameFolder(folderOf(view), info.folder)) continue;
        // Packs the paths into fixed 260-byte slots, so path 2 starts at byte 520. At most 259
        // bytes are copied, which leaves a zero at the end of each slot; the extra byte keeps the
        // buffer non-empty for an empty list.
        std::vector<char> paths(info.paths.size() * 260 + 1, 0);
        for (size_t i = 0; i < info.paths.size(); ++i)
            std::memcpy(paths.data() + i * 260, info.paths[i].data(), std::min<size_t>(info.paths[i].size(), 259));
        const HRESULT r = view->ReflectFiles(reinterpret_cast<const char(*)[260]>(paths.data()),
                                             static_cast<unsigned long>(info.paths.size()));
        // The first matching pane settles the answer: with both panes on the same folder, main
        // gets the files and work is not asked.
        return r == S_OK ? 1 : 0;
    }
    return 0;
}

} // namespace

LRESULT answerMessage(ManagerPanes& panes, UINT msg, WPARAM wParam, LPARAM lParam, std::span<const uint8_t> data)
{
    switch (msg) {
    case kZuvMsgViewerWriteEnd:
    case kZuvMsgViewerWriteBegin: {
        // Both panes are told whatever folder they show, and the answer is 1 even if neither
        // exists.
        const unsigned int command = msg == kZuvMsgViewerWriteEnd ? kKvessaCmdRefresh : kKvessaCmdWriteBegin;
        if (panes.main) panes.main->Command(command);
        if (panes.work) panes.work->Command(command);
        return 1;
    }
    case kZuvMsgReflectImage:
        return reflect(panes, lParam);
    case WM_COMMAND: {
        // The host's menus: a command of the view (lParam 1: the work pane).
        const unsigned int id = static_cast<unsigned int>(wParam & 0xFFFF);
        // Ids outside the view's command range are answered 0 without reaching a pane.
        if (id < kKvessaCmdFirst || id > kKvessaCmdLast) return 0;
        IKvessaView* view = lParam == 1 ? panes.work : panes.main;
        return view && view->Command(id) == S_OK ? 1 : 0;
    }
    case kMsgPaneSelect:
    case kMsgPaneKeys:
    case kMsgPaneMenu:
    case kMsgPaneGrab:
    case kMsgPaneState:
    case kMsgPanePages:
    case kMsgCanUndo: {
        IKvessaView* view = wParam == 1 ? panes.work : panes.main;
        IKvessaViewHost* host = nullptr;
        // -1 means there is no pane or it lacks the host interface, which keeps that apart from a
        // 0 for a refused request.
        if (!view || view->QueryInterface(IID_IKvessaViewHost, reinterpret_cast<void**>(&host)) != S_OK || !host) return -1;
        // The message data is counted, not terminated. One zero ends a plain string; the second
        // also ends a list of zero-separated paths, as SelectPaths may receive.
        std::string text(reinterpret_cast<const char*>(data.data()), data.size());
        text.push_back('\0');
        text.push_back('\0');
        LRESULT answer = 0;
        switch (msg) {
        case kMsgPaneSelect: answer = host->SelectPaths(text.data()) == S_OK ? 1 : 0; break;
        case kMsgPaneKeys: answer = host->TypeKeys(text.c_str(), lParam == 1 ? 1 : 0) == S_OK ? 1 : 0; break;
        case kMsgPaneMenu: {
            // Three answers: 1 for S_OK, 0 for S_FALSE, -1 for other results.
            const HRESULT r = host->ChooseMenu(static_cast<unsigned int>(lParam));
            answer = r == S_OK ? 1 : r == S_FALSE ? 0 : -1;
            break;
        }
        case kMsgPaneGrab: answer = host->GrabView(text.c_str()) == S_OK ? 1 : 0; break;
        case kMsgPaneState: answer = host->CommandState(static_cast<unsigned int>(lParam)) == S_OK ? 1 : 0; break;
        case kMsgPanePages: {
            unsigned long pages = 0;
            // Failure gives -1, so a count of 0 pages stays distinct.
            answer = host->GetItemPages(text.c_str(), &pages) == S_OK ? LRESULT(pages) : -1;
            break;
        }
        case kMsgCanUndo: {
            char caption[260] = {};
            answer = host->GetUndoCaption(caption, sizeof caption) == S_OK && caption[0] ? 1 : 0;
            break;
        }
        default: break;
        }
        // Balances the QueryInterface above; the cases must break rather than return, or this
        // reference leaks.
        host->Release();
        return answer;
    }
    case kMsgPaneLists: {
        // Here 0 selects main and every other value work, unlike the pane messages above, where 1
        // selects work and the rest main.
        IKvessaView* view = wParam == 0 ? panes.main : panes.work;
        if (!view) return 0;
        const std::string wanted(reinterpret_cast<const char*>(data.data()), data.size());
        unsigned long count = 0;
        // The first call just fetches the count that sizes the buffer. Ten items give 10 * 261 +
        // 65536 = 68146 bytes, the surplus leaving room if the list grows before the second call.
        view->GetItems(nullptr, 0, &count);
        std::vector<char> all(count * 261 + 1024 * 64);
        if (view->GetItems(all.data(), static_cast<unsigned long>(all.size()), &count) != S_OK) return 0;
        // Items lie end to end, each zero-terminated, and an empty string ends the list. The match
        // is exact, including case.
        for (const char* p = all.data(); *p; p += std::strlen(p) + 1)
            if (wanted == p) return 1;
        return 0;
    }
    default:
        return 0;
    }
}

// Tries the stored setting, then defaultName beside the desk program, then defaultName in the data
// directory. An empty stored value counts as unset.
std::string paneFolder(const char* settingsValue, const char* defaultName)
{
    char key[260] = {};
    std::string folder;
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) >= 0) {
        char buffer[260] = {};
        ZUV_REGINF req {settingsValue, 1, buffer, sizeof buffer};
        if (kv::zuvreg::getRegData(&req, key, HKEY_CURRENT_USER) == 0) folder = buffer;
    }
    if (folder.empty()) {
        char exe[260] = {};
        if (ZuvCom_GetExePath(kZuvDesk, exe) == 0 && exe[0])
            folder = (std::filesystem::path(exe).parent_path() / defaultName).string();
        else folder = (kv::paths::dataDir() / defaultName).string();
    }
    // The error code keeps a failed creation from throwing; the path is returned regardless, so
    // callers can't assume the folder exists.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// A stored 0 is returned as 0; def is used only when the key or value can't be read.
int32_t settingInt(const char* name, int32_t def)
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) < 0) return def;
    int32_t v = 0;
    ZUV_REGINF req {name, 4, &v, sizeof v};
    return kv::zuvreg::getRegData(&req, key, HKEY_CURRENT_USER) == 0 ? v : def;
}

namespace {

bool sameWord(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b)) return false;
    // The unsigned char casts matter: tolower is undefined for negative values, which bytes above
    // 127 can be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool isFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

} // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args)
{
    CommandLine out;
    bool wantFolder = false, wantName = false;
    std::string collected;
    for (const std::string& arg : args) {
        // A leading slash marks a switch only if no other slash follows: "/c" is a switch,
        // "/data/scans" a path. A lone "-" is not a switch.
        const bool flag = arg.size() > 1 && (arg[0] == '-' || (arg[0] == '/' && arg.find('/', 1) == std::string::npos));
        if (flag) {
            const std::string word = arg.substr(1);
            // A new switch cancels a pending -c or -dispname.
            wantFolder = wantName = false;
            if (sameWord(word, "c")) wantFolder = true;
            else if (sameWord(word, "desktop")) out.desktop = true;
            else if (sameWord(word, "trash")) out.trash = true;
            else if (sameWord(word, "dispname")) wantName = true;
            else if (sameWord(word, "Ls")) out.launcher = true;
            else if (sameWord(word, "Ls2")) out.launcher = out.scan = true;
            if (word.size() >= 3 && sameWord(word.substr(0, 3), "STI")) out.scan = true;
            continue;
        }
        if (wantName) {
            out.displayName = arg;
            wantName = false;
            continue;
        }
        // The first folder or file found wins; later words are ignored, though switches still
        // count.
        if (!out.folder.empty() || !out.file.empty()) continue;
        // Words of one path split at its blanks come together again until they name something.
        collected = collected.empty() ? arg : collected + " " + arg;
        // With "/data/My" and "Scans", the first word is kept if it names nothing, then "/data/My
        // Scans" is tried. If "/data/My" exists it is taken at once. After -c a regular file
        // doesn't end the search.
        std::error_code ec;
        if (isFolder(collected)) {
            out.folder = collected;
            collected.clear();
        } else if (std::filesystem::is_regular_file(collected, ec) && !wantFolder) {
            out.file = collected;
            collected.clear();
        }
    }
    // A folder asked for that is not there is said, not passed over.
    if (wantFolder && out.folder.empty() && out.file.empty() && !collected.empty()) out.missingFolder = collected;
    return out;
}

// The launcher switch alone doesn't rule the paper view out, but "Ls2" does, since it also sets
// scan.
bool startsOnPaperView(const CommandLine& line, bool deskShown, int32_t execWindow, int32_t endWindow)
{
    if (deskShown) return false;
    if (!line.folder.empty() || !line.file.empty() || !line.missingFolder.empty() || !line.displayName.empty() ||
        line.desktop || line.trash || line.scan)
        return false;
    // With nothing requested, execWindow 1 refuses the paper view, 2 follows endWindow (1 gives
    // true), and other values allow it.
    if (execWindow == 1) return false;
    if (execWindow == 2) return endWindow == 1;
    return true;
}

} // namespace kvessa
