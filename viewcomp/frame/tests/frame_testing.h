#pragma once
// What the frame window's test files share: TIFF documents written page by
// page, and a test with its own home that opens the image program's frame.

#include "viewcomp/frame/ostcimgi.h"

#include "platform/com/com.h"
#include "platform/ui/mfc/frame.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace frame_test {

// A little-endian TIFF of uncompressed bilevel pages, one (width, height) per
// page; `compression` is written as the Compression value (5 claims LZW, which
// the viewer refuses before reading).
struct Page {
    uint16_t width, height;
    uint32_t black = 0; // pixels set to black from the top left, row by row
    uint16_t bits = 1; // 1 bilevel, 8 grey
    std::vector<uint8_t> annotation = {}; // the page's annotation block (tag 32932), none when empty
};

void writeTiff(const std::filesystem::path& path, const std::vector<Page>& pages, uint16_t compression = 1);

// A test with a folder and a user home of its own (on a memory file system where there is one: the
// frame syncs each value it stores) and the component registered from the build. The frame it opens
// is released when the test ends.
class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string templ = (base / "ostcimgi-frame-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        unsetenv("KELVARA_MACHINE_REGISTRY");
        ASSERT_EQ(kv::com::registerInprocServer(kOstcImageClsidText, kOstcImageClassName,
                                                fs::canonical(KV_OSTCIMGI_MODULE).string(), "Apartment"),
                  S_OK);
    }
    void TearDown() override
    {
        closeFrame();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // The image program's frame with its client, shown at 800 x 600; nullptr when it cannot be made.
    kv::ui::mfc::FrameWnd* openFrame()
    {
        EXPECT_EQ(CoCreateInstance(CLSID_OstcImage, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFrame,
                                   reinterpret_cast<void**>(&m_frame)),
                  S_OK);
        if (m_frame == nullptr)
            return nullptr;
        EXPECT_EQ(m_frame->SetHostMode(HOST_IMAGE_PROGRAM), S_OK);
        EXPECT_EQ(m_frame->CreateHWND("frame under test", 0, 0, 0, 800, 600, 0, 0, &m_hwnd), S_OK);
        EXPECT_EQ(m_frame->CreateClient(), S_OK);
        EXPECT_EQ(m_frame->SetWindowPos(0, 0, 0, 800, 600, 0x0040), S_OK);
        QCoreApplication::processEvents();
        return dynamic_cast<kv::ui::mfc::FrameWnd*>(kv::ui::mfc::Wnd::FromHandle(m_hwnd));
    }
    // Releases the frame (which stores its settings as it goes).
    void closeFrame()
    {
        if (m_frame != nullptr)
            m_frame->Release();
        m_frame = nullptr;
        QCoreApplication::processEvents();
    }

    std::filesystem::path m_dir;
    IImageFrame* m_frame = nullptr;
    HWND m_hwnd = 0;
};

} // namespace frame_test
