#pragma once
// Annotation blocks (TIFF tag 32932, the marks a person put on a page) put on pages of TIFF files
// and read back byte by byte, for the tests of the page editors that must carry a page's marks
// over. Little-endian classic TIFF only, as the suite's tools and ImageMagick write it here. A
// block is put on by writing the page's directory again at the end of the file with the tag's
// entry among the others (in tag order) and linking it in place of the old one; nothing else of
// the file moves. No TIFF library takes part, so the tests do not share a fault with the code
// they check.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tiffannotation {

using Bytes = std::vector<uint8_t>;
inline constexpr uint16_t kTag = 32932;

namespace detail {

inline uint32_t get(const Bytes& f, size_t at, int size)
{
    if (at + size_t(size) > f.size())
        throw std::runtime_error("TIFF file cut short");
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | f[at + size_t(i)];
    return v;
}

inline void put(Bytes& f, size_t at, uint32_t v, int size)
{
    for (int i = 0; i < size; ++i)
        f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

inline Bytes read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each page's directory and the place of the link to it (the header's, then the previous
// directory's next-directory field).
struct Page {
    size_t link;
    uint32_t directory;
};

inline std::vector<Page> pages(const Bytes& f)
{
    if (f.size() < 8 || f[0] != 'I' || f[1] != 'I' || get(f, 2, 2) != 42)
        throw std::runtime_error("not a little-endian classic TIFF file");
    std::vector<Page> out;
    size_t link = 4;
    for (uint32_t at = get(f, 4, 4); at != 0; at = get(f, link, 4)) {
        if (out.size() > 10000)
            throw std::runtime_error("directory chain loops");
        out.push_back({link, at});
        link = at + 2 + 12 * size_t(get(f, at, 2));
    }
    return out;
}

} // namespace detail

// The annotation block of every page of the file, in page order; empty for a page without one.
inline std::vector<Bytes> blocks(const std::string& path)
{
    const Bytes f = detail::read(path);
    std::vector<Bytes> out;
    for (const detail::Page& p : detail::pages(f)) {
        Bytes block;
        const uint32_t entries = detail::get(f, p.directory, 2);
        for (uint32_t e = 0; e < entries; ++e) {
            const size_t at = p.directory + 2 + 12 * size_t(e);
            if (detail::get(f, at, 2) != kTag)
                continue;
            const uint32_t type = detail::get(f, at + 2, 2), count = detail::get(f, at + 4, 4);
            if (type != 1 && type != 6 && type != 7)
                throw std::runtime_error("annotation tag of type " + std::to_string(type));
            const size_t from = count <= 4 ? at + 8 : detail::get(f, at + 8, 4);
            if (from + count > f.size())
                throw std::runtime_error("annotation block past the end of the file");
            block.assign(f.begin() + std::ptrdiff_t(from), f.begin() + std::ptrdiff_t(from + count));
        }
        out.push_back(std::move(block));
    }
    return out;
}

// Puts `block` (not empty) on page `page` (0-based) of the file as its annotation block (type
// BYTE), in place of one the page had.
inline void annotate(const std::string& path, size_t page, const Bytes& block)
{
    Bytes f = detail::read(path);
    const auto all = detail::pages(f);
    if (page >= all.size() || block.empty())
        throw std::runtime_error("no such page, or no block");
    const uint32_t dir = all[page].directory;
    const uint32_t count = detail::get(f, dir, 2);
    std::vector<std::array<uint8_t, 12>> entries;
    for (uint32_t e = 0; e < count; ++e) {
        const size_t at = dir + 2 + 12 * size_t(e);
        if (detail::get(f, at, 2) == kTag)
            continue;
        std::array<uint8_t, 12> entry {};
        std::copy_n(f.begin() + std::ptrdiff_t(at), 12, entry.begin());
        entries.push_back(entry);
    }
    const uint32_t next = detail::get(f, dir + 2 + 12 * size_t(count), 4);
    if (f.size() % 2)
        f.push_back(0);
    std::array<uint8_t, 12> entry {};
    Bytes tail(entry.begin(), entry.end());
    detail::put(tail, 0, kTag, 2);
    detail::put(tail, 2, 1, 2);
    detail::put(tail, 4, uint32_t(block.size()), 4);
    if (block.size() <= 4) {
        std::copy(block.begin(), block.end(), tail.begin() + 8);
    } else {
        detail::put(tail, 8, uint32_t(f.size()), 4);
        f.insert(f.end(), block.begin(), block.end());
        if (f.size() % 2)
            f.push_back(0);
    }
    std::copy(tail.begin(), tail.end(), entry.begin());
    entries.insert(std::find_if(entries.begin(), entries.end(),
                                [](const auto& e) { return uint32_t(e[0] | e[1] << 8) > kTag; }),
                   entry);
    const uint32_t moved = uint32_t(f.size());
    f.resize(f.size() + 2 + 12 * entries.size() + 4);
    detail::put(f, moved, uint32_t(entries.size()), 2);
    for (size_t e = 0; e < entries.size(); ++e)
        std::copy(entries[e].begin(), entries[e].end(), f.begin() + std::ptrdiff_t(moved + 2 + 12 * e));
    detail::put(f, moved + 2 + 12 * entries.size(), next, 4);
    detail::put(f, all[page].link, moved, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

// The blocks of a file's pages as a line to compare and read: each block's size and a hash of
// all its bytes ("700 bytes #89ab01ef", "none"), one per page.
inline std::string describe(const std::vector<Bytes>& pages)
{
    std::string out;
    for (const Bytes& b : pages) {
        uint32_t hash = 2166136261u;  // FNV-1a
        for (uint8_t c : b)
            hash = (hash ^ c) * 16777619u;
        char text[48];
        std::snprintf(text, sizeof text, "%zu bytes #%08x", b.size(), unsigned(hash));
        out += (out.empty() ? "" : ", ") + (b.empty() ? std::string("none") : std::string(text));
    }
    return out;
}

// The blocks of the file's pages, described.
inline std::string describeFile(const std::string& path)
{
    return describe(blocks(path));
}

// A block that tells itself apart: `size` bytes from `seed`, every byte value in turn.
inline Bytes sample(size_t size, uint8_t seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

} // namespace tiffannotation
