#include "platform/contacts/vcard.h"

#include <algorithm>
#include <cstddef>

namespace kv::contacts {

namespace {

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

bool nameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool validUtf8(std::string_view s)
{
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
            if (i + k >= s.size())
                return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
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

std::string composeLine(const VProperty& p)
{
    std::string line;
    if (!p.group.empty())
        line += p.group + ".";
    line += p.name;
    for (const VParam& param : p.params) {
        line += ";" + param.name + "=";
        for (std::size_t i = 0; i < param.values.size(); ++i) {
            if (i)
                line += ",";
            std::string v = param.values[i];
            std::erase(v, '"');   // a parameter value cannot hold a quote
            line += paramNeedsQuotes(v) ? "\"" + v + "\"" : v;
        }
    }
    return line + ":" + p.value;
}

// Lines of at most 75 octets; a continuation starts with one space.
void appendFolded(std::string& out, std::string_view line)
{
    constexpr std::size_t kLimit = 75;
    bool first = true;
    while (!line.empty()) {
        const std::size_t room = first ? kLimit : kLimit - 1;
        std::size_t cut = line.size() <= room ? line.size() : room;
        while (cut > 0 && cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        if (cut == 0)
            cut = std::min(room, line.size());   // not UTF-8: cut where the limit falls
        if (!first)
            out += ' ';
        out.append(line.substr(0, cut));
        out += "\r\n";
        line.remove_prefix(cut);
        first = false;
    }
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

bool parseVCards(std::string_view text, std::vector<VCard>& out, std::string& error)
{
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);   // a byte order mark some programs write
    if (!validUtf8(text)) {
        error = "not UTF-8 text";
        return false;
    }
    // Unfold: a line that starts with a space or a TAB continues the one before.
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view physical = text.substr(pos, end - pos);
        if (!physical.empty() && physical.back() == '\r')
            physical.remove_suffix(1);
        if (!physical.empty() && (physical[0] == ' ' || physical[0] == '\t') && !lines.empty())
            lines.back().append(physical.substr(1));
        else
            lines.emplace_back(physical);
        pos = end + 1;
    }
    std::vector<VCard> cards;
    bool inCard = false;
    int lineNo = 0;
    for (const std::string& line : lines) {
        ++lineNo;
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        VProperty p;
        if (!parseLine(line, p)) {
            error = "line " + std::to_string(lineNo) + " is not a property";
            return false;
        }
        const bool begin = p.name == "BEGIN" && equalNoCase(p.value, "VCARD");
        const bool end = p.name == "END" && equalNoCase(p.value, "VCARD");
        if (begin) {
            if (inCard) {
                error = "a card inside a card";
                return false;
            }
            inCard = true;
            cards.emplace_back();
        } else if (end) {
            if (!inCard) {
                error = "END without BEGIN";
                return false;
            }
            inCard = false;
        } else if (!inCard) {
            error = "text outside a card";
            return false;
        } else {
            cards.back().props.push_back(std::move(p));
        }
    }
    if (inCard) {
        error = "a card without END";
        return false;
    }
    if (cards.empty()) {
        error = "no vCard";
        return false;
    }
    for (VCard& c : cards)
        out.push_back(std::move(c));
    return true;
}

std::string writeVCard(const VCard& card)
{
    std::string out = "BEGIN:VCARD\r\n";
    for (const VProperty& p : card.props)
        appendFolded(out, p.raw.empty() ? composeLine(p) : p.raw);
    out += "END:VCARD\r\n";
    return out;
}

std::vector<std::string> splitComponents(std::string_view value)
{
    std::vector<std::string> parts;
    std::string current;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value[++i];
        } else if (c == ';') {
            parts.push_back(unescapeText(current));
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(unescapeText(current));
    return parts;
}

std::string joinComponents(const std::vector<std::string>& parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += ';';
        out += escapeText(parts[i]);
    }
    return out;
}

std::string unescapeText(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const char n = value[++i];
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
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\\n";
            break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace kv::contacts
