// kviwrt, the driver of the suite's virtual printer "Kelvara Pro DovovIduvid".
//
//   kviwrt [-r DPI] [--colour] FILE      prints a PDF or PostScript file on the virtual printer:
//                                        Ghostscript renders its pages (pbmraw, or ppmraw with
//                                        --colour) at DPI (200), the pages go to the back end
//                                        libQ7kvchg.so band by band, top band first, rows
//                                        top-down, each page turned over at its end
//   kviwrt --job PATH [-r DPI] [--colour] the same for a job the CUPS backend spooled; PATH is
//                                        removed afterwards
//   kviwrt                               CUPS device discovery line
//   kviwrt JOB USER TITLE COPIES OPTIONS [FILE]
//                                        CUPS backend: becomes USER (when started as root), copies
//                                        the job into that user's private temporary folder and
//                                        hands it to the user's helper KviwrtK, which prints it
//                                        with `kviwrt --job` in the user's session (dialogs need it)
//
// The helper KviwrtK is started from this program's folder when its window is not there.
// A print shows the settings dialog "出力先指定" (unless a program requested the job), so it needs
// the user's display; without one an interactive job fails. Every failure is told in a message
// box (and on standard error) and ends with a non-zero code.
// Exit codes: 0 done, 1 failure, 2 usage, 3 cancelled in the settings dialog; as a backend the
// CUPS codes 0 (ok) and 1 (failed).

#include "output/kviwrt/pnmstream.h"
#include "output/vprinter/q7kvchg.h"
#include "companions/Z7ADERUR/z7aderur.h"
#include "platform/com/module.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <QApplication>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kv::kviwrt::PnmHeader;
using kv::kviwrt::PnmReader;
using kv::kviwrt::PnmStatus;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitCancelled = 3;

// A failure of the print as the user sees it: a box on the display (the log without one) and a
// line on standard error for the queue's log.
int failed(const std::string& text)
{
    std::fprintf(stderr, "kviwrt: %s\n", text.c_str());
    kv::ui::messageBox(text, kKviwrtPrinterName, MB_OK | MB_ICONERROR);
    return kExitFailed;
}

// Whether Ghostscript can print the file as a document: PostScript by its header, a PDF by its
// header and a page count that Ghostscript reads from it (a damaged PDF has none). Asked before
// the settings dialog, so that a file that cannot print is told before the person makes choices.
bool printableDocument(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    char head[1024] = {};
    in.read(head, sizeof head);
    const std::string start(head, std::size_t(in.gcount()));
    if (start.starts_with("%!") || start.starts_with("\x04%!") || start.starts_with("\xC5\xD0\xD3\xC6"))
        return true;
    if (start.find("%PDF-") == std::string::npos)
        return false;
    // The name reaches Ghostscript as a string value, never as program text.
    kv::process::StartOptions so;
    so.stderrPath = "/dev/null";
    const auto out = kv::process::capture({"gs", "-q", "-dNODISPLAY", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                           "--permit-file-read=" + file, "-sFile=" + file, "-c",
                                           "File (r) file runpdfbegin pdfpagecount = quit"},
                                          so);
    if (!out)
        return true; // no Ghostscript: the print itself says so
    std::string text = out->text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto line = text.rfind('\n');
    return std::atoi(text.c_str() + (line == std::string::npos ? 0 : line + 1)) > 0;
}

std::string notPrintable(const std::string& document)
{
    return "「" + document + "」を印刷できません。PDF または PostScript のファイルではないか、壊れています。";
}

// Rows per band: few enough messages to the helper per page, small enough memory per band
// (a colour A4 band at 200 dpi is about 5 MB).
constexpr int kBandRows = 1024;

struct Backend {
    HMODULE module = 0;
    IwrtOpenEvtProc openEvt = nullptr;
    IwrtCloseEvtProc closeEvt = nullptr;
    IwrtStartDocProc startDoc = nullptr;
    IwrtStartPageProc startPage = nullptr;
    IwrtWritePageProc writePage = nullptr;
    IwrtEndPageProc endPage = nullptr;
    IwrtAbortDocProc abortDoc = nullptr;
    IwrtEndDocProc endDoc = nullptr;

    bool load()
    {
        module = LoadLibraryA((kv::paths::programDir() / "libQ7kvchg.so").c_str());
        if (!module)
            return false;
        openEvt = reinterpret_cast<IwrtOpenEvtProc>(GetProcAddress(module, "Iwrt_OpenEvt"));
        closeEvt = reinterpret_cast<IwrtCloseEvtProc>(GetProcAddress(module, "Iwrt_CloseEvt"));
        startDoc = reinterpret_cast<IwrtStartDocProc>(GetProcAddress(module, "Iwrt_StartDoc"));
        startPage = reinterpret_cast<IwrtStartPageProc>(GetProcAddress(module, "Iwrt_StartPage"));
        writePage = reinterpret_cast<IwrtWritePageProc>(GetProcAddress(module, "Iwrt_WritePage"));
        endPage = reinterpret_cast<IwrtEndPageProc>(GetProcAddress(module, "Iwrt_EndPage"));
        abortDoc = reinterpret_cast<IwrtAbortDocProc>(GetProcAddress(module, "Iwrt_AbortDoc"));
        endDoc = reinterpret_cast<IwrtEndDocProc>(GetProcAddress(module, "Iwrt_EndDoc"));
        return openEvt && closeEvt && startDoc && startPage && writePage && endPage && abortDoc && endDoc;
    }
};

// kviwrt.ini, where the back end leaves each job's Result (-1: no output was made), in the
// folder the settings library names for the virtual printer; empty when it cannot be named.
fs::path jobIni()
{
    const HMODULE lib = LoadLibraryA((kv::paths::programDir() / "Z7ADERUR.so").c_str());
    const auto dir = lib ? reinterpret_cast<ZuvGetDirPathProc>(GetProcAddress(lib, "zuv_GetDirPath")) : nullptr;
    char folder[260] = {};
    const bool named = dir && dir(kZuvVirtualPrinter, folder) == 0 && folder[0];
    if (lib)
        FreeLibrary(lib);
    return named ? fs::path(folder) / "kviwrt.ini" : fs::path();
}

HWND helperWindow()
{
    return kv::ipc::findWindow(kKviwrtHelperWindow, kKviwrtHelperWindow);
}

// The helper's window, starting the helper when it is not running.
HWND ensureHelper()
{
    if (HWND w = helperWindow())
        return w;
    const fs::path helper = kv::paths::programDir() / "KviwrtK";
    auto started = kv::process::start({helper.string()});
    if (!started) {
        std::fprintf(stderr, "kviwrt: cannot start %s\n", helper.c_str());
        return 0;
    }
    for (int i = 0; i < 250; ++i) {
        if (HWND w = helperWindow())
            return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// One band of the page as a packed DIB: header, palette (1 bit: white, black), padded rows.
void makeBand(const PnmHeader& page, const uint8_t* rows, int count, int dpi, std::vector<uint8_t>& band)
{
    const bool colour = page.colour;
    const std::size_t dibRow = colour ? (std::size_t(page.width) * 24 + 31) / 32 * 4 : (std::size_t(page.width) + 31) / 32 * 4;
    const std::size_t head = colour ? 40 : 48;
    band.assign(head + dibRow * std::size_t(count), 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = page.width;
    h.biHeight = count;
    h.biPlanes = 1;
    h.biBitCount = colour ? 24 : 1;
    h.biSizeImage = uint32_t(dibRow * std::size_t(count));
    h.biXPelsPerMeter = h.biYPelsPerMeter = int32_t(dpi / 0.0254 + 0.5);
    h.biClrUsed = colour ? 0 : 2;
    std::memcpy(band.data(), &h, 40);
    if (!colour) {
        const uint8_t palette[8] = {255, 255, 255, 0, 0, 0, 0, 0};
        std::memcpy(band.data() + 40, palette, 8);
    }
    for (int r = 0; r < count; ++r) {
        const uint8_t* src = rows + std::size_t(r) * page.rowBytes;
        uint8_t* dst = band.data() + head + std::size_t(r) * dibRow;
        if (!colour) {
            std::memcpy(dst, src, page.rowBytes);
            // Bits past the width stay white.
            if (page.width % 8)
                dst[page.rowBytes - 1] &= uint8_t(0xFF << (8 - page.width % 8));
        } else {
            for (int x = 0; x < page.width; ++x) {
                dst[x * 3 + 0] = src[x * 3 + 2];
                dst[x * 3 + 1] = src[x * 3 + 1];
                dst[x * 3 + 2] = src[x * 3 + 0];
            }
        }
    }
}

struct Options {
    int dpi = 200;
    bool colour = false;
    std::string file;
    bool spooled = false;
};

// Ghostscript's pages, read on a thread of their own so the renderer never waits for the back
// end: whole pages queue up (a few at most, to bound the memory).
class PageFeed {
public:
    struct Page {
        PnmHeader header;
        std::vector<uint8_t> rows;
    };
    explicit PageFeed(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~PageFeed()
    {
        {
            std::lock_guard g(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
        ::close(m_fd);
    }
    // The next page; false at the end (bad tells whether the stream was damaged).
    bool next(Page& page, bool& bad)
    {
        std::unique_lock g(m_mutex);
        m_changed.wait(g, [this] { return !m_pages.empty() || m_done; });
        bad = m_bad;
        if (m_pages.empty())
            return false;
        page = std::move(m_pages.front());
        m_pages.pop_front();
        m_changed.notify_all();
        return true;
    }

private:
    void run()
    {
        const int fd = m_fd;
        PnmReader reader([fd](uint8_t* out, std::size_t size) -> std::size_t {
            for (;;) {
                const ssize_t n = ::read(fd, out, size);
                if (n >= 0)
                    return std::size_t(n);
                if (errno != EINTR)
                    return 0;
            }
        });
        bool bad = false;
        for (;;) {
            Page page;
            const PnmStatus st = reader.next(page.header);
            if (st != PnmStatus::Page) {
                bad = st == PnmStatus::Bad;
                break;
            }
            if (!reader.rows(page.header.height, page.rows)) {
                bad = true;
                break;
            }
            std::unique_lock g(m_mutex);
            m_changed.wait(g, [this] { return m_pages.size() < 4 || m_stop; });
            if (m_stop)
                break;
            m_pages.push_back(std::move(page));
            m_changed.notify_all();
        }
        std::lock_guard g(m_mutex);
        m_bad = bad;
        m_done = true;
        m_changed.notify_all();
    }

    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Page> m_pages;
    bool m_done = false, m_bad = false, m_stop = false;
    std::thread m_thread;
};

// Every page passes through buffers of its own size (the rows read from the renderer, the bands,
// the assembled page, its copy for the image-file service, the coder's output), taken and freed
// once a page. With glibc's sliding thresholds each of them was mapped fresh and handed back to
// the kernel at its free: a page fault per 4 KB touched and a TLB flush on every CPU the process
// runs on, which cost more than the page's coding. Buffers up to 32 MB (a colour A4 page at 300
// dpi) stay on the heap, and a freed page's worth of heap is kept for the next page.
void tuneAllocator()
{
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

int print(const Options& o, const std::string& application)
{
    tuneAllocator();
    const std::string document = kv::paths::fileName(o.file);
    if (!printableDocument(o.file))
        return failed(notPrintable(document));
    // The renderer starts first: its start-up overlaps the back end's.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return failed(std::string("印刷を始められません: ") + std::strerror(errno));
    kv::process::StartOptions so;
    so.stderrPath = "/dev/null";
    auto gs = kv::process::startWithOutput({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                            o.colour ? "-sDEVICE=ppmraw" : "-sDEVICE=pbmraw",
                                            "-r" + std::to_string(o.dpi), "-sOutputFile=-", "--", o.file},
                                           so, pipeFds[1]);
    ::close(pipeFds[1]);
    if (!gs) {
        ::close(pipeFds[0]);
        return failed("Ghostscript (gs) を起動できません。印刷できませんでした。");
    }
    auto feed = std::make_unique<PageFeed>(pipeFds[0]);
    const auto giveUp = [&](int rc) {
        gs->terminate(500);
        feed.reset();
        return rc;
    };

    Backend b;
    if (!b.load()) {
        failed("仮想プリンタのバックエンド libQ7kvchg.so を読み込めません。");
        return giveUp(kExitFailed);
    }
    if (!ensureHelper())
        std::fprintf(stderr, "kviwrt: the helper KviwrtK is not running\n");
    // The job's section of kviwrt.ini: a program's request ([Direct]) or the dialog's ([inDirect]).
    const fs::path ini = jobIni();
    const std::string section =
        !ini.empty() && kv::profile::readInt(ini, "DlgFlag", "DlgFlag", 0) == 1 ? "Direct" : "inDirect";
    // The dialog offers the job's name: this document's, not the one the last job left.
    std::error_code ec;
    if (section == "inDirect" && !ini.empty() && fs::is_directory(ini.parent_path(), ec))
        (void)kv::profile::writeString(ini, section, "JobDoc", document);
    const int open = b.openEvt();
    if (open == 2) {
        // Without a display the dialog answers as cancelled: nobody chose anything.
        if (!kv::ui::hasGui()) {
            failed("画面がないため「出力先指定」を表示できません。印刷できませんでした。");
            return giveUp(kExitFailed);
        }
        std::fprintf(stderr, "kviwrt: 印刷を取り消しました\n");
        return giveUp(kExitCancelled);
    }
    if (open != 0) // the back end has shown its box
        return giveUp(kExitFailed);
    if (b.startDoc(0, application.c_str(), document.c_str(), nullptr) != 1) {
        b.abortDoc(nullptr, nullptr);
        b.endDoc(0, 0);
        return giveUp(kExitFailed);
    }

    int pages = 0;
    bool ok = true;
    std::vector<uint8_t> band;
    for (;;) {
        PageFeed::Page page;
        bool bad = false;
        if (!feed->next(page, bad)) {
            ok = !bad;
            break;
        }
        if (b.startPage(pages, nullptr) != 1) {
            ok = false;
            break;
        }
        for (int y = 0; y < page.header.height && ok; y += kBandRows) {
            const int count = std::min(kBandRows, page.header.height - y);
            makeBand(page.header, page.rows.data() + std::size_t(y) * page.header.rowBytes, count, o.dpi, band);
            ok = b.writePage(band.data(), pages, nullptr) == 1;
        }
        if (!ok || b.endPage(pages, 1) != 1) {
            ok = false;
            break;
        }
        ++pages;
    }
    if (!ok)
        gs->terminate(500);
    feed.reset();
    const bool rendered = gs->wait() && gs->exitCode() == 0;
    b.endDoc(pages, ok && rendered ? 1 : 0);
    // The back end has shown its box about a job that made no output; the exit tells it too.
    const bool made = ini.empty() || kv::profile::readInt(ini, section, "Result", 0) != -1;
    const bool delivered = b.closeEvt() == 0;
    if (ok && (!rendered || pages == 0))
        return failed(notPrintable(document));
    // The back end has told its own failures (and a stop in the helper is no failure of the job).
    return ok && made && delivered ? 0 : kExitFailed;
}

// CUPS backend: hands the job to the user's helper.
int backend(int argc, char** argv)
{
    const std::string user = argv[2];
    const std::string title = argv[3];
    int dpi = 200;
    if (const char* r = std::strstr(argv[5], "Resolution=")) {
        const int v = std::atoi(r + 11);
        if (v >= 50 && v <= 1200)
            dpi = v;
    }
    struct passwd* pw = ::getpwnam(user.c_str());
    if (!pw) {
        std::fprintf(stderr, "ERROR: unknown user %s\n", user.c_str());
        return 1;
    }
    if (::geteuid() == 0) {
        // The job belongs to its user: everything from here runs with the user's rights only.
        if (::initgroups(pw->pw_name, pw->pw_gid) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) {
            std::fprintf(stderr, "ERROR: cannot become %s\n", user.c_str());
            return 1;
        }
        ::setenv("HOME", pw->pw_dir, 1);
        ::setenv("USER", pw->pw_name, 1);
        const std::string runtime = "/run/user/" + std::to_string(pw->pw_uid);
        if (fs::is_directory(runtime))
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    } else if (::getuid() != pw->pw_uid) {
        std::fprintf(stderr, "ERROR: the job of %s cannot be handed over by another user\n", user.c_str());
        return 1;
    }
    const fs::path temp = kv::paths::tempDir();
    if (temp.empty())
        return 1;
    std::string job = (temp / "kviwrt-job-XXXXXX").string();
    const int out = ::mkstemp(job.data());
    if (out < 0)
        return 1;
    const int in = argc == 7 ? ::open(argv[6], O_RDONLY | O_CLOEXEC) : 0;
    bool copied = in >= 0;
    char buffer[65536];
    while (copied) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        copied = ::write(out, buffer, size_t(n)) == n;
    }
    if (in > 0)
        ::close(in);
    copied = ::fsync(out) == 0 && copied;
    ::close(out);
    const HWND helper = copied ? ensureHelper() : 0;
    if (helper) {
        const std::string payload = job + '\n' + title;
        auto reply = kv::ipc::sendMessage(helper, PM_RUNJOB_EVENT, 0, dpi,
                                          {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
        if (reply && *reply == 0)
            return 0;
    }
    std::fprintf(stderr, "ERROR: the job could not be handed to KviwrtK\n");
    ::unlink(job.c_str());
    return 1;
}

bool isNumber(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1) {
        std::printf("direct kviwrt \"%s\" \"%s\"\n", kKviwrtPrinterName, kKviwrtPrinterName);
        return 0;
    }
    if ((argc == 6 || argc == 7) && isNumber(argv[1]))
        return backend(argc, argv);
    Options o;
    std::string application = "kviwrt";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-r" && i + 1 < argc) {
            o.dpi = std::atoi(argv[++i]);
        } else if (a == "--colour" || a == "--color") {
            o.colour = true;
        } else if (a == "--job" && i + 1 < argc) {
            o.file = argv[++i];
            o.spooled = true;
        } else if (a == "--title" && i + 1 < argc) {
            application = argv[++i];
        } else if (o.file.empty() && !a.starts_with("-")) {
            o.file = a;
        } else {
            o.file.clear();
            break;
        }
    }
    if (o.file.empty() || o.dpi < 50 || o.dpi > 1200) {
        std::fprintf(stderr, "usage: kviwrt [-r DPI] [--colour] FILE\n");
        return 2;
    }
    // The dialogs and boxes need the user's display; a job with none still runs when a program
    // requested it (no dialog), and its boxes go to the log.
    std::unique_ptr<QApplication> app;
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM")) {
        app = std::make_unique<QApplication>(argc, argv);
        kv::ui::installFontSubstitutions();
    }
    int rc = 0;
    std::error_code ec;
    if (!fs::is_regular_file(o.file, ec))
        rc = failed("印刷するファイル「" + o.file + "」がありません。");
    else
        rc = print(o, application);
    if (o.spooled)
        ::unlink(o.file.c_str());
    return rc;
}
