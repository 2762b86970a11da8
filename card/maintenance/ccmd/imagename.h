#pragma once
// Card image names as the card database keeps them: a file name relative to the database's
// folder. A name is used to build a path (and later to delete that file) only when it is a
// plain file name.

#include <string>
#include <string_view>

namespace kv::ccmd {

// Not empty, no '/' or '\', no "..", no NUL.
inline bool isPlainImageName(std::string_view name)
{
    return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name != ".";
}

// Single-byte letters upper-cased; other bytes (multi-byte characters) stay.
inline std::string upperAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

} // namespace kv::ccmd
