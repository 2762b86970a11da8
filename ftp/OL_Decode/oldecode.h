#pragma once
// OL_Decode: the mail decoder the FTP client hands a mail to before registering it on a site.
//
// decodeMail(mail, version) reads one mail file (RFC 5322 with MIME, or a plain text file) and
// writes, into the mail's own folder:
//   - "本文.txt" (UTF-8) when the mail is plain text: a text body and no attachments;
//   - otherwise the page "<name>.htm" with its folder "<name>.files" holding the mail's inline
//     parts and attachments, the page's "cid:" references rewritten to those files; or, when
//     `version` is "V2.0", the board folder "!<name>" holding the page and the parts;
// and then the marker "OL_DECODE.log" beside the mail, which tells the caller it has finished.
// <name> is the mail file's name without its extension.
//
// The mail is outside input: part names from it never leave the output folder (a name is cut
// to its last component, "." and ".." and control characters are replaced), and a damaged mail
// gives what could be read, never a crash. Returns 0 when the marker was written, else 1; a mail
// file that is missing or cannot be read writes nothing, not even the marker.

#include <filesystem>
#include <string>

namespace oldecode {

int decodeMail(const std::filesystem::path& mail, const std::string& version);

// A part's file name made safe as one local path component; `fallback` when nothing is left.
std::string safePartName(const std::string& name, const std::string& fallback);

} // namespace oldecode
