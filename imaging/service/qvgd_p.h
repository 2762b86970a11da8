#pragma once
// What the parts of the image-file service share: the session table, the plug-in tables, the
// outside libraries bound at open, and the reporter. Private to qvgd_file.

#include "imaging/service/qvgd_dialogs.h"
#include "imaging/service/qvgdfile.h"

#include "imaging/family/V7azovur/v7azovur.h"
#include "platform/base/wintypes.h"

#include <string>

namespace kv::qvgd {

inline constexpr int kSlots = 1000; // handles 1 to 999; slot 0 takes the errors of no session
inline constexpr int kMaxRows = 100;
inline constexpr int kEntrySize = 520; // a document list entry

// One row of the format table: the open record a plug-in filled (the service passes 928 bytes).
struct PluginRow {
    IMG_OPENPARAM open;
    char spare[64];
};
static_assert(sizeof(PluginRow) == 928);

struct Session {
    int32_t formatCount;
    int32_t pluginHandle[kMaxRows];
    IMG_FORMATDESC tableA[kMaxRows];
    IMG_FORMATDESC tableB[kMaxRows]; // the working copy handed to the caller
    IMG_SVC_OPENPARAM open;          // owner, caption, error display, handle, the block of 40 ints
    IMG_SAVEFILE save;               // command 8's copy of its request
    IMG_SAVEFILE save2;              // command 19's copy
    HGLOBAL mofList;                 // command 12's list, freed at the next command 12 and at close
    char tempFolder[260];            // set before every command 8
};

struct Slot {
    HGLOBAL block = 0; // non-zero: the slot is live
    Session* session = nullptr;
    int32_t lastError = 0;
};

extern Slot g_slots[kSlots];
extern int g_current; // handle of the command being executed; 0 between calls
extern std::string g_moduleFolder;

// Plug-in tables, shared by every session of the process.
struct DiscoveryRow {
    PluginRow row;
    HMODULE module = 0; // 0 for the built-in rows and the HTML row
    OstrelImageEntryProc entry = nullptr;
};
struct SortedEntry {
    HMODULE module = 0;
    OstrelImageEntryProc entry = nullptr;
};
extern DiscoveryRow g_discovery[kMaxRows];
extern int g_discoveryCount; // rows before the HTML row
extern SortedEntry g_sorted[kMaxRows];

// The outside libraries loaded from the module folder at every open.
struct OutsideLibraries {
    HMODULE deskewModule = 0;
    DeSpeckProc deSpeck = nullptr;
    DeSkewProc deSkew = nullptr;
    HMODULE mofModule = 0;
    CreateMofProc createMof = nullptr;
    GetFilesMofProc getFilesMof = nullptr;
    GetFilesNameMofProc getFilesNameMof = nullptr;
    ReNameMofProc reNameMof = nullptr;
};
extern OutsideLibraries g_outside;

Session& current();

// Logs the failure (log record, last error of the current session, message box by the session's
// rules) and returns 0, so that a handler can `return fail(...)`.
int fail(const char* function, int site, int code, int api = 0);
// A code stored without a log record or box (1527 cancel).
int store(int code);

// The message routine of the save command and the dialogs: the text of a string-table number in a
// box of `type` with the information icon; returns the answer (IDYES ...).
int showMessage(int code, UINT type);

// Calls the plug-in of a session row with the session's plug-in handle of that row.
int callPlugin(int row, int command, void* param);

// Identification: the row whose plug-in takes the file, and its identification record. 1, or 0
// after logging under logName.
int identify(const char* logName, const char* path, int page, int& row);

// Row of table B with this format id, or -1.
int rowOfFormat(int formatId);

// Format table and plug-ins (formats.cpp).
int buildFormatTable(Session& s, bool firstSession);
void unloadPlugins();

// The image operations of command 11 on `source`, by the fields of ops (its dib is ignored).
// 1 with *result (0 = nothing was to be done), or 0 after logging.
int makeDib(const IMG_PAGEOPS& ops, HGLOBAL source, HGLOBAL* result);

// Commands.
int getVersion(int32_t* out);
int getDib(IMG_PAGEIO& rec);
int getFileInfo(IMG_PAGEIO& rec);
int getFileInfo2(IMG_PAGEIO2& rec);
int getFileData(IMG_PAGEIO2& rec, const char* identifyLog = "QvgdfGetFileData");
int checkWhite(IMG_CHECKWHITE& rec);
int getMofContents(IMG_MOFCONTENTS& rec);
int makeDibCommand(IMG_MAKEDIB& rec);
int saveFile(IMG_SAVEFILE& rec);
int saveFile2(IMG_SAVEFILE& rec);
int margeDevide(IMG_MARGEDEVIDE& rec);

} // namespace kv::qvgd

namespace kv::qvgd {

// The serial-name rule of the save commands for target row `row` and page index `page` (from 0).
// 0 when the name would be longer than 259 bytes.
int MakeSaveFileName(const char* path, const IMG_FORMATDESC& row, const IMG_SAVEOPTION& options, int page,
                     std::string& out);

} // namespace kv::qvgd
