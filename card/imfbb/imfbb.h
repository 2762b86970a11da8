#pragma once
// Q7RMCBCK, the family's card backup engine library, as far as the card backup program calls it:
// the installed card products, its numbered messages, internal-error reports and folder
// creation (the imfbb_* helpers).
//
// Installed products are listed in "Q7RMCBCK.INI": [INSTALL] COUNT=n and one section
// [PRODUCT1] .. [PRODUCTn] each with KIND, VERSION (decimal, or hexadecimal with 0x), NAME, VL,
// TIFF and MOVED. The machine's record lies in the read-only share folder beside the programs
// (<prefix>/share/kelvara/, written by the build and installed with the programs); a record in
// the user's settings folder, when there is one, is read instead. Neither file: the information
// is unavailable. A test or a host may supply the list itself (imfbbSetInstallProvider).
//
// Messages go through the message presenter of platform/ui, captioned "名刺の退避 / 復元"; a test
// may take them instead (imfbbSetMessageSink). The library is one shared object, so the hooks
// hold for every caller in the process.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#define Q7RMCBCK_API __attribute__((visibility("default")))

// One installed card product (308 bytes, the engine's record). Texts are UTF-8, NUL-terminated.
struct InstallInfo {
    int32_t kind;          // 5, 8, 9, 12 or 100
    uint32_t version;      // high 16 bits: release, major * 256 + minor; kind 12: low 4 bits sub-edition
    uint8_t reserved[16];
    char name[260];        // display name
    char label[16];        // version label ("V3.0")
    int32_t tiffImages;    // nonzero: .tif/.rif images and cnameusr.mdb; 0: .kim containers
    int32_t movedSettings; // nonzero: settings file in the folder of Q7RMS4CM ordinal 5 (kind 12, 5.0 on)
};
static_assert(sizeof(InstallInfo) == 308);
static_assert(offsetof(InstallInfo, name) == 24 && offsetof(InstallInfo, label) == 284 &&
              offsetof(InstallInfo, tiffImages) == 300 && offsetof(InstallInfo, movedSettings) == 304);

// Button styles and answers of imfbb_DspMsg.
inline constexpr int kImfbbOk = 0;
inline constexpr int kImfbbOkCancel = 1;
inline constexpr int kImfbbYesNo = 4;

extern "C" {
// -1: the information is unavailable. Otherwise 0, *count and *records (count records, malloc'd;
// the caller frees them with free(); null when count is 0).
Q7RMCBCK_API int32_t imfbb_GetInstallInf(int32_t* count, InstallInfo** records);
// Shows numbered message `number` with text1 and text2 put in (either may be null); style 0 OK,
// 1 OK/Cancel, 4 Yes/No. Returns the answer (1 OK, 2 Cancel, 6 Yes, 7 No).
Q7RMCBCK_API int32_t imfbb_DspMsg(int32_t number, int32_t style, const char* text1, const char* text2);
// Reports an internal error: message number, 0, the operation number, the caller's location
// number and the system error number. Logged and shown.
Q7RMCBCK_API void imfbb_AbendMsg(int32_t number, int32_t reserved, int32_t operation, int32_t location,
                                 int32_t systemError);
// Makes sure the folder exists, creating it (and its parents) when it does not; -1 on failure.
Q7RMCBCK_API int32_t imfbb_CheckDir(const char* folder);
}

// ---- Hooks for hosts and tests ----

struct ImfbbMessage {
    int number = 0;
    int style = 0;
    std::string text1;
    std::string text2;
    std::string text;      // the composed text
    // imfbb_AbendMsg: the operation, location and system error; 0 for imfbb_DspMsg.
    bool internal = false;
    int operation = 0;
    int location = 0;
    int systemError = 0;
};
using ImfbbMessageSink = std::function<int(const ImfbbMessage&)>;
// Takes every message instead of the presenter; an empty function restores the presenter.
Q7RMCBCK_API ImfbbMessageSink imfbbSetMessageSink(ImfbbMessageSink sink);

// Supplies the installed products instead of the file; nullopt from the provider means the
// information is unavailable. An empty function restores the file.
using ImfbbInstallProvider = std::function<std::optional<std::vector<InstallInfo>>()>;
Q7RMCBCK_API ImfbbInstallProvider imfbbSetInstallProvider(ImfbbInstallProvider provider);

// The machine's installed-products record beside the programs.
Q7RMCBCK_API std::filesystem::path imfbbMachineInstallFile();

// The composed text of a message (for a host's own display).
Q7RMCBCK_API std::string imfbbMessageText(int number, const char* text1, const char* text2);

// Fills a record (texts cut to their fields without splitting a character).
Q7RMCBCK_API InstallInfo imfbbMakeInstallInfo(int32_t kind, uint32_t version, const std::string& name,
                                              const std::string& label, bool tiffImages, bool movedSettings);
