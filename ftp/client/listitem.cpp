/*
 * Reads remote listing lines in UNIX or DOS layout and sorts them into display items, name lists,
 * recorded links and a folder tree. A raw line is decoded to UTF-8 and split in both forms, so an
 * entry has a readable name and the server's own bytes. The handler is started with a purpose, fed
 * line by line, and finally asked to pair documents with their companion folders. Site markers met
 * along the way change how later lines are hidden and captioned.
 */
#include "ftp/client/listitem.h"

#include "platform/text/text.h"

#include <charconv>

namespace qvftp {
namespace {

bool liEqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Only ASCII letters are folded; the bytes of multibyte characters have to match exactly.
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool liStartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view liLtrim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

std::string_view liTrim(std::string_view s)
{
    s = liLtrim(s);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The next blank-separated field, and the text after it with leading blanks removed.
std::string_view liField(std::string_view& s)
{
    s = liLtrim(s);
    const auto blank = s.find_first_of(" \t");
    const std::string_view f = s.substr(0, blank);
    s = blank == std::string_view::npos ? std::string_view{} : liLtrim(s.substr(blank));
    return f;
}

bool liHasJisEscape(std::string_view t)
{
    // The first two sequences switch to two-byte characters, the last two back to single-byte
    // text.
    return t.find("\x1b$B") != std::string_view::npos || t.find("\x1b$@") != std::string_view::npos ||
           t.find("\x1b(B") != std::string_view::npos || t.find("\x1b(J") != std::string_view::npos;
}

void liJisPair(unsigned row, unsigned cell, std::string& out)
{
    // Two JIS rows share one Shift_JIS lead byte, and rows above 0x5E jump over the range
    // 0xA0-0xDF to start at 0xE0. Row 0x24, cell 0x22 gives 0x12 + 0x70 = 0x82 and 0x22 + 0x7E =
    // 0xA0.
    const unsigned s1 = (row + 1) / 2 + (row <= 0x5E ? 0x70 : 0xB0);
    unsigned s2;
    // Odd rows fill the lower half of the trail bytes; from cell 0x60 on one more is added,
    // because 0x7F is not used as a trail byte.
    if (row & 1)
        s2 = cell + (cell < 0x60 ? 0x1F : 0x20);
    else
        s2 = cell + 0x7E;
    out += char(s1);
    out += char(s2);
}

// Splits what follows the kind letter of a UNIX line, or the DOS layout, on one form of the line
// (raw bytes or display text: both have their blanks in the same places).
struct LiFields {
    // These views point into the line that was split, which must outlive them; the joined date is
    // a copy of its own.
    std::string_view size, date1, date2, date3, name;
    std::string date;
};

bool liSplitUnix(std::string_view s, bool device, LiFields& f)
{
    // Skips mode, link count, owner and group. A device line has two numbers in place of the size,
    // as in "8, 0", so the first is skipped as well and the second lands in the size field.
    for (int i = 0; i < (device ? 5 : 4); ++i)
        liField(s);
    f.size = liField(s);
    f.date1 = liField(s);
    f.date2 = liField(s);
    f.date3 = liField(s);
    // The name is all the rest of the line, so blanks inside it survive.
    f.name = liLtrim(s);
    while (!f.name.empty() && f.name.back() == '\r')
        f.name.remove_suffix(1);
    f.date = std::string(f.date1) + " " + std::string(f.date2) + " " + std::string(f.date3);
    return !f.name.empty();
}

bool liSplitDos(std::string_view s, bool& folder, LiFields& f)
{
    // The first "M" closes the AM or PM of the time, so it ends the date. In "01-02-20  03:04PM
    // <DIR>  docs" the field after it is the folder mark and the rest is the name; for a file that
    // field is the size.
    const auto m = s.find('M');
    if (m == std::string_view::npos)
        return false;
    f.date = std::string(s.substr(0, m + 1));
    std::string_view rest = liTrim(s.substr(m + 1));
    folder = rest.find("<DIR>") != std::string_view::npos;
    const std::string_view first = liField(rest);
    if (!folder)
        f.size = first;
    f.name = liTrim(rest);
    return !f.name.empty();
}

void liSplitLink(std::string_view name, std::string_view& left, std::string_view& target)
{
    // The target starts after the last ">", the name ends at the first arrow: "lib -> usr/lib"
    // gives "lib" and "usr/lib". Without ">" both are the whole text, and a target of "." becomes
    // the link's own name.
    const auto gt = name.rfind('>');
    if (gt == std::string_view::npos) {
        left = name;
        target = name;
        return;
    }
    target = name.substr(gt + 1);
    if (!target.empty() && target.front() == ' ')
        target.remove_prefix(1);
    const auto arrow = name.find(" ->");
    left = name.substr(0, arrow == std::string_view::npos ? name.find("->") : arrow);
    if (target == ".")
        target = left;
}

bool liUnsafe(std::string_view n)
{
    // The explicit length 5 keeps the NUL in the character set; as a plain literal the set would
    // end before it.
    return n.empty() || n == "." || n == ".." || n.find_first_of(std::string_view("/\\\r\n\0", 5)) != std::string_view::npos;
}

std::string liExtension(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // The dot is kept, so "a.tar.gz" gives ".gz" and a trailing dot gives just ".".
    return std::string(name.substr(dot));
}

} // namespace

std::string convertToShiftJis(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Escape sequences decide the branch: with them the text is read as JIS, otherwise pairs of
    // high bytes are read as EUC-JP.
    if (liHasJisEscape(text)) {
        bool twoByte = false;
        for (std::size_t i = 0; i < text.size();) {
            const auto rest = text.substr(i);
            if (liStartsWith(rest, "\x1b$B") || liStartsWith(rest, "\x1b$@")) {
                twoByte = true;
                i += 3;
                continue;
            }
            if (liStartsWith(rest, "\x1b(B") || liStartsWith(rest, "\x1b(J")) {
                twoByte = false;
                i += 3;
                continue;
            }
            const auto a = static_cast<unsigned char>(text[i]);
            // Two-byte mode lasts until the next escape. Bytes outside 0x21-0x7E, or a last single
            // byte, are copied as they are.
            if (twoByte && i + 1 < text.size()) {
                const auto b = static_cast<unsigned char>(text[i + 1]);
                if (a >= 0x21 && a <= 0x7E && b >= 0x21 && b <= 0x7E) {
                    liJisPair(a, b, out);
                    i += 2;
                    continue;
                }
            }
            out += char(a);
            ++i;
        }
        return out;
    }
    for (std::size_t i = 0; i < text.size();) {
        const auto a = static_cast<unsigned char>(text[i]);
        if (a >= 0xA1 && a <= 0xFE && i + 1 < text.size()) {
            const auto b = static_cast<unsigned char>(text[i + 1]);
            if (b >= 0xA1 && b <= 0xFE) {
                // EUC-JP is the JIS pair with the high bit set on both bytes: A4 A2 becomes 24 22,
                // then 82 A0.
                liJisPair(a - 0x80u, b - 0x80u, out);
                i += 2;
                continue;
            }
        }
        out += char(a);
        ++i;
    }
    return out;
}

std::string displayText(std::string_view bytes, bool serverIsUnix)
{
    std::string sjis;
    // JIS text consists of ASCII bytes and would pass as valid UTF-8, so the escapes have to be
    // looked for first.
    if (serverIsUnix && liHasJisEscape(bytes))
        sjis = convertToShiftJis(bytes);
    else if (kv::text::isValidUtf8(bytes))
        return std::string(bytes);
    else
        sjis = serverIsUnix ? convertToShiftJis(bytes) : std::string(bytes);
    if (auto u = kv::text::fromCp932(sjis))
        return *u;
    // Bytes that decode in no way: ASCII kept, the rest shown as U+FFFD each.
    std::string out;
    for (char c : sjis) {
        if (static_cast<unsigned char>(c) < 0x80)
            out += c;
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

std::optional<ListLine> parseListLine(std::string_view raw, bool serverIsUnix)
{
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n'))
        raw.remove_suffix(1);
    if (raw.empty())
        return std::nullopt;
    // The display fields are views into this string, so it has to live until they are copied into
    // the result.
    const std::string shown = displayText(raw, serverIsUnix);
    ListLine out;
    LiFields rf, sf;
    // A leading 0 or 1 is the first digit of a DOS month; UNIX lines start with a kind letter or
    // "-".
    if (raw[0] == '0' || raw[0] == '1') {
        out.dos = true;
        bool folder = false, rawFolder = false;
        if (!liSplitDos(shown, folder, sf) || !liSplitDos(raw, rawFolder, rf))
            return std::nullopt;
        out.kind = folder ? ListKind::Folder : ListKind::File;
    } else {
        // The summary line at the head of a UNIX listing is not an entry.
        if (liStartsWith(shown, "合計") || liStartsWith(shown, "total"))
            return std::nullopt;
        switch (raw[0]) {
        case '-': out.kind = ListKind::File; break;
        case 'b': out.kind = ListKind::Block; break;
        case 'c': out.kind = ListKind::Char; break;
        case 'd': out.kind = ListKind::Folder; break;
        case 'l': out.kind = ListKind::Link; break;
        case 'p': out.kind = ListKind::Pipe; break;
        default: out.kind = ListKind::Other; break;
        }
        const bool device = out.kind == ListKind::Block || out.kind == ListKind::Char;
        if (!liSplitUnix(shown, device, sf) || !liSplitUnix(raw, device, rf))
            return std::nullopt;
    }
    out.sizeText = std::string(sf.size);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(sf.size.data(), sf.size.data() + sf.size.size(), v);
    // The number is set only when the whole field is digits that fit; otherwise it stays unset
    // while the text form is kept. A DOS folder has an empty size field.
    if (!sf.size.empty() && ec == std::errc() && p == sf.size.data() + sf.size.size())
        out.size = v;
    out.dateText = sf.date;
    if (out.kind == ListKind::Link) {
        std::string_view left, target, rawLeft, rawTarget;
        // Both forms are split, so the link name exists as display text and as server bytes; the
        // target is kept as display text only.
        liSplitLink(sf.name, left, target);
        liSplitLink(rf.name, rawLeft, rawTarget);
        out.name = std::string(left);
        out.target = std::string(target);
        out.rawName = std::string(rawLeft);
    } else {
        out.name = std::string(sf.name);
        out.rawName = std::string(rf.name);
    }
    return out;
}

std::string sizeColumn(const std::optional<std::uint64_t>& size, bool folder, bool board)
{
    if (!size)
        return board ? "-" : " ";
    if (*size == 0)
        return board ? "-" : folder ? " " : "0";
    if (*size < 1024)
        return std::to_string(*size);
    // The division drops the remainder, so 2047 bytes show as "1KB".
    return std::to_string(*size / 1024) + "KB";
}

void ListHandler::begin(int purpose)
{
    m_purpose = purpose;
    // The site findings are not reset here, so markers seen in one listing still apply to the
    // next.
    m_names.clear();
    m_rawNames.clear();
    m_links.clear();
    m_companions.clear();
    m_tree.clear();
    m_items.clear();
}

void ListHandler::line(std::string_view raw)
{
    const auto parsed = parseListLine(raw, m_unix);
    if (!parsed)
        return;
    const ListLine& e = *parsed;
    const bool folder = e.kind == ListKind::Folder;
    const bool file = e.kind == ListKind::File;

    // Site markers.
    if (m_purpose == kGoMarker) {
        // This purpose looks for one file and collects nothing.
        if (file && liEqualNoCase(e.name, "$Indexgo.txt"))
            m_site.goFound = true;
        return;
    }
    if (m_purpose == kMarkersThenTree || m_purpose == kMarkersOnly) {
        if (folder && liEqualNoCase(e.name, "$Filer.files")) {
            m_site.version = "V3.0";
            m_site.tavrin = true;
        } else if (file && liEqualNoCase(e.name, "$IndexInfo.txt")) {
            // Only "V0.0" is raised, so "V3.0" stands whichever marker comes first.
            if (m_site.version == "V0.0")
                m_site.version = "V2.0";
            m_site.tavrin = true;
        }
        if (m_purpose == kMarkersOnly)
            return;
    }

    if (e.kind == ListKind::Link) {
        // The field order is the one splitLinkLine takes apart. Links go into this list alone, not
        // into names, items or tree.
        m_links.push_back(e.name + "," + e.target + "," + e.sizeText + "," + e.dateText);
        return;
    }
    if (e.name == "." || e.name == "..")
        return;
    // Names are recorded before the hiding rules below, so entries missing from the display are
    // still in both lists. The two lists grow together and share their indexes.
    m_names.push_back((folder ? "D," : "F,") + e.name);
    m_rawNames.push_back((folder ? "D," : "F,") + e.rawName);
    if (m_purpose == kNamesOnly)
        return;

    const bool tavrin = m_site.tavrin;
    if (tavrin && (liStartsWith(e.name, "$") || (folder && liStartsWith(e.name, "!$"))))
        return;
    if (folder && e.name.find_first_of("\\/:,;*?<>|\"") != std::string::npos)
        return;
    if (tavrin && folder && liStartsWith(e.name, "_"))
        return;

    // On a "V3.0" site the board folder "!News$!12" is captioned "News.mof"; on other versions the
    // "$!" part stays in the caption.
    const bool board = folder && tavrin && liStartsWith(e.name, "!");
    const bool v3 = m_site.version == "V3.0";
    if (m_purpose == kShow) {
        ListItem item;
        item.folder = folder;
        item.board = board;
        item.serverName = e.name;
        item.rawName = e.rawName;
        item.unsafe = liUnsafe(e.rawName) || liUnsafe(e.name);
        if (board) {
            std::string shown = e.name.substr(1);
            const auto mark = shown.find("$!");
            if (mark != std::string::npos && v3)
                shown.resize(mark);
            item.caption = shown + ".mof";
        } else if (!folder && tavrin && v3 && e.name.find("$!") != std::string::npos) {
            // The part from "$!" on is cut but the extension kept: "Report$!7.htm" shows as
            // "Report.htm".
            item.caption = e.name.substr(0, e.name.find("$!")) + liExtension(e.name);
        } else {
            item.caption = e.name;
        }
        item.sizeText = sizeColumn(e.size, folder, board);
        item.bytes = e.size.value_or(0);
        if (folder && !board) {
            item.typeText = "ﾌｧｲﾙ ﾌｫﾙﾀﾞ";
        } else {
            const std::string ext = liExtension(item.caption);
            item.typeText = ext.size() > 1 ? ext.substr(1) + " File" : board ? "mof File" : "File";
        }
        if (e.dos) {
            item.date = dosListDate(e.dateText, m_dates.timeIndex);
            // DOS dates come in the "MM-DD-YY" form and need a second conversion for Tavrin mode;
            // an empty date stays empty. The UNIX conversion writes either form itself.
            if (tavrin)
                item.date = sortableDate(item.date);
        } else {
            DateContext c = m_dates;
            c.tavrin = tavrin;
            item.date = unixListDate(e.dateText, c);
        }
        m_items.push_back(std::move(item));
        // Companion folders are shown for now and removed when paired. While showing, they and the
        // boards return before the tree is filled.
        if (folder && tavrin && e.name.find(".files") != std::string::npos) {
            m_companions.push_back(e.name);
            return;
        }
        if (board)
            return;
    }
    if (!folder)
        return;
    // Names differing only in ASCII case count as one folder, and the first spelling is kept.
    for (const auto& t : m_tree)
        if (liEqualNoCase(t, e.name))
            return;
    m_tree.push_back(e.name);
}

void ListHandler::pairDocumentFolders()
{
    // Has to run after the last line, since a document may be listed after its folder. For
    // "Plan.files", the item "Plan.htm" becomes "Plan.mof" and moves to the end, and the folder
    // item goes, even when no document was found.
    for (const auto& n : m_companions) {
        const auto dot = n.rfind('.');
        const std::string base = dot == std::string::npos ? n : n.substr(0, dot);
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].caption != base + ".htm")
                continue;
            // Copied before the erase, which shifts the items behind it. Only caption, size and
            // type texts change; the server names still lead to the ".htm" file.
            ListItem doc = m_items[i];
            doc.caption = base + ".mof";
            doc.sizeText = "-";
            doc.typeText = "mof File";
            m_items.erase(m_items.begin() + long(i));
            m_items.push_back(std::move(doc));
            break;
        }
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i].caption == n) {
                m_items.erase(m_items.begin() + long(i));
                break;
            }
        }
    }
}

bool isUnsafeLocalName(std::string_view name)
{
    // Gives other files the same name test that marks the items.
    return liUnsafe(name);
}

} // namespace qvftp
