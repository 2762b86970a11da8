#pragma once
// The desk's values under its user key (component 3), one value at a time through the settings
// store, as the registry helper libraries do: a failed read leaves the caller's default.

#include <cstdint>
#include <string>

namespace kvraman {

bool readDeskDword(const char* name, int32_t& value);
void writeDeskDword(const char* name, int32_t value);
std::string readDeskString(const char* name);
void writeDeskString(const char* name, const std::string& text);
void writeDeskBinary(const char* name, const void* data, int32_t size);
bool readDeskBinary(const char* name, void* data, int32_t size);

// "Window Infomation": the window placement record (44 bytes).
struct DeskPlacement {
    uint32_t length = 44;
    uint32_t flags = 0;
    uint32_t showCmd = 1;
    int32_t minX = -1, minY = -1, maxX = -1, maxY = -1;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
static_assert(sizeof(DeskPlacement) == 44);

} // namespace kvraman
