#pragma once
// The viewer's settings in the registry store: per-section values under the program's key
// (CKvViewApp::GetSectionDword and its siblings: a value missing on read is written with its
// default) and the values that belong to no section (STOM, PageLimit, HJSAVE, NEWSIZE, ...), kept
// in the program's key itself, where each caller decides about a missing value.
//
// The key is HKEY_CURRENT_USER\Software\Ostrel\Kelvara Pro\V5.5L10\KvView: the settings are the
// user's, as every per-user state of this build.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvview {

inline constexpr const char* kViewerKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\KvView";

uint32_t GetSectionDword(std::string_view section, std::string_view name, uint32_t fallback);
std::string GetSectionString(std::string_view section, std::string_view name, std::string_view fallback);
void SetSectionDword(std::string_view section, std::string_view name, uint32_t value);
void SetSectionString(std::string_view section, std::string_view name, std::string_view text);

// Values of the program's own key: nothing when missing.
std::optional<uint32_t> readDefaultDword(std::string_view name);
void writeDefaultDword(std::string_view name, uint32_t value);

} // namespace kvview
