/*
 * Turns vCard text into cards of properties and writes cards back as text. parseVCards checks the
 * bytes, joins physical lines into logical ones, hands each to parseLine and gathers the
 * properties between BEGIN and END. A property keeps its parsed parts beside its source form (raw
 * and text); writeVCard prefers the source form and falls back to composeLine and appendFolded.
 * Values stay encoded and escaped until asked for: decodedValue undoes the encoding first, then
 * splitComponents or unescapeText undoes the escapes. Nothing is shared between calls; all state
 * lives in the arguments.
 */
#include "platform/contacts/vcard.h"

#include <algorithm>
#include <cstddef>

namespace kv::contacts {

namespace {

// ASCII only and independent of the locale: bytes from 0x80 up pass through unchanged, so folding
// a UTF-8 text cannot damage its characters.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string upperText(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = upper(c);
    return out;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// The dot is left out on purpose of the grammar: parseLine relies on a name ending there to tell a
// group from the property name.
bool nameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool validUtf8(std::string_view s)
{
    // Each lead byte sets how many continuation bytes follow (n), the smallest code point that
    // length may carry (min) and the first bits of the code point. C3 A9 starts with cp = 3 and
    // ends as (3 << 6) | 0x29 = 0xE9, which passes min = 0x80.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned min = 0, cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            // A sequence cut off by the end of the text is refused here, before the byte is read.
            if (i + k >= s.size())
                return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // min catches overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte sequence
        // must reach.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// One unfolded content line into a property; false when it is not one.
bool parseLine(const std::string& line, VProperty& p)
{
    std::size_t pos = 0;
    auto token = [&] {
        const std::size_t start = pos;
        while (pos < line.size() && nameChar(line[pos]))
            ++pos;
        return line.substr(start, pos - start);
    };
    std::string name = token();
    // The first token is a group only if a dot follows; then the name is the token after it. The
    // group keeps its case, while the name is folded, because VCard::find compares names exactly.
    if (pos < line.size() && line[pos] == '.') {
        ++pos;
        p.group = name;
        name = token();
    }
    if (name.empty())
        return false;
    p.name = upperText(name);
    while (pos < line.size() && line[pos] == ';') {
        ++pos;
        const std::string pname = token();
        if (pname.empty())
            return false;
        VParam param;
        if (pos < line.size() && line[pos] == '=') {
            ++pos;
            param.name = upperText(pname);
            for (;;) {
                std::string v;
                // Inside quotes ';', ':' and ',' are plain text, so the closing quote is searched
                // for directly. A quoted "a,b" therefore stays one value here, and hasType splits
                // it later.
                if (pos < line.size() && line[pos] == '"') {
                    const std::size_t close = line.find('"', pos + 1);
                    if (close == std::string::npos)
                        return false;
                    v = line.substr(pos + 1, close - pos - 1);
                    pos = close + 1;
                } else {
                    const std::size_t start = pos;
                    while (pos < line.size() && line[pos] != ';' && line[pos] != ':' && line[pos] != ',')
                        ++pos;
                    v = line.substr(start, pos - start);
                }
                param.values.push_back(std::move(v));
                // A comma means another value for the same parameter. Anything else ends the list;
                // if it is neither ';' nor ':', as with text after a closing quote, the colon
                // check after the loop refuses the line.
                if (pos < line.size() && line[pos] == ',') {
                    ++pos;
                    continue;
                }
                break;
            }
        } else {
            // vCard 2.1 writes types bare: TEL;WORK;VOICE:
            param.name = "TYPE";
            param.values.push_back(pname);
        }
        p.params.push_back(std::move(param));
    }
    if (pos >= line.size() || line[pos] != ':')
        return false;
    // The first colon outside quotes ends the header, so later colons, as in a URL, belong to the
    // value.
    p.value = line.substr(pos + 1);
    p.raw = line;
    return true;
}

bool paramNeedsQuotes(std::string_view v)
{
    for (char c : v)
        if (c == ';' || c == ':' || c == ',' || c == ' ')
            return true;
    return false;
}

// Builds the unfolded line for a property that has no raw line. The value goes out as it is, so it
// must already be escaped; folding is left to appendFolded.
std::string composeLine(const VProperty& p)
{
    // Appended piece by piece into one string made to size.
    std::size_t size = p.group.size() + p.name.size() + p.value.size() + 2;
    // An upper bound: 2 covers ';' and '=', and 3 per value covers two quotes and a comma.
    // TEL;TYPE=HOME:1 reserves 5 + 1 + 6 + 7... at most what is needed, so the appends below do
    // not have to grow the string.
    for (const VParam& param : p.params) {
        size += param.name.size() + 2;
        for (const std::string& v : param.values)
            size += v.size() + 3;
    }
    std::string line;
    line.reserve(size);
    if (!p.group.empty()) {
        line += p.group;
        line += '.';
    }
    line += p.name;
    for (const VParam& param : p.params) {
        line += ';';
        line += param.name;
        line += '=';
        for (std::size_t i = 0; i < param.values.size(); ++i) {
            if (i)
                line += ',';
            const std::string& value = param.values[i];
            const bool hasQuote = value.find('"') != std::string::npos;
            std::string unquoted;
            if (hasQuote) {
                unquoted = value;
                std::erase(unquoted, '"');   // a parameter value cannot hold a quote
            }
            const std::string& v = hasQuote ? unquoted : value;
            if (paramNeedsQuotes(v)) {
                line += '"';
                line += v;
                line += '"';
            } else {
                line += v;
            }
        }
    }
    line += ':';
    line += p.value;
    return line;
}

// Lines of at most 75 octets; a continuation starts with one space.
void appendFolded(std::string& out, std::string_view line)
{
    // The limit leaves out the CR LF. A continuation spends one octet on its leading space, so it
    // has room for 74: an ASCII line of 80 octets becomes 75, then a space and 5.
    constexpr std::size_t kLimit = 75;
    bool first = true;
    while (!line.empty()) {
        const std::size_t room = first ? kLimit : kLimit - 1;
        std::size_t cut = line.size() <= room ? line.size() : room;
        // Steps back while the cut would land inside a UTF-8 character. With a three-byte
        // character at 74 to 76, the cut moves from 75 to 74 and the whole character goes to the
        // next line.
        while (cut > 0 && cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        // Reached when every byte back to the start is a continuation byte. Without a cut above
        // zero the loop would remove nothing and not end.
        if (cut == 0)
            cut = std::min(room, line.size());   // not UTF-8: cut where the limit falls
        if (!first)
            out += ' ';
        out.append(line.substr(0, cut));
        out += "\r\n";
        line.remove_prefix(cut);
        first = false;
    }
    // An empty line skips the loop but still gets its line end.
    if (first)
        out += "\r\n";
}

} // namespace

bool VProperty::hasType(std::string_view type) const
{
    for (const VParam& p : params) {
        if (p.name != "TYPE")
            continue;
        for (const std::string& v : p.values) {
            // A quoted list such as TYPE="home,pref" was kept as one value by parseLine, so each
            // value is split at commas here. Unquoted lists arrive already split and pass through
            // in one turn.
            std::string_view rest = v;
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                if (equalNoCase(rest.substr(0, comma), type))
                    return true;
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    return false;
}

// Gives the first parameter of that name; repeated ones are not merged. The pointer goes into
// params, so changing that vector can invalidate it.
const VParam* VProperty::param(std::string_view wanted) const
{
    for (const VParam& p : params)
        if (equalNoCase(p.name, wanted))
            return &p;
    return nullptr;
}

std::string VCard::version() const
{
    const VProperty* v = find("VERSION");
    return v ? v->value : std::string();
}

// The comparison is exact: pass the name in upper case, as parseLine stores it. The first match is
// returned, and the pointer lasts only until props is changed in a way that moves its elements.
VProperty* VCard::find(std::string_view name)
{
    for (VProperty& p : props)
        if (p.name == name)
            return &p;
    return nullptr;
}

const VProperty* VCard::find(std::string_view name) const
{
    for (const VProperty& p : props)
        if (p.name == name)
            return &p;
    return nullptr;
}

namespace {

// A logical line and where its physical lines stand in the text.
struct Logical {
    std::string line;
    std::size_t begin = 0, end = 0;   // end: after the last line end
};

// A 2.1 line whose value is quoted-printable and ends in "=" continues on the next line.
bool softBreak(const std::string& line)
{
    if (line.empty() || line.back() != '=')
        return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    // Only the part before the colon is searched, so a base64 value that ends in "=" padding is
    // not joined to the next line, nor is one that merely mentions the encoding.
    return upperText(std::string_view(line).substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// Works in two passes: the text is unfolded into logical lines, then these are sorted into cards.
// Results are collected locally and appended to out and spans at the very end, so a failure leaves
// both as they were and a success keeps what they already held.
bool parseVCards(std::string_view text, std::vector<VCard>& out, VCardProblem& problem, std::vector<VCardSpan>* spans)
{
    problem = VCardProblem{};
    std::size_t bom = 0;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        bom = 3;   // a byte order mark some programs write
    if (!validUtf8(text)) {
        problem.fault = VCardFault::NotUtf8;
        return false;
    }
    // Unfold: a line that starts with a space or a TAB continues the one before, and so does
    // the line after a quoted-printable soft line break.
    std::vector<Logical> lines;
    // Positions count from the start of text, mark included, so the spans index the caller's own
    // text; after a byte order mark the first line begins at 3.
    std::size_t pos = bom;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a line feed ends at the end of the text, so it is still read and
        // next ends the loop.
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view physical = text.substr(pos, end - pos);
        if (!physical.empty() && physical.back() == '\r')
            physical.remove_suffix(1);
        // A folded line first: a fold may fall right after a "=" of a quoted-printable value.
        if (!physical.empty() && (physical[0] == ' ' || physical[0] == '\t') && !lines.empty()) {
            // Just the one fold character is dropped; further spaces belong to the value. Moving
            // end along keeps the logical line's range over all its physical lines, which is what
            // p.text is later cut from.
            lines.back().line.append(physical.substr(1));
            lines.back().end = next;
        } else if (!lines.empty() && softBreak(lines.back().line)) {
            lines.back().line.pop_back();
            lines.back().line.append(physical);
            lines.back().end = next;
        } else {
            lines.push_back({std::string(physical), pos, next});
        }
        pos = next;
    }
    std::vector<VCard> cards;
    std::vector<VCardSpan> found;
    bool inCard = false;
    int lineNo = 0;
    for (const Logical& logical : lines) {
        const std::string& line = logical.line;
        // Counted before blank lines are skipped, so the number reported includes them.
        ++lineNo;
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        VProperty p;
        if (!parseLine(line, p)) {
            problem = {VCardFault::NotAProperty, lineNo};
            return false;
        }
        // The exact source range, folds and line ends included, for writeVCard to give back.
        p.text = std::string(text.substr(logical.begin, logical.end - logical.begin));
        // The value counts too: a BEGIN of something other than VCARD is an ordinary property
        // inside a card and a TextOutsideCard fault outside one.
        const bool begin = p.name == "BEGIN" && equalNoCase(p.value, "VCARD");
        const bool end = p.name == "END" && equalNoCase(p.value, "VCARD");
        if (begin) {
            if (inCard) {
                problem = {VCardFault::CardInsideCard, lineNo};
                return false;
            }
            inCard = true;
            cards.emplace_back();
            cards.back().beginText = p.text;
            // The end is provisional until the END line replaces it. cards and found grow
            // together, so the same index means the same card in both.
            found.push_back({logical.begin, logical.end});
        } else if (end) {
            if (!inCard) {
                problem = {VCardFault::EndWithoutBegin, lineNo};
                return false;
            }
            inCard = false;
            cards.back().endText = p.text;
            found.back().end = logical.end;
        } else if (!inCard) {
            problem = {VCardFault::TextOutsideCard, lineNo};
            return false;
        } else {
            cards.back().props.push_back(std::move(p));
        }
    }
    // The text ran out within a card. No single line is at fault, so the line number stays 0, as
    // for NoCard below.
    if (inCard) {
        problem.fault = VCardFault::CardWithoutEnd;
        return false;
    }
    if (cards.empty()) {
        problem.fault = VCardFault::NoCard;
        return false;
    }
    for (VCard& c : cards)
        out.push_back(std::move(c));
    if (spans)
        spans->insert(spans->end(), found.begin(), found.end());
    return true;
}

// Only NotAProperty puts its line number into the words; callers that want it for the other faults
// read problem.line.
std::string describe(const VCardProblem& problem)
{
    switch (problem.fault) {
    case VCardFault::None: return {};
    case VCardFault::NotUtf8: return "not UTF-8 text";
    case VCardFault::NotAProperty: return "line " + std::to_string(problem.line) + " is not a property";
    case VCardFault::CardInsideCard: return "a card inside a card";
    case VCardFault::EndWithoutBegin: return "END without BEGIN";
    case VCardFault::TextOutsideCard: return "text outside a card";
    case VCardFault::CardWithoutEnd: return "a card without END";
    case VCardFault::NoCard: return "no vCard";
    }
    return {};
}

// On success the problem is None, for which describe gives an empty string, so any earlier text in
// error is cleared.
bool parseVCards(std::string_view text, std::vector<VCard>& out, std::string& error, std::vector<VCardSpan>* spans)
{
    VCardProblem problem;
    const bool read = parseVCards(text, out, problem, spans);
    error = describe(problem);
    return read;
}

namespace {

bool quotedPrintable(const VProperty& p)
{
    if (p.params.empty())
        return false;
    // Takes the first ENCODING parameter and its first value. The bare 2.1 form is found through
    // hasType because parseLine files parameters without "=" under TYPE.
    const VParam* encoding = p.param("ENCODING");
    if (encoding && !encoding->values.empty() && equalNoCase(encoding->values.front(), "QUOTED-PRINTABLE"))
        return true;
    return p.hasType("QUOTED-PRINTABLE");   // 2.1 writes it bare
}

} // namespace

// Quoted-printable is undone first, since the character set describes the bytes it yields; only
// then is the Shift-JIS decoder considered. Backslash escapes are left for unescapeText or
// splitComponents.
std::string decodedValue(const VProperty& p, std::string (*fromShiftJis)(std::string_view))
{
    if (p.params.empty()) {
        // Neither quoted-printable nor a character set named: only bytes that are not UTF-8.
        if (fromShiftJis && !validUtf8(p.value))
            return fromShiftJis(p.value);
        return p.value;
    }
    std::string value = p.value;
    const bool qp = quotedPrintable(p);
    if (qp) {
        std::string bytes;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '=') {
                // The two digits are checked against the end of the value. "=41" gives 4 * 16 + 1
                // = 65, an "A"; a "=" without two hex digits after it, such as "=4" at the end, is
                // copied as it stands.
                const int a = i + 1 < value.size() ? hexValue(value[i + 1]) : -1;
                const int b = i + 2 < value.size() ? hexValue(value[i + 2]) : -1;
                if (a >= 0 && b >= 0) {
                    bytes += char(a * 16 + b);
                    i += 2;
                    continue;
                }
            }
            bytes += value[i];
        }
        value = std::move(bytes);
    }
    const VParam* charset = p.param("CHARSET");
    const bool shiftJis = charset && !charset->values.empty() &&
                          (equalNoCase(charset->values.front(), "SHIFT_JIS") ||
                           equalNoCase(charset->values.front(), "SHIFT-JIS") ||
                           equalNoCase(charset->values.front(), "SJIS") ||
                           equalNoCase(charset->values.front(), "CP932") ||
                           equalNoCase(charset->values.front(), "WINDOWS-31J"));
    // For quoted-printable bytes a named Shift-JIS set is enough, even if they happen to form
    // valid UTF-8. In the other cases the bytes themselves decide.
    if (fromShiftJis && (qp ? (shiftJis || !validUtf8(value)) : !validUtf8(value)))
        value = fromShiftJis(value);
    return value;
}

// The test below matches the cases where decodedValue would return p.value unchanged; keep the two
// in step. In those cases storage is not touched.
std::string_view decodedView(const VProperty& p, std::string& storage, std::string (*fromShiftJis)(std::string_view))
{
    // Bytes that are not quoted-printable are the value as it is when they are UTF-8 (a
    // character set named counts for quoted-printable bytes only).
    if (!quotedPrintable(p) && (!fromShiftJis || validUtf8(p.value)))
        return p.value;
    storage = decodedValue(p, fromShiftJis);
    return storage;
}

std::string writeVCard(const VCard& card)
{
    // What was read and not changed goes back as it stood; a last line without its line end
    // gets one, so that what follows starts a line of its own.
    auto asRead = [](std::string& out, const std::string& text) {
        // text must not be empty, or out.back() could look at an empty string; each call below is
        // made after that check.
        out += text;
        if (out.back() != '\n') {
            if (out.back() == '\r')
                out.pop_back();   // the text ended inside its line end
            out += "\r\n";
        }
    };
    std::string out;
    if (card.beginText.empty())
        out = "BEGIN:VCARD\r\n";
    else
        asRead(out, card.beginText);
    for (const VProperty& p : card.props) {
        // The source form wins over the parsed fields: text first, then raw folded again, then
        // composeLine. A change made to the fields without clearing raw, as setValue does, would
        // not be written.
        if (!p.raw.empty() && !p.text.empty())
            asRead(out, p.text);
        else
            appendFolded(out, p.raw.empty() ? composeLine(p) : p.raw);
    }
    if (card.endText.empty())
        out += "END:VCARD\r\n";
    else
        asRead(out, card.endText);
    return out;
}

// "a\;b;c" gives "a;b" and "c". An empty value gives one empty component, and a trailing ';' adds
// an empty one at the end.
std::vector<std::string> splitComponents(std::string_view value)
{
    // Each component is cut from the value (escapes stepped over), then unescaped.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Skipping the character after a backslash keeps an escaped ';' from splitting, while in
        // "\\;" the second backslash is the one skipped and the ';' does split. Unescaping first
        // would lose this difference.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        } else if (value[i] == ';') {
            parts.push_back(unescapeText(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts.push_back(unescapeText(value.substr(start)));
    return parts;
}

namespace {

// Appends text escaped: the runs without a character to escape copied whole.
void appendEscaped(std::string& out, std::string_view text)
{
    auto isSpecial = [](char c) { return c == '\\' || c == ',' || c == ';' || c == '\r' || c == '\n'; };
    for (std::size_t i = 0; i < text.size();) {
        std::size_t special = i;
        // Finds the end of the run that can be copied as it is; npos stands for a run that reaches
        // the end of the text.
        while (special < text.size() && !isSpecial(text[special]))
            ++special;
        if (special == text.size())
            special = std::string_view::npos;
        out.append(text, i, special == std::string_view::npos ? std::string_view::npos : special - i);
        if (special == std::string_view::npos)
            return;
        i = special + 1;
        switch (text[special]) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        case '\r':
            // CR LF is taken as one line break, so it becomes a single "\n" and not two.
            if (i < text.size() && text[i] == '\n')
                ++i;
            out += "\\n";
            break;
        default: out += "\\n"; break;   // '\n'
        }
    }
}

} // namespace

// Escaping each part before joining leaves the added ';' as the only unescaped ones, which is what
// splitComponents cuts at. Line breaks come back as LF whichever form they had.
std::string joinComponents(const std::vector<std::string>& parts)
{
    // One octet per part for the separators; escapes can add more, in which case the string grows.
    std::size_t size = parts.size();
    for (const std::string& p : parts)
        size += p.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += ';';
        appendEscaped(out, parts[i]);
    }
    return out;
}

// Copies the runs between backslashes whole and reads one character after each. "\:" is accepted
// although escapeText does not write it, and an unknown pair such as "\x" keeps its backslash.
std::string unescapeText(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const std::size_t slash = value.find('\\', i);
        out.append(value, i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (slash == std::string_view::npos)
            break;
        i = slash + 1;
        if (i == value.size()) {   // a backslash at the end stays
            out += '\\';
            break;
        }
        const char n = value[i++];
        if (n == 'n' || n == 'N')
            out += '\n';
        else if (n == '\\' || n == ',' || n == ';' || n == ':')
            out += n;
        else {
            out += '\\';
            out += n;
        }
    }
    return out;
}

std::string escapeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

} // namespace kv::contacts
