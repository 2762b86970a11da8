// The search hand-over: which conditions the dialog offers by the folder's catalog, and the
// similar-image search from a sample (its messages, the stored result count, the order shown).
#include "filing/control/tests/controltest.h"

#include "filing/Q7RMKFET/q7rmkfet.h"
#include "filing/Q7rmcfnd/q7rmcfnd.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "filing/dialogs/finddialogs.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/qtenv.h"

namespace {

using namespace ctltest;
namespace reg = kv::registry;
using kv::ui::mfc::Dialog;

// Drives the control's searches without a user. A test fills a folder with images, has it
// catalogued, queues answers in the driver for the dialog a search will open, then calls Find,
// Find2 or Find3 on a fresh control. What came of it is read from three places: the recorded
// search calls, the log of the view and the result count in the registry. The recorded calls pile
// up over a whole test, so blocks that expect none have to come before the first search that is
// carried out.
class SearchTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        char key[260] = {};
        // A failed ASSERT here leaves SetUp at once, and the test body is then not run, so no test
        // reads the registry under an empty key.
        ASSERT_GE(kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
        m_key = key;
        // The recorder captures this fixture, so it must not outlive it; the one it replaces is
        // kept for TearDown to put back.
        m_old = zuv_SetFindCallRecorder([this](const ZuvFindCall& c) { calls.push_back(c); });
    }
    void TearDown() override
    {
        zuv_SetFindCallRecorder(std::move(m_old));
        ControlTest::TearDown();
    }
    // An absent value gives nullopt, which differs from a stored value of zero bytes; the cancel
    // test depends on telling "never stored" from "stored".
    std::optional<std::vector<uint8_t>> resultCount()
    {
        auto v = reg::readValue(reg::Hive::CurrentUser, m_key, "Image Search Result Count");
        if (!v)
            return std::nullopt;
        return std::vector<uint8_t>(v->data.begin(), v->data.end());
    }
    // Browses the folder once with a view and a control of its own. Both end with the call, so the
    // control a test searches with afterwards carries nothing over from the cataloguing.
    void catalogueFolder(const std::string& folder)
    {
        RecordingView view;
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(folder.c_str(), &manage);
        kvessa::browse(ctrl, view, 1);
    }

    kv::ui::mfc::testing::MfcDriver driver;
    std::vector<ZuvFindCall> calls;
    std::string m_key;
    std::function<void(const ZuvFindCall&)> m_old;
};

TEST_F(SearchTest, DialogOffersWhatTheFolderAllows)
{
    // The keyword condition is off only for open mode 2. The subfolder condition is on only for
    // mode 0 with no trash shown, so the last row differs from the first by the trash alone.
    struct Case {
        const char* name;
        bool trash;
        int openMode;
        bool keyword, subfolders;
    } cases[] = {
        {"writable catalog", false, 0, true, true},
        {"read-only catalog", false, 1, true, false},
        {"temporary catalog", false, 2, false, false},
        {"trash shown", true, 0, true, false},
    };
    for (const Case& c : cases) {
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), c.trash ? nullptr : &manage);
        // Both members are set directly, so no read-only or temporary catalog has to be produced
        // on disk.
        ctrl.m_trash = c.trash ? 1 : 0;
        ctrl.m_openMode = c.openMode;
        bool ran = false;
        // The answer must be queued before Find is called, because the handler runs while Find is
        // still waiting on its dialog.
        driver.onDialog(kv::finddlg::kTemplateFindAll, [&](Dialog& d) {
            ran = true;
            EXPECT_EQ(d.IsItemEnabled(1009), c.keyword) << c.name;
            EXPECT_EQ(d.IsItemEnabled(1006), c.subfolders) << c.name;
            EXPECT_NE(ctrl.m_find, nullptr) << c.name << ": the search member while the dialog runs";
            driver.press(d, IDCANCEL);
        });
        EXPECT_EQ(ctrl.Find(nullptr, nullptr, nullptr, 0, nullptr, 1), 0) << c.name;
        // Without this check a Find that opened no dialog and returned 0 would pass, since the
        // expectations inside the handler would not have run.
        EXPECT_TRUE(ran) << c.name;
        EXPECT_EQ(ctrl.m_find, nullptr) << c.name;
    }
    // Any other mode is the file search dialog, whose search is handed over with Execute3.
    CZuvManage manage(nullptr);
    CZuvCtrl ctrl(m_folder.c_str(), &manage);
    driver.onDialog(kv::finddlg::kTemplateFileConSpeed, [&](Dialog& d) { driver.press(d, IDOK); });
    EXPECT_EQ(ctrl.Find3(nullptr, nullptr, nullptr, 0, nullptr, 0, m_folder.data(), 120), 1);
    // The list still covers the four cancelled dialogs above, so a size of 1 also shows that none
    // of them started a search.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, 3);
    EXPECT_EQ(ctrl.m_cacheBox, 120u);
    EXPECT_STREQ(ctrl.m_cacheFolder, m_folder.c_str());
}

TEST_F(SearchTest, HitsAreShownInTheViewWithFilledRecords)
{
    image("apple.png", {"-size", "40x30", "xc:red"});
    image("berry.png", {"-size", "40x30", "xc:blue"});
    catalogueFolder(m_folder);
    CZuvManage manage(nullptr);
    CZuvCtrl ctrl(m_folder.c_str(), &manage);
    RecordingView view;
    driver.onDialog(kv::finddlg::kTemplateFileConSpeed, [&](Dialog& d) {
        // A failed ASSERT inside the handler leaves only the handler, not the test; the checks
        // after Find still run.
        ASSERT_TRUE(driver.press(d, 1017));
        ASSERT_TRUE(driver.type(d, 1007, "a*"));
        driver.press(d, IDOK);
    });
    EXPECT_EQ(ctrl.Find(nullptr, nullptr, &view, 0, nullptr, 0), 1);
    // The whole log is compared, so berry.png, a second entry for apple.png or any other logged
    // event fails the test.
    EXPECT_EQ(view.log, std::vector<std::string>{"add " + m_folder + "/apple.png"});
    ASSERT_NE(view.item(m_folder + "/apple.png"), nullptr);
    EXPECT_EQ(view.item(m_folder + "/apple.png")->GetTotalPage(), 1u) << "the record filled by the control";
    EXPECT_EQ(view.created, 1);
}

TEST_F(SearchTest, SimilarImagesFromASample)
{
    const std::string samples = m_dir + "/samples";
    fs::create_directories(samples);
    image(samples + "/sample.png", {"-size", "300x200", "gradient:red-blue"});
    // Half the sample's size in both directions with the same gradient, so only the scale differs;
    // other.png has other colours and its gradient turned by a quarter.
    image("copy.png", {"-size", "150x100", "gradient:red-blue"});
    image("other.png", {"-size", "300x200", "gradient:yellow-black", "-rotate", "90"});
    // The sample's folder needs a catalog as well as the searched one: Find2 turns away a sample
    // that is in none, as the first block below shows.
    catalogueFolder(samples);
    catalogueFolder(m_folder);

    // A file that is not in a catalog: its bare name in message 5396, no dialog, no search.
    {
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), &manage);
        const std::string loose = m_dir + "/elsewhere/loose.png";
        fs::create_directories(m_dir + "/elsewhere");
        image(loose, {"-size", "20x20", "xc:white"});
        std::string path = loose;
        EXPECT_EQ(ctrl.Find2(nullptr, nullptr, nullptr, 0, nullptr, path.data(), 1, nullptr), -1);
        ASSERT_EQ(m_messages.shown.size(), 1u);
        EXPECT_EQ(m_messages.shown[0].number, 5396);
        EXPECT_EQ(m_messages.shown[0].context, "loose.png");
        EXPECT_TRUE(driver.cancelledDialogs.empty());
        EXPECT_TRUE(calls.empty());
    }

    std::string sample = samples + "/sample.png";
    // Cancelling the condition dialog: result 0, the stored count untouched, nothing searched.
    {
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), &manage);
        driver.onDialog(kIscondTemplate, [&](Dialog& d) { driver.press(d, IDCANCEL); });
        EXPECT_EQ(ctrl.Find2(nullptr, nullptr, nullptr, 0, nullptr, sample.data(), 1, nullptr), 0);
        // This must come before the count is written below, as it expects the value not to exist
        // yet.
        EXPECT_FALSE(resultCount()) << "nothing stored by a cancel";
        EXPECT_TRUE(calls.empty());
    }

    // A stored count 0 with the flag set: the search gets the flag 0; the stored value stays.
    const std::vector<uint8_t> zeroCount = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(reg::writeValue(reg::Hive::CurrentUser, m_key, "Image Search Result Count", reg::Type::Binary,
                                {zeroCount.data(), zeroCount.size()}));
    {
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), &manage);
        RecordingView view;
        driver.onDialog(kIscondTemplate, [&](Dialog& d) {
            EXPECT_EQ(d.IsDlgButtonChecked(1010), 1);
            EXPECT_EQ(d.GetDlgItemText(1009), "50") << "the stored similarity's default";
            driver.press(d, IDOK);
        });
        EXPECT_EQ(ctrl.Find2(nullptr, nullptr, &view, 0, nullptr, sample.data(), 1, nullptr), 1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, 2);
        EXPECT_EQ(calls[0].env.flag, 0) << "a count of 0 with the flag set searches without a limit";
        EXPECT_EQ(resultCount(), zeroCount);
        // Stops the test before front() is called on an empty log, which would be undefined. Only
        // the first entry is checked after that; which others follow is left open.
        ASSERT_FALSE(view.log.empty());
        EXPECT_EQ(view.log.front(), "add " + m_folder + "/copy.png") << "the rescaled copy ranks first";
        EXPECT_EQ(ctrl.m_find, nullptr);
    }
}

// The conditions set in the condition dialog choose the hits: the aspects weighed, the similarity
// asked for and the number of pages shown. The grey copy of the sample has its brightness and none
// of its colour.
TEST_F(SearchTest, ImageConditionsSetInTheDialogChooseTheHits)
{
    const std::string samples = m_dir + "/samples";
    fs::create_directories(samples);
    image(samples + "/sample.png", {"-size", "300x200", "gradient:red-blue"});
    image("copy.png", {"-size", "150x100", "gradient:red-blue"});
    // The TrueColor type keeps the file in RGB form although its pixels are grey, so it differs
    // from the sample in colour content and not in how it is stored.
    image("grey.png", {"-size", "300x200", "gradient:red-blue", "-colorspace", "Gray", "-type", "TrueColor"});
    image("other.png", {"-size", "300x200", "gradient:yellow-black", "-rotate", "90"});
    catalogueFolder(samples);
    catalogueFolder(m_folder);
    constexpr int kColour = 1002, kLayout = 1004, kBright = 1006, kPercent = 1009, kLimit = 1010, kCount = 1011;
    // The hits are listed in the order they must appear. The grey copy drops out when colour alone
    // counts and returns with brightness; a similarity of 0 lets in other.png as well, and a limit
    // of 2 cuts it off again as the last ranked.
    struct Case {
        const char* name;
        bool colour, layout, bright;
        const char* percent;
        const char* count;  // null: the number shown is not limited
        std::vector<std::string> found;
    } const cases[] = {
        {"colour atmosphere alone", true, false, false, "50", nullptr, {"copy.png"}},
        {"brightness alone", false, false, true, "50", nullptr, {"copy.png", "grey.png"}},
        {"any similarity", true, true, true, "0", nullptr, {"copy.png", "grey.png", "other.png"}},
        {"any similarity, two shown", true, true, true, "0", "2", {"copy.png", "grey.png"}},
    };
    std::string sample = samples + "/sample.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZuvManage manage(nullptr);
        CZuvCtrl ctrl(m_folder.c_str(), &manage);
        RecordingView view;
        driver.onDialog(kIscondTemplate, [&](Dialog& d) {
            // Every switch starts on; a click turns one off.
            for (auto [id, on] : {std::pair{kColour, c.colour}, {kLayout, c.layout}, {kBright, c.bright}})
                if (!on) {
                    // A press toggles the switch, so only those the case wants off are pressed.
                    EXPECT_TRUE(driver.press(d, id));
                }
            EXPECT_TRUE(driver.type(d, kPercent, c.percent));
            // The limit switch is pressed only if its state differs from the one wanted. Checked
            // with no count gives true != false, so it is pressed off; unchecked with a count of
            // "2" gives false != true, so it is pressed on; otherwise it is left alone.
            if ((d.IsDlgButtonChecked(kLimit) == 1) != (c.count != nullptr)) {
                EXPECT_TRUE(driver.press(d, kLimit));
            }
            if (c.count) {
                EXPECT_TRUE(driver.type(d, kCount, c.count));
            }
            driver.press(d, IDOK);
        });
        EXPECT_EQ(ctrl.Find2(nullptr, nullptr, &view, 0, nullptr, sample.data(), 1, nullptr), 1);
        std::vector<std::string> found;
        // Keeps the log lines that begin with "add " and cuts those four characters and the
        // folder: "add /x/copy.png" becomes "copy.png". Other view events are passed over, so only
        // the hits and their order are compared.
        for (const std::string& line : view.log)
            if (line.rfind("add ", 0) == 0) found.push_back(fs::path(line.substr(4)).filename().string());
        EXPECT_EQ(found, c.found);
    }
    EXPECT_TRUE(driver.cancelledDialogs.empty());
    // The 2 is the count typed in the last case, so this holds only while the limited case stays
    // last in the table.
    const std::vector<uint8_t> lastCount = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(resultCount(), lastCount) << "the number shown is kept for the next search";
}

} // namespace
