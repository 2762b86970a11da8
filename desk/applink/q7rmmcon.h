#pragma once
// Q7RMMCON, the application link: the per-user list of output functions (print, FAX, mail,
// server registration, OCR, business card, scrap, postcard OCR and programs) and the hand-overs
// of documents to them. Whole classes are exported; callers construct them on the stack for one
// call. None keeps state between calls (except the OCR engine handle of CZovOCR).
//
// The list lives in the settings store under the key the settings library (Q7RMMCOM) gives for
// component 3 in HKEY_CURRENT_USER: "FUNCNUM" (DWORD, 0 to 25; missing or above means no list)
// and the string values "F0" .. "F<n-1>" in the order of the output bar (zoventry.h gives their
// grammar). There is no cache and no lock: several programs read and write the key, the last
// writer wins, and a reader skips values it cannot parse. Every writer here keeps the list at
// 25 values at most, so no writer makes the list invalid (which would make the desk restore the
// defaults over the user's list).
//
// Messages go through the numbered message library (V7idized, kind 0): 259 no entry of the kind
// asked for, 1290 the list is full.

#include "desk/applink/zoventry.h"

#include <cstdint>

#if defined(KV_Q7RMMCON_BUILDING)
#define KV_Q7RMMCON_EXPORT __attribute__((visibility("default")))
#else
#define KV_Q7RMMCON_EXPORT
#endif

class CWnd; // the caller's window; handed on to the dialogs as their owner

// An icon: a handle of the application link's icon table, naming a theme icon or an icon file.
// 0 is none. The caller owns icons it is given and releases them with zovDestroyIcon.
using HICON = uint32_t;

// The icons a caller lends to the settings dialog: [0] print, [1] OCR, [2] FAX, [3] mail,
// [4] scrap, [5] business card, [6] not used, [7] server registration, [8] postcard OCR,
// [9] not used.
struct IMFNCICON {
    HICON icon[10];
};

// One document handed to an output function (arrays laid end to end, owned by the caller).
struct CON_FILE {
    char path[524];      // the document's .htm file
    int32_t currentPage; // 1-based
    int32_t pageCount;
};
static_assert(sizeof(CON_FILE) == 532);

class KV_Q7RMMCON_EXPORT CZovFnc {
public:
    // The number of entries, or -1 when there is no valid list.
    short GetFncNum();
    // Entry index parsed into entry: 0, or -1 when the value is missing, empty or malformed.
    int32_t ReadIni(short index, FNCINF* entry);
    // Entry index in parts (path 262 bytes, name ZOV_NAME_SIZE bytes); -1 leaves the outputs
    // untouched. Mail entries also give reflect and convert; program entries also give them and
    // the program's icon (the caller owns it).
    int32_t GetInf(short index, int32_t* kind, char* path, int32_t* format, char* name, HICON* icon,
                   int* reflect, int* convert);
    // Writes the default list from "F0" and "FUNCNUM"; returns 1.
    int32_t RestoreDefaultRegValue();
    int zov_AddReg(int32_t code);
    int zov_ExistReg(int32_t code);
    int zov_CompReg(int32_t code, const char* value);

    int AppAddDirect(CWnd* parent, int32_t unused, int32_t kind, short ordinal);
    int AppChgDirect(CWnd* parent, int32_t unused, int32_t kind, short ordinal);
    void AppDelDirect(CWnd* parent, int32_t unused, int32_t kind, short ordinal);
    int AppDlgDirect(CWnd* parent, int32_t unused, int32_t kind, short ordinal, IMFNCICON* icons,
                     short callerCount);
    // The settings dialog: 1 when the list was touched, 0 when not, -1 when it could not run.
    int32_t SetFnc(CWnd* parent, int32_t callerId, IMFNCICON* icons, short callerCount);

    int zov_CheckImageState();
    int zov_CheckRetouchState();
    // A copy of the icon of the output plug-in of the kind (print, FAX, mail, server
    // registration), owned by the caller; 0 when there is none.
    HICON LoadPluginIcon(HWND owner, int32_t kind);

private:
    short GetIDinIni(int32_t kind, short ordinal, int32_t unused);
    int AppAddChgDirect(CWnd* parent, int32_t unused, int add, int32_t kind, short ordinal);
    int32_t SetFnc(CWnd* parent, int32_t callerId, IMFNCICON* icons, short callerCount, short selection);
};

// zov_SendDoc's answer when the mail plug-in ended the mail without an error of its own: the person
// cancelled its dialog, or the plug-in has already told them why nothing went. Nothing was sent and
// there is nothing more to say.
inline constexpr int32_t kZovMailCancelled = 2;

class KV_Q7RMMCON_EXPORT CZovMail {
public:
    // The documents exported into the temporary folder (format 127: one multi-page TIFF each,
    // else the current page in the format) and sent through the mail output plug-in. 0 sent, -1
    // failure, kZovMailCancelled when the person cancelled, or the export's negative result (before
    // the plug-in manager is loaded).
    int32_t zov_SendDoc(CWnd* owner, CON_FILE* documents, uint32_t count, uint32_t unused, int32_t format, int unused2);
    // The viewer's form: one image file it wrote, sent as it is.
    int32_t zov_SendDoc(CWnd* owner, const char* imageFile, int one, int pageCount, uint32_t one2, int32_t format,
                        int convert);
    // Adds the mail, print and FAX entries when missing; always 1.
    int32_t zov_CheckMailState(int32_t unused);
};

class KV_Q7RMMCON_EXPORT CZovFTP {
public:
    // Server registration: the FTP output plug-in asks the upload form, the pages are produced in
    // it in a private temporary folder (removed afterwards) and uploaded. 0, or -1.
    int32_t ZovDoFTP(CWnd* owner, CON_FILE* documents, uint32_t count);
    int32_t zov_CheckFTPState();
};

class KV_Q7RMMCON_EXPORT CZovCARD {
public:
    int32_t zov_CheckCardState(int32_t unused);
};

// The recognition programs (OCR 2, postcard OCR 14, business card 1) and the OCR engine library.
class KV_Q7RMMCON_EXPORT CZovOCR {
public:
    CZovOCR();
    ~CZovOCR();
    CZovOCR(const CZovOCR&) = delete;
    CZovOCR& operator=(const CZovOCR&) = delete;

    int32_t zov_CheckOcrState(int32_t unused);
    int32_t zov_CheckHagakiState();
    // Starts the program of the kind (512 OCR, 0x8100 postcard, else business card): alone without
    // a document; with a document and flags 0 its pages as one temporary multi-page TIFF after
    // "-d"; with flags 1 the path is an image file (KVP, BMP, TIFF) that is turned into that TIFF.
    // 0 started (nothing waits for it), -1 failure.
    int32_t DoRec(CWnd* owner, int32_t kind, const char* document, int pageCount, int unused, uint32_t flags);
    // The OCR engine library Q7RMREXM from the component folder: 0, or -2 when it cannot be loaded.
    int32_t Load();
    void Term();

private:
    void* m_engine;
};

// The program chooser of the entry dialog.
class KV_Q7RMMCON_EXPORT CZovAppAdd {
public:
    // path (262 bytes) holds the initial file name; 1 chosen (path holds it), 2 cancelled, -1 error.
    int32_t imfa_AddDlg(CWnd* parent, char* path);
};

extern "C" {
// The installed suite component under the machine key "SOFTWARE\Ostrel\Kelvara Pro\V4.0L10\"
// + subkey: id when its program (the key's default value) exists, else 0. program (260 bytes)
// gets the path, quoted when it holds a blank; path gets "PATH=" and the key's "PATH" value.
KV_Q7RMMCON_EXPORT int32_t imfl_reg_check(const char* subkey, int32_t id, char* program, char* path);
// A new empty file in the private temporary folder, made exclusively: prefix + random
// characters + "." + extension. 0, or -1 (buffer cleared) when it cannot be made or its name
// does not fit.
KV_Q7RMMCON_EXPORT int zovGetTempName(char* buffer, int size, const char* prefix, const char* extension);
// Extension (4 bytes) of an image-file type: 0, or -1 with the buffer untouched.
KV_Q7RMMCON_EXPORT int zovGetExtByType(char* extension, int type);
// Extension (4 bytes) and export type of a data format.
KV_Q7RMMCON_EXPORT int32_t zovCheckFileType(char* extension, int32_t format);
// Index of the last single-byte occurrence of ch in Shift-JIS text, or -1.
KV_Q7RMMCON_EXPORT int GetLastCharPos(const char* text, int ch);

// Starts the program of a program entry with the documents (count may be 0) converted into the
// entry's data format, or the viewer with the documents' page files, or the image program with
// the documents as they are. When edited pages can come back (reflect, or no conversion) it waits
// for the program, pumping the caller's messages, and writes changed pages back into their
// documents. 0 started, -1 failure (also a failed start, with message 257 or 259; and a second
// waiting hand-over while one waits), -4 no memory, or the export's negative result.
KV_Q7RMMCON_EXPORT int ZovDoApp(CWnd* owner, char* program, CON_FILE* documents, int count, int format,
                                int unused, int reflect, int convert);

// The icon a handle names: a theme icon name or an absolute file path; "" for none.
KV_Q7RMMCON_EXPORT const char* zovIconName(HICON icon);
KV_Q7RMMCON_EXPORT void zovDestroyIcon(HICON icon);
}

// The viewer's form of the hand-over: one image file it wrote into the temporary folder. Waits
// when the file can come back; -1 failure, 0 started, 1 the program changed the file.
KV_Q7RMMCON_EXPORT int ZovDoApp(CWnd* owner, const char* program, const char* imageFile, int page, int pageCount,
                                int32_t format, int one, int reflect, int convert);

namespace kv::applink {
// The caller's message pump, called while a hand-over waits for its program (the library's
// dialogs install Qt's event processing; without one the wait only sleeps).
KV_Q7RMMCON_EXPORT void setWaitPump(void (*pump)());
}
