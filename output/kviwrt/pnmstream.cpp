// The raw PNM stream of Ghostscript's bitmap devices.
#include "output/kviwrt/pnmstream.h"

#include <cstring>

namespace kv::kviwrt {

// Gives the next byte as 0 to 255, or -1 at the end of the input. It shares the buffer and its
// position with rows(), so header and pixel reads can alternate without losing bytes.
int PnmReader::byte()
{
    if (m_at == m_end) {
        m_end = m_read(m_buffer, sizeof m_buffer);
        m_at = 0;
        if (m_end == 0)
            return -1;
    }
    return m_buffer[m_at++];
}

// A decimal number after blanks and comments, ended by one whitespace byte.
bool PnmReader::number(int& value)
{
    int c = byte();
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c >= 0)
                c = byte();
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            c = byte();
        } else {
            break;
        }
    }
    if (c < '0' || c > '9')
        return false;
    long long v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        // Tested after each digit, so an endless run of digits stops early and the value fits the
        // int below.
        if (v > kMaxSide)
            return false;
        c = byte();
    }
    // This blank is already consumed, and no more may be skipped: after the last header number the
    // next byte is pixel data, which may itself equal a blank.
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
        return false;
    value = int(v);
    return true;
}

PnmStatus PnmReader::next(PnmHeader& header)
{
    // The rest of an unread page is skipped.
    std::vector<uint8_t> skip;
    // One row at a time keeps the memory for skipping to a single row.
    while (m_rowsLeft > 0)
        if (!rows(1, skip))
            return PnmStatus::Bad;
    int c = byte();
    while (c == '\n' || c == '\r' || c == ' ')
        c = byte();
    // Only an end before the 'P' is a normal one; inside a header it gives Bad.
    if (c < 0)
        return PnmStatus::End;
    if (c != 'P')
        return PnmStatus::Bad;
    const int kind = byte();
    if (kind != '4' && kind != '6')
        return PnmStatus::Bad;
    PnmHeader h;
    h.colour = kind == '6';
    if (!number(h.width) || !number(h.height) || h.width < 1 || h.height < 1)
        return PnmStatus::Bad;
    if (h.colour) {
        int maxval = 0;
        if (!number(maxval) || maxval != 255)
            return PnmStatus::Bad;
        h.rowBytes = std::size_t(h.width) * 3;
    } else {
        // Eight pixels share a byte and a row fills whole bytes: a width of 9 gives (9 + 7) / 8 =
        // 2.
        h.rowBytes = (std::size_t(h.width) + 7) / 8;
    }
    m_page = h;
    m_rowsLeft = h.height;
    header = h;
    return PnmStatus::Page;
}

bool PnmReader::rows(int rows, std::vector<uint8_t>& out)
{
    if (rows < 0 || rows > m_rowsLeft)
        return false;
    const std::size_t bytes = std::size_t(rows) * m_page.rowBytes;
    out.resize(bytes);
    std::size_t have = 0;
    while (have < bytes) {
        if (m_at == m_end) {
            m_end = m_read(m_buffer, sizeof m_buffer);
            m_at = 0;
            if (m_end == 0)
                return false;
        }
        // The buffer may still hold bytes read along with the header, so those are used up before
        // m_read is asked again.
        const std::size_t take = std::min(bytes - have, m_end - m_at);
        std::memcpy(out.data() + have, m_buffer + m_at, take);
        m_at += take;
        have += take;
    }
    m_rowsLeft -= rows;
    return true;
}

} // namespace kv::kviwrt
