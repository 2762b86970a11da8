// Card_Conv, Card_Part and Card_Ncopy over code page 932 bytes.
#include "card/q7rmcadr/cardtext.h"

#include "platform/text/text.h"

#include <cstring>
#include <string>
#include <vector>

namespace q7rmcadr {

namespace {

// UTF-8 code points, appended.
void appendUtf8(std::string& out, char32_t c)
{
    // The lead byte carries the length mark and the top bits, each further byte six more bits.
    // U+3042 takes the three-byte branch: 0xE0|3, 0x80|1, 0x80|2, so E3 81 82.
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes valid UTF-8 (fromCp932 gives nothing else).
std::vector<char32_t> codePoints(const std::string& utf8)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The length comes from the lead byte alone, which is enough only because the input is
        // valid; a stray continuation byte would be taken for a two-byte lead.
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k < n && i + std::size_t(k) < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + std::size_t(k)]) & 0x3F);
        out.push_back(c);
        i += std::size_t(n);
    }
    return out;
}

std::string upright(const std::string& utf8)
{
    std::string out;
    for (char32_t c : codePoints(utf8)) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            c += 0xFEE0;
        else if (c == '-')
            c = U'－';
        appendUtf8(out, c);
    }
    return out;
}

std::string postalDigits(const std::string& utf8)
{
    std::string out;
    for (char32_t c : codePoints(utf8)) {
        // Full-width digits are folded to ASCII first, so one test keeps both kinds and drops the
        // rest: "１００－０００１" gives "1000001".
        if (c >= U'０' && c <= U'９')
            c -= 0xFEE0;
        if (c >= '0' && c <= '9')
            out += char(c);
    }
    return out;
}

bool isBlank(char32_t c) { return c == ' ' || c == U'　'; }

// Writes text (UTF-8) as code page 932 with its NUL into a buffer of size bytes; false when it
// does not fit or has no code page 932 form.
bool put(const std::string& utf8, char* out, std::size_t size)
{
    auto bytes = kv::text::toCp932(utf8);
    // The extra byte is the NUL. Nothing is written to out when this fails.
    if (!bytes || bytes->size() + 1 > size)
        return false;
    std::memcpy(out, bytes->data(), bytes->size());
    out[bytes->size()] = '\0';
    return true;
}

// The part cut to fit size bytes with its NUL, never splitting a character.
void putCut(const std::string& utf8, char* out, std::size_t size)
{
    auto bytes = kv::text::toCp932(utf8);
    const std::string b = bytes ? *bytes : std::string();
    // One byte is held back for the NUL, so size must be at least 1. Text with no code page 932
    // form ends up as an empty string.
    const std::size_t n = kv::text::cp932PrefixLength(b, size - 1);
    std::memcpy(out, b.data(), n);
    out[n] = '\0';
}

} // namespace

int32_t cardConvBytes(int32_t mode, const char* text, char* out)
{
    if (!text || !out)
        return -1;
    if (mode < 0 || mode > 3)
        return 1;
    auto utf8 = kv::text::fromCp932(text);
    if (!utf8)
        return 3;
    std::string result = *utf8;
    if (mode == 1)
        result = upright(result);
    else if (mode == 3)
        result = postalDigits(result);
    // Measured after the conversion because mode 1 can lengthen the text: "1-2" grows from 3 bytes
    // to 6. The caller's out must hold kConvBufferSize bytes.
    auto bytes = kv::text::toCp932(result);
    if (!bytes || bytes->size() + 1 > kConvBufferSize)
        return 2;
    std::memcpy(out, bytes->data(), bytes->size());
    out[bytes->size()] = '\0';
    return 0;
}

int32_t cardPartBytes(const char* address, char* out1, char* out2, char* out3, char* out4, int32_t mode,
                      const MunicipalityNames& names)
{
    if (!address || !out1 || !out2 || !out3 || !out4)
        return -1;
    auto utf8 = kv::text::fromCp932(address);
    if (!utf8)
        return 3;
    const std::vector<char32_t> chars = codePoints(*utf8);
    // The limit counts characters, not bytes, so a two-byte character counts once.
    if (chars.size() > kPartMaxChars)
        return 2;
    // Lines: the prefecture with its municipality, then the rest broken at its blanks. An address
    // the division cannot read is broken at its blanks alone.
    std::vector<std::string> lines;
    std::string rest = *utf8;
    // On success the three parts go to out1 to out3 and only the rest is left to break up.
    // Otherwise rest is still the whole address and those buffers are not written.
    if (auto parts = splitAddress(*utf8, names)) {
        lines.push_back(parts->prefecture + parts->municipality);
        rest = parts->rest;
        putCut(parts->prefecture, out1, kPartBufferSize);
        putCut(parts->municipality, out2, kPartBufferSize);
        putCut(parts->rest, out3, kPartBufferSize);
    }
    std::string line;
    for (char32_t c : codePoints(rest)) {
        if (isBlank(c)) {
            // Runs of blanks, or a blank at the start, add no empty line.
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            appendUtf8(line, c);
        }
    }
    // The last line has no blank after it, so it is added here.
    if (!line.empty())
        lines.push_back(line);
    std::erase_if(lines, [](const std::string& l) { return l.empty(); });
    // Happens for an address that is empty or all blanks: the division fails and the loop finds no
    // line.
    if (lines.empty())
        return 1;
    std::string joined;
    for (const std::string& l : lines)
        joined += (mode == 1 ? upright(l) : l) + "　";
    // Built aside so that out4 stays untouched when the text does not fit, and then receives only
    // the string and its NUL, not a full kConvBufferSize bytes.
    std::vector<char> buffer(kConvBufferSize);
    if (!put(joined, buffer.data(), buffer.size()))
        return 2;
    std::memcpy(out4, buffer.data(), std::strlen(buffer.data()) + 1);
    return 0;
}

void cardNcopyBytes(const char* source, char* dest, int32_t n)
{
    if (!dest)
        return;
    if (!source || n <= 0) {
        // dest needs room for one byte even when n is 0 or negative.
        dest[0] = '\0';
        return;
    }
    // Reads at most n + 1 bytes, so source needs no NUL beyond that. With n = 3 and two two-byte
    // characters, len is 4 and keep is 2, as the second character would be split.
    const std::size_t len = strnlen(source, std::size_t(n) + 1);
    const std::size_t keep = kv::text::cp932PrefixLength(std::string_view(source, len), std::size_t(n));
    std::memcpy(dest, source, keep);
    // keep can reach n, so dest must hold n + 1 bytes.
    dest[keep] = '\0';
}

} // namespace q7rmcadr
