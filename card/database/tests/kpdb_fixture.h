#pragma once
// Shared pieces of the card database tests: a private folder with KELVARA_HOME inside it, a
// scripted host that records every message, and the sqlite3 tool as an oracle.

#include <gtest/gtest.h>
#include "platform/base/testing/process.h"

#include <deque>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "card/database/kpdb_host.h"
#include "card/database/kpdb_panel.h"

struct ShownMessage {
    int number, errorNumber;
    std::string proc;
    bool operator==(const ShownMessage&) const = default;
};
void PrintTo(const ShownMessage& m, std::ostream* os);

class ScriptedHost : public KpDbHost {
public:
    std::vector<ShownMessage> shown;
    std::deque<int16_t> answers;                 // for questions; No when empty
    std::deque<std::optional<std::string>> folders;  // folder chooser answers; nullopt cancels
    std::deque<std::optional<std::string>> files;    // open dialog answers
    int folderRequests = 0, fileRequests = 0;
    int16_t tavrin = 0;
    std::string installDir, dataParent;

    int16_t ErrMsgShow(int16_t number, int16_t errorNumber, const std::string& procName) override;
    void PlainMessage(const std::string& text) override { plain.push_back(text); }
    std::string InstallDir() override { return installDir; }
    int16_t Tavrin() override { return tavrin; }
    std::string DefaultDbParent() override { return dataParent; }
    bool ChooseFolder(std::string& folder) override;
    int16_t OpenFileDialog(const std::string&, const std::string&, const std::string&, const std::string&,
                           std::string& chosen) override;
    std::vector<std::string> plain;

    // The id clock: GetIdToTime answers idBase every time unless idSequence holds values.
    int32_t idBase = 0x1000;
    std::deque<int32_t> idSequence;
    int32_t GetIdToTime() override;
    int32_t curCardId = 0;
    std::vector<std::string> listedIds;
    int32_t NinCurCardId() override { return curCardId; }
    std::vector<std::string> ListedCardIds() override { return listedIds; }

    std::vector<int> numbers() const;
};

class CardDbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // A new card database (no sample cards) at name; asserts success.
    std::string newDb(const std::string& name = "KVCARD.MDB");
    std::string m_dir;
    ScriptedHost m_host;

private:
    std::optional<std::string> m_savedHome;
    KpDbHost* m_savedHost = nullptr;
};

// Runs the sqlite3 tool on file with one SQL text or dot command; its output without the last
// line break.
using kv::testing::sqlite3Tool;
// True when the cmp tool finds the two files byte for byte equal.
bool sameBytes(const std::string& a, const std::string& b);

// The field panel of the main window, held in arrays.
class FakePanel : public KpFieldPanel {
public:
    std::string text[36];
    bool checked[36] = {};
    int32_t itemArea[36] = {}, charCount[36] = {};
    int color[36] = {};  // 0xRRGGBB, -1 until set
    FakePanel() { for (int& c : color) c = -1; }
    std::string Text(int i) override { return text[i]; }
    void SetText(int i, const std::string& t) override { text[i] = t; }
    void SetTextColor(int i, int r, int g, int b) override { color[i] = (r << 16) | (g << 8) | b; }
    int32_t ItemArea(int i) override { return itemArea[i]; }
    int32_t CharCount(int i) override { return charCount[i]; }
    bool Checked(int i) override { return checked[i]; }
    void SetChecked(int i, bool c) override { checked[i] = c; }
};

// An open card database in the test folder (CardDbPath set, so card images lie beside it), the
// program's field table built and a fake field panel installed. sql fills the new database
// before it is opened.
class OpenDbTest : public CardDbTest {
protected:
    void openWith(const std::string& sql);
    void TearDown() override;
    // Writes a small file standing for a card image beside the database.
    void writeImage(const std::string& name, const std::string& content = "");
    bool exists(const std::string& name) const;
    std::string content(const std::string& name) const;
    // The sqlite3 tool on the open database (its view, not the layer's).
    std::string query(const std::string& sql) { return sqlite3Tool(m_db, sql); }
    std::string m_db;
    FakePanel m_panel;
    KpFieldPanel* m_savedPanel = nullptr;
};
