#pragma once
// The catalog tests' fixture: a folder, a private KELVARA_HOME, tmpfs helpers, row writers.
#include "filing/catalog/zuvcatalog.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <csignal>

#include "imaging/thumbnails/zuvimage.h"
#include "platform/base/testing/process.h"
#include "platform/dao/dao.h"
#include "platform/paths/paths.h"
#include "platform/registry/registry.h"

namespace kvcattest {

namespace fs = std::filesystem;
using kv::testing::sqlite3Tool;

inline std::vector<int> g_waits;

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A memory file system when there is one: the catalog syncs every transaction, and the
        // tests are about what is written, not about the disk's speed.
        const std::string base = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : fs::temp_directory_path().string();
        std::string tmpl = base + "/kvcat-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        ::setenv("KELVARA_HOME", (m_dir + "/home").c_str(), 1);
        fs::create_directories(m_dir + "/F");
        m_folder = m_dir + "/F";
        g_waits.clear();
        kv::dao::SetWaitHook([](int ms) { g_waits.push_back(ms); });
    }
    void TearDown() override
    {
        kv::dao::SetWaitHook(nullptr);
        for (const std::string& m : m_mounts) ::umount2(m.c_str(), MNT_DETACH);
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(m_dir, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }

    // A tmpfs of `kb` kilobytes at a new folder (root only); empty when it cannot be had.
    std::string mountTmpfs(const std::string& name, int kb)
    {
        const std::string at = m_dir + "/" + name;
        fs::create_directories(at);
        if (::geteuid() != 0) return {};
        const std::string opts = "size=" + std::to_string(kb) + "k";
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) != 0) return {};
        m_mounts.push_back(at);
        return at;
    }
    bool remountReadOnly(const std::string& at)
    {
        return ::mount("tmpfs", at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // A folder that cannot be written: a read-only tmpfs when root, else a folder without write
    // permission. `prepare` runs while it can still be written.
    std::string unwritableFolder(const std::string& name, const std::function<void(const std::string&)>& prepare)
    {
        if (::geteuid() == 0) {
            const std::string at = mountTmpfs(name, 1024);
            if (at.empty()) return {};
            prepare(at);
            return remountReadOnly(at) ? at : std::string();
        }
        const std::string at = m_dir + "/" + name;
        fs::create_directories(at);
        prepare(at);
        ::chmod(at.c_str(), 0555);
        return at;
    }

    // Binds and opens the folder's catalog writable, making it when missing.
    void openCatalog(CZuvCatalog& cat, const std::string& folder, int writable = 1)
    {
        int mode = -1;
        const short r = cat.GetMode(folder.c_str(), 0, &mode, 0, 1, 0);
        ASSERT_TRUE(r == 0 || r == 2) << r;
        ASSERT_EQ(cat.OpenDatabase(folder.c_str(), 0, 0, writable), 0);
    }

    std::string sql(const std::string& file, const std::string& text) { return sqlite3Tool(file, text); }
    std::string catalogFile() const { return m_folder + "/~IMCatDB.cdb"; }

    std::string m_dir, m_folder;
    std::vector<std::string> m_mounts;
};

inline ZUV_DATAINF record(const std::string& path, uint32_t page, uint32_t total, int64_t created, int64_t modified)
{
    ZUV_DATAINF r {};
    std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
    r.page = page;
    r.totalPages = total;
    r.created = created;
    r.modified = modified;
    r.mark = 1;
    r.paperSize = 2;
    r.colourBits = 24;
    return r;
}

inline ZUV_GDATA gdata(const std::string& path, uint32_t page, uint32_t count = 0)
{
    ZUV_GDATA g {};
    std::snprintf(g.path, sizeof g.path, "%s", path.c_str());
    g.page = page;
    g.count = count;
    return g;
}

inline void makeThumb(CZuvImage& img, uint8_t fill)
{
    IMVESSA_ERR err{};
    img.GetMemory(1, 40, err);
    img.GetMemory(2, 12, err);
    std::memset(static_cast<ZUV_IMAGE*>(img)->header, fill, 40);
    std::memset(static_cast<ZUV_IMAGE*>(img)->bits, fill + 1, 12);
}

inline ISFTR feature(uint8_t fill)
{
    ISFTR f;
    std::memset(f.bytes, fill, sizeof f.bytes);
    return f;
}

// Writes the rows of a file of `pages` pages with thumbnails and features.
inline void writeFile(CZuvCatalog& cat, const std::string& path, uint32_t pages, int64_t created, int64_t modified, const ISTOPIC* topic = nullptr,
               uint32_t showPage = 1)
{
    for (uint32_t p = 1; p <= pages; ++p) {
        ZUV_DATAINF r = record(path, p, pages, created, modified);
        CZuvImage thumb;
        makeThumb(thumb, static_cast<uint8_t>(p));
        ISFTR f = feature(static_cast<uint8_t>(p));
        ASSERT_EQ(cat.WriteCatalog(&r, topic, &f, &thumb, nullptr), 0) << path << " page " << p;
    }
    ZUV_DATAINF end = record(path, showPage, pages, created, modified);
    ASSERT_EQ(cat.WriteCatalogEnd(&end), 0);
}

// The schema format of an SQLite file: the big-endian number at offset 44 of its header.
inline int schemaFormat(const std::string& file)
{
    unsigned char b[4] = {};
    std::ifstream in(file, std::ios::binary);
    in.seekg(44);
    in.read(reinterpret_cast<char*>(b), 4);
    return in ? (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] : -1;
}

inline constexpr int64_t kT0 = 983952300;  // 7 March 2001 UTC-ish; any fixed time serves


} // namespace kvcattest
