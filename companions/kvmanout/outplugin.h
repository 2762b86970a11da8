#pragma once
// The output plug-in protocol: the one entry every output plug-in (qvoutmail.so, qvoutprt.so)
// exports, its command numbers and records, and the records of the plug-in manager kvmanout.so
// through which the suite's hosts reach the plug-ins.
//
// A plug-in exports `OstrelOutputFunction(command, session handle, record)` -> 1 done, 0 failed;
// the reason is then read with command 40 (an AppErr code 0x2001xxxx). Sessions are numbered
// 1..999; slot 0 is never handed out.
//
// The records are binary interfaces between separately built modules: 32-bit little-endian
// integers, texts NUL-terminated in fixed buffers (names in code page 932, paths in UTF-8),
// window and icon handles 32-bit ids of the platform's handle tables. Two records carry a plain
// pointer to the caller's memory and are used inside one process only: OutFuncInfo's item
// pointer (8 bytes at +268; the reserved tail is 4 bytes shorter, so the record keeps its 320
// bytes and every record that embeds it keeps its offsets) and OUT_RELAY's param pointer (8 bytes
// at +12, so that record is 20 bytes). Offsets are pinned below.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>

using HICON = uint32_t;

// ---- plug-in commands ---------------------------------------------------------------------------
inline constexpr int OUT_CMD_OPEN = 10;        // OUT_OPENPARAM*
inline constexpr int OUT_CMD_CLOSE = 20;       // none
inline constexpr int OUT_CMD_EXECUTE = 30;     // none (mail: an optional OUT_DIALOGPARAM*)
inline constexpr int OUT_CMD_GETLASTERROR = 40; // int32_t*
inline constexpr int OUT_CMD_CLEARLIST = 50;   // none
inline constexpr int OUT_CMD_ADDFILE = 60;     // const char* path
inline constexpr int OUT_CMD_DIALOG = 70;      // OUT_DIALOGPARAM*
inline constexpr int OUT_CMD_GETPARAM = 80;    // OutFuncInfo* (mail only)
inline constexpr int OUT_CMD_SETPARAM = 90;    // OutFuncInfo* (mail only)
inline constexpr int OUT_CMD_GETMODE = 1010;   // PRT_MODE* (print only)
inline constexpr int OUT_CMD_SETMODE = 1020;
inline constexpr int OUT_CMD_GETSETTING = 1110; // PRT_SETTING*
inline constexpr int OUT_CMD_SETSETTING = 1120;
inline constexpr int OUT_CMD_SETTINGDIALOG = 1130;
inline constexpr int OUT_CMD_ADDFILE2 = 1310;  // PRT_ADDFILE*

// ---- output kinds ---------------------------------------------------------------------------------
inline constexpr int32_t OUT_KIND_PRINT = 20;
inline constexpr int32_t OUT_KIND_FTP = 30;
inline constexpr int32_t OUT_KIND_MAIL = 40;
inline constexpr int32_t OUT_KIND_FAX = 50;

// ---- AppErr codes shared by the plug-ins (each plug-in's table gives the rest) -------------------
inline constexpr int32_t OUT_ERR_NOFILE = 0x20010000;
inline constexpr int32_t OUT_ERR_CANCEL = 0x20010001;       // print dialog cancelled: not logged
inline constexpr int32_t OUT_ERR_BADVALUE = 0x20011000;     // a null record or a value out of range
inline constexpr int32_t OUT_ERR_BADHANDLE = 0x2001100C;    // handle 0 or a free slot
inline constexpr int32_t OUT_ERR_NOPAGES = 0x2001100D;      // print: nothing to print

#pragma pack(push, 4)

// One user-visible option of a plug-in (commands 80/90).
struct OUT_PARAMITEM {
    int32_t kind;     // 0 = check box
    int32_t enabled;  // 0/1
    int32_t checked;  // 0/1
    char label[320];
};

// The output-function description.
struct OutFuncInfo {
    int32_t kind;            // OUT_KIND_*
    HICON icon;
    char name[256];          // display name (CP932)
    int32_t paramCount;      // commands 80/90
    OUT_PARAMITEM* items;    // the caller's array (commands 80/90)
    char reserved[44];
};

// Open record of command 10.
struct OUT_OPENPARAM {
    HWND owner;              // in
    char caller[256];        // in: 1..255 bytes (CP932)
    int32_t errorDisplay;    // in: 0 silent, 1 a message box on every error
    int32_t usable;          // out: 1 the plug-in can work
    int32_t handle;          // out: the session, 1..999
    OutFuncInfo info;        // out
    union {                  // out: the plug-in module's version "a, b, c, d"
        int32_t mailVersion[4];     // +592 (mail)
        struct {
            int32_t infoTail[2];    // the print plug-in's OutFuncInfo reserves 328 bytes
            int32_t version[4];     // +600 (print)
        } print;
    };
    char reserved[120];
};

// Record of commands 70 (and of the mail plug-in's 30 when it shows its dialog).
struct OUT_DIALOGPARAM {
    int32_t count;           // the number of files (print: pages) the host lists
    HWND owner;              // 0: the session's owner window
};

#pragma pack(pop)

static_assert(sizeof(OUT_PARAMITEM) == 332);
static_assert(offsetof(OutFuncInfo, name) == 8 && offsetof(OutFuncInfo, paramCount) == 264);
static_assert(offsetof(OutFuncInfo, items) == 268 && sizeof(OutFuncInfo) == 320);
static_assert(offsetof(OUT_OPENPARAM, caller) == 4 && offsetof(OUT_OPENPARAM, errorDisplay) == 260);
static_assert(offsetof(OUT_OPENPARAM, usable) == 264 && offsetof(OUT_OPENPARAM, handle) == 268);
static_assert(offsetof(OUT_OPENPARAM, info) == 272 && offsetof(OUT_OPENPARAM, mailVersion) == 592);
static_assert(offsetof(OUT_OPENPARAM, print.version) == 600 && sizeof(OUT_OPENPARAM) == 736);
static_assert(sizeof(OUT_DIALOGPARAM) == 8);

extern "C" {
using OstrelOutputFunctionProc = int (*)(int command, int handle, void* param);
}

// ---- the manager, kvmanout.so ---------------------------------------------------------------------
// ManOutputPlugin(command, manager handle, record) -> 1 done, 0 failed (command 30 tells why).
// The plug-ins are the "qvout*.so" modules in the manager's own folder, numbered from 1 in the
// order of their file names. Information (command 40) opens a session of the plug-in for the
// record and closes it again, so it holds no plug-in slot.
inline constexpr int KVMAN_CMD_OPEN = 10;    // KVMAN_OPEN*, handle 0
inline constexpr int KVMAN_CMD_CLOSE = 20;   // none
inline constexpr int KVMAN_CMD_LASTERROR = 30; // int32_t*
inline constexpr int KVMAN_CMD_INFO = 40;    // KVMAN_INFO*
inline constexpr int KVMAN_CMD_RELAY = 50;   // OUT_RELAY*

// Manager errors: a bad handle, a null record or a plug-in number out of range, an unknown
// command; a relayed command that fails leaves the plug-in's code here too.
inline constexpr int32_t KVMAN_ERR_BADHANDLE = 0x2001100C;
inline constexpr int32_t KVMAN_ERR_BADVALUE = 0x20011000;
inline constexpr int32_t KVMAN_ERR_COMMAND = 0x20010012;
inline constexpr int32_t KVMAN_ERR_MEMORY = 0x20010002;

#pragma pack(push, 4)

struct KVMAN_OPEN {
    HWND owner;
    char caller[256];
    int32_t errorDisplay;
    int32_t handle;          // out: the manager handle
    int32_t pluginCount;     // out
};

struct KVMAN_INFO {
    int32_t number;          // in: 1-based plug-in number
    OUT_OPENPARAM plugin;    // out: the plug-in's open record; plugin.info is its OutFuncInfo
    char reserved[64];
};

struct OUT_RELAY {
    int32_t number;          // plug-in number
    int32_t command;         // plug-in command
    int32_t handle;          // plug-in session (0 for command 10)
    void* param;             // the command's record
};

#pragma pack(pop)

static_assert(offsetof(KVMAN_OPEN, handle) == 264 && offsetof(KVMAN_OPEN, pluginCount) == 268);
static_assert(offsetof(KVMAN_INFO, plugin) == 4 && sizeof(KVMAN_INFO) == 804);
static_assert(offsetof(KVMAN_INFO, plugin.handle) == 272 && offsetof(KVMAN_INFO, plugin.info.kind) == 276);
static_assert(offsetof(KVMAN_INFO, plugin.info.name) == 284);
static_assert(offsetof(OUT_RELAY, param) == 12 && sizeof(OUT_RELAY) == 20);

extern "C" {
using ManOutputPluginProc = int (*)(int command, int handle, void* record);
}
