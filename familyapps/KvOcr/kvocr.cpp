// KvOcr, the OCR program: "KvOcr -d <image file>" reads every page of the file through the OCR
// engine library, writes the text beside the file ("<file>.txt", UTF-8, pages separated by a
// form feed) and, on a desktop, shows it in a window in the middle of the screen; a file or a
// page it cannot read is told there in a message box. "-v" reads vertical writing. Exit code 0
// when every page was read, 1 for a bad command line, 2 when the file or a page cannot be read,
// 3 when the engine cannot start.
#include "companions/Q7RMREXM/q7rmrexm.h"
#include "platform/ui/msgbox.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

bool interactive()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::strcmp(platform, "offscreen") == 0)
        return false;
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

constexpr const char* kTitle = "活字認識";

// A failure: written out, and on a desktop shown to the person who started the program (the
// application link starts it without a console).
int fail(int argc, char** argv, const std::string& text, int code)
{
    std::fprintf(stderr, "KvOcr: %s\n", text.c_str());
    if (interactive()) {
        QApplication app(argc, argv);
        kv::ui::messageBox(text, kTitle, MB_OK | MB_ICONSTOP);
    }
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // One page is read at a time; the engine's own threads only contend with the desktop (four
    // times the time on a busy machine). The thread runtime reads its limit when it is loaded,
    // before main, so the program starts itself again with the limit set.
    if (!std::getenv("OMP_THREAD_LIMIT")) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);
    }
    std::string file;
    int vertical = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc)
            file = argv[++i];
        else if (std::strcmp(argv[i], "-v") == 0)
            vertical = 1;
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: KvOcr [-v] -d <image file>\n");
        return 1;
    }
    const int pages = Rexm_PageCount(file.c_str());
    if (pages < 1)
        return fail(argc, argv, "画像ファイルを読み込めません。\n" + file, 2);
    std::string all;
    for (int p = 1; p <= pages; ++p) {
        char* text = nullptr;
        const int rc = Rexm_ReadPage(file.c_str(), p, vertical, &text);
        if (rc == REXM_ERR_ENGINE)
            return fail(argc, argv, "文字認識エンジンを起動できません。", 3);
        if (rc != REXM_OK)
            return fail(argc, argv,
                        std::to_string(p) + " ページ目を読み込めません。\n" + file, 2);
        if (p > 1)
            all += '\f';
        all += text;
        Rexm_FreeText(text);
    }
    const std::string out = file + ".txt";
    const std::string temp = out + ".part";
    {
        std::ofstream o(temp, std::ios::binary | std::ios::trunc);
        o << all;
        if (!o.flush()) {
            std::remove(temp.c_str());
            return fail(argc, argv, "認識結果を書き込めません。\n" + out, 2);
        }
    }
    if (std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        return fail(argc, argv, "認識結果を書き込めません。\n" + out, 2);
    }
    if (!interactive())
        return 0;
    QApplication app(argc, argv);
    QPlainTextEdit view;
    view.setWindowTitle(QString::fromUtf8("活字認識 - ") + QString::fromStdString(file));
    view.setPlainText(QString::fromStdString(all));
    view.setReadOnly(true);
    view.resize(640, 480);
    // In the middle of the screen, as a window of its own is placed.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        view.move(screen->availableGeometry().center() - view.rect().center());
    view.show();
    return app.exec();
}
