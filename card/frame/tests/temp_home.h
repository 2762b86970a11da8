#pragma once
// Each test gets its own KELVARA_HOME (settings, runtime and temp folders), so test binaries
// running side by side never share a file, a lock or a window endpoint.

#include "card/frame/kankyou.h"
#include "card/q7rmcom/q7rmcom.h"
#include "platform/profile/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kpcard-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_home = tmpl;
        ::setenv("KELVARA_HOME", m_home.c_str(), 1);
        (void)kv::profile::flush();
        fs::create_directories(m_home / "data" / "kpcard");
        fs::create_directories(m_home / "config");
        m_manifest = m_home / "kpcard.manifest";
        writeFile(m_manifest, "[CARD]\nTITLE=CARD-TEST\nINSTALL=data/kpcard\n");
        q7rmcom::setManifestPath(m_manifest);
    }
    void TearDown() override
    {
        q7rmcom::setManifestPath({});
        (void)kv::profile::flush();
        std::error_code ec;
        fs::remove_all(m_home, ec);
    }
    static void writeFile(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    fs::path home() const { return m_home; }
    fs::path iniFile() const { return m_home / "config" / "KVPROCD.INI"; }

    fs::path m_home;
    fs::path m_manifest;
};
