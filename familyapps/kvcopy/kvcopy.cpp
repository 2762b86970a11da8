// kvcopy, the copy and FAX applications of the launcher: scans the default scanner's pages with
// the scanning library and prints them at once on the default printer ("/copy") or sends them to
// the fax queue ("/fax"). The scanned files are removed once printed; when printing fails they are
// kept and the message names their folder. Exit code 0 when printed (or the scan was cancelled),
// 1 otherwise.

#include "imaging/family/D7IDODAZ/zovprt.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"

#include "platform/paths/paths.h"
#include "platform/ui/msgbox.h"

#include <QApplication>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* kCaption = "Kelvara Pro COPY";

int fail(const std::string& text)
{
    kv::ui::messageBox(0, text, kCaption, MB_OK | MB_ICONEXCLAMATION);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // On the offscreen platform nobody could answer a message box: messages go to the log.
    if (QGuiApplication::platformName() == "offscreen")
        kv::ui::setMessagePresenter(kv::ui::logMessagePresenter());
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "/copy" && mode != "/fax")
        return fail("使い方: kvcopy /copy | /fax");
    const int fax = mode == "/fax" ? 1 : 0;
    if (fax && CZovPrt().zov_CheckFaxState(1) == 0)
        return fail("FAXの送信先が見つかりません。");

    std::vector<char> buffer(std::size_t(kVsMaxFiles) * kVsPathSize, '\0');
    const int n = VsScanPages(0, buffer.data());
    if (n < 0)
        return fail("スキャナから読み取れませんでした。(" + std::to_string(n) + ")");
    if (n == 0)
        return 0;
    std::vector<IMAGE_PRT_INFO> entries(static_cast<std::size_t>(n));
    std::vector<std::string> files;
    for (int i = 0; i < n; ++i) {
        const char* path = buffer.data() + std::size_t(i) * kVsPathSize;
        files.emplace_back(path);
        IMAGE_PRT_INFO& e = entries[std::size_t(i)];
        e = IMAGE_PRT_INFO{};
        e.pageCount = 1;
        e.currentPage = 1;
        std::strncpy(e.path, path, sizeof e.path - 1);
    }
    const std::string caller = kCaption;
    const long printed = CZovPrt().ZovPrint(nullptr, kZovPrtNoDialog, entries.data(), (unsigned long)n, fax, &caller);
    if (printed != 0)
        return fail(std::string(fax ? "FAXを送信できませんでした。" : "印刷できませんでした。") +
                    "読み取った画像は " + kv::paths::tempDir().string() + " に残しています。");
    std::error_code ec;
    for (const std::string& f : files)
        std::filesystem::remove(f, ec);
    return 0;
}
