#pragma once
// The suite's HTML document ("MOF document"): "<name>.htm", an ordinary HTML page that shows one
// image per page, and its companion folder "<name>.files" that holds the page images. The page
// carries a machine-readable block, an HTML comment that browsers do not show:
//
//   <!--kelvara-mof
//   signature=KELVARA-MOF
//   version=1
//   image=1                         image-document flag (0/1)
//   current=1                       current page, 1-based (0 when there are no pages)
//   member=<file>|<source name>     one line per page, in page order
//   <other key>=<value>             kept as read, in order, when the document is rewritten
//   -->
//
// Values are percent-encoded: '%', '|', '<', '>', '&', '-', '=', and every byte below 0x20 or
// 0x7F are written as %XX, so no value can end the comment or split a line. Member files are plain
// names inside the companion folder (no '/', not "." or ".."); the reader refuses anything else,
// because the callers open, copy and delete the files it names.
//
// Pure functions over strings; the document file is always replaced atomically by the caller.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::mof {

inline constexpr const char* kSignature = "KELVARA-MOF";
inline constexpr int kVersion = 1;
inline constexpr std::size_t kMaxMembers = 100000;

struct Member {
    std::string file;   // name inside the companion folder
    std::string source; // the name of the file it was made from
};

struct Document {
    int version = kVersion;
    bool imageDocument = true;
    int current = 1;
    std::vector<Member> members;
    std::vector<std::pair<std::string, std::string>> extra; // unknown keys, decoded
};

enum class ParseError { None, NoBlock, BadSignature, BadVersion, BadLine, BadValue, BadMember, TooMany };

// Reads the block of an HTML page. Never reads outside `html`.
ParseError parseDocument(std::string_view html, Document& out);

// The whole page: title, one image per page (src relative to the page's folder: "<folder name>/
// <member>"), and the block.
std::string formatDocument(const Document& doc, std::string_view title, std::string_view folderName);

std::string encodeValue(std::string_view raw);
bool decodeValue(std::string_view encoded, std::string& out);
// A name that may stand in the companion folder.
bool isPlainName(std::string_view name);

} // namespace kv::mof
