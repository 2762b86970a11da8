// The TIFF plug-in loaded by file name, used and unloaded again several times in one process, as
// a host that loads format plug-ins on demand does: every unload leaves nothing behind (the
// sanitizer build's leak check runs at the end of the process).

#include "imaging/plugins/imgentry.h"

#include "platform/com/module.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A 1-bit Group 4 page of 64 x 32 pixels.
void writePage(const fs::path& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 32u);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(8);
    for (uint32_t y = 0; y < 32; ++y) {
        for (size_t x = 0; x < row.size(); ++x)
            row[x] = uint8_t((x + y) % 3 ? 0x00 : 0x3C);
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
}

TEST(QvimgtifModule, LoadUseAndUnloadRepeatedly)
{
    const fs::path dir = fs::temp_directory_path() / ("qvimgtif_unload_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "page.tif";
    writePage(file);
    const std::size_t blocks = kv::memory::liveBlocks();
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        const HMODULE module = LoadLibraryA(KV_QVIMGTIF_MODULE);
        ASSERT_NE(module, 0u);
        const auto entry = reinterpret_cast<OstrelImageEntryProc>(GetProcAddress(module, "OstrelImageEntry"));
        ASSERT_NE(entry, nullptr);
        auto open = std::make_unique<IMG_OPENPARAM>();
        std::memset(open.get(), 0, sizeof *open);
        std::strcpy(open->caption, "unload test");
        ASSERT_EQ(entry(IMG_CMD_OPEN, 0, open.get()), 1);
        auto io = std::make_unique<IMG_PAGEIO>();
        std::memset(io.get(), 0, sizeof *io);
        std::strcpy(io->path, file.c_str());
        io->page = 1;
        EXPECT_EQ(entry(IMG_CMD_GETFILEINFO, open->handle, io.get()), 1);
        io->mode = IMG_MODE_IMAGE;
        EXPECT_EQ(entry(IMG_CMD_OPENFILE, open->handle, io.get()), 1);
        if (io->dib)
            GlobalFree(io->dib);
        int32_t unused = 0;
        EXPECT_EQ(entry(IMG_CMD_CLOSE, open->handle, &unused), 1);
        EXPECT_TRUE(FreeLibrary(module));
    }
    EXPECT_EQ(kv::memory::liveBlocks(), blocks);
    // The plug-in really went each time (the image library linked here holds the C++ library's
    // process-unique symbols, as a host's does, so they do not pin the plug-in).
    EXPECT_EQ(GetModuleHandleA("qvimgtif.so"), 0u);
    fs::remove_all(dir);
}

} // namespace
