#pragma once
// The output-function list's entries: the record a caller reads (FNCINF), the text of one stored
// value, and the tables between data formats, export types and extensions. Pure functions over
// texts, without the settings store, so that the reader of stored values can be fed any bytes.
//
// A stored value is the kind's keyword followed, for each field, by "|" and the field's text:
//   PRINT | FAX | FTP...           no fields
//   MAIL|format|reflect|convert    the third field is written, never read
//   OCR|path|name   HAGAKI|path|name
//   SCRAP|name      CARD|name
//   anything else   a program: <keyword>|path|name|format[|reflect[|...]], at least three fields
// Values are UTF-8 (the settings store's text), so "|" is always one byte and always separates.
// Names are limited to 20 bytes in code page 932 and cut there without splitting a character;
// paths to 260 bytes.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Kind codes of the entries, and the two codes that name the default program entries.
inline constexpr int32_t ZOV_KIND_PRINT = 256;
inline constexpr int32_t ZOV_KIND_OCR = 512;
inline constexpr int32_t ZOV_KIND_FAX = 1024;
inline constexpr int32_t ZOV_KIND_FTP = 1280;
inline constexpr int32_t ZOV_KIND_MAIL = 2048;
inline constexpr int32_t ZOV_KIND_APP = 4096;
inline constexpr int32_t ZOV_KIND_SCRAP = 8192;
inline constexpr int32_t ZOV_KIND_CARD = 0x8000;
inline constexpr int32_t ZOV_KIND_HAGAKI = 0x8100;
inline constexpr int32_t ZOV_CODE_IMAGE = 32;   // the image program's default entry
inline constexpr int32_t ZOV_CODE_RETOUCH = 64; // the image viewer's default entry

// Data formats of mail and program entries.
inline constexpr int32_t ZOV_FMT_BMP = 1;
inline constexpr int32_t ZOV_FMT_NONE = 127; // no conversion

inline constexpr std::size_t ZOV_NAME_CP932 = 20; // name limit in code page 932 bytes
inline constexpr std::size_t ZOV_PATH_MAX = 260;  // path limit in bytes
// The name buffer holds 20 code page 932 bytes as UTF-8: a half-width katakana takes one byte
// there and three here.
inline constexpr std::size_t ZOV_NAME_SIZE = 62;
inline constexpr std::size_t ZOV_PATH_SIZE = 262;
inline constexpr int ZOV_MAX_ENTRIES = 25; // "FUNCNUM" above this means there is no valid list

#pragma pack(push, 1)
// One parsed entry; cleared before use.
struct FNCINF {
    int16_t reserved;
    int32_t imageIndex;     // icon index in the settings list's image list
    int32_t kind;
    char path[ZOV_PATH_SIZE]; // program path (OCR, postcard OCR, program), else empty
    int32_t format;         // data format (mail, program), else 0
    int16_t nameStart;      // index just behind the last "/" of the path (settings list only)
    int16_t dotPos;         // index of the last "." of the path, -1 without one (settings list only)
    int16_t hidden;         // kept by the settings list without being shown
    char name[ZOV_NAME_SIZE]; // display name, NUL-terminated
    BOOL reflect;           // edited pages are written back into the document
    BOOL convert;           // the document is converted before the hand-over (format != 127)
};
#pragma pack(pop)
static_assert(sizeof(FNCINF) == 2 + 4 + 4 + 262 + 4 + 2 + 2 + 2 + 62 + 4 + 4);
static_assert(offsetof(FNCINF, kind) == 6 && offsetof(FNCINF, format) == 272 && offsetof(FNCINF, name) == 282);

namespace kv::applink {

// The label of a kind shown when no name is stored ("印刷" for print ...); empty for a program.
std::string_view kindLabel(int32_t kind);

// The display name of the postcard OCR program (its default name and the label of its kind).
inline constexpr const char* kHagakiName = "はがき認識";

// Parses one stored value into a cleared entry: 0, or -1 when the value is empty or malformed
// (a program value with fewer than three fields).
int parseEntry(std::string_view value, FNCINF& entry);

// The stored text of an entry in its kind's form, or nothing when the entry cannot be stored
// so that it reads back the same: a program's path or name, or an OCR path, holding "|".
std::optional<std::string> formatEntry(const FNCINF& entry);

// Copies a name into the entry's buffer, cut to 20 code page 932 bytes without splitting a
// character.
void setName(FNCINF& entry, std::string_view name);

// The program's file name without its folder and without a trailing ".exe" (any case): programs
// are told apart by this name, case ignored.
std::string_view programName(std::string_view path);
bool isProgram(std::string_view path, std::string_view name);

// The default program entries' names, which cannot be removed or have their program changed.
bool isReservedName(std::string_view name);

// Data format -> export type and extension; image-file type -> extension.
struct FormatType {
    int32_t type;
    const char* extension;
};
FormatType formatType(int32_t format);
const char* extensionOfType(int type); // nullptr for an unknown type

// Index of the last single-byte occurrence of ch in Shift-JIS text (a trail byte never
// matches), or -1.
int lastCharPos(std::string_view sjis, unsigned char ch);

} // namespace kv::applink
