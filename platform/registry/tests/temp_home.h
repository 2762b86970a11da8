#pragma once
// Points KELVARA_HOME (and the machine hive) at a fresh folder for the life of one test, so each
// test starts with empty hives and nothing is shared with tests running in parallel.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class TempHome {
public:
    TempHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-registry-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        ::setenv("KELVARA_HOME", m_dir.c_str(), 1);
        ::unsetenv("KELVARA_MACHINE_REGISTRY");
    }
    ~TempHome()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};
