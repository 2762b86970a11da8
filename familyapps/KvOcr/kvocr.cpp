// KvOcr, the OCR program: "KvOcr -d <image file>" reads every page of the file through the OCR
// engine library, writes the text beside the file ("<file>.txt", UTF-8, pages separated by a
// form feed) and, on a desktop, shows it in a window. "-v" reads vertical writing. Exit code 0
// when every page was read, 1 for a bad command line, 2 when the file or a page cannot be read,
// 3 when the engine cannot start.
#include "companions/Q7RMREXM/q7rmrexm.h"

#include <QApplication>
#include <QPlainTextEdit>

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
    if (pages < 1) {
        std::fprintf(stderr, "KvOcr: cannot read %s\n", file.c_str());
        return 2;
    }
    std::string all;
    for (int p = 1; p <= pages; ++p) {
        char* text = nullptr;
        const int rc = Rexm_ReadPage(file.c_str(), p, vertical, &text);
        if (rc != REXM_OK) {
            std::fprintf(stderr, "KvOcr: page %d of %s cannot be read\n", p, file.c_str());
            return rc == REXM_ERR_ENGINE ? 3 : 2;
        }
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
            return 2;
        }
    }
    if (std::rename(temp.c_str(), out.c_str()) != 0)
        return 2;
    if (!interactive())
        return 0;
    QApplication app(argc, argv);
    QPlainTextEdit view;
    view.setWindowTitle(QString::fromUtf8("活字認識 - ") + QString::fromStdString(file));
    view.setPlainText(QString::fromStdString(all));
    view.setReadOnly(true);
    view.resize(640, 480);
    view.show();
    return app.exec();
}
