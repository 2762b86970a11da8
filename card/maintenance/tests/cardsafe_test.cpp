// Cardsafe: the product list's messages, the backup and its manifest, the restore.

#include "card/maintenance/cardsafe/backup.h"
#include "card/maintenance/cardsafe/backuprun.h"
#include "card/maintenance/cardsafe/dialogs.h"
#include "card/maintenance/cardsafe/products.h"
#include "card/maintenance/cardsafe/restore.h"
#include "card/maintenance/tests/maintfixture.h"
#include "card/imfbb/imfbb.h"
#include "card/q7rmcom/q7rmcom.h"
#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "platform/dao/dao.h"
#include "platform/fileops/fileops.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <set>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace mainttest;
using namespace cardsafe;

namespace {

// Records the engine's messages and answers them from a queue (OK when empty).
struct Messages {
    Messages()
    {
        imfbbSetMessageSink([this](const ImfbbMessage& m) {
            shown.push_back(m);
            if (answers.empty())
                return m.style == kImfbbYesNo ? IDYES : IDOK;
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        });
    }
    ~Messages() { imfbbSetMessageSink({}); }
    std::vector<int> numbers() const
    {
        std::vector<int> n;
        for (const auto& m : shown)
            n.push_back(m.number);
        return n;
    }
    std::vector<ImfbbMessage> shown;
    std::vector<int> answers;
};

struct Products {
    explicit Products(std::optional<std::vector<InstallInfo>> list)
    {
        imfbbSetInstallProvider([list] { return list; });
    }
    ~Products() { imfbbSetInstallProvider({}); }
};

InstallInfo kelvaraPro(bool tiff, uint32_t version = 0x05000000)
{
    return imfbbMakeInstallInfo(12, version, "Kelvara Pro", "V5.0", tiff, false);
}

// A progress that asks for a cancel at the given member (1-based; 0 never).
struct CancellingProgress : SilentProgress {
    explicit CancellingProgress(int at) : m_at(at) {}
    bool cancelRequested() override { return ++m_calls == m_at; }
    int m_at;
    int m_calls = 0;
};

// A card image as the card program stores it: a 1-bit TIFF of one strip after its directory,
// coded with MMR (T.6), as the card program's images are, or left uncompressed (plain). Its
// picture is made of blocks of 8 pixels black or white at random, so that the MMR strip is some
// kilobytes long.
Bytes cardTiff(bool plain = false)
{
    const uint32_t kW = plain ? 128 : 1024, kH = plain ? 64 : 512, kRow = kW / 8;
    Bytes rows(std::size_t(kRow) * kH, 0);
    uint32_t seed = 12345;
    for (uint32_t by = 0; by < kH / 8; ++by)
        for (uint32_t bx = 0; bx < kRow; ++bx) {
            seed = seed * 1103515245u + 12345u;
            if ((seed >> 16) & 1)
                for (uint32_t y = by * 8; y < by * 8 + 8; ++y)
                    rows[std::size_t(y) * kRow + bx] = 0xFF;
        }
    Bytes strip = rows;
    if (!plain) {
        strip.assign(rows.size() * 4, 0);
        std::size_t written = 0;
        const kv::fax::EncodeParams ep{kv::fax::Mode::Mmr, 0, kW, kH, kRow};
        EXPECT_EQ(kv::fax::encode(ep, rows, strip, written), kv::fax::kOk);
        strip.resize(written);
    }
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    const std::pair<uint16_t, uint32_t> tags[] = {{256, kW}, {257, kH}, {258, 1}, {259, plain ? 1u : 4u}, {262, 0},
                                                  {273, 0}, {277, 1}, {278, kH}, {279, uint32_t(strip.size())}};
    const uint32_t stripAt = 8 + 2 + uint32_t(std::size(tags)) * 12 + 4;
    u16(uint16_t(std::size(tags)));
    for (const auto& [tag, value] : tags) {
        u16(tag);
        u16(tag == 273 || tag == 278 || tag == 279 ? 4 : 3); // LONG or SHORT
        u32(1);
        u32(tag == 273 ? stripAt : value);
    }
    u32(0);
    b.insert(b.end(), strip.begin(), strip.end());
    return b;
}

// Where the strip of a card image of cardTiff lies: its offset and length.
std::pair<uint32_t, uint32_t> stripOf(const Bytes& tiff)
{
    auto u32 = [&](std::size_t at) { return uint32_t(tiff[at] | tiff[at + 1] << 8 | tiff[at + 2] << 16 | tiff[at + 3] << 24); };
    const uint32_t count = tiff[8] | tiff[9] << 8;
    uint32_t offset = 0, length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const std::size_t e = 10 + 12 * i;
        const uint32_t tag = tiff[e] | tiff[e + 1] << 8;
        if (tag == 273)
            offset = u32(e + 8);
        if (tag == 279)
            length = u32(e + 8);
    }
    return {offset, length};
}

// A product with its settings file naming a card database with cards and images (a .tif named
// "plain..." left uncompressed).
struct Installed {
    Installed(const Scratch& s, bool tiff, const std::vector<Card>& cards, const std::vector<std::string>& files)
        : product(kelvaraPro(tiff)), data(s.path / "data")
    {
        fs::create_directories(data);
        db = data / "kvcard.mdb";
        makeCardDb(db, cards);
        for (const auto& f : files)
            writeBytes(data / f, f.ends_with(".tif") ? cardTiff(f.starts_with("plain")) : Bytes(100 + f.size(), uint8_t(f[0])));
        EXPECT_TRUE(GetProductIniPath(product, ini, 1));
        EXPECT_TRUE(kv::profile::writeString(ini, "KPCARD", "MDB", db.string()));
    }
    InstallInfo product;
    fs::path data, db, ini;
};

std::string today() { std::time_t t = std::time(nullptr); std::tm tm{}; localtime_r(&t, &tm); return backupFolderBaseName(tm); }

} // namespace

TEST(CardsafeMain, ReportsWhyTheListCannotBeShown)
{
    Scratch s;
    kv::ui::mfc::testing::MfcDriver driver;
    registerTemplates();
    // The card program's own main window: its class and the title its environment library
    // gives it from the build's manifest, not the title this program expects.
    char ini[264] = {};
    char title[64] = {};
    ASSERT_GE(com_getini(ini, title, 1), 0);
    const std::string cardClass = productWindow(kelvaraPro(true))->className;
    auto running = kv::ipc::Window::create(cardClass, title, [](const kv::ipc::Message&) -> LRESULT { return 0; });
    auto running2 = kv::ipc::Window::create(cardClass, "Kelvara CARD", [](const kv::ipc::Message&) -> LRESULT { return 0; });
    ASSERT_TRUE(running && running2);
    struct Case {
        const char* name;
        std::optional<std::vector<InstallInfo>> list;
        int message;
        std::string text1;
    } cases[] = {
        {"no information", std::nullopt, 2210, ""},
        {"nothing installed", std::vector<InstallInfo>{}, 2211, ""},
        {"unsupported kind 8", std::vector<InstallInfo>{imfbbMakeInstallInfo(8, 0x02000000, "QV Card", "V2.0", true, false)}, 2209, "QV Card"},
        {"two running", std::vector<InstallInfo>{kelvaraPro(true), imfbbMakeInstallInfo(12, 0x03000001, "Sub", "V3", true, false)},
         2208, "Kelvara Pro, Kelvara"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Messages messages;
        Products products(c.list);
        MainDialog dialog;
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        ASSERT_EQ(messages.numbers(), std::vector<int>{c.message});
        EXPECT_EQ(messages.shown[0].text1, c.text1);
    }
}

TEST(CardsafeMain, ListsProductsAndEnablesTheCommandsWithASelection)
{
    Scratch s;
    kv::ui::mfc::testing::MfcDriver driver;
    registerTemplates();
    Messages messages;
    Products products(std::vector<InstallInfo>{kelvaraPro(true, 0x05050000), imfbbMakeInstallInfo(12, 0x03000002, "X", "V3", true, false)});
    bool checked = false;
    driver.onDialog(kTplMain, [&](kv::ui::mfc::Dialog& d) {
        auto* list = d.listCtrl(1002);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 2);
        std::set<std::pair<std::string, std::string>> rows;
        for (int i = 0; i < 2; ++i)
            rows.insert({list->GetItemText(i, 0), list->GetItemText(i, 1)});
        EXPECT_EQ(rows, (std::set<std::pair<std::string, std::string>>{{"Kelvara Pro", "V5.5"}, {"Kelvara", "V3.0"}}));
        EXPECT_FALSE(d.IsItemEnabled(1000));
        EXPECT_FALSE(d.IsItemEnabled(1001));
        list->SetItemState(0, kv::ui::mfc::LVIS_SELECTED, kv::ui::mfc::LVIS_SELECTED);
        d.notify(1002, LVN_ITEMCHANGED);
        EXPECT_TRUE(d.IsItemEnabled(1000));
        EXPECT_TRUE(d.IsItemEnabled(1001));
        checked = true;
        d.EndDialog(IDCANCEL);
    });
    MainDialog dialog;
    dialog.DoModal();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(messages.shown.empty());
}

namespace {

// Pixels of one area of a grabbed window: the fill colour, and ink clearly lighter or darker than
// it (smoothed edges of the letters lie in between).
struct Tally {
    int fill = 0, lighter = 0, darker = 0, total = 0;
};
Tally tally(const QImage& image, const QRect& area, const QColor& fill)
{
    Tally t;
    const int fillGray = qGray(fill.rgb());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            ++t.total;
            if (c == fill.rgb())
                ++t.fill;
            else if (qGray(c) > fillGray + 60)
                ++t.lighter;
            else if (qGray(c) < fillGray - 60)
                ++t.darker;
        }
    return t;
}

} // namespace

TEST(CardsafeMain, PaintsTheSelectedProductInTheHighlightColour)
{
    Scratch s;
    kv::ui::mfc::testing::MfcDriver driver;
    registerTemplates();
    Messages messages;
    // Sorted: "Alpha Card" comes first, "Kelvara Pro" second.
    Products products(std::vector<InstallInfo>{kelvaraPro(true), imfbbMakeInstallInfo(100, 0x02000000, "Alpha Card", "V9", true, false)});
    // A highlight no theme uses, so that the fill can only have come from the palette; mid-grey in
    // brightness, so that white and black writing both stand out from it.
    const QColor highlight(40, 170, 60);
    for (const int selectedRow : {0, 1}) {
        SCOPED_TRACE(selectedRow);
        bool checked = false;
        driver.onDialog(kTplMain, [&](kv::ui::mfc::Dialog& d) {
            auto* list = d.listCtrl(1002);
            auto* view = qobject_cast<QTreeWidget*>(list->widget());
            ASSERT_TRUE(view);
            QPalette palette = view->palette();
            palette.setColor(QPalette::Highlight, highlight);
            view->setPalette(palette);
            // The names take three quarters of the list's client width, the labels the rest.
            const int width = view->viewport()->width();
            EXPECT_EQ(list->GetColumnWidth(0), width * 3 / 4);
            EXPECT_EQ(list->GetColumnWidth(0) + list->GetColumnWidth(1), width);
            list->SetItemState(selectedRow, kv::ui::mfc::LVIS_SELECTED, kv::ui::mfc::LVIS_SELECTED);
            const std::string png = (s.path / ("list" + std::to_string(selectedRow) + ".png")).string();
            ASSERT_TRUE(driver.grab(d, png));
            const QImage image(QString::fromStdString(png));
            ASSERT_FALSE(image.isNull());
            const QPoint origin = view->viewport()->mapTo(d.widget(), QPoint(0, 0));
            const int second = view->header()->sectionViewportPosition(1);
            const int right = view->viewport()->width() - 1;
            for (int row = 0; row < 2; ++row) {
                SCOPED_TRACE(row);
                const QRect r = view->visualItemRect(view->topLevelItem(row)).translated(origin);
                ASSERT_FALSE(r.isEmpty());
                const QRect name(origin.x(), r.top(), second - 5, r.height());
                const QRect label(origin.x() + second, r.top(), right - second + 1, r.height());
                if (row == selectedRow) {
                    // Filled whole in the highlight, written in white in both columns.
                    for (const QRect& area : {name, label}) {
                        const Tally t = tally(image, area, highlight);
                        EXPECT_GT(t.fill, t.total / 2);
                        EXPECT_GT(t.lighter, 0);
                        EXPECT_EQ(t.darker, 0);
                    }
                } else {
                    for (const QRect& area : {name, label}) {
                        const Tally t = tally(image, area, Qt::white);
                        EXPECT_GT(t.fill, t.total / 2);
                        EXPECT_GT(t.darker, 0);
                        EXPECT_EQ(tally(image, area, highlight).fill, 0);
                    }
                }
            }
            EXPECT_EQ(list->GetItemText(selectedRow, 0), selectedRow == 0 ? "Alpha Card" : "Kelvara Pro");
            checked = true;
            d.EndDialog(IDCANCEL);
        });
        MainDialog dialog;
        dialog.DoModal();
        EXPECT_TRUE(checked);
    }
}

TEST(CardsafeMain, ShowsItsIconAndOpensTheAboutBoxBySystemCommand)
{
    Scratch s;
    kv::ui::mfc::testing::MfcDriver driver;
    registerTemplates();
    Messages messages;
    Products products(std::vector<InstallInfo>{kelvaraPro(true)});
    struct Case {
        const char* name;
        UINT command;
        bool opens;
    } cases[] = {
        {"about", kIdmAboutBox, true},
        {"about with the window manager's bits", kIdmAboutBox + 15, true},
        {"next command range", kIdmAboutBox + 16, false},
        {"close", 0xF060, false},
    };
    bool checked = false;
    driver.onDialog(kTplMain, [&](kv::ui::mfc::Dialog& d) {
        // Large and small, and drawn: not an empty picture.
        const QIcon icon = d.widget()->windowIcon();
        for (const int size : {16, 32}) {
            SCOPED_TRACE(size);
            const QImage picture = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(picture.size(), QSize(size, size));
            int opaque = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    opaque += qAlpha(picture.pixel(x, y)) == 255;
            EXPECT_GT(opaque, size * size / 4);
        }
        // The driver cancels and records every box that runs without a script.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            driver.cancelledDialogs.clear();
            d.SendMessage(kWmSysCommand, c.command);
            EXPECT_EQ(driver.cancelledDialogs, c.opens ? std::vector<int>{kTplAbout} : std::vector<int>{});
        }
        checked = true;
        d.EndDialog(IDCANCEL);
    });
    MainDialog dialog;
    dialog.DoModal();
    EXPECT_TRUE(checked);
}

TEST(CardsafeMain, WindowMenuCarriesTheAboutItem)
{
    Scratch s;
    kv::ui::mfc::testing::MfcDriver driver;
    registerTemplates();
    Messages messages;
    Products products(std::vector<InstallInfo>{kelvaraPro(true)});
    bool aboutShown = false;
    driver.onDialog(kTplAbout, [&](kv::ui::mfc::Dialog& box) {
        aboutShown = true;
        EXPECT_TRUE(driver.press(box, IDOK));
    });
    bool checked = false;
    driver.onDialog(kTplMain, [&](kv::ui::mfc::Dialog& d) {
        // Opened as the user does, by Alt+Space; the item chosen by its id.
        EXPECT_TRUE(driver.chooseSystemMenu(d, kIdmAboutBox));
        ASSERT_EQ(driver.popupsShown.size(), 1u);
        const auto& items = driver.popupsShown[0];
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].id, 0u);   // the separator
        EXPECT_TRUE(items[0].text.empty());
        EXPECT_EQ(items[1].id, 16u);
        EXPECT_EQ(items[1].text, "ﾊﾞｰｼﾞｮﾝ情報(&A)...");
        checked = true;
        d.EndDialog(IDCANCEL);
    });
    MainDialog dialog;
    dialog.DoModal();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(aboutShown);
    EXPECT_TRUE(driver.cancelledDialogs.empty());
}

TEST(CardsafeMain, ListTextsAreCutAtWholeCharacters)
{
    const std::string kana = "名刺管理ソフト";   // 7 characters, 21 bytes
    struct Case {
        const char* name;
        std::string text;
        int max;
        QString expected;
    } cases[] = {
        {"short", "V5.0", 10, "V5.0"},
        {"ascii", std::string(45, 'a'), 40, QString(40, 'a')},
        {"japanese", kana + kana, 10, QString::fromUtf8(kana + "名刺管")},
        {"outside the basic plane", "\xF0\x9F\x93\x87\xF0\x9F\x93\x87" "ab", 3, QString::fromUtf8("\xF0\x9F\x93\x87\xF0\x9F\x93\x87" "a")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(leadingChars(c.text, c.max), c.expected);
    }
}

TEST(CardsafeBackup, NamesFoldersByDateThenLetterThenRefuses)
{
    Scratch s;
    Messages messages;
    Installed p(s, false, {{1, "1.kim"}}, {"1.kim"});
    BackupPlan plan;
    ASSERT_GT(ComputeBackupSize(p.product, plan), 0u);
    const fs::path dest = s.path / "dest";
    fs::create_directories(dest);
    SilentProgress progress;
    std::string made;
    ASSERT_EQ(RunBackup(plan, dest.string() + "/", progress, made), 0);
    EXPECT_EQ(made, (dest / today()).string());   // one separator, trailing '/' or not
    ASSERT_EQ(RunBackup(plan, dest.string(), progress, made), 0);
    EXPECT_EQ(made, (dest / (today() + "A")).string());
    for (char c = 'B'; c <= 'Z'; ++c)
        fs::create_directories(dest / (today() + c));
    EXPECT_EQ(RunBackup(plan, dest.string(), progress, made), -1);
    EXPECT_EQ(messages.numbers(), std::vector<int>{5105});
    EXPECT_FALSE(*kv::fileops::isReadOnly(p.db));
}

TEST(CardsafeBackup, WritesTheManifestInOrder)
{
    Scratch s;
    Messages messages;
    Installed p(s, true, {{1, "1.tif"}}, {"1.tif", "2.TIF", "1.rif", "cnameusr.mdb", "notes.txt"});
    BackupPlan plan;
    const uint64_t expectKB = (1024 + fs::file_size(p.db) + fs::file_size(p.data / "1.tif") + 105 + 105 + 112) / 1024;
    ASSERT_EQ(ComputeBackupSize(p.product, plan), expectKB);
    EXPECT_EQ(plan.memberCount, 4);
    SilentProgress progress;
    std::string made;
    ASSERT_EQ(RunBackup(plan, (s.path / "dest").string(), progress, made), 0);   // 2205 answered OK: created
    EXPECT_EQ(messages.numbers(), std::vector<int>{2205});
    const fs::path manifest = fs::path(made) / "kpcard.mdc";
    EXPECT_EQ(kv::profile::keyNames(manifest, "KPCARD"), (std::vector<std::string>{"MDB", "NAME", "VL", "FLAG", "DATE", "TIME"}));
    EXPECT_EQ(kv::profile::keyNames(manifest, "MEMBER"), (std::vector<std::string>{"SIZE", "CNT", "M1", "M2", "M3", "M4"}));
    EXPECT_EQ(kv::profile::readString(manifest, "KPCARD", "MDB"), p.db.string());
    EXPECT_EQ(kv::profile::readString(manifest, "KPCARD", "FLAG"), "1");
    EXPECT_EQ(kv::profile::readInt(manifest, "MEMBER", "SIZE", 0), int(expectKB));
    EXPECT_EQ(kv::profile::readInt(manifest, "MEMBER", "CNT", 0), 4);
    EXPECT_EQ(kv::profile::readString(manifest, "MEMBER", "M4"), "cnameusr.mdb");
    EXPECT_FALSE(fs::exists(fs::path(made) / "notes.txt"));
    EXPECT_TRUE(fs::exists(fs::path(made) / "kpcard.mdb"));
}

TEST(CardsafeBackup, CancelThenYesRemovesThePartialFolder)
{
    Scratch s;
    Installed p(s, false, {{1, "1.kim"}, {2, "2.kim"}}, {"1.kim", "2.kim"});
    BackupPlan plan;
    ASSERT_GT(ComputeBackupSize(p.product, plan), 0u);
    fs::create_directories(s.path / "dest");
    std::string made;
    {
        Messages messages;
        messages.answers = {IDNO};
        CancellingProgress no(1);
        ASSERT_EQ(RunBackup(plan, (s.path / "dest").string(), no, made), 0);
        EXPECT_EQ(messages.numbers(), std::vector<int>{5003});
        EXPECT_TRUE(fs::exists(fs::path(made) / "2.kim"));
    }
    Messages messages;
    messages.answers = {IDYES};
    CancellingProgress yes(2);
    std::string second;
    EXPECT_EQ(RunBackup(plan, (s.path / "dest").string(), yes, second), 1);
    EXPECT_EQ(messages.numbers(), std::vector<int>{5003});
    EXPECT_FALSE(fs::exists(s.path / "dest" / (today() + "A")));
    EXPECT_FALSE(*kv::fileops::isReadOnly(p.db));
}

// A backup killed (-9) in a child process while it copies: the card database stays read-only and
// the backup folder half filled while nothing runs; nothing is touched while the run lives, and
// the next start of Cardsafe, or of the card program, makes the database writable and removes
// the unfinished folder.
TEST(CardsafeBackup, KilledRunIsUndoneAtTheNextStart)
{
    for (const char* program : {"CARDSAFE_BIN", "KPCARD_BIN"}) {
        SCOPED_TRACE(program);
        const char* bin = std::getenv(program);
        ASSERT_TRUE(bin && fs::exists(bin));
        Scratch s;
        Messages messages;
        Installed p(s, false, {{1, "1.kim"}, {2, "2.kim"}, {3, "3.kim"}}, {"1.kim", "2.kim", "3.kim"});
        BackupPlan plan;
        ASSERT_GT(ComputeBackupSize(p.product, plan), 0u);
        const fs::path dest = s.path / "dest";
        fs::create_directories(dest);
        const fs::path reached = s.path / "reached";
        // Stops for good at the second member, after the first was copied.
        struct StoppingProgress : SilentProgress {
            explicit StoppingProgress(fs::path f) : flag(std::move(f)) {}
            bool cancelRequested() override
            {
                if (++calls == 2) {
                    writeBytes(flag, {});
                    for (;;)
                        ::pause();
                }
                return false;
            }
            fs::path flag;
            int calls = 0;
        };
        const pid_t pid = ::fork();
        if (pid == 0) {
            StoppingProgress progress(reached);
            std::string made;
            ::_exit(RunBackup(plan, dest.string(), progress, made));
        }
        for (int i = 0; i < 400 && !fs::exists(reached); ++i)
            ::usleep(25'000);
        ASSERT_TRUE(fs::exists(reached));
        const fs::path folder = dest / today();
        // A backup runs: a start touches nothing.
        EXPECT_FALSE(RecoverInterruptedRun());
        EXPECT_TRUE(*kv::fileops::isReadOnly(p.db));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_TRUE(*kv::fileops::isReadOnly(p.db));
        ASSERT_TRUE(fs::exists(folder / "kpcard.mdb"));

        // The program's start, as a person starts it.
        char* argv[] = {const_cast<char*>(bin), nullptr};
        pid_t started = 0;
        ASSERT_EQ(::posix_spawn(&started, bin, nullptr, nullptr, argv, environ), 0);
        for (int i = 0; i < 600 && (*kv::fileops::isReadOnly(p.db) || fs::exists(folder)); ++i)
            ::usleep(50'000);
        ::kill(started, SIGKILL);
        ::waitpid(started, &status, 0);
        EXPECT_FALSE(*kv::fileops::isReadOnly(p.db));
        EXPECT_FALSE(fs::exists(folder)) << "the unfinished backup is left";
        // A new backup takes the day's first name again.
        SilentProgress progress;
        std::string made;
        EXPECT_EQ(RunBackup(plan, dest.string(), progress, made), 0);
        EXPECT_EQ(made, folder.string());
    }
}

// A backup killed under an earlier build left its record under that build's name: the next start
// still undoes it.
TEST(CardsafeBackup, AKilledRunOfAnEarlierBuildIsUndoneToo)
{
    Scratch s;
    Messages messages;
    Installed p(s, false, {{1, "1.kim"}}, {"1.kim"});
    ASSERT_TRUE(kv::fileops::setReadOnly(p.db, true));
    const fs::path folder = s.path / "dest" / "half";
    fs::create_directories(folder);
    writeBytes(folder / "kpcard.mdb", {1, 2, 3});
    const fs::path record = kv::paths::stateDir() / "cardsafe-backup.run";
    ASSERT_TRUE(kv::profile::writeString(record, "BACKUP", "MDB", p.db.string()));
    ASSERT_TRUE(kv::profile::writeString(record, "BACKUP", "FOLDER", folder.string()));
    EXPECT_TRUE(RecoverInterruptedRun());
    EXPECT_FALSE(*kv::fileops::isReadOnly(p.db));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(RecoverInterruptedRun());
}

TEST(CardsafeBackup, RefusesADatabaseInUse)
{
    Scratch s;
    Messages messages;
    Installed p(s, false, {{1, "1.kim"}}, {"1.kim"});
    kv::dao::Workspace ws;
    auto* open = ws.OpenDatabase(p.db.string());
    ASSERT_NE(open, nullptr);
    BackupPlan plan;
    EXPECT_EQ(ComputeBackupSize(p.product, plan), 0u);
    ASSERT_EQ(messages.numbers(), std::vector<int>{2213});
    EXPECT_EQ(messages.shown[0].text2, "退避");
    open->Close();
}

namespace {

std::string backupOf(const Installed& p, const fs::path& dest)
{
    BackupPlan plan;
    EXPECT_GT(ComputeBackupSize(p.product, plan), 0u);
    SilentProgress progress;
    std::string made;
    fs::create_directories(dest);
    EXPECT_EQ(RunBackup(plan, dest.string(), progress, made), 0);
    return (fs::path(made) / "kpcard.mdc").string();
}

int restore(const InstallInfo& product, const std::string& manifest, const fs::path& folder)
{
    RestorePlan plan;
    if (ReadManifest(product, manifest, plan) == 0)
        return -100;
    SilentProgress progress;
    return RunRestore(plan, manifest, folder.string(), progress);
}

} // namespace

TEST(CardsafeRestore, RoundTripIsIdenticalAndReplacesOnlyTheOldData)
{
    Scratch s;
    Messages messages;
    Installed p(s, true, {{1, "1.tif"}, {2, "2_B.tif"}}, {"1.tif", "1.rif", "2_B.tif", "2.rif", "cnameusr.mdb", "plain.tif"});
    const std::string original = run({"sqlite3", p.db.string(), ".dump"});
    const fs::path saved = s.path / "saved";
    fs::create_directories(saved);
    for (const auto& e : fs::directory_iterator(p.data))
        fs::copy_file(e.path(), saved / e.path().filename());
    const std::string manifest = backupOf(p, s.path / "backups");
    writeBytes(p.data / "unrelated.kbk", Bytes{7});

    const fs::path into = s.path / "restored";
    fs::create_directories(into);
    ASSERT_EQ(restore(p.product, manifest, into), 0);
    const fs::path card = into / "CARD";
    EXPECT_EQ(kv::profile::readString(p.ini, "KPCARD", "MDB"), (card / "kvcard.mdb").string());
    int status = -1;
    run({"cmp", (saved / "kvcard.mdb").string(), (card / "kvcard.mdb").string()}, &status);
    EXPECT_EQ(status, 0);
    for (const char* f : {"1.tif", "1.rif", "2_B.tif", "2.rif", "cnameusr.mdb", "plain.tif"}) {
        run({"cmp", (saved / f).string(), (card / f).string()}, &status);
        EXPECT_EQ(status, 0) << f;
    }
    EXPECT_EQ(run({"sqlite3", (card / "kvcard.mdb").string(), ".dump"}), original);
    // The old database and what belonged to it are gone; a file the backup never listed stays.
    EXPECT_FALSE(fs::exists(p.db));
    EXPECT_FALSE(fs::exists(p.data / "1.tif"));
    EXPECT_FALSE(fs::exists(p.data / "2.rif"));
    EXPECT_TRUE(fs::exists(p.data / "unrelated.kbk"));

    // A second restore into the same folder makes CARD0.
    ASSERT_EQ(restore(p.product, manifest, into), 0);
    EXPECT_TRUE(fs::exists(into / "CARD0" / "kvcard.mdb"));
    EXPECT_TRUE(messages.shown.empty());
}

TEST(CardsafeRestore, Refusals)
{
    Scratch s;
    Installed p(s, false, {{1, "1.kim"}}, {"1.kim"});
    const std::string manifest = backupOf(p, s.path / "backups");
    const fs::path into = s.path / "in";
    fs::create_directories(into);
    // A copy of the backup without its database.
    const fs::path lonely = s.path / "lonely";
    fs::create_directories(lonely);
    fs::copy_file(manifest, lonely / "kpcard.mdc");
    // A backup labelled V3.0.
    const fs::path v3 = s.path / "v3";
    fs::copy(fs::path(manifest).parent_path(), v3);
    ASSERT_TRUE(kv::profile::writeString(v3 / "kpcard.mdc", "KPCARD", "VL", "V3.0"));
    const fs::path tiffBackup = s.path / "tiffbackup";
    fs::copy(fs::path(manifest).parent_path(), tiffBackup);
    ASSERT_TRUE(kv::profile::writeString(tiffBackup / "kpcard.mdc", "KPCARD", "FLAG", "1"));
    InstallInfo old = imfbbMakeInstallInfo(12, 0x02000000, "Kelvara Pro", "V2.0", false, false);
    fs::path oldIni;
    ASSERT_TRUE(GetProductIniPath(old, oldIni, 1));
    struct Case {
        const char* name;
        InstallInfo product;
        std::string manifest;
        int result;
        int message;
    } cases[] = {
        {"not a manifest name", p.product, (fs::path(manifest).parent_path() / "kpcard.mdb").string(), -1, 5201},
        {"nine characters", p.product, "/tmp/.mdc", -1, 5201},
        {"database copy missing", p.product, (lonely / "kpcard.mdc").string(), -2, 5203},
        {"V3.0 into release 2.0", old, (v3 / "kpcard.mdc").string(), -1, 5206},
        {"TIFF backup into a .kim product", p.product, (tiffBackup / "kpcard.mdc").string(), -1, 5206},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Messages messages;
        RestorePlan plan;
        plan.product = c.product;
        SilentProgress progress;
        EXPECT_EQ(RunRestore(plan, c.manifest, into.string(), progress), c.result);
        EXPECT_EQ(messages.numbers(), std::vector<int>{c.message});
    }
    EXPECT_TRUE(fs::is_empty(into));
    // The same V3.0 backup into a release-3.0 product is accepted.
    InstallInfo three = imfbbMakeInstallInfo(12, 0x03000000, "Kelvara Pro", "V3.0", false, false);
    fs::path threeIni;
    ASSERT_TRUE(GetProductIniPath(three, threeIni, 1));
    EXPECT_EQ(restore(three, (v3 / "kpcard.mdc").string(), into), 0);
}

TEST(CardsafeRestore, ContainerBackupIntoATiffProductIsConverted)
{
    Scratch s;
    Messages messages;
    Installed old(s, false, {{1, "a.kim"}, {2, "b.kim"}}, {});
    writeKim(old.data / "A.KIM", {Page{64, 40, 1, 0, 200, 2}});
    const std::string manifest = backupOf(old, s.path / "backups");
    fs::remove(fs::path(manifest).parent_path() / "B.KIM");   // not there anyway: b.kim was never written

    // The same user now runs a TIFF product with its own (empty) database elsewhere.
    const fs::path now = s.path / "now";
    fs::create_directories(now);
    InstallInfo tiffProduct = kelvaraPro(true);
    fs::path ini;
    ASSERT_TRUE(GetProductIniPath(tiffProduct, ini, 1));
    ASSERT_TRUE(kv::profile::writeString(ini, "KPCARD", "MDB", "/nowhere/none.mdb"));
    ASSERT_EQ(restore(tiffProduct, manifest, now), 0);
    const fs::path card = now / "CARD";
    EXPECT_EQ(kv::profile::readString(ini, "KPCARD", "MDB"), (card / "kvcard.mdb").string());
    EXPECT_EQ(imageFields(card / "kvcard.mdb"), (std::vector<std::optional<std::string>>{"A.tif", std::nullopt}));
    EXPECT_FALSE(fs::exists(card / "A.KIM"));
    const std::string info = run({"tiffinfo", (card / "A.tif").string()});
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos);
    EXPECT_NE(info.find("Resolution: 200, 200"), std::string::npos);
    EXPECT_TRUE(messages.shown.empty());
}

namespace {

// Records the program's own message boxes (copy and conversion errors), answering OK.
struct Boxes : kv::ui::MessagePresenter {
    int present(const kv::ui::MessageRequest& r) override
    {
        texts.push_back(r.text);
        return IDOK;
    }
    std::vector<std::string> texts;
};

struct InstalledBoxes {
    InstalledBoxes() : boxes(std::make_shared<Boxes>()) { previous = kv::ui::setMessagePresenter(boxes); }
    ~InstalledBoxes() { kv::ui::setMessagePresenter(previous); }
    std::shared_ptr<Boxes> boxes;
    std::shared_ptr<kv::ui::MessagePresenter> previous;
};

std::string fileBytes(const fs::path& p) { return run({"cat", p.string()}); }

} // namespace

// A damaged backup is refused with a message before anything is copied or deleted: the product
// keeps its database, its images and the settings that name it.
TEST(CardsafeRestore, DamagedBackupIsRefusedBeforeTheCurrentDataIsTouched)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& backupFolder)> damage;
        const char* box;
    } cases[] = {
        {"database copy cut to 8 KB", [](const fs::path& b) { fs::resize_file(b / "kpcard.mdb", 8192); },
         "復元するデータベースが壊れているため、復元できません。"},
        {"a card image missing", [](const fs::path& b) { fs::remove(b / "1.tif"); },
         "退避したファイルが見つからないため、復元できません。"},
        {"a card image cut to 300 bytes", [](const fs::path& b) { fs::resize_file(b / "1.tif", 300); },
         "退避した画像ファイルが壊れているため、復元できません。"},
        // The file keeps its size; the fax codec refuses the strip, the general reader that takes
        // over for it returns rows.
        {"500 bytes in the middle of a card image's strip overwritten",
         [](const fs::path& b) {
             Bytes tiff = cardTiff();
             const auto [offset, length] = stripOf(tiff);
             ASSERT_GT(length, 2000u);
             uint32_t seed = 99;
             for (uint32_t i = 0; i < 500; ++i) {
                 seed = seed * 1103515245u + 12345u;
                 tiff[offset + length / 2 - 250 + i] = uint8_t(seed >> 16);
             }
             ASSERT_EQ(fs::file_size(b / "1.tif"), tiff.size());
             writeBytes(b / "1.tif", tiff);
         },
         "退避した画像ファイルが壊れているため、復元できません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        Messages messages;
        std::vector<Card> cards;
        for (int id = 1; id <= 2; ++id)
            cards.push_back({id, id <= 2 ? std::optional<std::string>(std::to_string(id) + ".tif") : std::nullopt});
        Installed p(s, true, cards, {"1.tif", "2.tif", "1.rif", "cnameusr.mdb"});
        const std::string manifest = backupOf(p, s.path / "backups");
        ASSERT_GT(fs::file_size(fs::path(manifest).parent_path() / "kpcard.mdb"), 16384u);
        c.damage(fs::path(manifest).parent_path());
        const std::string before = fileBytes(p.db);
        const fs::path into = s.path / "restored";
        fs::create_directories(into);
        InstalledBoxes boxes;
        EXPECT_EQ(restore(p.product, manifest, into), -2);
        ASSERT_EQ(boxes.boxes->texts.size(), 1u);
        EXPECT_EQ(boxes.boxes->texts[0].rfind(c.box, 0), 0u) << boxes.boxes->texts[0];
        EXPECT_EQ(fileBytes(p.db), before);
        EXPECT_FALSE(*kv::fileops::isReadOnly(p.db));
        EXPECT_TRUE(fs::exists(p.data / "1.tif"));
        EXPECT_EQ(kv::profile::readString(p.ini, "KPCARD", "MDB"), p.db.string());
        EXPECT_FALSE(fs::exists(into / "CARD"));
    }
}

// A restore that fails once its target folder exists removes that folder and leaves the product
// on its old database: the file, its images and the settings that name it.
TEST(CardsafeRestore, FailureAfterTheTargetExistsKeepsTheOldDatabase)
{
    struct Case {
        const char* name;
        int cancelAt;             // member at which the user cancels (0: never)
        bool brokenDatabaseCopy;  // the backup's database cannot be converted
        std::vector<int> messages;
        std::vector<std::string> boxes;
    } cases[] = {
        {"cancelled at the first member", 1, false, {5003}, {}},
        {"conversion fails", 0, true, {}, {"データ変換中に異常が発生しました。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s;
        // A container-image backup restored into a TIFF product is converted after the copy.
        Installed old(s, false, {{1, "A.KIM"}}, {});
        writeKim(old.data / "A.KIM", {Page{64, 40, 1, 0, 200, 2}});
        const std::string manifest = backupOf(old, s.path / "backups");
        // A database copy that reads whole but takes no change: the conversion's update fails.
        if (c.brokenDatabaseCopy)
            run({"sqlite3", (fs::path(manifest).parent_path() / "kpcard.mdb").string(),
                 "CREATE TRIGGER refuse BEFORE UPDATE ON 名刺ﾃﾞｰﾀ BEGIN SELECT RAISE(ABORT, 'refused'); END;"});

        Installed now(s, true, {{7, "7.tif"}}, {"7.tif", "7.rif"});
        const std::string dbBefore = fileBytes(now.db);
        Messages messages;
        InstalledBoxes boxes;
        const fs::path into = s.path / "into";
        fs::create_directories(into);
        RestorePlan plan;
        ASSERT_GT(ReadManifest(now.product, manifest, plan), 0u);
        CancellingProgress progress(c.cancelAt);
        EXPECT_EQ(RunRestore(plan, manifest, into.string(), progress), 1);
        EXPECT_EQ(messages.numbers(), c.messages);
        EXPECT_EQ(boxes.boxes->texts, c.boxes);
        EXPECT_TRUE(fs::is_empty(into)) << "the target folder is left behind";
        EXPECT_EQ(kv::profile::readString(now.ini, "KPCARD", "MDB"), now.db.string());
        ASSERT_TRUE(fs::exists(now.db));
        EXPECT_EQ(fileBytes(now.db), dbBefore);
        EXPECT_FALSE(*kv::fileops::isReadOnly(now.db));
        EXPECT_TRUE(fs::exists(now.data / "7.tif"));
        EXPECT_TRUE(fs::exists(now.data / "7.rif"));
    }
}

// A restore killed (-9) in a child process, before it names the restored database in the
// settings (while it copies) and after (the settings written, the old data not yet removed):
// nothing is touched while the run lives. The next start of Cardsafe, or of the card program,
// gives the product one whole, writable set: before, the old one (writable again, the restore
// folder removed); after, the restored one (the old data the run was replacing removed).
TEST(CardsafeRestore, KilledRunIsPutRightAtTheNextStart)
{
    struct Case {
        const char* name;
        bool committed; // killed once the settings name the restored database
    } cases[] = {{"killed while copying", false}, {"killed after the settings were written", true}};
    for (const char* program : {"CARDSAFE_BIN", "KPCARD_BIN"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program) + ": " + c.name);
            const char* bin = std::getenv(program);
            ASSERT_TRUE(bin && fs::exists(bin));
            Scratch s;
            Messages messages;
            // Three members, so the copy leaves the bar below 100 and the run brings it there
            // itself after writing the settings.
            Installed p(s, true, {{1, "1.tif"}, {2, "2.tif"}}, {"1.tif", "2.tif", "cnameusr.mdb"});
            const std::string manifest = backupOf(p, s.path / "backups");
            ASSERT_EQ(kv::profile::readInt(manifest, "MEMBER", "CNT", 0), 3);
            const auto oldCards = imageFields(p.db);
            const fs::path into = s.path / "into";
            fs::create_directories(into);
            const fs::path target = into / "CARD";
            const fs::path reached = s.path / "reached";
            struct StoppingProgress : SilentProgress {
                StoppingProgress(fs::path f, bool atTheEnd) : flag(std::move(f)), end(atTheEnd) {}
                [[noreturn]] void stop()
                {
                    writeBytes(flag, {});
                    for (;;)
                        ::pause();
                }
                // The second member, after the first was copied.
                bool cancelRequested() override
                {
                    if (!end && ++calls == 2)
                        stop();
                    return false;
                }
                void advanceTo(int percent) override
                {
                    SilentProgress::advanceTo(percent);
                    if (end && percent == 100)
                        stop();
                }
                fs::path flag;
                bool end;
                int calls = 0;
            };
            RestorePlan plan;
            ASSERT_GT(ReadManifest(p.product, manifest, plan), 0u);
            const pid_t pid = ::fork();
            if (pid == 0) {
                StoppingProgress progress(reached, c.committed);
                ::_exit(RunRestore(plan, manifest, into.string(), progress));
            }
            for (int i = 0; i < 400 && !fs::exists(reached); ++i)
                ::usleep(25'000);
            ASSERT_TRUE(fs::exists(reached));
            // A restore runs: a start touches nothing.
            EXPECT_FALSE(RecoverInterruptedRun());
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status));
            ASSERT_TRUE(*kv::fileops::isReadOnly(p.db));
            ASSERT_TRUE(fs::exists(target / "kvcard.mdb"));
            ASSERT_EQ(kv::profile::readString(p.ini, "KPCARD", "MDB") == (target / "kvcard.mdb").string(), c.committed);

            char* argv[] = {const_cast<char*>(bin), nullptr};
            pid_t started = 0;
            ASSERT_EQ(::posix_spawn(&started, bin, nullptr, nullptr, argv, environ), 0);
            // The program's window comes after its start dealt with the killed run.
            const auto card = productWindow(p.product);
            ASSERT_TRUE(card);
            auto settled = [&] {
                const bool shown = program == std::string("CARDSAFE_BIN")
                                       ? kv::ipc::findWindow(std::nullopt, kAppTitle) != 0
                                       : kv::ipc::findWindow(card->className, card->title) != 0;
                return shown && (c.committed ? !fs::exists(p.data) : !*kv::fileops::isReadOnly(p.db) && !fs::exists(target));
            };
            for (int i = 0; i < 600 && !settled(); ++i)
                ::usleep(50'000);
            ::kill(started, SIGKILL);
            ::waitpid(started, &status, 0);
            if (c.committed) {
                // The restored set, whole, and nothing of the old one.
                EXPECT_EQ(kv::profile::readString(p.ini, "KPCARD", "MDB"), (target / "kvcard.mdb").string());
                for (const char* f : {"kvcard.mdb", "1.tif", "2.tif", "cnameusr.mdb"})
                    EXPECT_TRUE(fs::exists(target / f)) << f;
                EXPECT_FALSE(*kv::fileops::isReadOnly(target / "kvcard.mdb"));
                EXPECT_FALSE(fs::exists(p.data)) << "the old data is left";
            } else {
                // The old set, whole and writable, and no restore folder.
                EXPECT_EQ(kv::profile::readString(p.ini, "KPCARD", "MDB"), p.db.string());
                EXPECT_FALSE(*kv::fileops::isReadOnly(p.db));
                EXPECT_EQ(imageFields(p.db), oldCards);
                for (const char* f : {"1.tif", "2.tif", "cnameusr.mdb"})
                    EXPECT_TRUE(fs::exists(p.data / f)) << f;
                EXPECT_FALSE(fs::exists(target)) << "the unfinished restore is left";
            }
            EXPECT_FALSE(RecoverInterruptedRun()) << "the record is left";
        }
    }
}

// The progress window as the person meets it while a backup or a restore runs: on the screen
// under its caption from the first member on, and its ｷｬﾝｾﾙ (clicked) brings the 5003 question
// whose Yes stops the run with nothing left behind.
struct WatchedProgress : ProgressDialog {
    using ProgressDialog::ProgressDialog;
    bool cancelRequested() override
    {
        if (++calls == 1 && widget()) {
            shown = widget()->isVisible();
            caption = GetWindowText();
            if (QWidget* cancel = GetDlgItem(IDCANCEL))
                QTest::mouseClick(cancel, Qt::LeftButton);
        }
        return ProgressDialog::cancelRequested();
    }
    int calls = 0;
    bool shown = false;
    std::string caption;
};

TEST(CardsafeProgress, IsOnTheScreenDuringTheRunAndItsCancelStopsIt)
{
    registerTemplates(); // as the program does at its start
    for (const bool backingUp : {true, false}) {
        SCOPED_TRACE(backingUp ? "backup" : "restore");
        Scratch s;
        Installed old(s, false, {{1, "1.kim"}, {2, "2.kim"}}, {"1.kim", "2.kim"});
        kv::ui::mfc::Dialog owner(kv::ui::mfc::DlgTemplate(990, "カード退避/復元", {{1000, kv::ui::mfc::ItemKind::PushButton, "ﾃﾞｰﾀの退避"}}));
        ASSERT_TRUE(owner.Create());
        owner.ShowWindow(SW_SHOW);
        WatchedProgress progress(&owner);
        Messages messages;
        messages.answers = {IDYES};
        const fs::path into = s.path / "into";
        fs::create_directories(into);
        int result = 0;
        if (backingUp) {
            BackupPlan plan;
            ASSERT_GT(ComputeBackupSize(old.product, plan), 0u);
            std::string made;
            result = RunBackup(plan, into.string(), progress, made);
        } else {
            const std::string manifest = backupOf(old, s.path / "backups");
            messages.shown.clear();
            RestorePlan plan;
            ASSERT_GT(ReadManifest(old.product, manifest, plan), 0u);
            result = RunRestore(plan, manifest, into.string(), progress);
        }
        EXPECT_TRUE(progress.shown) << "the progress window was not on the screen during the run";
        EXPECT_EQ(progress.caption, backingUp ? "退避実行中" : "復元実行中");
        EXPECT_EQ(messages.numbers(), std::vector<int>{5003});
        EXPECT_EQ(result, 1) << "the cancel did not stop the run";
        EXPECT_TRUE(fs::is_empty(into));
        EXPECT_FALSE(progress.widget() && progress.widget()->isVisible()) << "the window stays after the run";
        EXPECT_TRUE(owner.IsWindowEnabled());
    }
}

// The current database in use: 2213 naming the product and the restore, -5, and nothing made or
// deleted.
TEST(CardsafeRestore, RefusesADatabaseInUse)
{
    Scratch s;
    Installed p(s, true, {{1, "1.tif"}}, {"1.tif", "1.rif", "cnameusr.mdb"});
    const std::string manifest = backupOf(p, s.path / "backups");
    kv::dao::Workspace ws;
    auto* open = ws.OpenDatabase(p.db.string());
    ASSERT_NE(open, nullptr);
    Messages messages;
    const fs::path into = s.path / "into";
    fs::create_directories(into);
    RestorePlan plan;
    ASSERT_GT(ReadManifest(p.product, manifest, plan), 0u);
    SilentProgress progress;
    EXPECT_EQ(RunRestore(plan, manifest, into.string(), progress), -5);
    ASSERT_EQ(messages.numbers(), std::vector<int>{2213});
    EXPECT_EQ(messages.shown[0].text1, "Kelvara Pro");
    EXPECT_EQ(messages.shown[0].text2, "復元");
    open->Close();
    EXPECT_TRUE(fs::is_empty(into));
    EXPECT_EQ(kv::profile::readString(p.ini, "KPCARD", "MDB"), p.db.string());
    for (const char* f : {"kvcard.mdb", "1.tif", "1.rif", "cnameusr.mdb"})
        EXPECT_TRUE(fs::exists(p.data / f)) << f;
    EXPECT_FALSE(*kv::fileops::isReadOnly(p.db));
}

TEST(CardsafeRestore, ProposesTheFolderAboveTheBackedUpDatabase)
{
    Scratch s;
    Installed p(s, false, {}, {});
    const std::string manifest = backupOf(p, s.path / "backups");
    ASSERT_TRUE(kv::profile::writeString(manifest, "KPCARD", "MDB", "/x/y/kpcard.mdb"));
    RestorePlan plan;
    ASSERT_GT(ReadManifest(p.product, manifest, plan), 0u);
    EXPECT_EQ(plan.initialFolder, "/x");
}

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The image-file service the restore reads card images with lies beside the programs.
    if (const char* bin = std::getenv("KV_BINARY_DIR"))
        cardsafe::SetImageServiceFolder(std::string(bin) + "/bin");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
