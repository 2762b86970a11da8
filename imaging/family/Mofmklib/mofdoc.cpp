/*
 * Converts between a Document and the HTML page that stores it, working on strings alone.
 * formatDocument writes the page text with the comment block ahead of the visible pages, and
 * parseDocument reads that block back and ignores the rest of the HTML. encodeValue and
 * decodeValue are the pair that carries names through the block, while escapeHtml and urlSegment
 * serve just the visible markup. The two directions must stay in step: a change to the line format
 * or the escaping on one side needs the same change on the other.
 */
#include "imaging/family/Mofmklib/mofdoc.h"

#include <charconv>

namespace kv::mof {

namespace {

// The line breaks belong to the markers, so the opening one ends its line and the closing one must
// start a line of its own.
constexpr std::string_view kOpen = "<!--kelvara-mof\n";
constexpr std::string_view kClose = "\n-->";

// '%' starts an escape, '|' and '=' separate fields, and encoding '-' keeps "-->" from appearing
// inside a value. Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable.
bool mustEncode(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == '%' || c == '|' || c == '<' || c == '>' || c == '&' || c == '-' ||
           c == '=';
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

// The whole text must be the number: "12x", "+1" and " 1" fail, as does a value too large for int.
// A minus sign is accepted, so callers check the lower bound themselves.
bool parseInt(std::string_view s, int& out)
{
    if (s.empty())
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

std::string escapeHtml(std::string_view s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // Needed because formatDocument puts escaped text inside double-quoted attributes.
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// RFC 3986 path segment: unreserved bytes stay, everything else is %XX (UTF-8 bytes included).
std::string urlSegment(std::string_view s)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a negative char would give a negative index into the hex table. A
    // '/' becomes %2F, so the result stays one path segment.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

// Inverse of decodeValue: "a-b" becomes "a%2Db". The reserved size is just a starting point, as
// each escaped byte takes three.
std::string encodeValue(std::string_view raw)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size());
    for (unsigned char c : raw) {
        if (mustEncode(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// On false, out holds whatever was decoded before the bad escape. The input must not be a view of
// out, which is cleared first.
bool decodeValue(std::string_view s, std::string& out)
{
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // An escape needs the '%' and two digits, so "%4" at the end is refused.
        if (s.size() - i < 3)
            return false;
        const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        // For "%2D" this gives 2 * 16 + 13 = 45, which is '-'. The loop's own increment then steps
        // past the '%'.
        out += char(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool isPlainName(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    // Decoding "%00" or "%2F" can produce these bytes, so the check has to run on the decoded
    // name.
    for (char c : name)
        if (c == '/' || c == '\0')
            return false;
    return true;
}

// Stops at the first error and leaves out partly filled, so callers use it only after None.
ParseError parseDocument(std::string_view html, Document& out)
{
    out = Document{};
    const std::size_t start = html.find(kOpen);
    if (start == std::string_view::npos)
        return ParseError::NoBlock;
    const std::size_t bodyStart = start + kOpen.size();
    // Starts one byte early so that the newline ending the opening marker can also begin the
    // closing one. An empty block then gives end == bodyStart - 1, an empty body, and BadSignature
    // below.
    const std::size_t end = html.find(kClose, bodyStart - 1);
    if (end == std::string_view::npos)
        return ParseError::NoBlock;
    std::string_view body = end >= bodyStart ? html.substr(bodyStart, end - bodyStart) : std::string_view();

    bool signature = false, version = false, current = false;
    std::size_t pos = 0;
    bool first = true;
    while (pos <= body.size()) {
        std::size_t nl = body.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = body.size();
        std::string_view line = body.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) {
            if (nl == body.size())
                break;
            continue;
        }
        // Splits at the first '=', so a later raw '=' stays in the value; an empty key is refused.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return ParseError::BadLine;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        // Blank lines may come before it, but the first line with content has to be the signature.
        if (first && key != "signature")
            return ParseError::BadSignature;
        first = false;
        if (key == "signature") {
            if (signature || value != kSignature)
                return ParseError::BadSignature;
            signature = true;
        } else if (key == "version") {
            // Versions above kVersion are accepted and kept; a repeated version line is an error.
            if (version || !parseInt(value, out.version) || out.version < 1)
                return ParseError::BadVersion;
            version = true;
        } else if (key == "image") {
            if (value != "0" && value != "1")
                return ParseError::BadValue;
            out.imageDocument = value == "1";
        } else if (key == "current") {
            if (current || !parseInt(value, out.current) || out.current < 0)
                return ParseError::BadValue;
            current = true;
        } else if (key == "member") {
            if (out.members.size() >= kMaxMembers)
                return ParseError::TooMany;
            const std::size_t bar = value.find('|');
            if (bar == std::string_view::npos)
                return ParseError::BadMember;
            Member m;
            // The name is checked after decoding, so "%2E%2E" is refused as "..". The source name
            // has only to decode and may be empty.
            if (!decodeValue(value.substr(0, bar), m.file) || !decodeValue(value.substr(bar + 1), m.source) ||
                !isPlainName(m.file))
                return ParseError::BadMember;
            out.members.push_back(std::move(m));
        } else {
            // For example "curr%65nt" decodes to "current", which encodeValue would write without
            // escapes.
            std::string k, v;
            // A key spelled with escapes must not become one of ours when it is written back.
            if (!decodeValue(key, k) || !decodeValue(value, v) || k == "signature" || k == "version" ||
                k == "image" || k == "current" || k == "member")
                return ParseError::BadValue;
            if (out.extra.size() >= kMaxMembers)
                return ParseError::TooMany;
            out.extra.emplace_back(std::move(k), std::move(v));
        }
        if (nl == body.size())
            break;
    }
    if (!signature)
        return ParseError::BadSignature;
    if (!version)
        return ParseError::BadVersion;
    // With three members, current=5 becomes 1; with no members it becomes 0. kMaxMembers keeps the
    // count within int.
    const int count = int(out.members.size());
    if (!current || out.current > count || (count > 0 && out.current == 0))
        out.current = count > 0 ? 1 : 0; // a page that is not there is not current
    return ParseError::None;
}

std::string formatDocument(const Document& doc, std::string_view title, std::string_view folderName)
{
    std::string s;
    s += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    // Escaping '<' also keeps the title from containing the opening marker, which parseDocument
    // looks for from the start of the page.
    s += escapeHtml(title);
    s += "</title>\n<style>\nbody { margin: 0; background: #808080; }\n"
         "div.page { margin: 8px auto; text-align: center; page-break-after: always; }\n"
         "div.page img { max-width: 100%; background: #fff; }\n</style>\n</head>\n<body>\n";
    s += kOpen;
    s += "signature=";
    s += kSignature;
    // The signature goes first because the parser demands it. A version below 1 would be refused
    // on reading, so kVersion is written instead.
    s += "\nversion=" + std::to_string(doc.version < 1 ? kVersion : doc.version);
    s += "\nimage=";
    s += doc.imageDocument ? "1" : "0";
    s += "\ncurrent=" + std::to_string(doc.current);
    for (const Member& m : doc.members)
        s += "\nmember=" + encodeValue(m.file) + "|" + encodeValue(m.source);
    for (const auto& [k, v] : doc.extra)
        s += "\n" + encodeValue(k) + "=" + encodeValue(v);
    s += kClose;
    s += "\n";
    int page = 0;
    for (const Member& m : doc.members) {
        ++page;
        // Each segment is URL-encoded by itself so that the joining '/' stays a separator; HTML
        // escaping comes last, for the attribute.
        s += "<div class=\"page\" id=\"page" + std::to_string(page) + "\"><img src=\"" +
             escapeHtml(urlSegment(folderName) + "/" + urlSegment(m.file)) + "\" alt=\"" + escapeHtml(m.source) +
             "\"></div>\n";
    }
    s += "</body>\n</html>\n";
    return s;
}

} // namespace kv::mof
