#pragma once
// Shared pieces of the card database tests: a private folder with KELVARA_HOME inside it, a
// scripted host that records every message, and the sqlite3 tool as an oracle.

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "card/database/kpdb_host.h"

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
std::string sqlite3Tool(const std::string& file, const std::string& sql);
