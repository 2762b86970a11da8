#pragma once
// Fixtures shared by the fileops tests: a private scratch folder, a small tmpfs mount (root
// only) to cross file systems, and helpers to write and read whole files.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace kvtest {

namespace fs = std::filesystem;

class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string templ = (fs::temp_directory_path() / "kv-fileops-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = templ;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        // Folders the tests made read-only must be writable again to be removed.
        for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A tmpfs of `size` mounted on a fresh folder; unmounted on destruction. Only root can mount, so
// tests that need a second file system skip elsewhere.
class TmpfsMount {
public:
    static std::optional<std::string> unavailableReason()
    {
        if (::geteuid() != 0)
            return "mounting a tmpfs needs root";
        return std::nullopt;
    }
    explicit TmpfsMount(const fs::path& where, const std::string& size = "4m") : m_path(where)
    {
        fs::create_directories(where);
        std::string options = "size=" + size + ",mode=0755";
        m_mounted = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    bool m_mounted = false;
};

inline void writeText(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline struct stat lstatOf(const fs::path& p)
{
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st;
}

// Names in a folder, sorted, to show that nothing was left behind.
inline std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets an environment variable for the lifetime of the object.
class EnvVar {
public:
    EnvVar(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace kvtest
