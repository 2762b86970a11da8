#pragma once
// qvoutftp.so, the FTP output plug-in (kind 30): the files and folders of its list are uploaded
// to the user's server. Reached through the output plug-in manager (kvmanout) with the commands
// of outplugin.h and these:
//   1020 FTP_MODE*     the caller's mode (the desk sends 0 and 1); kept, nothing else
//   1110 FTP_SETTING*  filled with the connection settings the session uses
//   1120 FTP_SETTING*  replaces them for this session only (nothing is stored)
//                      In both the password is in the scrambled form of ftpscramble.h.
//   1130 FTP_CHOICE*   filled with the upload form the user chose (after 1150)
//   1140 FTP_CHOICE*   the forms to offer, the title and the page total
//   1150 none          asks the user for the form (a dialog; Cancel fails with OUT_ERR_CANCEL)
//   1310 FTP_FOLDERS*  up to five folders uploaded with everything in them, beside the files
//   70   OUT_DIALOGPARAM* edits and stores the connection settings (a dialog)
//   30   none          uploads; the list stays
// Stored settings: the server, folder, user and port in the settings store (HKEY_CURRENT_USER,
// "<suite key>\output\qvoutftp"); the password in the desktop's secret store when one answers,
// else alone in a file of mode 0600 in the per-user configuration folder; the password is never
// written to the log, the settings store or an error text.

#include "companions/kvmanout/outplugin.h"

#include <cstddef>
#include <cstdint>

// Error codes (command 40).
inline constexpr int32_t FTP_ERR_LOGIN = 0x20013001;       // the server refused the user or password
inline constexpr int32_t FTP_ERR_UNREACHABLE = 0x20013002; // no connection to the server
inline constexpr int32_t FTP_ERR_TRANSFER = 0x20013003;    // a file could not be read or stored
inline constexpr int32_t FTP_ERR_NOSERVER = 0x20013004;    // no server is set
inline constexpr int32_t FTP_ERR_STORE = 0x20013005;       // the settings could not be stored

inline constexpr int FTP_CMD_SETMODE = 1020;
inline constexpr int FTP_CMD_GETSETTING = 1110;
inline constexpr int FTP_CMD_SETSETTING = 1120;
inline constexpr int FTP_CMD_GETCHOICE = 1130;
inline constexpr int FTP_CMD_SETCHOICE = 1140;
inline constexpr int FTP_CMD_ASKCHOICE = 1150;
inline constexpr int FTP_CMD_ADDFOLDERS = 1310;

#pragma pack(push, 4)
struct FTP_MODE {
    int32_t value[18];
};

// Connection settings, 1096 bytes. Texts UTF-8, NUL-terminated.
struct FTP_SETTING {
    char server[260];   // "ftp://host", "ftps://host" or a bare host name (plain FTP)
    char folder[260];   // the folder on the server, relative to the log-in folder
    char user[256];
    char password[248]; // scrambled (ftpscramble.h)
    int32_t port;       // 0: the scheme's own (21, or 990 for ftps)
    int32_t direct;     // 1: upload with these settings without asking
    char reserved[64];
};

// The upload forms offered and chosen, 66912 bytes.
struct FTP_CHOICE {
    char title[260];
    int32_t pageTotal;
    int32_t fixed1;       // 1
    int32_t firstNumber;  // the number of the first page in produced names
    int32_t fixed2;       // 1
    int32_t fixed3;       // 3
    int32_t choiceCount;  // 4 or 5
    int32_t chosen;       // 1-based
    char reserved[520];
    struct {
        char name[260];
        char extension[260];
    } choices[127];
    char tail[64];
};

struct FTP_FOLDERS {
    char folder[5][260];
    char reserved[20];
};
#pragma pack(pop)

static_assert(sizeof(FTP_MODE) == 72);
static_assert(sizeof(FTP_SETTING) == 1096 && offsetof(FTP_SETTING, direct) == 1028);
static_assert(offsetof(FTP_SETTING, port) == 1024);
static_assert(sizeof(FTP_CHOICE) == 66912 && offsetof(FTP_CHOICE, pageTotal) == 260);
static_assert(offsetof(FTP_CHOICE, firstNumber) == 268 && offsetof(FTP_CHOICE, choiceCount) == 280);
static_assert(offsetof(FTP_CHOICE, chosen) == 284 && offsetof(FTP_CHOICE, choices) == 808);
static_assert(sizeof(FTP_FOLDERS) == 1320);
