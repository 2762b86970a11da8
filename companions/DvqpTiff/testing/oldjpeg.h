#pragma once
// Old-style JPEG TIFF files (compression 6), as other programs wrote them, for the tests of the
// page editors that copy such pages: each page made of a JPEG file (which should carry a restart
// marker after each row of MCUs, e.g. from `jpegtran -restart 1`), in one of the layouts found in
// such files. No writer makes these any more; libtiff reads them only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace oldjpeg {

enum class Layout {
    // The stream up to its scan behind JPEGInterchangeFormat, the scan in the page's one strip.
    OneStrip,
    // The stream up to its scan behind JPEGInterchangeFormat; one strip per restart interval,
    // each ending at its restart marker.
    RestartStrips,
    // As RestartStrips, but the strips hold no markers and the block no restart interval: the
    // layout libtiff reads by putting the markers back.
    BareStrips,
    // No JPEGInterchangeFormat: the tables in JPEGQTables, JPEGDCTables and JPEGACTables, the
    // strips as in BareStrips.
    TableStrips,
};

struct Page {
    std::vector<uint8_t> jpeg;
    uint32_t width = 0, height = 0;
    uint32_t rowsPerStrip = 16;  // one row of MCUs of a 2 x 2 sampled stream
    Layout layout = Layout::OneStrip;
};

namespace detail {

struct Segment {
    uint8_t marker;
    size_t at, end;  // the marker's offset; one past its segment
};

struct Parsed {
    std::vector<Segment> head;  // SOI excluded, up to and with SOS
    size_t scan = 0;            // first byte of the entropy-coded data
    std::vector<size_t> restarts;
    size_t eoi = 0;
};

inline Parsed parse(const std::vector<uint8_t>& s)
{
    Parsed p;
    size_t at = 2;
    while (at + 4 <= s.size()) {
        const uint8_t m = s[at + 1];
        const size_t end = at + 2 + (size_t(s[at + 2]) << 8 | s[at + 3]);
        p.head.push_back({m, at, end});
        at = end;
        if (m == 0xDA) break;
    }
    p.scan = at;
    for (size_t i = at; i + 1 < s.size(); ++i) {
        if (s[i] != 0xFF || s[i + 1] == 0) continue;
        if (s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7) p.restarts.push_back(i);
        if (s[i + 1] == 0xD9) {
            p.eoi = i;
            break;
        }
        ++i;
    }
    if (p.head.empty() || p.head.back().marker != 0xDA || p.eoi == 0) throw std::runtime_error("not a JPEG stream");
    return p;
}

class Builder {
public:
    struct Tag {
        uint16_t tag, type;  // 3 SHORT, 4 LONG
        std::vector<uint32_t> values;
    };
    uint32_t blob(const uint8_t* data, size_t size)
    {
        if (m_bytes.size() % 2) m_bytes.push_back(0);
        const uint32_t at = uint32_t(m_bytes.size());
        m_bytes.insert(m_bytes.end(), data, data + size);
        return at;
    }
    void page(std::vector<Tag> tags)
    {
        std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
        std::vector<uint32_t> field(tags.size());
        for (size_t t = 0; t < tags.size(); ++t) {
            std::vector<uint8_t> bytes;
            for (uint32_t v : tags[t].values)
                for (int i = 0; i < (tags[t].type == 3 ? 2 : 4); ++i) bytes.push_back(uint8_t(v >> (8 * i)));
            if (bytes.size() > 4) {
                field[t] = blob(bytes.data(), bytes.size());
            } else {
                bytes.resize(4, 0);
                field[t] = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
            }
        }
        if (m_bytes.size() % 2) m_bytes.push_back(0);
        put32(m_link, uint32_t(m_bytes.size()));
        m_bytes.push_back(uint8_t(tags.size()));
        m_bytes.push_back(0);
        for (size_t t = 0; t < tags.size(); ++t) {
            const uint32_t count = uint32_t(tags[t].values.size());
            const uint8_t entry[12] = {uint8_t(tags[t].tag), uint8_t(tags[t].tag >> 8), uint8_t(tags[t].type), 0,
                                       uint8_t(count), uint8_t(count >> 8), 0, 0,
                                       uint8_t(field[t]), uint8_t(field[t] >> 8), uint8_t(field[t] >> 16),
                                       uint8_t(field[t] >> 24)};
            m_bytes.insert(m_bytes.end(), entry, entry + 12);
        }
        m_link = m_bytes.size();
        m_bytes.insert(m_bytes.end(), 4, 0);
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    void put32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) m_bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    }
    std::vector<uint8_t> m_bytes = {'I', 'I', 42, 0, 0, 0, 0, 0};
    size_t m_link = 4;
};

} // namespace detail

// The TIFF file of the pages, in order.
inline std::vector<uint8_t> file(const std::vector<Page>& pages)
{
    detail::Builder b;
    for (size_t k = 0; k < pages.size(); ++k) {
        const Page& pg = pages[k];
        const std::vector<uint8_t>& s = pg.jpeg;
        const detail::Parsed p = detail::parse(s);
        std::vector<detail::Builder::Tag> tags = {
            {254, 4, {2}}, {256, 4, {pg.width}}, {257, 4, {pg.height}}, {258, 3, {8, 8, 8}}, {259, 3, {6}},
            {262, 3, {6}}, {277, 3, {3}}, {284, 3, {1}}, {297, 3, {uint32_t(k), uint32_t(pages.size())}},
            {512, 3, {1}}};
        std::vector<uint32_t> offsets, counts;
        auto strip = [&](size_t from, size_t to) {
            offsets.push_back(b.blob(s.data() + from, to - from));
            counts.push_back(uint32_t(to - from));
        };
        const bool bare = pg.layout == Layout::BareStrips || pg.layout == Layout::TableStrips;
        if (pg.layout == Layout::OneStrip) {
            const size_t sos = p.head.back().at;
            tags.push_back({513, 4, {b.blob(s.data(), sos)}});
            tags.push_back({514, 4, {uint32_t(sos)}});
            strip(sos, s.size());
        } else {
            size_t from = p.scan;
            for (size_t r : p.restarts) {
                strip(from, bare ? r : r + 2);
                from = r + 2;
            }
            strip(from, bare ? p.eoi : s.size());
        }
        if (pg.layout == Layout::RestartStrips || pg.layout == Layout::BareStrips) {
            std::vector<uint8_t> block(s.begin(), s.begin() + 2);
            for (const detail::Segment& g : p.head)
                if (!(bare && g.marker == 0xDD)) block.insert(block.end(), s.begin() + long(g.at), s.begin() + long(g.end));
            tags.push_back({513, 4, {b.blob(block.data(), block.size())}});
            tags.push_back({514, 4, {uint32_t(block.size())}});
        }
        if (pg.layout == Layout::TableStrips) {
            // One table of each kind per component: the first for luma, the second for chroma.
            std::vector<uint32_t> q, dc, ac;
            for (const detail::Segment& g : p.head) {
                size_t at = g.at + 4;
                while (g.marker == 0xDB && at + 65 <= g.end) {
                    q.push_back(b.blob(s.data() + at + 1, 64));
                    at += 65;
                }
                while (g.marker == 0xC4 && at + 17 <= g.end) {
                    size_t n = 0;
                    for (int i = 1; i <= 16; ++i) n += s[at + size_t(i)];
                    (s[at] >> 4 ? ac : dc).push_back(b.blob(s.data() + at + 1, 16 + n));
                    at += 17 + n;
                }
            }
            if (q.size() < 2 || dc.size() < 2 || ac.size() < 2) throw std::runtime_error("tables missing");
            tags.push_back({519, 4, {q[0], q[1], q[1]}});
            tags.push_back({520, 4, {dc[0], dc[1], dc[1]}});
            tags.push_back({521, 4, {ac[0], ac[1], ac[1]}});
        }
        const uint32_t rows = pg.layout == Layout::OneStrip ? pg.height : pg.rowsPerStrip;
        tags.push_back({273, 4, offsets});
        tags.push_back({278, 4, {rows}});
        tags.push_back({279, 4, counts});
        b.page(tags);
    }
    return b.bytes();
}

// The TIFF file of the pages written to path; false when it cannot be written.
inline bool writeFile(const std::string& path, const std::vector<Page>& pages)
{
    const std::vector<uint8_t> bytes = file(pages);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

} // namespace oldjpeg
