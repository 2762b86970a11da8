// Opening a filed folder of KV_BENCH_FILES files (5,000 by default: JPEG, BMP, PNG and two-page
// TIFF, all unchanged since the folder was catalogued) in the folder view component, loaded by file
// name as the filing manager loads it, in a window on the offscreen platform:
//
//   OpenToFirstScreen   from the view's creation to the first paint of its list with files in it
//                       (first_screen_cpu_ms: the processor time the program spent until then)
//   OpenToEnd           from the view's creation to the end of its refresh
//   FloorStatAndThumbs  the physical floor: the status of every file (as `ls -l` takes it) and
//                       every cached thumbnail file read whole
//
//   ninja -C build/release folderopen_bench
//   QT_QPA_PLATFORM=offscreen build/release/bench/folderopen_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true

#include "companions/Z7ADERUR/zuvregistry.h"
#include "filing/folderview/kvessaview.h"
#include "platform/com/module.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The process's processor time so far, in nanoseconds: the machine is shared, so the first screen
// is also given in the time the program itself spent on it.
qint64 cpuNow()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Notes the first paint of the list of the view being opened once it lists files. The view's
// window is the first widget put into the host window after the watch starts; the list is looked
// for inside it at each paint, never kept from an earlier look: a list of a view shown before,
// whatever becomes of it, is never the one watched.
class FirstPaint : public QObject {
public:
    QElapsedTimer* clock = nullptr;
    QWidget* host = nullptr;
    qint64 at = -1, cpuStart = 0, cpuAt = -1;
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::ChildAdded && watched == host && !m_view)
            m_view = static_cast<QChildEvent*>(e)->child();
        if (at >= 0 || e->type() != QEvent::Paint || !m_view) return false;
        auto* list = watched->parent() ? qobject_cast<QTreeWidget*>(watched->parent()) : nullptr;
        if (!list || watched != list->viewport() || list->objectName() != QLatin1String("list") ||
            list->topLevelItemCount() == 0)
            return false;
        for (QObject* up = list->parent(); up; up = up->parent())
            if (up == m_view) {
                at = clock->nsecsElapsed();
                cpuAt = cpuNow() - cpuStart;
                break;
            }
        return false;
    }

private:
    QObject* m_view = nullptr;  // compared, never followed
};

struct Bench {
    std::string base, folder, cache;
    int files = 0;
    IKvessaView* view = nullptr;
    QWidget* window = nullptr;

    static Bench*& made()
    {
        static Bench* b = nullptr;
        return b;
    }
    static Bench& get()
    {
        static Bench b;
        made() = &b;
        return b;
    }

    Bench()
    {
        const std::string tmp = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string tmpl = tmp + "/kvfolderopen-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        base = tmpl;
        ::setenv("KELVARA_HOME", (base + "/home").c_str(), 1);
        folder = base + "/F";
        cache = base + "/Thumb";
        fs::create_directories(folder);
        const std::string seeds = base + "/seeds";
        fs::create_directories(seeds);
        const std::vector<std::vector<std::string>> makers = {
            {"convert", "-size", "640x480", "gradient:red-blue", seeds + "/s.jpg"},
            {"convert", "-size", "320x240", "xc:green", "-depth", "8", "BMP3:" + seeds + "/s.bmp"},
            {"convert", "-size", "320x240", "plasma:", seeds + "/s.png"},
            {"convert", "-size", "800x1100", "xc:white", "xc:gray", "-depth", "8", "-compress", "none", seeds + "/s.tif"},
        };
        for (const auto& argv : makers)
            if (auto r = kv::process::run(argv); !r || *r != 0) std::abort();
        const char* env = std::getenv("KV_BENCH_FILES");
        files = env ? std::atoi(env) : 5000;
        const char* kinds[] = {"jpg", "bmp", "png", "tif"};
        for (int i = 0; i < files; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/f%05d.%s", i, kinds[i % 4]);
            fs::copy_file(seeds + "/s." + kinds[i % 4], folder + name);
            // Dated apart, as the files of a real folder are.
            fs::last_write_time(folder + name, fs::file_time_type::clock::now() - std::chrono::hours(24) +
                                                   std::chrono::seconds(i));
        }
        // The thumbnail cache's place, as the settings sheet keeps it.
        char key[260] = {};
        if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) < 0) std::abort();
        if (!kv::registry::writeString(kv::registry::Hive::CurrentUser, key, "ThumbFolder", cache)) std::abort();

        HMODULE lib = LoadLibraryA(KV_BENCH_VIEW_MODULE);
        if (!lib) std::abort();
        auto getClass = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(lib, "DllGetClassObject"));
        IClassFactory* factory = nullptr;
        if (!getClass || getClass(CLSID_KvessaFolderView, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK)
            std::abort();
        if (factory->CreateInstance(nullptr, IID_IKvessaView, reinterpret_cast<void**>(&view)) != S_OK) std::abort();
        factory->Release();
        window = new QWidget;
        new QVBoxLayout(window);
        window->resize(1000, 700);
        window->show();
        // The catalog made once (the main view), and the thumbnail cache (the work pane).
        open("View Folder");
        open("Pane View Folder");
    }
    void open(const char* which)
    {
        if (view->CreateViewWindow(window, folder.c_str(), which, 1) != S_OK) std::abort();
        view->DestroyViewWindow();
    }
};

void OpenToFirstScreen(benchmark::State& state)
{
    Bench& b = Bench::get();
    double cpu = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        FirstPaint watch;
        watch.clock = &clock;
        watch.host = b.window;
        // The list is made inside CreateViewWindow: the watch goes on the application.
        qApp->installEventFilter(&watch);
        clock.start();
        watch.cpuStart = cpuNow();
        if (b.view->CreateViewWindow(b.window, b.folder.c_str(), "View Folder", 1) != S_OK) std::abort();
        qApp->removeEventFilter(&watch);
        b.view->DestroyViewWindow();
        // A refresh that never painted its first screen is no first screen at the end of the refresh.
        if (watch.at < 0) {
            state.SkipWithError("the list of the view opened was not painted with files in it");
            break;
        }
        state.SetIterationTime(double(watch.at) / 1e9);
        cpu += double(watch.cpuAt) / 1e6;
    }
    state.counters["files"] = b.files;
    state.counters["first_screen_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

void OpenToEnd(benchmark::State& state)
{
    Bench& b = Bench::get();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        if (b.view->CreateViewWindow(b.window, b.folder.c_str(), "View Folder", 1) != S_OK) std::abort();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        b.view->DestroyViewWindow();
    }
    state.counters["files"] = b.files;
}

void FloorStatAndThumbs(benchmark::State& state)
{
    Bench& b = Bench::get();
    std::vector<std::string> thumbs;
    for (const auto& e : fs::recursive_directory_iterator(b.cache))
        if (e.is_regular_file() && e.path().extension() == ".jpg") thumbs.push_back(e.path().string());
    if (thumbs.empty()) std::abort();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        size_t total = 0;
        for (const auto& e : fs::directory_iterator(b.folder)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) == 0) total += size_t(st.st_size);
        }
        for (const std::string& t : thumbs) {
            FILE* f = std::fopen(t.c_str(), "rb");
            if (!f) std::abort();
            while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), f)) total += n;
            std::fclose(f);
        }
        benchmark::DoNotOptimize(total);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["thumbs"] = double(thumbs.size());
}

BENCHMARK(OpenToFirstScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OpenToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FloorStatAndThumbs)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The folder made for the run goes with it.
    if (Bench* b = Bench::made()) {
        b->view->DestroyViewWindow();
        b->view->Release();
        delete b->window;
        std::error_code ec;
        fs::remove_all(b->base, ec);
    }
    return 0;
}
