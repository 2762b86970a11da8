/*
 * Supplies the folder, file and message-box helpers shared by a backup and a restore run.
 * CheckDestinationFolder shows its own messages and answers with a code, whereas testDenyRead
 * shows nothing and hands the errno value back to its caller. Clearing marks and deleting files
 * are best effort with the results dropped, so a caller that must know the outcome has to look at
 * the disk afterwards. The functions keep no state between calls.
 */
#include "card/maintenance/cardsafe/folders.h"

#include "card/maintenance/cardsafe/products.h"
#include "card/imfbb/imfbb.h"
#include "platform/fileops/fileops.h"
#include "platform/ui/msgbox.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace cardsafe {

std::string percentText(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d%c", value == 100 ? 100 : value % 100, '%');
    return text;
}

uint64_t GetFreeSpaceKB(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/')
        return 0;
    std::error_code ec;
    fs::path p(folder);
    // The walk up ends at "/", which has no relative part. For "/a/b/c" with only "/a" present,
    // the free space of "/a" is asked for.
    while (!fs::exists(p, ec) && p.has_relative_path())
        p = p.parent_path();
    auto space = kv::fileops::diskSpace(p);
    return space ? space->availableToUser / 1024 : 0;
}

std::string withoutTrailingSlash(std::string folder)
{
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::size_t characterCount(const std::string& text)
{
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "名刺" is six bytes and
    // gives 2.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

int CheckDestinationFolder(const std::string& folder, const char* verb, bool acceptFile)
{
    // Only absolute folders are destinations: a relative text would depend on where the program
    // happened to start.
    if (folder.empty() || folder[0] != '/') {
        imfbb_DspMsg(2206, kImfbbOk, verb, nullptr);
        return -1;
    }
    std::error_code ec;
    const fs::path p(folder);
    const auto st = fs::status(p, ec);
    if (!fs::exists(st)) {
        if (imfbb_DspMsg(2205, kImfbbOkCancel, verb, nullptr) == IDCANCEL)
            return -1;
        if (imfbb_CheckDir(folder.c_str()) == -1) {
            imfbb_DspMsg(2206, kImfbbOk, verb, nullptr);
            return -1;
        }
        return 0;
    }
    if (fs::is_directory(st) || acceptFile)
        return 0;
    imfbb_DspMsg(2206, kImfbbOk, verb, nullptr);
    return -1;
}

ShareResult testDenyRead(const fs::path& file, int& error)
{
    error = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return ShareResult::Failed;
    }
    // The same advisory lock the database layer takes: shared by every opener, exclusive here.
    ShareResult result = ShareResult::Ok;
    // LOCK_NB makes a busy file answer at once instead of waiting until its user closes it. The
    // lock is dropped again before returning, so Ok speaks for the moment of the test only.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        result = errno == EWOULDBLOCK ? ShareResult::InUse : ShareResult::Failed;
    } else {
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return result;
}

void resetAttributes(const fs::path& file)
{
    (void)kv::fileops::setReadOnly(file, false);
}

void showCopyError(int error)
{
    std::string text = error == ENOSPC || error == EDQUOT
                           ? "ディスク容量が不足しているため、ファイルのコピーに失敗しました。"
                           : "ファイルのコピーに失敗しました。\r\n error = " + std::to_string(error);
    kv::ui::messageBox(text, kAppTitle, MB_OK | MB_ICONSTOP);
}

void showConversionError()
{
    kv::ui::messageBox("データ変換中に異常が発生しました。", kAppTitle, MB_OK | MB_ICONSTOP);
}

void removeFolderWithFiles(const fs::path& folder)
{
    std::error_code ec;
    // Only regular files directly in the folder are deleted. fs::remove takes just an empty
    // folder, so one that still holds a subfolder stays.
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::error_code fec;
        if (e.is_regular_file(fec)) {
            (void)kv::fileops::setReadOnly(e.path(), false);
            (void)kv::fileops::removeFile(e.path());
        }
    }
    fs::remove(folder, ec);
}

} // namespace cardsafe
