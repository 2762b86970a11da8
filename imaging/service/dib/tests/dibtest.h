#pragma once
// Small DIBs made by the tests, pixel access by stored row, and the reporter's last code.

#include "imaging/service/common/errorlog.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace kv::imgdib::testing {

// A packed DIB owned by the test (freed at the end), rows addressed in stored order.
class Dib {
public:
    Dib(int width, int height, int bits, std::vector<RGBQUAD> palette = {}, int xDpi = 300, int yDpi = 300)
    {
        BITMAPINFOHEADER h{};
        h.biSize = sizeof h;
        h.biWidth = width;
        h.biHeight = height;
        h.biPlanes = 1;
        h.biBitCount = WORD(bits);
        h.biXPelsPerMeter = kv::dib::dpiToPelsPerMeter(xDpi);
        h.biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(yDpi);
        if (bits <= 8 && palette.empty())
            for (int i = 0; i < (1 << bits); ++i) {
                const BYTE g = BYTE(i * 255 / ((1 << bits) - 1));
                palette.push_back({g, g, g, 0});
            }
        h.biClrUsed = DWORD(palette.size());
        m_handle = GlobalAlloc(GHND, kv::dib::packedSize(h) + 4 * palette.size());
        auto* p = static_cast<uint8_t*>(GlobalLock(m_handle));
        std::memcpy(p, &h, sizeof h);
        if (!palette.empty())
            std::memcpy(p + sizeof h, palette.data(), 4 * palette.size());
        GlobalUnlock(m_handle);
    }
    explicit Dib(HGLOBAL adopt) : m_handle(adopt) {}
    ~Dib()
    {
        if (m_handle)
            GlobalFree(m_handle);
    }
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    Dib(Dib&& other) noexcept : m_handle(other.m_handle) { other.m_handle = 0; }

    HGLOBAL handle() const { return m_handle; }
    // A view valid while the test runs (the block is not moved: it is never reallocated).
    kv::dib::View view() const
    {
        auto* p = static_cast<uint8_t*>(GlobalLock(m_handle));
        GlobalUnlock(m_handle);
        auto v = kv::dib::view(std::span<uint8_t>(p, GlobalSize(m_handle)));
        EXPECT_TRUE(bool(v));
        return v ? *v : kv::dib::View{};
    }
    const BITMAPINFOHEADER& header() const { return *view().header; }
    uint8_t* row(int y) const { return view().bits + size_t(y) * view().stride; }

    // Pixel value by stored row: the index (1, 4, 8 bits) or blue | green << 8 | red << 16.
    uint32_t get(int x, int y) const
    {
        const uint8_t* r = row(y);
        switch (view().bitCount) {
        case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (x & 1) ? r[x >> 1] & 0x0F : r[x >> 1] >> 4;
        case 8: return r[x];
        default: return r[3 * x] | (r[3 * x + 1] << 8) | (r[3 * x + 2] << 16);
        }
    }
    void set(int x, int y, uint32_t value) const
    {
        uint8_t* r = row(y);
        switch (view().bitCount) {
        case 1: r[x >> 3] = uint8_t((r[x >> 3] & ~(0x80 >> (x & 7))) | ((value & 1) << (7 - (x & 7)))); break;
        case 4: r[x >> 1] = (x & 1) ? uint8_t((r[x >> 1] & 0xF0) | value) : uint8_t((r[x >> 1] & 0x0F) | (value << 4)); break;
        case 8: r[x] = uint8_t(value); break;
        default: r[3 * x] = uint8_t(value), r[3 * x + 1] = uint8_t(value >> 8), r[3 * x + 2] = uint8_t(value >> 16);
        }
    }
    void fill(uint32_t value) const
    {
        const auto v = view();
        for (int y = 0; y < v.height; ++y)
            for (int x = 0; x < v.width; ++x)
                set(x, y, value);
    }

private:
    HGLOBAL m_handle = 0;
};

inline uint32_t grey(int g)
{
    return uint32_t(g) * 0x010101u;
}

// Every test runs with a private KELVARA_HOME and a reporter that keeps the last code.
class DibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "imgdib-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        kv::imgcommon::ModuleReporter r;
        r.moduleName = "qvgd_file";
        r.table = kv::imgcommon::MessageTable::Service;
        r.storeLastError = [this](int32_t code) { lastError = code; };
        kv::imgcommon::setModuleReporter(r);
        m_blocks = kv::memory::liveBlocks();
    }
    void TearDown() override
    {
        kv::imgcommon::setModuleReporter({});
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }
    // Blocks made since SetUp and not yet freed (tests free their results with Dib).
    std::size_t newBlocks() const { return kv::memory::liveBlocks() - m_blocks; }

    int32_t lastError = 0;

private:
    std::filesystem::path m_home;
    std::size_t m_blocks = 0;
};

} // namespace kv::imgdib::testing
