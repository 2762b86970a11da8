#pragma once
// The article page: the small HTML page that a registered text (an article, or a mail's body) is
// published as, with web, FTP and mail addresses of the text turned into links, and the
// Shift-JIS-aware string functions the conversion scans with.
//
// The page is code page 932 bytes with CR LF line ends, as the site's pages are. Title and body
// are escaped (&, <, >, ") before links are made, so a registered text or a third party's mail
// cannot put markup or script on the site; the link scanner reads an escaped character as the
// character it stands for, so the links end where they would in the plain text. A body character
// that has no CP932 form is written as a numeric character reference; a title without a CP932 form
// is refused (the caller has already refused it as a bad name).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qvftp {

// ---- String functions on CP932 bytes ----
namespace sjis {

// A lead byte of code page 932 at `i` with a following byte.
bool isDoubleByte(std::string_view s, std::size_t i);
// Advances `i` past one character; returns the bytes passed (0 at the end).
std::size_t nextChar(std::string_view s, std::size_t& i);
// Compares the characters at `ia` and `ib`; advances both when they are equal. A double-byte
// character folds case (full-width Latin letters) only when both flags are set.
bool compareChar(std::string_view a, std::size_t& ia, std::string_view b, std::size_t& ib, bool ignoreCase,
                 bool doubleByteIgnoreCase);
// True when `s` begins with `prefix`, character by character, with regard to case.
bool startsWith(std::string_view s, std::string_view prefix);
// The 1-based byte position of the first occurrence of `what` that starts on a character boundary
// of `s`; 0 when there is none.
std::size_t position(std::string_view s, std::string_view what);

} // namespace sjis

// Turns "http://" and "ftp://" addresses, and with `withMail` mail addresses, of CP932 text into
// links. "&lt;", "&gt;", "&quot;" and "&amp;" count as the character they stand for and a numeric
// character reference as a double-byte character.
std::string makeLinks(std::string_view cp932, bool withMail);

// What the page takes from the client's state.
struct ArticleSite {
    bool tavrin = false;
    std::string currentFolder; // the current remote folder
    std::string version = "V0.0";
};

// The background's relative prefix: "../" once for each level below the first-level folder.
std::string relativePrefix(std::string_view currentFolder);

// The text's lines each ended by CR LF, as the page writer takes a body (a CR before a line's LF
// is dropped, so CR LF and LF texts give the same body).
std::string joinLinesCrLf(std::string_view text);

// The page's bytes; empty when the title has no CP932 form. `title` and `body` are UTF-8, the
// body's lines separated by CR LF.
std::string articlePage(std::string_view title, std::string_view body, bool parentTitle, const ArticleSite& site);

// Writes the page to `path` (replacing it whole). False when the title has no CP932 form or the
// file cannot be written.
bool writeArticlePage(const std::filesystem::path& path, std::string_view title, std::string_view body,
                      bool parentTitle, const ArticleSite& site);

} // namespace qvftp
