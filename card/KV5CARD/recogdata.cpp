/*
 * Holds the list operations that keep recognition entries in step with edited text, and the reader
 * and writer of the .rif format. Loading runs from the raw bytes through parseRif to a map of
 * sections, picks out one box and lets maskSection drop what the mode does not keep. Saving goes
 * the other way: it reads the whole map back, swaps in the masked section and formats everything
 * again, so the other boxes' sections survive. The parser gives up at the first bad line, and the
 * limits RecogData puts on its lists are the ones the parser enforces.
 */
#include "card/KV5CARD/recogdata.h"

#include "platform/fileops/fileops.h"
#include "platform/text/text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <system_error>

namespace kv5card {

namespace {

constexpr std::string_view kRifMagic = "KVRIF 1";

// Accepts s only if the whole of it is one decimal number within lo..hi; out is untouched on
// failure. from_chars takes a minus sign but no plus sign or leading blank, so "+5" and " 5" fail.
bool parseInt(std::string_view s, int32_t& out, int32_t lo, int32_t hi)
{
    if (s.empty())
        return false;
    // Parsed in 64 bits so that a value just outside 32 bits still reaches the range check;
    // anything too large even for 64 bits comes back as an error code.
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi)
        return false;
    out = int32_t(v);
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The inverse of hexBytes: "82A0" gives the two bytes 0x82 0xA0, and "-" gives none. On a bad
// digit out keeps the bytes decoded so far, so a caller must discard it when this returns false.
bool parseHexBytes(std::string_view s, std::string& out, std::size_t maxBytes)
{
    out.clear();
    if (s == "-")
        return true;
    if (s.size() % 2 != 0 || s.size() / 2 > maxBytes)
        return false;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(char(hi * 16 + lo));
    }
    return true;
}

std::string hexBytes(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // An empty field still needs a visible token: the line is split at blanks, and a C line with
    // nothing here would have seven tokens instead of the eight the parser demands.
    if (bytes.empty())
        return "-";
    std::string s;
    // Taken as unsigned so that bytes from 0x80 up shift to an index of 8..15 and not to a
    // negative one.
    for (unsigned char b : bytes) {
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 15]);
    }
    return s;
}

bool parseColor(std::string_view s, uint32_t& out)
{
    if (s.size() != 6)
        return false;
    uint32_t v = 0;
    for (char c : s) {
        int d = hexDigit(c);
        if (d < 0)
            return false;
        v = v * 16 + uint32_t(d);
    }
    out = v;
    return true;
}

// Runs of blanks count as one separator, and tabs do not separate. The tokens are views into line,
// so they are valid only as long as its buffer.
std::vector<std::string_view> splitTokens(std::string_view line)
{
    std::vector<std::string_view> t;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ')
            ++j;
        if (j > i)
            t.push_back(line.substr(i, j - i));
        i = j;
    }
    return t;
}

// Rectangles are 16-bit in the engine's records.
constexpr int32_t kCoordMin = INT16_MIN;
constexpr int32_t kCoordMax = INT16_MAX;

// Reads four numbers from token `from` on; the caller must have checked that t holds that many.
bool parseRect(const std::vector<std::string_view>& t, std::size_t from, int32_t* v)
{
    for (int k = 0; k < 4; ++k)
        if (!parseInt(t[from + std::size_t(k)], v[k], kCoordMin, kCoordMax))
            return false;
    return true;
}

kv::Unexpected<kv::Error> damaged(std::size_t line, const char* what)
{
    return kv::fail(kRifDamaged, "line " + std::to_string(line) + ": " + what);
}

} // namespace

CharEntry placeholderEntry() { return CharEntry{}; }

bool parseEntryText(std::string_view text, CharEntry& out)
{
    // Six numbers, each followed by '/', then the candidates up to the end.
    CharEntry e;
    // Same order as the text, so that index k picks both the target and its range below.
    int32_t* fields[] = {&e.left, &e.top, &e.width, &e.height, &e.reserved, &e.status};
    std::size_t pos = 0;
    for (int k = 0; k < 6; ++k) {
        std::size_t slash = text.find('/', pos);
        if (slash == std::string_view::npos)
            return false;
        // The rectangle values must fit 16 bits and the status (k = 5) a byte; the reserved value
        // (k = 4) may be any 32-bit number because it is only passed through.
        int32_t lo = k == 5 ? 0 : kCoordMin, hi = k == 5 ? 255 : kCoordMax;
        if (k == 4)
            lo = INT32_MIN, hi = INT32_MAX;
        if (!parseInt(text.substr(pos, slash - pos), *fields[k], lo, hi))
            return false;
        pos = slash + 1;
    }
    // Only the first six slashes separate fields, so later ones belong to the candidates, except a
    // single closing one. 0x2F is never the second byte of a CP932 pair, so dropping it cannot
    // split a character.
    std::string_view rest = text.substr(pos);
    if (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    // The cut counts bytes and may leave a lone lead byte at the end; candidateChars copes with
    // that.
    e.candidates.assign(rest.substr(0, kCandidateBytes));
    out = std::move(e);
    return true;
}

// Walks the bytes by CP932 character: 82 A0 00 41 00 00 yields the character 82A0, "", "A", "",
// "", and the trailing empties are then dropped, leaving three.
std::vector<std::string> candidateChars(std::string_view c)
{
    c = c.substr(0, std::min<std::size_t>(c.size(), kCandidateBytes));
    std::vector<std::string> chars;
    std::size_t i = 0;
    while (i < c.size()) {
        unsigned char b = static_cast<unsigned char>(c[i]);
        // A lead byte in the last position has no partner and is taken alone, which keeps the step
        // inside the field.
        std::size_t n = (kv::text::isLeadByte(b) && i + 1 < c.size()) ? 2 : 1;
        if (b == 0) {
            chars.emplace_back();
        } else {
            auto u = kv::text::fromCp932(c.substr(i, n));
            chars.push_back(u ? *u : std::string("?"));
        }
        i += n;
    }
    // Only empties at the end go; one in the middle must stay, since the position of a candidate
    // in the list is its panel.
    while (!chars.empty() && chars.back().empty())
        chars.pop_back();
    return chars;
}

bool RecogData::insert(int index, CharEntry e)
{
    if (m_chars.size() >= kRifMaxEntries)
        return false;
    // parseHexBytes refuses more than kCandidateBytes, so one longer entry written to the file
    // would make the whole file unreadable.
    if (e.candidates.size() > std::size_t(kCandidateBytes))
        e.candidates.resize(kCandidateBytes);
    if (index < 0 || index > int(m_chars.size()))
        index = int(m_chars.size());
    m_chars.insert(m_chars.begin() + index, std::move(e));
    return true;
}

void RecogData::erase(int start, int count)
{
    int n = int(m_chars.size());
    if (start < 0 || start >= n)
        return;
    // Comparing count with n - start avoids the overflow that start + count could give. With 10
    // entries, start 7 and count 5, 5 exceeds 3 and the end becomes 10.
    int end = (count < 0 || count > n - start) ? n : start + count;
    m_chars.erase(m_chars.begin() + start, m_chars.begin() + end);
}

bool RecogData::addArea(Area a)
{
    if (m_areas.size() >= kRifMaxAreas)
        return false;
    m_areas.push_back(a);
    return true;
}

// With 10 entries, typing one character over two at position 3 erases entries 3 and 4 and puts one
// placeholder at 3, leaving 9. An edit beyond the last entry changes nothing, so the entries stay
// a prefix of the text.
void RecogData::textEdited(int pos, int removed, int added, bool typed)
{
    if (pos < 0)
        return;
    if (removed > 0)
        erase(pos, removed);
    // Tested after the removal: with 5 entries, replacing 4 characters at position 3 leaves 3
    // entries, and the placeholders are then appended at 3. The room also counts the slots just
    // freed.
    if (typed && added > 0 && pos <= int(m_chars.size())) {
        std::size_t room = kRifMaxEntries - m_chars.size();
        std::size_t n = std::min<std::size_t>(std::size_t(added), room);
        m_chars.insert(m_chars.begin() + pos, n, placeholderEntry());
    }
}

RifSection maskSection(RifSection s, int mode)
{
    // Entries hang on their rectangles: without that bit the candidates and status go too,
    // whatever the other bits say. Mode 3 keeps rectangles and candidates, sets status to 0 and
    // drops the colours.
    if (!(mode & kRifKeepRects)) {
        s.chars.clear();
        s.areas.clear();
    }
    for (CharEntry& e : s.chars) {
        if (!(mode & kRifKeepCandidates))
            e.candidates.clear();
        if (!(mode & kRifKeepStatus))
            e.status = 0;
    }
    if (!(mode & kRifKeepStatus))
        s.colors.clear();
    return s;
}

kv::Expected<RifContent> parseRif(std::string_view bytes)
{
    if (bytes.size() > kRifMaxFileBytes)
        return damaged(0, "file too large");
    RifContent content;
    RifSection* cur = nullptr;
    std::size_t lineNo = 0, pos = 0;
    bool sawMagic = false;
    while (pos < bytes.size()) {
        std::size_t nl = bytes.find('\n', pos);
        // formatRif ends each line with a newline, so an unended last line is taken as a sign of a
        // file cut short.
        if (nl == std::string_view::npos)
            return damaged(lineNo + 1, "last line not ended");
        std::string_view line = bytes.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!sawMagic) {
            if (line != kRifMagic)
                return damaged(lineNo, "not a recognition-result file");
            sawMagic = true;
            continue;
        }
        if (line.empty())
            continue;
        if (line.front() == '[') {
            int32_t box = 0;
            if (line.size() < 3 || line.back() != ']' ||
                !parseInt(line.substr(1, line.size() - 2), box, 0, kRifMaxBoxIndex))
                return damaged(lineNo, "bad section");
            // Checked before the lookup below, because operator[] would create the section.
            if (content.count(box))
                return damaged(lineNo, "section twice");
            // The pointer stays good while later sections are added, since inserting into a
            // std::map does not move its elements.
            cur = &content[box];
            continue;
        }
        if (!cur)
            return damaged(lineNo, "data outside a section");
        auto t = splitTokens(line);
        if (t.empty() || t[0].size() != 1)
            return damaged(lineNo, "unknown line");
        switch (t[0][0]) {
        case 'A': {
            int32_t r[4];
            if (t.size() != 5 || !parseRect(t, 1, r))
                return damaged(lineNo, "bad area");
            if (cur->areas.size() >= kRifMaxAreas)
                return damaged(lineNo, "too many areas");
            cur->areas.push_back({r[0], r[1], r[2], r[3]});
            break;
        }
        case 'C': {
            CharEntry e;
            int32_t r[4];
            if (t.size() != 8 || !parseRect(t, 1, r) || !parseInt(t[5], e.reserved, INT32_MIN, INT32_MAX) ||
                !parseInt(t[6], e.status, 0, 255) || !parseHexBytes(t[7], e.candidates, kCandidateBytes))
                return damaged(lineNo, "bad character entry");
            if (cur->chars.size() >= kRifMaxEntries)
                return damaged(lineNo, "too many character entries");
            e.left = r[0], e.top = r[1], e.width = r[2], e.height = r[3];
            cur->chars.push_back(std::move(e));
            break;
        }
        case 'K': {
            // Colours are appended, so several K lines in a section join into one list.
            for (std::size_t k = 1; k < t.size(); ++k) {
                uint32_t c = 0;
                if (!parseColor(t[k], c))
                    return damaged(lineNo, "bad colour");
                if (cur->colors.size() >= kRifMaxEntries)
                    return damaged(lineNo, "too many colours");
                cur->colors.push_back(c);
            }
            break;
        }
        default:
            return damaged(lineNo, "unknown line");
        }
    }
    if (!sawMagic)
        return damaged(0, "empty file");
    return content;
}

std::string formatRif(const RifContent& content)
{
    std::string out(kRifMagic);
    out += '\n';
    // The map yields the boxes in ascending order, so equal content gives equal text. Empty
    // sections are left out.
    for (const auto& [box, s] : content) {
        if (s.empty())
            continue;
        out += '[' + std::to_string(box) + "]\n";
        for (const Area& a : s.areas)
            out += "A " + std::to_string(a.left) + ' ' + std::to_string(a.top) + ' ' + std::to_string(a.width) +
                   ' ' + std::to_string(a.height) + '\n';
        for (const CharEntry& e : s.chars)
            out += "C " + std::to_string(e.left) + ' ' + std::to_string(e.top) + ' ' + std::to_string(e.width) +
                   ' ' + std::to_string(e.height) + ' ' + std::to_string(e.reserved) + ' ' +
                   std::to_string(e.status) + ' ' + hexBytes(e.candidates) + '\n';
        if (!s.colors.empty()) {
            out += 'K';
            // Exactly a blank, six digits and the closing NUL; the mask below keeps the number
            // from needing more digits.
            char buf[8];
            for (uint32_t c : s.colors) {
                std::snprintf(buf, sizeof buf, " %06X", unsigned(c & 0xFFFFFF));
                out += buf;
            }
            out += '\n';
        }
    }
    return out;
}

kv::Expected<RifSection> loadRifSection(const std::filesystem::path& file, int box, int mode)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return RifSection{};
    auto bytes = kv::fileops::readFile(file);
    if (!bytes)
        return kv::fail(bytes.error().code, bytes.error().message);
    auto content = parseRif(*bytes);
    if (!content)
        return kv::fail(content.error().code, content.error().message);
    auto it = content->find(box);
    if (it == content->end())
        return RifSection{};
    return maskSection(std::move(it->second), mode);
}

kv::Status saveRifSection(const std::filesystem::path& file, int box, const RifSection& s, int mode)
{
    if (box < 0 || box > kRifMaxBoxIndex)
        return kv::fail(EINVAL, "box index out of range");
    RifContent content;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        auto bytes = kv::fileops::readFile(file);
        // A file that exists but cannot be read stops the save, as its other sections would be
        // lost by writing; only one that was read and does not parse is replaced.
        if (!bytes)
            return kv::fail(bytes.error().code, bytes.error().message);
        if (auto parsed = parseRif(*bytes))
            content = std::move(*parsed);
    }
    RifSection kept = maskSection(s, mode);
    if (kept.empty())
        content.erase(box);
    else
        content[box] = std::move(kept);
    // Removing a file that is not there is no error for std::filesystem::remove, so saving no data
    // for a card without a file succeeds.
    if (content.empty()) {
        std::filesystem::remove(file, ec);
        if (ec)
            return kv::fail(ec.value(), ec.message());
        return {};
    }
    return kv::fileops::writeFileAtomic(file, formatRif(content));
}

} // namespace kv5card
