// The output-function list's stored values and the format tables.
#include "desk/applink/zoventry.h"

#include "platform/text/text.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv::applink {

namespace {

// substr clamps the count to the text's length, so a value shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// The fields behind the keyword: the texts between the separators, at most maxSplits separators
// counted; the last field is the rest of the value.
std::vector<std::string_view> fieldsOf(std::string_view value, std::size_t maxSplits)
{
    // The fields are views into value's bytes and are usable only as long as those bytes live.
    std::vector<std::string_view> fields;
    std::size_t at = value.find('|');
    // No separator gives an empty list, while a trailing one, as in "SCRAP|", gives one empty
    // field; parseEntry treats the two differently.
    if (at == std::string_view::npos)
        return fields;
    while (fields.size() < maxSplits) {
        const std::size_t from = at + 1;
        at = value.find('|', from);
        // The last permitted field keeps its separators: "OCR|a|b|c" with maxSplits 2 gives "a"
        // and "b|c".
        if (at == std::string_view::npos || fields.size() + 1 == maxSplits) {
            fields.push_back(value.substr(from));
            break;
        }
        fields.push_back(value.substr(from, at - from));
    }
    return fields;
}

// The decimal number at the start of a field, as the C library's atol reads it (leading blanks,
// a sign, digits up to the first other character; nothing gives 0), clamped to 32 bits.
int32_t numberOf(std::string_view field)
{
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    int64_t n = 0;
    // The count saturates at 2147483648, so however many digits follow, n * 10 + 9 stays far
    // within 64 bits. One above INT32_MAX is kept so that "-2147483648" still reads exactly;
    // without the sign the clamp below makes it 2147483647.
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        n = std::min<int64_t>(n * 10 + (field[i] - '0'), int64_t(INT32_MAX) + 1);
    n = negative ? -n : n;
    return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

void setPath(FNCINF& e, std::string_view path)
{
    // A path over 260 bytes is dropped whole, not cut, and the field keeps what it held, which is
    // empty after parseEntry's clearing. At exactly 260 bytes the terminator goes to index 260 of
    // the 262-byte buffer.
    if (!path.empty() && path.size() <= ZOV_PATH_MAX) {
        std::memcpy(e.path, path.data(), path.size());
        e.path[path.size()] = '\0';
    }
}

std::string decimal(int32_t n)
{
    return std::to_string(n);
}

} // namespace

std::string_view kindLabel(int32_t kind)
{
    switch (kind) {
    case ZOV_KIND_PRINT: return "印刷";
    case ZOV_KIND_FAX: return "FAX送信";
    case ZOV_KIND_FTP: return "サーバ登録";
    case ZOV_KIND_MAIL: return "メール";
    case ZOV_KIND_OCR: return "活字認識";
    case ZOV_KIND_SCRAP: return "スクラップ";
    case ZOV_KIND_CARD: return "名刺管理";
    case ZOV_KIND_HAGAKI: return kHagakiName;
    default: return {};
    }
}

void setName(FNCINF& e, std::string_view name)
{
    // Two limits apply: 20 bytes counted in code page 932 and 61 bytes of UTF-8, which leaves one
    // for the terminator. Twenty half-width katakana need 60.
    const std::size_t n = text::fitCp932Bytes(name, ZOV_NAME_CP932, ZOV_NAME_SIZE - 1);
    std::memcpy(e.name, name.data(), n);
    e.name[n] = '\0';
}

int parseEntry(std::string_view value, FNCINF& e)
{
    // Cleared before anything is read, so value must not point into e. Fields that a kind does not
    // store stay zero or empty.
    std::memset(&e, 0, sizeof e);
    value = text::untilNul(value); // a stored text ends at its first zero byte
    if (value.empty())
        return -1;
    // PRINT and FAX must match the whole value, the other keywords only its start. "PRINT|x"
    // therefore falls through to the program form and fails there for want of fields, while
    // "FTPabc" is still an FTP entry.
    if (value == "PRINT")
        e.kind = ZOV_KIND_PRINT;
    else if (value == "FAX")
        e.kind = ZOV_KIND_FAX;
    else if (startsWith(value, "FTP"))
        e.kind = ZOV_KIND_FTP;
    else if (startsWith(value, "MAIL"))
        e.kind = ZOV_KIND_MAIL;
    else if (startsWith(value, "OCR"))
        e.kind = ZOV_KIND_OCR;
    else if (startsWith(value, "SCRAP"))
        e.kind = ZOV_KIND_SCRAP;
    else if (startsWith(value, "CARD"))
        e.kind = ZOV_KIND_CARD;
    else if (startsWith(value, "HAGAKI"))
        e.kind = ZOV_KIND_HAGAKI;
    else
        e.kind = ZOV_KIND_APP;

    switch (e.kind) {
    case ZOV_KIND_PRINT:
    case ZOV_KIND_FAX:
    case ZOV_KIND_FTP:
        setName(e, kindLabel(e.kind));
        return 0;
    case ZOV_KIND_MAIL: {
        const auto f = fieldsOf(value, 3);
        if (!f.empty())
            e.format = numberOf(f[0]);
        if (f.size() > 1)
            e.reflect = numberOf(f[1]) != 0;
        // Derived from the format alone, so a bare "MAIL" has format 0 and counts as converting.
        e.convert = e.format != ZOV_FMT_NONE;
        setName(e, kindLabel(e.kind));
        return 0;
    }
    case ZOV_KIND_OCR:
    case ZOV_KIND_HAGAKI: {
        const auto f = fieldsOf(value, 2);
        // A lone field is ignored: "OCR|/x" gets the kind's label and no path. With both fields
        // present an empty name stays empty and is not replaced by the label.
        if (f.size() < 2) {
            setName(e, kindLabel(e.kind));
            return 0;
        }
        setPath(e, f[0]);
        setName(e, f[1]);
        return 0;
    }
    case ZOV_KIND_SCRAP:
    case ZOV_KIND_CARD: {
        const auto f = fieldsOf(value, 1);
        // With one split the name is everything behind the first separator, so "SCRAP|a|b" is
        // named "a|b".
        setName(e, f.empty() ? kindLabel(e.kind) : f[0]);
        return 0;
    }
    default: {
        // The keyword of a program value is not checked; separators are counted up to the fifth.
        const auto f = fieldsOf(value, 5);
        // Path, name and format are required. The entry is cleared again because its kind has
        // already been set, and a rejected value must not leave a half-filled record.
        if (f.size() < 3) {
            std::memset(&e, 0, sizeof e);
            return -1;
        }
        setPath(e, f[0]);
        setName(e, f[1]);
        e.format = numberOf(f[2]);
        if (f.size() > 3)
            e.reflect = numberOf(f[3]) != 0;
        e.convert = e.format != ZOV_FMT_NONE;
        return 0;
    }
    }
}

std::optional<std::string> formatEntry(const FNCINF& e)
{
    // The views are bounded by the arrays' sizes, so a buffer without a terminator is not read
    // past its end.
    const std::string_view path = text::untilNul({e.path, sizeof e.path});
    const std::string_view name = text::untilNul({e.name, sizeof e.name});
    const auto bar = [](std::string_view s) { return s.find('|') != std::string_view::npos; };
    switch (e.kind) {
    case ZOV_KIND_PRINT: return std::string("PRINT");
    case ZOV_KIND_FAX: return std::string("FAX");
    case ZOV_KIND_FTP: return std::string("FTP");
    case ZOV_KIND_MAIL:
        return "MAIL|" + decimal(e.format) + (e.reflect ? "|1" : "|0") +
               (e.format == ZOV_FMT_NONE ? "|0" : (e.convert ? "|1" : "|0"));
    case ZOV_KIND_OCR:
    case ZOV_KIND_HAGAKI:
        // Only the path is checked: the name comes last and fieldsOf gives it back with its
        // separators intact.
        if (bar(path))
            return std::nullopt;
        return std::string(e.kind == ZOV_KIND_OCR ? "OCR|" : "HAGAKI|") + std::string(path) + "|" +
               std::string(name);
    case ZOV_KIND_SCRAP: return "SCRAP|" + std::string(name);
    case ZOV_KIND_CARD: return "CARD|" + std::string(name);
    case ZOV_KIND_APP:
        // Here the format follows the name, so a separator in either text would shift the fields:
        // the name "a|b" would read back as "a" with format 0.
        if (bar(path) || bar(name))
            return std::nullopt;
        return "APP|" + std::string(path) + "|" + std::string(name) + "|" + decimal(e.format) +
               (e.reflect ? "|1" : "|0") + (e.format == ZOV_FMT_NONE ? "|0" : "|1");
    default: return std::nullopt;
    }
}

std::string_view programName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The length must exceed four, so a file called just ".exe" keeps its name instead of becoming
    // empty.
    if (file.size() > 4 && text::equalsNoCase(file.substr(file.size() - 4), ".exe"))
        file.remove_suffix(4);
    return file;
}

bool isProgram(std::string_view path, std::string_view name)
{
    // Only the path is stripped, so name has to be given without folder or ".exe".
    return text::equalsNoCase(programName(path), name);
}

bool isReservedName(std::string_view name)
{
    for (std::string_view reserved : {"画像処理", "画像表示", "イメージビューア"})
        if (text::equalsNoCase(name, reserved))
            return true;
    return false;
}

FormatType formatType(int32_t format)
{
    // These type numbers are not those of extensionOfType: format 3 gives type 2 with "TIF" here,
    // while type 2 there is "PCX".
    switch (format) {
    case 2: return {1, "TIF"};
    case 3: return {2, "TIF"};
    case 4: return {3, "TIF"};
    case 10: return {4, "TIF"};
    case 11: return {5, "TIF"};
    case 12: return {6, "TIF"};
    case 6: return {7, "PCX"};
    case 7: return {8, "JPG"};
    default: return {0, "BMP"}; // 1 BMP, 127 no conversion and any other
    }
}

const char* extensionOfType(int type)
{
    // Type 0 is unknown too, so callers must test for null before using the result as text.
    switch (type) {
    case 1: return "BMP";
    case 2: return "PCX";
    case 3: return "DCX";
    case 4: case 5: return "JPG";
    case 6: case 7: case 8: case 9: case 10: case 11: return "TIF";
    case 12: return "WMF";
    case 13: return "PSD";
    case 14: return "PNG";
    case 15: return "TGA";
    case 16: return "PCD";
    case 17: return "FPX";
    case 18: case 19: return "KVP";
    default: return nullptr;
    }
}

int lastCharPos(std::string_view s, unsigned char ch)
{
    // Shift-JIS cannot be walked backwards byte by byte (a trail byte may look like a lead byte
    // or like ch), so the characters are found from the start, as CharPrev does.
    int found = -1;
    // For the bytes 83 5C 5C and ch 5C, the lead byte 83 skips its trail byte and the match is
    // index 2; for 83 5C alone the result is -1. A lone lead byte at the end moves i past the
    // size, which ends the loop.
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (text::isLeadByte(b)) { // a lead byte (even a lone one at the end) never matches
            i += 2;
            continue;
        }
        if (b == ch)
            found = static_cast<int>(i);
        ++i;
    }
    return found;
}

} // namespace kv::applink
