#pragma once
// The form an FTP password travels in between the viewer component and the FTP output plug-in:
// the viewer's launch records keep FtpPasswrd in it, the FTP dialog fills and shows its edit
// through it, and the plug-in's settings record (commands 1110 and 1120) carries it. The plug-in
// turns it back into the password only in memory, just before it logs in.
//
// One byte-by-byte routine does both directions: scrambling a scrambled byte gives the byte back.
// NUL stays NUL (the field's terminator) and no other byte becomes NUL, so a scrambled text keeps
// its length in a fixed field. It hides the password from a glance, nothing more: where the
// password is kept, it is kept in a file only its user can read.

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::ftpscramble {

inline constexpr unsigned char kScrambleKey = 0x5A;

// The byte equal to the key stays itself (it would otherwise become NUL).
constexpr char ScrambleByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b == 0 || b == kScrambleKey ? c : static_cast<char>(b ^ kScrambleKey);
}

// Scrambles (or unscrambles) the text of a fixed field in place, up to its terminator.
inline void ScrambleField(char* field, std::size_t size)
{
    for (std::size_t i = 0; i < size && field[i] != 0; ++i)
        field[i] = ScrambleByte(field[i]);
}

inline std::string Scrambled(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ScrambleByte(c);
    return out;
}

} // namespace kv::ftpscramble
