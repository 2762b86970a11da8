#pragma once
// One value at a time under the per-user filing settings key (component 3 of the settings
// library), as the filing dialogs read and write them. Texts are UTF-8; a text's size is the
// CP932 byte size of its buffer, terminator included, and a text is cut to it without splitting
// a character. A read that fails answers nothing (the caller takes its default).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::envreg {

std::string filingKey();
bool readDword(const std::string& key, const char* name, uint32_t* out);
std::optional<std::string> readText(const std::string& key, const char* name, size_t size);
std::optional<std::vector<uint8_t>> readBinary(const std::string& key, const char* name, size_t size);
bool writeDword(const std::string& key, const char* name, uint32_t value);
bool writeText(const std::string& key, const char* name, const std::string& text, size_t size);
bool writeBinary(const std::string& key, const char* name, const void* data, size_t size);
// The installation folder of the filing settings' defaults ("Thumb", "work", "Sample" go below
// it): the settings library's path of component 3 cut at its last "/", else the running
// program's folder. Ends with "/".
std::string installFolder();

} // namespace kv::envreg
