#pragma once
// What the DIB routines share: locked sources, new DIBs, and the reporter call.

#include "imaging/service/common/errorlog.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <cstdint>
#include <cstring>
#include <span>

namespace kv::imgdib::detail {

inline constexpr int kBadParameter = 1004;
inline constexpr int kBadBitmap = 1006;
inline constexpr int kNoMemory = 1507;
inline constexpr int kLockFailed = 1508;
inline constexpr int kDeskewFailed = 1520;

inline void report(const char* function, int site, int code)
{
    kv::imgcommon::ReportError(function, kv::imgcommon::serviceSite(site), code, 0);
}

// A DIB block locked for the life of the object.
class Locked {
public:
    explicit Locked(HGLOBAL h) : m_handle(h), m_data(h ? static_cast<uint8_t*>(GlobalLock(h)) : nullptr) {}
    ~Locked()
    {
        if (m_data)
            GlobalUnlock(m_handle);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    bool locked() const { return m_data != nullptr; }
    uint8_t* data() const { return m_data; }
    std::span<uint8_t> span() const { return {m_data, m_data ? GlobalSize(m_handle) : 0}; }

private:
    HGLOBAL m_handle;
    uint8_t* m_data;
};

// A new DIB under construction: freed unless released to the caller.
class NewDib {
public:
    NewDib() = default;
    ~NewDib()
    {
        if (m_data)
            GlobalUnlock(m_handle);
        if (m_handle)
            GlobalFree(m_handle);
    }
    NewDib(const NewDib&) = delete;
    NewDib& operator=(const NewDib&) = delete;

    // 1 on success, else the code to report (1507 or 1508).
    int allocate(std::size_t bytes)
    {
        m_handle = GlobalAlloc(GHND, bytes);
        if (!m_handle)
            return kNoMemory;
        m_data = static_cast<uint8_t*>(GlobalLock(m_handle));
        return m_data ? 1 : kLockFailed;
    }
    uint8_t* data() const { return m_data; }
    BITMAPINFOHEADER& header() const { return *reinterpret_cast<BITMAPINFOHEADER*>(m_data); }
    RGBQUAD* palette() const { return reinterpret_cast<RGBQUAD*>(m_data + sizeof(BITMAPINFOHEADER)); }

    // Unlocked, and the caller's from here on.
    HGLOBAL release()
    {
        GlobalUnlock(m_handle);
        m_data = nullptr;
        const HGLOBAL h = m_handle;
        m_handle = 0;
        return h;
    }

private:
    HGLOBAL m_handle = 0;
    uint8_t* m_data = nullptr;
};

// Bytes of a DIB with a 40-byte header, `colours` entries and rows of `width` pixels.
inline std::size_t dibBytes(int64_t width, int64_t height, unsigned bits, unsigned colours)
{
    return sizeof(BITMAPINFOHEADER) + 4 * std::size_t(colours) + kv::dib::rowStride(width, bits) * std::size_t(height);
}

// biSizeImage of a new DIB: 0 stays 0 (allowed for uncompressed bitmaps), anything else becomes
// the real size, so that no reader trusts a size copied from another bitmap.
inline DWORD sizeImage(DWORD sourceValue, std::size_t stride, int64_t height)
{
    if (sourceValue == 0)
        return 0;
    const uint64_t n = uint64_t(stride) * uint64_t(height);
    return n > UINT32_MAX ? 0 : DWORD(n);
}

// Rows by picture row counted from the bottom (the DIB row), whichever way they are stored.
struct Rows {
    const uint8_t* base;
    std::ptrdiff_t step;
    const uint8_t* row(int64_t y) const { return base + y * step; }
};
inline Rows dibRows(const kv::dib::ConstView& v)
{
    return {v.row(v.height - 1), v.bottomUp ? std::ptrdiff_t(v.stride) : -std::ptrdiff_t(v.stride)};
}

// The colour-table entry of a pixel index; indexes beyond the table read as black.
struct Palette {
    RGBQUAD entry[256] = {};
    explicit Palette(const kv::dib::ConstView& v)
    {
        for (uint32_t i = 0; i < v.paletteCount && i < 256; ++i)
            entry[i] = v.palette[i];
    }
};

} // namespace kv::imgdib::detail
