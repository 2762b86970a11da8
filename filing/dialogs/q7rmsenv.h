#pragma once
// Q7RMSENV, the filing settings library: the settings dialog "動作環境の設定" (seven pages over
// the per-user filing settings) and the defaults of those settings.
//
// DoEnvSet shows the dialog and tells the caller what to rebuild: 0 nothing (or cancelled), 1 the
// main view, 2 the work pane, 3 both (also whenever the operating mode changed). The filing
// manager and the image viewer both call it; the argument is not used.
//
// CheckAllRegKeysExist writes every missing filing setting with its default (21 values); values
// already stored stay, except an empty thumbnail or work folder, which gets its default again.
// Folders are stored without a trailing "/" (except "/" itself).

#include <cstdint>
#include <string>

#define KV_Q7RMSENV_EXPORT __attribute__((visibility("default")))

extern "C" {
KV_Q7RMSENV_EXPORT int32_t DoEnvSet(void* owner);
KV_Q7RMSENV_EXPORT void CheckAllRegKeysExist();
using DoEnvSetProc = int32_t (*)(void*);
using CheckAllRegKeysExistProc = void (*)();
}

namespace kv::envset {

inline constexpr int kTemplateEnvDialog = 231;
inline constexpr int kTemplateBoot = 30001;
inline constexpr int kTemplateGroup = 106;
inline constexpr int kTemplateUngroup = 240;
inline constexpr int kTemplateDisplay = 241;
inline constexpr int kTemplateActive = 242;
inline constexpr int kTemplateWork = 243;
inline constexpr int kTemplateScan = 244;

// The page the next dialog opens on (the one shown when the last one closed).
KV_Q7RMSENV_EXPORT int lastPage();
// A folder as the settings store it: no trailing "/" except for "/" itself.
KV_Q7RMSENV_EXPORT std::string storedFolder(std::string folder);
// True when the two texts name the same folder (canonical paths; a missing folder compares by
// its normalised text).
KV_Q7RMSENV_EXPORT bool sameFolder(const std::string& a, const std::string& b);

} // namespace kv::envset
