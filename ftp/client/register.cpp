/*
 * Checks titles before something is registered, derives file extensions and names from type codes
 * and titles, and writes a record file for another reader. The title checks return the message of
 * the first rule broken, or an empty string, and may rewrite the title they are given on the way.
 * Apart from the record writer, the functions work on their arguments alone and touch no file.
 */
#include "ftp/client/register.h"

#include "ftp/client/cmdfile.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cctype>

namespace qvftp {

namespace {

std::string rgLower(std::string s)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which the
    // bytes of Japanese text would be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool rgIsLedger(const std::string& name)
{
    return name == "_一般台帳" || name == "_画像台帳";
}

// Characters counted as the title's CP932 form shows them, within its first 260 bytes.
std::size_t rgCharacters(const std::string& title)
{
    const std::size_t bytes = kv::text::fitCp932Bytes(title, 260);
    std::size_t n = 0;
    // Counts the bytes that start a UTF-8 character and skips continuation bytes (10xxxxxx): "aあ"
    // is four bytes and counts as two.
    for (std::size_t i = 0; i < bytes; ++i)
        if ((static_cast<unsigned char>(title[i]) & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

std::string fileExistsQuestion(const std::string& name)
{
    return "'" + name + "'ファイルが存在します。上書きしますか？";
}

std::string folderExistsQuestion(const std::string& name)
{
    return "'" + name + "'フォルダが存在します。上書きしますか？";
}

std::string registTitleMessage(std::string& title, const TitleRules& r)
{
    if (kv::text::trim(title).empty())
        return kMsgNoTitle;
    const char* forbidden = r.tavrin ? "\\/:;*?\"<>|" : "\\/:,;*?\"<>|";
    if (title.find_first_of(forbidden) != std::string::npos)
        return kMsgBadChar;
    // The caller's title is replaced here, before the remaining checks, so it stays changed even
    // when one of them then returns a message.
    if (r.tavrin)
        title = siteName(title);
    if (r.tavrin && (r.state == kInteractive || r.state == kRegisterMail) && rgIsLedger(title))
        return kMsgLedger;
    // For a local file the whole name decides: "_一般台帳" is refused with ".HTM", but passes this
    // check with ".jpg".
    if (r.tavrin && r.state == kRegisterFile && !r.localExtension.empty()) {
        const std::string whole = title + r.localExtension;
        if (kv::text::equalsNoCase(whole, "_一般台帳.htm") || kv::text::equalsNoCase(whole, "_画像台帳.htm"))
            return kMsgLedger;
    }
    if (r.tavrin && title.find("$!") != std::string::npos)
        return kMsgMarker;
    if (!r.serverIsUnix && title.front() == '.')
        return kMsgLeadingDot;
    return {};
}

std::string dialogTitleMessage(std::string& title, const TitleRules& r, const std::string& type)
{
    if (kv::text::trim(title).empty())
        return kMsgNoTitle;
    if (title.find_first_of("\\/:;*?\"<>|") != std::string::npos)
        return kMsgBadChar;
    title = siteName(title);
    // The limit applies to the site name, not to the title as typed, so this must stay after the
    // conversion.
    if (rgCharacters(title) > 120)
        return kMsgTooLong;
    if (!r.serverIsUnix && title.front() == '.')
        return kMsgLeadingDot;
    if (r.tavrin) {
        const std::string t = rgLower(type);
        if ((t == "html" || t == "mof") && rgIsLedger(title))
            return kMsgLedger;
        if (title.find("$!") != std::string::npos)
            return kMsgMarker;
    }
    return {};
}

std::string reducedServerName(const std::string& name)
{
    const auto mark = name.find("$!");
    if (mark == std::string::npos)
        return name;
    const auto dot = name.rfind('.');
    // "abc$!12.htm" becomes "abc.htm". A dot before the mark is no extension: "a.b$!1" becomes
    // "a.b".
    return name.substr(0, mark) + (dot != std::string::npos && dot > mark ? name.substr(dot) : std::string());
}

std::string serialNumberMessage(const std::string& title, int fileCount)
{
    int number = 0;
    if (title.size() >= 3) {
        const std::string last = title.substr(title.size() - 3);
        if (std::all_of(last.begin(), last.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
            number = std::stoi(last);
        else
            number = 1000;
    }
    if (number == 1000)
        return kMsgSerialMissing;
    // The last number used is number + fileCount - 1 and may be at most 999: "abc998" passes with
    // two files (1000) and fails with three (1001).
    if (number + fileCount >= 1001)
        return kMsgSerialOver;
    return {};
}

std::string extensionForCode(const std::string& code)
{
    if (const auto at = code.find("連番"); at != std::string::npos)
        return "." + code.substr(0, at);
    if (const auto at = code.find("マルチ"); at != std::string::npos)
        return "." + code.substr(0, at);
    if (rgLower(code) == "mof")
        return ".htm";
    return "." + code;
}

std::string extensionForTypeText(const std::string& text)
{
    std::string ext = text;
    if (const auto at = ext.find("連番"); at != std::string::npos)
        ext.resize(at);
    else if (const auto m = ext.find("マルチ"); m != std::string::npos)
        ext.resize(m);
    ext = "." + ext;
    // The image program stores its JPEG pictures as ".jpg", as it stores TIFF ones as ".tif".
    if (ext == ".TIFF")
        ext = ".tif";
    else if (ext == ".JPEG")
        ext = ".jpg";
    return rgLower(ext);
}

// The page must not take the name the title itself would give, hence the second name for that one
// title.
std::filesystem::path mailArticlePath(const std::filesystem::path& textFile, const std::string& title)
{
    const std::filesystem::path folder = textFile.parent_path();
    return folder / (title + ".htm" == "本文.htm" ? "本文1.htm" : "本文.htm");
}

bool writeDestinationRecord(const std::filesystem::path& file, const std::vector<std::string>& lines,
                            std::size_t bytesLine)
{
    // The whole record is built in memory first, so a line that cannot be converted returns false
    // before the file is touched.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (i == bytesLine) {
            text += l + "\r\n";
            continue;
        }
        auto bytes = kv::text::toCp932(l);
        if (!bytes)
            return false;
        text += *bytes;
        text += "\r\n";
    }
    std::error_code ec;
    if (!kv::fileops::writeFileAtomic(file, text, std::filesystem::perms(0600)))
        return false;
    // An older record may have been readable by others: the new one never is.
    std::filesystem::permissions(file, std::filesystem::perms(0600), ec);
    return !ec;
}

} // namespace qvftp
