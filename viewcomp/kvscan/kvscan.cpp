// kvscan, the suite's scanner program as the viewer component runs it:
//   kvscan /i <environment file>   scans the default scanner's pages into the folder, names and
//                                  format that section [env] of the file gives, and writes the
//                                  [result] section into the file named by its "result" key
//   kvscan /t                      the choice of the default scanner
//   kvscan /d2 <file>, /d3 <file>  the settings dialog over the local or the FTP environment file
//                                  (exit status 0 after OK, 1 after Cancel)
// Pages come from the scanning library's page loop (Q7RMVSCN) and are written through the
// image-file service. The exit status is 0 when the run did its work, 1 when it failed, 2 for a
// usage error.
//
// [env] keys read: "result", "folder", "filename", "keta" (digits of the serial number, at least
// 1), "start", "increment", "extstring" (the extension, without a dot), "id" (the service's
// format id), "page_app" and "title". With "page_app" 1 every page written is handed to the
// viewer's window of that title at once: its path (with the NUL) in the shared memory
// "Message From KvImage For PageView" and message 1127 with the byte count, sent and answered
// before the next page. [result]: "save_num" (files written), "code" (0, or the scan's negative code) and
// "file0000", "file0001", ... with each file's full path.

#include "companions/Q7RMTTWN/q7rmttwn.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "viewcomp/kvscan/envform.h"
#include "imaging/service/qvgdfile.h"
#include "platform/ipc/ipc.h"
#include "platform/memory/memory.h"
#include "platform/profile/profile.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace profile = kv::profile;

int usage()
{
    std::fprintf(stderr, "usage: kvscan /i <environment file> | /t | /d2 <file> | /d3 <file>\n");
    return 2;
}

struct Env {
    std::string result, folder, filename, extension, title;
    int digits = 4, start = 1, increment = 1, formatId = 20, pageApp = 0;
};

constexpr UINT kPageViewMessage = 1127;
constexpr const char* kPageViewMemory = "Message From KvImage For PageView";

// Hands one written page to the viewer window titled `title`; nothing when there is none.
void handOver(const std::string& title, const std::string& path)
{
    const HWND viewer = kv::ipc::findWindow(std::nullopt, title);
    if (viewer == 0)
        return;
    auto block = kv::ipc::SharedMemory::create(kPageViewMemory, 260);
    if (!block || path.size() + 1 > block->size())
        return;
    std::memset(block->data(), 0, block->size());
    std::memcpy(block->data(), path.c_str(), path.size() + 1);
    (void)kv::ipc::sendMessage(viewer, kPageViewMessage, 0, LPARAM(path.size() + 1));
}

Env readEnv(const fs::path& file)
{
    Env e;
    e.result = profile::readString(file, "env", "result", {}, 259);
    e.folder = profile::readString(file, "env", "folder", {}, 259);
    e.filename = profile::readString(file, "env", "filename", {}, 259);
    e.extension = profile::readString(file, "env", "extstring", "tif", 7);
    e.digits = std::clamp(profile::readInt(file, "env", "keta", 4), 1, 10);
    e.start = profile::readInt(file, "env", "start", 1);
    e.increment = profile::readInt(file, "env", "increment", 1);
    e.formatId = profile::readInt(file, "env", "id", 20);
    e.pageApp = profile::readInt(file, "env", "page_app", 0);
    e.title = profile::readString(file, "env", "title", {}, 259);
    return e;
}

std::string pageName(const Env& e, int index)
{
    char number[32];
    std::snprintf(number, sizeof number, "%0*d", e.digits, e.start + index * e.increment);
    return (fs::path(e.folder) / (e.filename + number + "." + e.extension)).string();
}

// Writes one scanned page file under its name through the service. True when written.
bool writePage(int session, const std::string& scanned, const std::string& target, int formatId)
{
    IMG_PAGEIO page{};
    std::snprintf(page.path, sizeof page.path, "%s", scanned.c_str());
    page.page = 1;
    if (QvgdFileEntry(QVGD_CMD_GETDIB, session, &page) != 1)
        return false;
    IMG_PAGEIO out{};
    out.dib = page.dib;
    out.header = page.header;
    IMG_SAVEFILE save{};
    save.saveMode = 2;
    std::snprintf(save.path, sizeof save.path, "%s", target.c_str());
    save.pageCount = 1;
    save.pages = &out;
    save.desc.formatId = formatId;
    save.overwrite = 1;
    const bool ok = QvgdFileEntry(QVGD_CMD_SAVEFILE, session, &save) == 1;
    if (save.savedNames != 0)
        GlobalFree(save.savedNames);
    GlobalFree(page.dib);
    return ok;
}

int scan(const fs::path& envFile)
{
    const Env env = readEnv(envFile);
    if (env.result.empty())
        return 1;
    std::vector<char> buffer(std::size_t(kVsMaxFiles) * kVsPathSize, '\0');
    const int n = VsScanPages(0, buffer.data());
    std::vector<std::string> written;
    int code = n < 0 ? n : 0;
    if (n > 0) {
        IMG_SVC_OPENPARAM open{};
        std::snprintf(open.caption, sizeof open.caption, "kvscan");
        const bool session = QvgdFileEntry(QVGD_CMD_OPEN, 0, &open) == 1;
        for (int i = 0; i < n; ++i) {
            const std::string scanned(&buffer[std::size_t(i) * kVsPathSize]);
            const std::string target = pageName(env, i);
            if (session && writePage(open.handle, scanned, target, env.formatId)) {
                written.push_back(target);
                if (env.pageApp == 1)
                    handOver(env.title, target);
            }
            else if (code == 0)
                code = -1;
            std::error_code ec;
            fs::remove(scanned, ec); // the scanning library's files are the caller's to remove
        }
        if (session)
            QvgdFileEntry(QVGD_CMD_CLOSE, open.handle, nullptr);
    }
    // The result section is written anew: nothing of an earlier run stays in it.
    const fs::path result = env.result;
    (void)profile::deleteSection(result, "result");
    bool ok = bool(profile::writeString(result, "result", "save_num", std::to_string(written.size())));
    ok = bool(profile::writeString(result, "result", "code", std::to_string(code))) && ok;
    for (int i = 0; i < int(written.size()) && i <= 9999; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "file%04d", i);
        ok = bool(profile::writeString(result, "result", key, written[std::size_t(i)])) && ok;
    }
    return ok && code == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string what = argv[1];
    if (what == "/i" && argc == 3)
        return scan(argv[2]);
    if (what == "/t") {
        QApplication app(argc, argv);
        return TwSelect(0, kTwSelectChooseDefault, "kvscan", 0) == kTwSelectDone ? 0 : 1;
    }
    if ((what == "/d2" || what == "/d3") && argc == 3) {
        QApplication app(argc, argv);
        return kvscan::editForm(argv[2], what == "/d2" ? "保存の設定" : "サーバ登録の設定") ? 0 : 1;
    }
    return usage();
}
