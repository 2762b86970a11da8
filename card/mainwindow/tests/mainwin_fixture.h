/*
 * Gives a test its own temporary home directory and INI path, and replaces the message presenter
 * with one that records requests and returns queued answers. Setting up saves the previous INI
 * path and presenter, and tearing down puts both back before the directory is deleted.
 */
#pragma once
// A private KELVARA_HOME per test, the program's INI inside it and the message boxes recorded
// instead of shown (with scripted answers).

#include "card/frame/kankyou.h"
#include "platform/profile/profile.h"
#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mainwin_test {

namespace fs = std::filesystem;

class MessageRecorder : public kv::ui::MessagePresenter {
public:
    int present(const kv::ui::MessageRequest& r) override
    {
        shown.push_back(r);
        // With no answer queued, the low four bits of the flags decide: a Yes/No box gets IDYES,
        // any other IDOK. Queued answers are used in order, one per box.
        if (answers.empty())
            return (r.flags & 0xF) == MB_YESNO ? IDYES : IDOK;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<kv::ui::MessageRequest> shown;
    std::deque<int> answers;
};

class MainWinHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array.
        char tmpl[] = "/tmp/kpmainwin-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_home = tmpl;
        ::setenv("KELVARA_HOME", m_home.c_str(), 1);
        (void)kv::profile::flush();
        fs::create_directories(m_home / "config");
        m_oldIni = IniFilePath;
        IniFilePath = iniFile().string();
        m_rec = std::make_shared<MessageRecorder>();
        m_oldPresenter = kv::ui::setMessagePresenter(m_rec);
    }
    void TearDown() override
    {
        kv::ui::setMessagePresenter(m_oldPresenter);
        IniFilePath = m_oldIni;
        (void)kv::profile::flush();
        // The error code overload keeps a failed deletion from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    fs::path iniFile() const { return m_home / "config" / "KVPROCD.INI"; }
    // The failure record the general message leaves ([CARDSERVER] ERRFUNC).
    std::string failedProc()
    {
        (void)kv::profile::flush();
        return kv::profile::readString(iniFile(), "CARDSERVER", "ERRFUNC", "<none>");
    }

    fs::path m_home;
    std::string m_oldIni;
    std::shared_ptr<MessageRecorder> m_rec;
    std::shared_ptr<kv::ui::MessagePresenter> m_oldPresenter;
};

} // namespace mainwin_test
