#pragma once
// The value of a fixed-object entry of a folder's layout file Kvra.MIF: the file's full path, "|",
// and its modification time in seconds since 1970, signed decimal. The path may hold "|" itself
// (POSIX paths do), so the value splits at its last "|". A reader of outside input: any text
// gives an answer, never a read beyond it.

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::docfile {

struct ObjEntry {
    std::string name;
    int64_t time = 0;
};

// The entry of a value. Without "|" the whole value is the name and the time is 0; a time that is
// no number reads as 0, one beyond 64 bits saturates.
ObjEntry readObjValue(std::string_view value);
std::string writeObjValue(const std::string& name, int64_t time);

// A signed decimal after optional blanks, as far as it goes; 0 when there is none.
int64_t readDecimal(std::string_view text);

} // namespace kv::docfile
