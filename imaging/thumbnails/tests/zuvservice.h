#pragma once
// Test fixture: the image-file service, its helpers and plug-ins linked into one folder that the
// suite's "Com_path" names, and bi-level TIFF pages written with libtiff.

#include "companions/Z7ADERUR/z7aderur.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>
#include <unistd.h>

namespace zuvtest {

namespace fs = std::filesystem;

class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / (prefix() + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A settings home of the test's own: the service folder written below must not be seen
        // (or removed) by tests running beside this one.
        for (auto& [name, value] : savedEnv)
            if (const char* v = std::getenv(name))
                value = v;
        ::setenv("KELVARA_HOME", (dir / "home").c_str(), 1);
        ::unsetenv("KELVARA_MACHINE_REGISTRY");
        const char* files = std::getenv("ZUV_SERVICE_FILES");
        ASSERT_NE(files, nullptr);
        serviceDir = dir / "service";
        fs::create_directories(serviceDir);
        const std::string list = files;
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find(':', at);
            if (end == std::string::npos)
                end = list.size();
            const fs::path file = list.substr(at, end - at);
            if (!file.empty())
                fs::create_symlink(file, serviceDir / file.filename());
            at = end + 1;
        }
        ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::LocalMachine, kZuvSuiteKey, "Com_path",
                                              serviceDir.string()));
    }
    void TearDown() override
    {
        for (const auto& [name, value] : savedEnv) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec); // a test may have taken them
        fs::remove_all(dir, ec);
    }
    virtual std::string prefix() const { return "zuvtest_"; }

    // A bi-level G4 TIFF of `pages` pages of w x h pixels, at the resolution given (none when 0);
    // page p has a pattern of its own.
    fs::path makeTiff(const fs::path& file, int pages, uint32_t w = 40, uint32_t h = 30, float xdpi = 0, float ydpi = 0)
    {
        TIFF* tif = TIFFOpen(file.c_str(), "w");
        EXPECT_NE(tif, nullptr);
        for (int p = 0; tif && p < pages; ++p) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
            if (xdpi > 0) {
                TIFFSetField(tif, TIFFTAG_XRESOLUTION, xdpi);
                TIFFSetField(tif, TIFFTAG_YRESOLUTION, ydpi);
                TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            }
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, p, pages);
            std::vector<unsigned char> row((w + 7) / 8);
            for (uint32_t y = 0; y < h; ++y) {
                std::memset(row.data(), y % uint32_t(p + 2) ? 0x00 : 0xF0, row.size());
                TIFFWriteScanline(tif, row.data(), y, 0);
            }
            TIFFWriteDirectory(tif);
        }
        if (tif)
            TIFFClose(tif);
        return file;
    }

    fs::path dir, serviceDir;

private:
    std::pair<const char*, std::optional<std::string>> savedEnv[2] = {{"KELVARA_HOME", {}},
                                                                      {"KELVARA_MACHINE_REGISTRY", {}}};
};

}  // namespace zuvtest
