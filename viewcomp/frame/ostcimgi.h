/*
 * Fixes the binary contract between the viewer component and its hosts: identifiers, mode codes,
 * fixed-layout records and abstract interfaces, without any function bodies. A caller creates an
 * object by identifier and then works through its vtable; the page view and the page list are tied
 * to the frame by setters that take interface pointers, and page records carry the data between
 * the objects. The records cross the boundary as plain bytes, which is why static asserts pin
 * their offsets. Moving a slot, changing a signature or resizing a field breaks callers that were
 * built earlier, and nothing warns them at run time.
 */
#pragma once
// The viewer component Ostcimgi.so: one in-process class, "Ostrel Common Image Interface"
// (CLSID_OstcImage), that makes seven kinds of object, each chosen by the interface identifier the
// caller asks CoCreateInstance (or the class factory) for:
//
//   IImageFrame    the frame window a host program embeds        (49 slots)
//   IImageView     the page image view                             (40 slots)
//   IThumbView     the page list, owner of the document and file I/O (125 slots)
//   IImageDoc      the document: the ordered list of pages         (98 slots)
//   IImageFileIo   the gateway to the image-file service           (54 slots)
//   IOutputPlugin  the relay to the output plug-in manager         (12 slots)
//   IScanLauncher  the outside scanner program and its exchange files (23 slots)
//
// Host and component are built apart and call each other through the vtables, so every interface
// declares its functions in slot order (slot 0 to 2 are IUnknown's) and none has a C++ virtual
// destructor, which would take slots of its own: the last slot of the four objects that have one
// is a plain function that destroys the object (flags bit 0: free it). Objects are reference
// counted; a fresh object from the factory holds one reference, the caller's.
//
// Results: slots return HRESULTs or, where the slot is a thin wrapper of a service, the service's
// 32-bit result (1 success, 0 failure) as the slot's comment says. Handles (HWND, HGLOBAL) are the
// platform's 32-bit ids, so records keep their documented offsets; the few records that carry a
// plain pointer stay inside this process. Texts are UTF-8, paths native with '/'.

#include "imaging/plugins/imgentry.h"
#include "imaging/service/qvgdfile.h"
#include "platform/base/wintypes.h"
#include "platform/com/unknown.h"

#include <cstddef>
#include <cstdint>

// A window object: a kv::ui::mfc::Wnd of platform/ui/mfc, passed as this opaque type so that the
// interfaces need no window layer (both sides convert with reinterpret_cast).
class CWnd;

// ---- identifiers -------------------------------------------------------------------------------
inline constexpr CLSID CLSID_OstcImage = kv::com::guid("{9F17D44C-9F70-4a9b-9545-EAF7A2BE62F9}");
// The registry form of the class, written exactly so (lower-case hex in the two middle groups).
inline constexpr const char* kOstcImageClsidText = "{9F17D44C-9F70-4a9b-9545-EAF7A2BE62F9}";
inline constexpr const char* kOstcImageClassName = "Ostrel Common Image Interface";
// The window class under which a frame's window is found by other programs (platform/ipc); its
// title is the host mode's title. It takes WM_CLOSE and the scanner's and outside programs' messages.
inline constexpr const char* kOstcImageFrameClass = "OstcImageFrameClass";

// Each kind's first identifier is the one the factory creates; the others are only answered by
// QueryInterface of an existing object.
inline constexpr IID IID_IImageFrame = kv::com::guid("{919E686A-5FF5-47FD-B8A2-9845667BF633}");
// ComObject::QueryInterface answers each identifier in an object's table with the same pointer, so
// through it IID_IImageFrame2 to IID_IImageFrame4 reach the same slots as IID_IImageFrame; a
// numbered identifier does not stand for a longer vtable.
inline constexpr IID IID_IImageFrame2 = kv::com::guid("{B0E0FFD0-AEAB-4E0C-8DF9-2241F91FC3F6}");
inline constexpr IID IID_IImageFrame3 = kv::com::guid("{1B9F6DD4-5C40-4F31-AFE2-CA2201D0C1B9}");
inline constexpr IID IID_IImageFrame4 = kv::com::guid("{55A07C20-2DAE-4ECF-9597-50036D87D27F}");
inline constexpr IID IID_IImageView = kv::com::guid("{EF20DFCE-F596-4619-8AE7-D973537EA8FF}");
inline constexpr IID IID_IImageView2 = kv::com::guid("{DE3541F2-941F-4168-943A-F86E5B150237}");
inline constexpr IID IID_IImageView3 = kv::com::guid("{E91BB6C7-C3EB-4C9F-A557-B8B17AE6E0D0}");
// createObject compares the requested identifier with one creatable identifier. Asking the factory
// for IID_IThumbView3 therefore ends in E_NOINTERFACE with *ppv set to null, although an existing
// page list may answer that same identifier in QueryInterface.
inline constexpr IID IID_IThumbView = kv::com::guid("{174650A4-1A6F-4ACD-9BE8-502AE0B3BF35}");
inline constexpr IID IID_IThumbView2 = kv::com::guid("{F05DDEDD-4C03-487B-BBD4-A1EB8B2AF442}");
inline constexpr IID IID_IThumbView3 = kv::com::guid("{A6398274-8511-4FFC-A4EC-A9CD81115E00}");
inline constexpr IID IID_IThumbView4 = kv::com::guid("{FECD2D69-D2AA-4EC7-A9D4-948D4DA6918C}");
inline constexpr IID IID_IThumbView5 = kv::com::guid("{4891ED0B-ED71-44F2-9D90-FB3A1D5EEFA0}");
inline constexpr IID IID_IImageDoc = kv::com::guid("{2E9300BF-05DB-48FE-BECC-8A5AB3812FC4}");
inline constexpr IID IID_IImageDoc2 = kv::com::guid("{90A263F0-2181-11D4-AEEE-00C0DF42CF9E}");
inline constexpr IID IID_IImageDoc3 = kv::com::guid("{6FAABD84-0BFD-48C2-9AC9-9F92214F50D7}");
inline constexpr IID IID_IImageDoc4 = kv::com::guid("{EA3FB4C1-5EBB-49FF-BA52-77B25B8C9633}");
inline constexpr IID IID_IImageDoc5 = kv::com::guid("{EE7BC633-604B-41E9-A5AF-E5C9A2A408FD}");
inline constexpr IID IID_IImageFileIo = kv::com::guid("{401B8C9D-5096-4C99-8576-635C4155B8E4}");
inline constexpr IID IID_IImageFileIo2 = kv::com::guid("{1583B9F7-F16D-49BE-97A8-07CE69979585}");
inline constexpr IID IID_IImageFileIo3 = kv::com::guid("{77CF71F1-242E-44AD-B8D4-65442CC446A6}");
inline constexpr IID IID_IImageFileIo4 = kv::com::guid("{9D8F388E-9232-4AE6-8D8C-9B042389283A}");
inline constexpr IID IID_IImageFileIo5 = kv::com::guid("{39463C6A-262F-4A49-903A-44880ECA6E62}");
// This kind and the scan launcher have a single identifier each, so the one that creates the
// object is also the one to query it by.
inline constexpr IID IID_IOutputPlugin = kv::com::guid("{BF1C87DA-B844-4FEF-9059-F24D8AA230DF}");
inline constexpr IID IID_IScanLauncher = kv::com::guid("{9F47DF20-CDA7-43DA-A297-0F9348E42082}");
// Answered by the three window objects (frame, page view, page list); never created.
inline constexpr IID IID_IImageWindow = kv::com::guid("{312D5163-FEEC-446C-9AB0-F92952811E41}");

// ---- host modes (IImageFrame::SetHostMode) -------------------------------------------------------
inline constexpr int32_t HOST_IMAGE_PLUGIN = 0x10000001;
// The scan modes 0x10000002, 0x20000002 and 0x40000002 agree in their low digits and differ in the
// top one, so a mode has to be compared as a whole; a test of the low digits alone would mix the
// three up.
inline constexpr int32_t HOST_SCAN_PLUGIN = 0x10000002;
inline constexpr int32_t HOST_SCAN_VIEWER = 0x20000002;
// This mode and HOST_IMAGE_PROGRAM are the two for which managerWindowOf finds a window. With any
// other value sendReflection sends nothing and returns 1. manager.cpp repeats both numbers as
// constants of its own, so a change here must be made there too.
inline constexpr int32_t HOST_SCAN_PLUGIN_VIEW = 0x40000002;
inline constexpr int32_t HOST_IMAGE_PROGRAM = 0x40000008;

// ---- records exchanged between the objects and with hosts ----------------------------------------
#pragma pack(push, 4)

// The launch settings of the scanner button: what a reading started by the button does, with the
// automatic local saving (L_) and FTP registration (F_) settings.
struct LAUNCH_SETTING {
    uint32_t StopPoint; // 1 start the driver, 2 read, 3 save to a file and end, 4 register by FTP and end
    // The L_ and F_ groups list the same six settings in the same order, so an F_ field lies 24
    // bytes after its L_ twin: L_Keta is at 12 and F_Keta at 36. A field added to one group must
    // be added to the other to keep that step.
    uint32_t L_CompTIFF, L_CompJPEG, L_Keta, L_StartNum, L_Ext, L_UseTime;
    uint32_t F_CompTIFF, F_CompJPEG, F_Keta, F_StartNum, F_Ext, F_UseTime;
    // The first text starts after thirteen 32-bit values, 13 x 4 = 52. The four names and folders
    // then follow at steps of 260: 52, 312, 572 and 832. As C strings they hold at most 259 bytes
    // and a NUL.
    char L_FileName[260];
    char L_Folder[260];
    char F_FileName[260];
    char F_Folder[260];
    char FtpAddress[260];
    // Sixteen bytes leave 15 for the login and one for its NUL. A longer text copied without a
    // limit would run on into FtpPasswrd at offset 1368.
    char FtpLogin[16];
    // The FTP password as the settings sheet leaves it. It is kept in the settings store's secret
    // file, never among the shared settings (viewcomp/frame/settings.h).
    char FtpPasswrd[16];
    // The port is kept as text, while LC_OutFtp, UploadData and SetFtpTarget take it as an
    // int32_t, so it must be converted on the way from a launch setting to an upload.
    char FtpPort[16];
};

// The output format of FTP registration, local saving and mail: the service's format-selection
// record (command 7) padded to its stored size. desc.formatId holds the output kind code.
struct OUTPUT_FORMAT {
    // The record starts with the service's own description, so the address of an OUTPUT_FORMAT is
    // also the address of its desc. The description's size comes from an included header; if it
    // grows, the asserted offset 592 of options no longer holds and the build stops.
    IMG_FORMATDESC desc;
    IMG_SAVEOPTION options; // seqnum, keta, startnum, increment
    HWND owner;
    // Fills the record to its stored size: owner is a 32-bit handle at 672, so 672 + 4 + 60 = 736.
    // A new field should take its bytes from here, or the total changes and records stored earlier
    // no longer fit.
    char reserved[60];
};

// The scanner program's environment, section [env] of its exchange files.
struct SCAN_ENV {
    // The five texts of 260 bytes put the first number, date, at 5 x 260 = 1300. Each holds 259
    // bytes at most when it is to end in a NUL.
    char title[260];
    char result[260];
    char application[260];
    char folder[260];
    char filename[260];
    // From here nine 32-bit values run without a gap, 1300 + 9 x 4 = 1336, which is where
    // extstring must begin. Swapping two of them keeps the asserts true but changes what a reader
    // of the record sees.
    int32_t date;
    int32_t filexfer;
    int32_t show_driver;
    int32_t auto_start_num;
    int32_t launch_app;
    int32_t save_seq;
    int32_t keta;
    int32_t start;
    int32_t increment;
    // Room for seven characters and the NUL: ".tiff" takes six of the eight bytes. The size is a
    // multiple of four, so id follows at 1344 without padding.
    char extstring[8];
    int32_t id;
};

// Unlike SCAN_ENV, which ends with its id, this record begins with it; code that reads the id must
// know which of the two records it holds.
struct SCAN_PARAMS {
    int32_t id;
    int32_t prm_num;
    // The array has 16 places whatever prm_num says, so a loop driven by prm_num must also stop at
    // 16. The index is the key written with two digits: values[9] belongs to key "09".
    int32_t values[16]; // keys "00" to "15"
};

#pragma pack(pop)

// 52 bytes of numbers, five texts of 260 and three of 16 make 52 + 1300 + 48 = 1400. The check on
// the total also catches a field added at the very end, which the offset checks below would miss.
static_assert(sizeof(LAUNCH_SETTING) == 1400);
// These two offsets enclose the border between the L_ and F_ groups: 4 + 5 x 4 = 24 for the last
// L_ value and 28 for the first F_ value. A number slipped into the first group moves both or the
// second one.
static_assert(offsetof(LAUNCH_SETTING, L_UseTime) == 24 && offsetof(LAUNCH_SETTING, F_CompTIFF) == 28);
static_assert(offsetof(LAUNCH_SETTING, L_FileName) == 52 && offsetof(LAUNCH_SETTING, L_Folder) == 312);
static_assert(offsetof(LAUNCH_SETTING, F_FileName) == 572 && offsetof(LAUNCH_SETTING, F_Folder) == 832);
static_assert(offsetof(LAUNCH_SETTING, FtpAddress) == 1092 && offsetof(LAUNCH_SETTING, FtpLogin) == 1352);
static_assert(offsetof(LAUNCH_SETTING, FtpPasswrd) == 1368 && offsetof(LAUNCH_SETTING, FtpPort) == 1384);
// The total alone would not notice two fields trading places, so the next line pins options and
// owner as well. Together they leave 672 - 592 = 80 bytes for the save options.
static_assert(sizeof(OUTPUT_FORMAT) == 736);
static_assert(offsetof(OUTPUT_FORMAT, options) == 592 && offsetof(OUTPUT_FORMAT, owner) == 672);
// desc lies at offset 0, so this really pins documentFlag at byte 12 inside IMG_FORMATDESC, a
// record defined in an included header. A change made over there shows up as a build error here.
static_assert(offsetof(OUTPUT_FORMAT, desc) + offsetof(IMG_FORMATDESC, documentFlag) == 12);
static_assert(offsetof(SCAN_ENV, date) == 1300 && offsetof(SCAN_ENV, extstring) == 1336);
static_assert(offsetof(SCAN_ENV, id) == 1344 && sizeof(SCAN_ENV) == 1348);
// Two 32-bit values and sixteen more: 8 + 16 x 4 = 72. Enlarging the array means that both sides
// of ReadParams and WriteParams must be rebuilt together.
static_assert(sizeof(SCAN_PARAMS) == 72);

struct IImageFrame;
struct IImageView;
// IImageView::SetThumbView takes a pointer to this type before its definition further down, so the
// name has to be known early; a pointer parameter needs no more than that.
struct IThumbView;
struct IImageDoc;
struct IImageFileIo;

// ---- IImageFrame ---------------------------------------------------------------------------------
struct IImageFrame : IUnknown {
    // Slot 3, the first after IUnknown's three. This form and the next differ in the window type
    // for the parent and the result: a CWnd pointer is usable solely within this process and with
    // the same window layer, while an HWND is a plain 32-bit id.
    virtual HRESULT STDMETHODCALLTYPE CreateCWnd(const char* windowName, DWORD style, int32_t x, int32_t y, int32_t cx,
                                                 int32_t cy, CWnd* parent, UINT id, CWnd** out) = 0; // 3
    virtual HRESULT STDMETHODCALLTYPE CreateHWND(const char* windowName, DWORD style, int32_t x, int32_t y, int32_t cx,
                                                 int32_t cy, HWND parent, UINT id, HWND* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE AttachHWND(HWND window) = 0;
    // Slot 6. IThumbView has the same function in the same slot, but IImageView has Nop6 there, so
    // a page view cannot be asked for its window this way.
    virtual HRESULT STDMETHODCALLTYPE GetHWND(HWND* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowWindow(int32_t showCommand) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWindowPos(HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                                   UINT flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWindowRect(RECT* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClientRect(RECT* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE InvalidateRect(const RECT* rect, BOOL erase) = 0;
    // Slots 3 to 12 of this interface and of IThumbView agree in order and parameters, ending with
    // this one. IImageView departs from the pattern: its slot 12 is SetPageShown, which expects a
    // text pointer, and its SetHostMode is slot 25. The three must not be cast into one another.
    virtual HRESULT STDMETHODCALLTYPE SetHostMode(int32_t mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateClient() = 0;
    virtual HRESULT STDMETHODCALLTYPE RecalcLayout(BOOL notify) = 0; // 14
    virtual HRESULT STDMETHODCALLTYPE OpenFile(const char* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPage(int32_t page) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFileName(int32_t mode, const char* path, int32_t position) = 0;
    // Holds slot 18. Removing it would move SetOpenFolder from 19 to 18 and shift each later
    // function with it, so a host built earlier would call the wrong one without any error from
    // the compiler.
    virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOpenFolder(const char* folder) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenFileChecked(const char* path) = 0; // 20
    // Returns the mode itself, not an HRESULT. The defined modes are positive as signed numbers,
    // 0x40000008 among them, so SUCCEEDED would hold for each of them and says nothing about which
    // mode is set.
    virtual int32_t STDMETHODCALLTYPE GetHostMode() = 0;
    // Uploads the pages to the FTP server (user "anonymous"; `number` and `name` are handed on
    // unread): 0 success or nothing to upload, -1 failure, else the page list's negative error.
    virtual int32_t STDMETHODCALLTYPE UploadData(const char* server, int32_t port, const char* folder,
                                                 int32_t number, const char* name, int32_t* count) = 0;
    // The number in the name is no slot number: counting from slot 3, this is slot 23.
    virtual int32_t STDMETHODCALLTYPE GetState96() = 0; // the number of files of the last upload
    // The target of message 0x1400 (upload); the window title becomes folder + "/" + name. 1.
    virtual int32_t STDMETHODCALLTYPE SetFtpTarget(const char* server, int32_t port, const char* folder,
                                                   int32_t number, const char* name) = 0;
    // The folder browser; folder: 260 bytes in and out (empty after cancel); with typeBox the file
    // type list, *typePosition in and out. 1 (also after cancel), 0 failure.
    virtual int32_t STDMETHODCALLTYPE FolderDialog(HWND owner, const char* title, char* folder, int32_t typeBox,
                                                   int32_t* typePosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE ArrangeAddedPages(int32_t mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE FolderSelect() = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenFolder(int32_t mode) = 0;
    virtual int32_t STDMETHODCALLTYPE CheckSupportFile(const char* path) = 0;
    virtual int32_t STDMETHODCALLTYPE IsAlbumPage(const char* path) = 0; // 30
    // The kind decides what `out` must point to. The compiler sees nothing but a void pointer, so
    // a record of the wrong type or size for the kind goes unnoticed.
    virtual int32_t STDMETHODCALLTYPE SetOutputParam(int32_t kind, void* out) = 0;
    // The numbers 32 and 33 are the slots of the two setters. Their getters follow at 34 and 35
    // and deliver the value through the pointer, leaving the return value free for a result.
    virtual int32_t STDMETHODCALLTYPE SetOption32(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE SetOption33(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE GetOption32(int32_t* n) = 0;
    virtual int32_t STDMETHODCALLTYPE GetOption33(int32_t* n) = 0;
    // `out` must point to a whole LAUNCH_SETTING of 1400 bytes; a host that declares a shorter
    // copy of the record offers too little room.
    virtual int32_t STDMETHODCALLTYPE GetLaunchEntry(int32_t n, LAUNCH_SETTING* out) = 0;
    virtual int32_t STDMETHODCALLTYPE ShowErrorAndLog(const char* functionLabel, const char* pointLabel,
                                                      int32_t messageId, DWORD systemError, BOOL information) = 0;
    virtual int32_t STDMETHODCALLTYPE ShowStringMessage(int32_t stringId, UINT boxFlags) = 0;
    // Scans (kind 2: with the local-save settings; 3: also into `folder`, saving and ending the
    // window) and hands the saved files to the filing manager; 1 when the host mode has none.
    virtual HRESULT STDMETHODCALLTYPE NotifyManager(int32_t kind, const char* folder) = 0;
    // Starts the image-processing (1), OCR (2) or card (3) program on all (scope 1) or the selected
    // pages: 1 when it was started.
    virtual int32_t STDMETHODCALLTYPE ExecConnectOcr(int32_t program, int32_t scope) = 0; // 40
    virtual HRESULT STDMETHODCALLTYPE SetScanDriver() = 0;
    virtual int32_t STDMETHODCALLTYPE KeyDown(UINT key, UINT repeat, UINT flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowFtpScanSettings() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowLocalScanSettings() = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenFileAs(int32_t kind, const char* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatusPage(int32_t page) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTiffParam(HWND owner) = 0;
    // Several paths travel in one char block, and `count` is the sole bound the callee gets. The
    // count comes first here and in IThumbView::PrintFiles, but after the paths in
    // IThumbView::UploadFiles and IScanLauncher::GetResultFiles.
    virtual HRESULT STDMETHODCALLTYPE CmdPrint(int32_t count, const char* paths) = 0; // 48

protected:
    // Protected and not virtual, so `delete` on an IImageFrame pointer does not compile. A host
    // gives its reference back with Release, and ComObject deletes the object when the count
    // reaches 0.
    ~IImageFrame() = default;
};

// ---- IImageView ----------------------------------------------------------------------------------
struct IImageView : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCWnd(const char* windowName, DWORD style, int32_t x, int32_t y,
                                                 int32_t width, int32_t height, CWnd* parent, UINT id,
                                                 CWnd** out) = 0; // 3
    virtual HRESULT STDMETHODCALLTYPE CreateHWND(const char* windowName, DWORD style, int32_t x, int32_t y,
                                                 int32_t width, int32_t height, HWND parent, UINT id, HWND* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE AttachWindow(HWND window) = 0;
    // Keeps slot 6 filled so that ShowWindow stays at 7, as in the other two window interfaces. No
    // slot of IImageView returns its HWND later, so a caller that needs it keeps the one it got
    // from CreateHWND.
    virtual HRESULT STDMETHODCALLTYPE Nop6(int32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowWindow(int32_t showCommand) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWindowPos(HWND insertAfter, int32_t x, int32_t y, int32_t width,
                                                   int32_t height, UINT flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWindowRect(RECT* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClientRect(RECT* out) = 0; // 10
    virtual HRESULT STDMETHODCALLTYPE InvalidateView(const RECT* rect, BOOL erase) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPageShown(const char* name, int32_t flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE FitToWindow(int32_t type) = 0;
    // A scale is a pair: `value` can be read correctly only together with `type`, and GetScale
    // returns both. GetEffectiveScale hands out a single number without a type, so its result
    // should not be fed back here with a guessed type.
    virtual HRESULT STDMETHODCALLTYPE SetScale(int32_t type, int32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScale(int32_t* type, int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFitMode(int32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFitMode(int32_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEffectiveScale(int32_t* value) = 0;
    // Slots 19 to 22 are held by four placeholders, which keep SetFileInfo at 23. Their parameter
    // lists differ, so they are not interchangeable even though they share a naming pattern.
    virtual HRESULT STDMETHODCALLTYPE Nop19(int32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Nop20() = 0; // 20
    virtual HRESULT STDMETHODCALLTYPE Nop21(int32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Nop22() = 0;
    // The page record is passed by non-const pointer, here and in SetDefaultScale, TurnPage,
    // SetScaleEx and FitToWindowEx. The callee may change it, so a caller that still needs the old
    // contents copies them first.
    virtual HRESULT STDMETHODCALLTYPE SetFileInfo(IMG_PAGEIO* page) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCommandWindow(CWnd* window) = 0;
    // Slot 25 here, but slot 12 in the frame and the page list. A host that sets the mode on all
    // three objects must go through each object's own interface.
    virtual HRESULT STDMETHODCALLTYPE SetHostMode(int32_t mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageSize(int32_t* width, int32_t* height) = 0;
    // Links the view to its frame by interface pointer. If two linked objects each held a counted
    // reference to the other, neither count could reach 0 through Release alone: both would stay
    // alive, and the module's object count, lowered in the ComObject destructor, would stay above
    // 0.
    virtual HRESULT STDMETHODCALLTYPE SetFrame(IImageFrame* frame) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetScroll(int32_t unused) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultScale(int32_t* scale, IMG_PAGEIO* page) = 0;
    virtual HRESULT STDMETHODCALLTYPE TurnPage(IMG_PAGEIO* page) = 0; // 30
    // SetScaleEx and FitToWindowEx repeat the parameters of SetScale and FitToWindow and add a
    // page record. As slots of their own they leave slots 13 and 14 unchanged for hosts that call
    // the shorter forms.
    virtual HRESULT STDMETHODCALLTYPE SetScaleEx(int32_t type, int32_t value, IMG_PAGEIO* page) = 0;
    virtual HRESULT STDMETHODCALLTYPE FitToWindowEx(int32_t type, IMG_PAGEIO* page) = 0;
    // Has the same parameters as IThumbView::LoadMarks, which is slot 114 there and 33 here.
    // Besides the HRESULT an error number comes back through `error`, so the caller must supply a
    // variable for it.
    virtual HRESULT STDMETHODCALLTYPE LoadMarks(HWND window, const char* path, int32_t page, int32_t* error) = 0;
    // Despite the shared name this is not the call that IThumbView offers: this one takes a format
    // and a serial number by pointer, that one gives back a memory block and its size.
    virtual HRESULT STDMETHODCALLTYPE SaveMarks(int32_t unused, const char* path, int32_t page, int32_t* error,
                                                const int32_t* formatId, const int32_t* serial) = 0;
    // `id` selects the kind of value and `size` is in the caller's hands. The buffer is untyped,
    // so the size passed must be that of the variable behind it; SetProperty uses the same layout
    // with a const buffer.
    virtual HRESULT STDMETHODCALLTYPE GetProperty(int32_t id, void* buffer, int32_t size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(int32_t id, const void* buffer, int32_t size) = 0;
    virtual HRESULT STDMETHODCALLTYPE ApplyProperty(int32_t kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChangeZOrder(int32_t n) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetThumbView(IThumbView* thumbView) = 0; // 39

protected:
    ~IImageView() = default;
};

// ---- IThumbView ----------------------------------------------------------------------------------
struct IThumbView : IUnknown {
    // The first ten functions, slots 3 to 12, have the order and parameters of IImageFrame's. From
    // slot 13 on the two interfaces differ: AddPage here, CreateClient there.
    virtual HRESULT STDMETHODCALLTYPE CreateCWnd(const char* windowName, DWORD style, int32_t x, int32_t y, int32_t cx,
                                                 int32_t cy, CWnd* parent, UINT id, CWnd** out) = 0; // 3
    virtual HRESULT STDMETHODCALLTYPE CreateHWND(const char* windowName, DWORD style, int32_t x, int32_t y, int32_t cx,
                                                 int32_t cy, HWND parent, UINT id, HWND* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE AttachHWND(HWND window) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHWND(HWND* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowWindow(int32_t showCommand) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWindowPos(HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                                   UINT flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWindowRect(RECT* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClientRect(RECT* out) = 0; // 10
    virtual HRESULT STDMETHODCALLTYPE InvalidateRect(const RECT* rect, BOOL erase) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHostMode(int32_t mode) = 0;
    // Takes the path first and the position second, while IImageDoc::AddPage starts with the place
    // and goes on with the path and the page inside the file. Code that moves from one interface
    // to the other must reorder the arguments.
    virtual HRESULT STDMETHODCALLTYPE AddPage(const char* path, int32_t position) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPage(int32_t page) = 0;
    // Returns the page number itself and not an HRESULT, like GetPageCount after it; the setter in
    // slot 14 does return an HRESULT.
    virtual int32_t STDMETHODCALLTYPE GetCurrentPage() = 0;
    virtual int32_t STDMETHODCALLTYPE GetPageCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE RotatePages(int32_t code) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved18(int32_t value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Undo() = 0;
    // An HRESULT here, where S_OK is 0, but an int32_t in IImageDoc::CanUndo. Look at the declared
    // type before testing either result as true or false.
    virtual HRESULT STDMETHODCALLTYPE CanUndo(int32_t ignored) = 0; // 20
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPageInfo(IMG_PAGEIO* out) = 0;
    // Returns a frame pointer, unlike IImageView::SetFrame, which returns an HRESULT. Applying
    // FAILED to this result would be a type error, so shared linking code cannot treat the two
    // alike.
    virtual IImageFrame* STDMETHODCALLTYPE SetFrame(IImageFrame* frame) = 0;
    virtual UINT STDMETHODCALLTYPE GetClipboardFormat() = 0;
    // The result is a 32-bit memory handle, not an address. It has to be locked through the
    // platform's global memory functions before the data can be read, and casting it to a pointer
    // is wrong on a 64-bit system.
    virtual HGLOBAL STDMETHODCALLTYPE GetDragData(UINT format) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteSelectedPages(int32_t ignored) = 0;
    virtual int32_t STDMETHODCALLTYPE SetScannerOwner() = 0;
    // `path` is a writable buffer that arrives without its size, so both sides must agree on its
    // length beforehand; `count` is written through a pointer as well.
    virtual int32_t STDMETHODCALLTYPE Scan(int32_t value, char* path, int32_t* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenFileDialog(int32_t a, int32_t b, int32_t ignored, IMG_SELECTFILE* out) = 0;
    virtual int32_t STDMETHODCALLTYPE SaveDocument(int32_t n) = 0;
    // The unused parameters must stay. Host and component are built apart, so dropping the first
    // of the two would move `count` into its place for the callee while older callers still pass
    // it one position later.
    virtual int32_t STDMETHODCALLTYPE SaveAs(const char* path, int32_t ignored, int32_t count, int32_t ignored2) = 0; // 30
    virtual HRESULT STDMETHODCALLTYPE AddFile(int32_t mode, const char* path, int32_t ignored) = 0;
    virtual int32_t STDMETHODCALLTYPE ClearPages() = 0;
    virtual int32_t STDMETHODCALLTYPE SetChangeCount(int32_t count) = 0;
    virtual int32_t STDMETHODCALLTYPE GetChangeCount() = 0;
    virtual int32_t STDMETHODCALLTYPE SetDocumentName(const char* name) = 0;
    // No buffer is passed, so the text belongs to the callee. Copy it before calling
    // SetDocumentName or releasing the object, and do not free it. The same holds for GetFolder
    // and GetSourcePath.
    virtual const char* STDMETHODCALLTYPE GetDocumentName() = 0;
    // An int32_t cannot hold a 64-bit pointer, so a host that wants to attach an object of its own
    // stores an index or id here.
    virtual int32_t STDMETHODCALLTYPE SetCallerValue(int32_t value) = 0;
    virtual int32_t STDMETHODCALLTYPE GetCallerValue() = 0;
    virtual int32_t STDMETHODCALLTYPE OutPrint(int32_t range) = 0;
    virtual int32_t STDMETHODCALLTYPE OutFtp(int32_t range) = 0; // 40
    virtual int32_t STDMETHODCALLTYPE OutMail(int32_t range) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved42(int32_t value) = 0;
    // Declared void, unlike Reserved42 just above it, so a caller must not read a result from slot
    // 43.
    virtual void STDMETHODCALLTYPE Reserved43(int32_t value) = 0;
    virtual int32_t STDMETHODCALLTYPE SaveUndo(int32_t kind, int32_t fromSecond) = 0;
    virtual int32_t STDMETHODCALLTYPE SetCurrentNumber(int32_t page) = 0;
    virtual int32_t STDMETHODCALLTYPE SetFolder(const char* folder) = 0;
    virtual const char* STDMETHODCALLTYPE GetFolder() = 0;
    // Of the four writable text buffers in this interface this is the one that comes with a size.
    // Scan, GetTempFolder and GetText get a bare pointer, so their callers must provide enough
    // room by agreement.
    virtual int32_t STDMETHODCALLTYPE MakeUploadList(char* folder, int32_t size, int32_t ignored) = 0;
    virtual int32_t STDMETHODCALLTYPE ExportPages(const char* folder, int32_t count, int32_t mode) = 0;
    // Slot 50. The port is a number here, whereas a launch setting stores it as text. `count` is
    // an output, separate from the function's own result.
    virtual int32_t STDMETHODCALLTYPE LC_OutFtp(const char* host, const char* folder, const char* user,
                                                const char* password, int32_t port, int32_t flag, int32_t ignored1,
                                                int32_t ignored2, int32_t* count) = 0; // 50
    virtual int32_t STDMETHODCALLTYPE MakeOutputFiles() = 0;
    virtual int32_t STDMETHODCALLTYPE MakeFtpFiles(void* ftpSettings, const char* formatName, const char* extension,
                                                   int32_t formatChoice) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMofContents(IMG_MOFCONTENTS* request) = 0;
    virtual int32_t STDMETHODCALLTYPE GetPluginId(int32_t outputBit) = 0;
    // Delivers two things: a memory handle as the result and the number of entries through
    // `count`. IImageFileIo has the same function with the same parameters in slot 29.
    virtual HGLOBAL STDMETHODCALLTYPE GetSavedFiles(int32_t* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSelectFileInfo(IMG_PAGEIO* page) = 0;
    // A toggle has no parameter for the wanted state, so calling it twice returns the page to
    // where it was. A caller that needs a definite state asks IsReversed first; ToggleDeskew and
    // IsDeskewed form the same kind of pair.
    virtual int32_t STDMETHODCALLTYPE ToggleReverse(int32_t page) = 0;
    virtual int32_t STDMETHODCALLTYPE IsReversed(int32_t page) = 0;
    virtual int32_t STDMETHODCALLTYPE MarkHalftone(int32_t page) = 0;
    virtual int32_t STDMETHODCALLTYPE IsHalftone(int32_t page) = 0; // 60
    virtual int32_t STDMETHODCALLTYPE ToggleDeskew(int32_t page) = 0;
    virtual int32_t STDMETHODCALLTYPE IsDeskewed(int32_t page) = 0;
    virtual const char* STDMETHODCALLTYPE GetSourcePath(int32_t page) = 0;
    virtual int32_t STDMETHODCALLTYPE ReorderPages(int32_t kind) = 0;
    virtual int32_t STDMETHODCALLTYPE SelectAll() = 0;
    virtual int32_t STDMETHODCALLTYPE IsSelected(int32_t page) = 0;
    virtual int32_t STDMETHODCALLTYPE ClearDocument(int32_t keep) = 0;
    virtual int32_t STDMETHODCALLTYPE MovePage(int32_t from, int32_t to) = 0;
    virtual int32_t STDMETHODCALLTYPE DeselectAll() = 0;
    virtual int32_t STDMETHODCALLTYPE CheckWhite(const char* path, int32_t page, int32_t* ratio) = 0; // 70
    virtual HRESULT STDMETHODCALLTYPE SetMenuOwner(CWnd* owner) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrepareScan(int32_t mode, void* scanOptions) = 0;
    virtual int32_t STDMETHODCALLTYPE SetTempFolder(const char* base) = 0;
    virtual int32_t STDMETHODCALLTYPE OutFax(int32_t range) = 0;
    // Takes the 1400-byte launch settings and the 736-byte output format. RunLaunchOutput in the
    // next slot has no parameters, so whatever settings it works with must already have been given
    // to the object by an earlier call.
    virtual HRESULT STDMETHODCALLTYPE PrepareLaunchScan(void* scanOptions, void* ignored, LAUNCH_SETTING* launch,
                                                        OUTPUT_FORMAT* format, const char* fileName) = 0;
    virtual int32_t STDMETHODCALLTYPE RunLaunchOutput() = 0;
    // Begins with the three parameters of ExportPages and adds two options. Being a slot of its
    // own, 77, it leaves the signature of slot 49 as existing hosts know it.
    virtual int32_t STDMETHODCALLTYPE ExportPagesEx(const char* folder, int32_t count, int32_t mode, int32_t option1,
                                                    int32_t option2) = 0;
    virtual int32_t STDMETHODCALLTYPE SelectFormat(IMG_SELECTFORMAT* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved79(int32_t a, int32_t b) = 0;
    virtual int32_t STDMETHODCALLTYPE MakeMailFiles(int32_t range, int32_t format, int32_t formatOption) = 0; // 80
    virtual int32_t STDMETHODCALLTYPE MakeFileForCL(int32_t programKind, int32_t range, HGLOBAL* list,
                                                    int32_t* count) = 0;
    // Here `selectedOnly` is the second argument; in DespecklePages it is the third. All three are
    // int32_t in both functions, so a mix-up compiles and passes the choice in an ignored place.
    virtual HRESULT STDMETHODCALLTYPE DeskewPages(int32_t ignored, int32_t selectedOnly, int32_t ignored2) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageInfo(int32_t page, IMG_PAGEIO* out) = 0;
    // Takes a record and not a page. IImageDoc counts pages and records in separate slots, so the
    // two numbers should not be assumed equal.
    virtual int32_t STDMETHODCALLTYPE DeleteRecord(int32_t record) = 0;
    virtual int32_t STDMETHODCALLTYPE SetUploadFolders(const char* f1, const char* f2, const char* f3, const char* f4,
                                                       const char* f5) = 0;
    virtual int32_t STDMETHODCALLTYPE SetThumbValid(int32_t page, int32_t flag) = 0;
    virtual int32_t STDMETHODCALLTYPE GetTempFolder(char* out) = 0;
    virtual void STDMETHODCALLTYPE RecalcLayout() = 0;
    virtual int32_t STDMETHODCALLTYPE MarkDespeckled(int32_t page) = 0;
    virtual int32_t STDMETHODCALLTYPE IsDespeckled(int32_t page) = 0; // 90
    virtual int32_t STDMETHODCALLTYPE SelectPage(int32_t page) = 0;
    virtual int32_t STDMETHODCALLTYPE DeselectPage(int32_t page) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved93(int32_t value) = 0;
    // Spelled "Marge" here and in IMG_MARGEDEVIDE but "Merge" in IImageFileIo::MergeDivide; a text
    // search for this feature needs both spellings.
    virtual int32_t STDMETHODCALLTYPE MargeDivide(int32_t mode, int32_t option, int32_t page1, int32_t page2,
                                                  const IMG_FORMATDESC* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved95(int32_t value) = 0;
    virtual int32_t STDMETHODCALLTYPE SaveFileName(const char* path, int32_t allPages, int32_t count) = 0;
    virtual int32_t STDMETHODCALLTYPE CreateMofDocument(const char* path, int32_t ignored, int32_t count) = 0;
    virtual int32_t STDMETHODCALLTYPE GetMofInfo(const char* document, void* record) = 0;
    // The parameter name gives the size of the expected record, 552 bytes. Behind a void pointer
    // the compiler cannot check it, so the buffer must really be that large.
    virtual int32_t STDMETHODCALLTYPE GetMofPageInfo(const char* document, int32_t page, void* record552) = 0;
    virtual int32_t STDMETHODCALLTYPE SetMofCurrentPage(const char* document, int32_t page) = 0; // 100
    virtual int32_t STDMETHODCALLTYPE CheckImageMof(const char* document) = 0;
    virtual int32_t STDMETHODCALLTYPE DeleteSelectedKeepOdd(int32_t keep) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddFileEx(const char* path, int32_t position) = 0;
    virtual int32_t STDMETHODCALLTYPE UploadFiles(const char* paths, int32_t count) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChooseCompression(int32_t ignored, IMG_FORMATDESC* desc) = 0;
    virtual int32_t STDMETHODCALLTYPE SetDocumentMode(int32_t mode) = 0;
    virtual int32_t STDMETHODCALLTYPE GetText(int32_t index, char* out) = 0;
    virtual int32_t STDMETHODCALLTYPE GetTextCount() = 0;
    virtual int32_t STDMETHODCALLTYPE KeepFirst(int32_t count, int32_t total) = 0;
    virtual int32_t STDMETHODCALLTYPE PrintFiles(int32_t count, const char* paths) = 0; // 110
    virtual HRESULT STDMETHODCALLTYPE DespecklePages(int32_t option, int32_t ignored, int32_t selectedOnly) = 0;
    virtual void STDMETHODCALLTYPE SetMailFormat(int32_t outputKind, int32_t format, int32_t option) = 0;
    virtual int32_t STDMETHODCALLTYPE GetSaveFormat(IMG_FORMATDESC* desc, IMG_SAVEOPTION* options) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadMarks(HWND window, const char* path, int32_t page, int32_t* error) = 0;
    // `block` receives a memory handle and `size` its length, two outputs in addition to `error`;
    // a caller provides variables for the three of them.
    virtual HRESULT STDMETHODCALLTYPE SaveMarks(int32_t option, const char* path, int32_t page, int32_t* error,
                                                HGLOBAL* block, int32_t* size) = 0;
    virtual int32_t STDMETHODCALLTYPE GetPageValue(int32_t page) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMark(int32_t index, void* mark, int32_t* error) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMark(int32_t index, const void* mark, int32_t* error) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMarkCount(int32_t* count) = 0;
    // `data128` needs room for 128 pointer-sized values, the length of a page's data block in
    // IImageDoc: 128 x 8 = 1024 bytes in a 64-bit build.
    virtual HRESULT STDMETHODCALLTYPE GetSelectedPageData(int32_t* count, intptr_t* data128) = 0; // 120
    virtual HRESULT STDMETHODCALLTYPE SetMarks(int32_t count, const void* marks) = 0;
    virtual int32_t STDMETHODCALLTYPE GetMailParameter(void* record) = 0;
    // The 332-byte record is passed by value on Windows; here by address of a copy the callee keeps.
    virtual int32_t STDMETHODCALLTYPE SetMailParameter(const void* record332) = 0;
    // The number of the page inside its file, as opposed to its place in the list. The second page
    // of one file, added at the end of a list of five, has display position 6 but file page 2 if
    // the file's pages count from 1.
    virtual int32_t STDMETHODCALLTYPE GetFilePage(int32_t page) = 0; // 124

protected:
    ~IThumbView() = default;
};

// ---- IImageDoc -----------------------------------------------------------------------------------
// Pages are addressed by number (1-based display position). Every slot that takes a page number or
// a data index refuses one outside 1 ... record count (or 1 ... 128) with E_INVALIDARG (or a null
// pointer where the slot returns a pointer) and changes nothing.
struct IImageDoc : IUnknown {
    // A refusal is E_INVALIDARG carried in an int32_t, 0x80070057 or -2147024809. It is not zero,
    // so a plain "if (result)" would take the refusal for a success; test for a negative value.
    virtual int32_t STDMETHODCALLTYPE AddPage(int32_t where, const char* path, int32_t filePage, int32_t value) = 0; // 3
    virtual int32_t STDMETHODCALLTYPE SetCurrent(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE GetCurrent() = 0;
    virtual int32_t STDMETHODCALLTYPE GetCurrentInfo(IMG_PAGEIO* out) = 0;
    virtual int32_t STDMETHODCALLTYPE Undo() = 0;
    virtual int32_t STDMETHODCALLTYPE CanUndo() = 0;
    virtual int32_t STDMETHODCALLTYPE GetPageCount() = 0;
    // This count, not GetPageCount, is the upper limit for the page argument of the slots below. A
    // loop over the valid arguments runs from 1 to this value inclusive and can ask IsDeleted
    // about each one.
    virtual int32_t STDMETHODCALLTYPE GetRecordCount() = 0; // 10
    virtual int32_t STDMETHODCALLTYPE DeleteSelected(int32_t ignored) = 0;
    virtual int32_t STDMETHODCALLTYPE IsDeleted(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE GetNumber(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE SetThumbValid(int32_t n, int32_t value) = 0;
    virtual int32_t STDMETHODCALLTYPE GetThumbValid(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE AddRotation(int32_t n, int32_t degrees) = 0;
    virtual int32_t STDMETHODCALLTYPE GetRotation(int32_t n) = 0;
    // Changes the flag relative to its present state, as ToggleFlip2, ToggleFlagA and ToggleFlagC
    // do, whereas SetFlagB and SetFlagD take no wanted value either but are named as setters. Read
    // the state back with the matching getter.
    virtual int32_t STDMETHODCALLTYPE ToggleFlip1(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE GetFlip1(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE ToggleFlip2(int32_t n) = 0; // 20
    virtual int32_t STDMETHODCALLTYPE GetFlip2(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE ToggleFlagA(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE GetFlagA(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE SetFlagB(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE GetFlagB(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE ToggleFlagC(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE GetFlagC(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE SetFlagD(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE GetFlagD(int32_t n) = 0;
    // Four placeholders, slots 30 to 33, keep IsSelected at 34. A new function must not simply
    // take over one of them, since an older host may still call it with the present parameters.
    virtual int32_t STDMETHODCALLTYPE Nop30(int32_t a, int32_t b) = 0; // 30
    virtual int32_t STDMETHODCALLTYPE Nop31(int32_t a) = 0;
    virtual int32_t STDMETHODCALLTYPE Nop32(int32_t a, int32_t b) = 0;
    virtual int32_t STDMETHODCALLTYPE Nop33(int32_t a) = 0;
    virtual int32_t STDMETHODCALLTYPE IsSelected(int32_t n) = 0;
    // Returns null for a page number out of range. Check the result before building a std::string
    // from it, which a null pointer makes undefined; GetThumbPath needs the same check.
    virtual const char* STDMETHODCALLTYPE GetPath(int32_t n) = 0;
    virtual const char* STDMETHODCALLTYPE GetThumbPath(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE SetSizeA(int32_t n, int32_t width, int32_t height) = 0;
    virtual int32_t STDMETHODCALLTYPE GetSizeA(int32_t n, int32_t* width, int32_t* height) = 0;
    virtual int32_t STDMETHODCALLTYPE SetTempFolderPath(const char* path) = 0;
    // Writes to a buffer whose size is not passed, so the caller must provide room for the longest
    // path; the path fields of the records in this header have 260 bytes.
    virtual int32_t STDMETHODCALLTYPE GetTempFolderPath(char* out) = 0; // 40
    // Six placeholders, slots 41 to 46, so that MovePage keeps slot 47.
    virtual int32_t STDMETHODCALLTYPE Nop41() = 0;
    virtual int32_t STDMETHODCALLTYPE Nop42() = 0;
    virtual int32_t STDMETHODCALLTYPE Nop43() = 0;
    virtual int32_t STDMETHODCALLTYPE Nop44() = 0;
    virtual int32_t STDMETHODCALLTYPE Nop45() = 0;
    virtual int32_t STDMETHODCALLTYPE Nop46() = 0;
    virtual int32_t STDMETHODCALLTYPE MovePage(int32_t from, int32_t to) = 0;
    virtual int32_t STDMETHODCALLTYPE Deselect(int32_t n) = 0;
    // Of the three arguments the path alone has an effect; AddPage and AddPageEx are the slots
    // that take a place and a page inside the file.
    virtual int32_t STDMETHODCALLTYPE AppendPage(int32_t ignored, const char* path, int32_t ignored2) = 0;
    virtual int32_t STDMETHODCALLTYPE GetFilePage(int32_t n) = 0; // 50
    virtual int32_t STDMETHODCALLTYPE Reset() = 0;
    virtual int32_t STDMETHODCALLTYPE SetChangeCount(int32_t value) = 0;
    virtual int32_t STDMETHODCALLTYPE GetChangeCount() = 0;
    virtual int32_t STDMETHODCALLTYPE SetName(const char* text) = 0;
    virtual const char* STDMETHODCALLTYPE GetName() = 0;
    virtual int32_t STDMETHODCALLTYPE SetCallerValue(int32_t value) = 0;
    virtual int32_t STDMETHODCALLTYPE GetCallerValue() = 0;
    virtual int32_t STDMETHODCALLTYPE SaveUndo(int32_t kind, int32_t fromSecond) = 0;
    virtual int32_t STDMETHODCALLTYPE SetCurrentNumber(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE GetPageInfo(int32_t n, IMG_PAGEIO* out) = 0; // 60
    virtual int32_t STDMETHODCALLTYPE SetRotation(int32_t n, int32_t degrees) = 0;
    virtual int32_t STDMETHODCALLTYPE AddText(const char* text) = 0;
    virtual int32_t STDMETHODCALLTYPE GetText(int32_t index, char* out) = 0;
    virtual int32_t STDMETHODCALLTYPE GetTextCount() = 0;
    virtual int32_t STDMETHODCALLTYPE Reorder(int32_t kind) = 0;
    virtual int32_t STDMETHODCALLTYPE SelectAll() = 0;
    virtual int32_t STDMETHODCALLTYPE Clear(int32_t keep) = 0;
    virtual int32_t STDMETHODCALLTYPE DeleteFolder(const char* folder, int32_t filesOnly) = 0;
    virtual int32_t STDMETHODCALLTYPE DeselectAll() = 0;
    virtual int32_t STDMETHODCALLTYPE CreateTempFolder(const char* base) = 0; // 70
    virtual int32_t STDMETHODCALLTYPE Nop71() = 0;
    virtual int32_t STDMETHODCALLTYPE SetPagePath(int32_t n, const char* path) = 0;
    virtual int32_t STDMETHODCALLTYPE MarkDeleted(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE DeleteRecord(int32_t record) = 0;
    virtual int32_t STDMETHODCALLTYPE DeleteSelected2(int32_t ignored, int32_t ignored2) = 0;
    virtual int32_t STDMETHODCALLTYPE Select(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE DeleteSelectedKeepOdd(int32_t keep) = 0;
    virtual int32_t STDMETHODCALLTYPE SetMarkedNumber(int32_t value) = 0;
    virtual int32_t STDMETHODCALLTYPE SetTagText(const char* text) = 0;
    virtual int32_t STDMETHODCALLTYPE GetRecordTagText(int32_t n, char* out) = 0; // 80
    virtual int32_t STDMETHODCALLTYPE FindMarked() = 0;
    virtual int32_t STDMETHODCALLTYPE KeepFirst(int32_t a, int32_t b) = 0;
    virtual int32_t STDMETHODCALLTYPE GetOrder(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE ReplacePage(int32_t n, const char* path) = 0;
    // `values4` points to four 32-bit values, 16 bytes in total. `firstData` is pointer-wide like
    // the values of the page's data block, so a cast to int32_t on the way would cut it.
    virtual int32_t STDMETHODCALLTYPE AddPageEx(int32_t where, const char* path, const int32_t* values4,
                                                intptr_t firstData, int32_t filePage) = 0;
    virtual int32_t STDMETHODCALLTYPE GetSizeB(int32_t n, int32_t* a, int32_t* b) = 0;
    virtual int32_t STDMETHODCALLTYPE GetSizeC(int32_t n, int32_t* a, int32_t* b) = 0;
    // The first argument is ignored and the page number comes second, unlike the other slots for
    // page data, which start with it. Both are int32_t, so a page passed first compiles and leaves
    // something else to be taken as the page.
    virtual int32_t STDMETHODCALLTYPE SetPageData(int32_t ignored, int32_t n, const int32_t* values4,
                                                  const intptr_t* data) = 0;
    // The data block holds pointer-sized values (marks of the page view, which never leave the
    // process): out receives 128 of them.
    virtual int32_t STDMETHODCALLTYPE GetPageData(int32_t n, intptr_t* out) = 0;
    // The data block has 128 places, so a larger count would describe entries that do not exist;
    // GetPageData hands out the block of 128 whatever the count is.
    virtual int32_t STDMETHODCALLTYPE SetDataCount(int32_t n, int32_t count) = 0; // 90
    virtual int32_t STDMETHODCALLTYPE GetDataCount(int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE Nop92(int32_t a, int32_t b) = 0;
    // `k` counts from 1 to 128, not from 0 to 127 like the index of a C array. A loop starting at
    // 0 has its first call refused and misses entry 128.
    virtual int32_t STDMETHODCALLTYPE GetDataValue(int32_t n, int32_t k, intptr_t* out) = 0;
    virtual int32_t STDMETHODCALLTYPE SetDataValue(int32_t n, int32_t k, intptr_t value) = 0;
    virtual int32_t STDMETHODCALLTYPE SetValue(int32_t n, int32_t value) = 0;
    // The value and a refusal share one return type: a stored -2147024809 looks the same as
    // E_INVALIDARG. Make sure that `n` lies within the record count before trusting the result.
    virtual int32_t STDMETHODCALLTYPE GetValue(int32_t n) = 0;
    // Ends the object without looking at its reference count. In ComObject::destroy a set bit 0
    // deletes the object, while flags 0 runs the destructor and leaves the memory allocated. A
    // holder of another reference is left with a dead pointer, so ordinary callers use Release.
    virtual void STDMETHODCALLTYPE Destroy(UINT flags) = 0; // 97

protected:
    ~IImageDoc() = default;
};

// ---- IImageFileIo --------------------------------------------------------------------------------
// Every slot returns 1 for success and 0 for failure unless its comment says otherwise; the reason
// of a failure is the service's last error (GetLastError).
struct IImageFileIo : IUnknown {
    // Results here are 1 and 0, not HRESULTs. As an HRESULT a 0 would be S_OK and a 1 would be
    // S_FALSE, so SUCCEEDED is true for both and never shows a failure; compare with 0 instead.
    virtual int32_t STDMETHODCALLTYPE Open(HWND owner, const char* caption, int32_t errorDisplay) = 0; // 3
    virtual int32_t STDMETHODCALLTYPE Close() = 0;
    virtual int32_t STDMETHODCALLTYPE GetVersion(char* out) = 0;
    // An exception to the 1 and 0 rule: it returns the error number itself. Read it directly after
    // the call that failed, because a later call to the service may replace it.
    virtual int32_t STDMETHODCALLTYPE GetLastError() = 0;
    virtual int32_t STDMETHODCALLTYPE SelectFiles(int32_t a, int32_t b, const char* folder) = 0;
    virtual int32_t STDMETHODCALLTYPE HasSelection() = 0;
    virtual int32_t STDMETHODCALLTYPE Reserved9(int32_t value) = 0;
    // Gives back the address of a description instead of filling a record of the caller's. Look at
    // the result before using *out, and copy the description if it is to be changed.
    // FindFormatById works with the same kind of pointer.
    virtual int32_t STDMETHODCALLTYPE FindFormatByExtension(const char* extension, IMG_FORMATDESC** out) = 0; // 10
    // `pages` must point to at least `pageCount` records in a row; the callee has no other way to
    // know the end of the array. SaveUntitled, SaveAs and SaveAsDocument use the same pair of
    // arguments.
    virtual int32_t STDMETHODCALLTYPE SaveDocument(const char* name, const IMG_FORMATDESC* desc, int32_t pageCount,
                                                   IMG_PAGEIO* pages) = 0;
    virtual int32_t STDMETHODCALLTYPE SaveUntitled(int32_t pageCount, IMG_PAGEIO* pages) = 0;
    virtual int32_t STDMETHODCALLTYPE GetFileInfo(IMG_PAGEIO* page) = 0;
    // Has the same parameter types as LoadPageDib in slot 49, so the compiler does not notice when
    // one is called for the other. The picture comes back as a memory handle, not as an address.
    virtual int32_t STDMETHODCALLTYPE GetPageDib(IMG_PAGEIO* page, HGLOBAL* dib) = 0;
    virtual int32_t STDMETHODCALLTYPE Reserved15() = 0;
    virtual int32_t STDMETHODCALLTYPE Reserved16() = 0;
    virtual int32_t STDMETHODCALLTYPE SelectFilesIn(int32_t a, int32_t b, char* path, IMG_SELECTFILE* out) = 0;
    virtual const char* STDMETHODCALLTYPE GetFileName() = 0;
    // Takes the same parameters as SaveAsDocument in slot 45, but the meaning of the result is
    // reversed: 1 is success here, while 0 means saved there. Replacing one call by the other
    // requires changing the test as well.
    virtual int32_t STDMETHODCALLTYPE SaveAs(int32_t pageCount, IMG_PAGEIO* pages, int32_t ignored,
                                             const char* presentName) = 0;
    virtual void STDMETHODCALLTYPE Reserved20(int32_t value) = 0; // 20
    virtual int32_t STDMETHODCALLTYPE Reserved21(int32_t value) = 0;
    virtual int32_t STDMETHODCALLTYPE SetFolder(const char* folder) = 0;
    virtual const char* STDMETHODCALLTYPE GetFolder() = 0;
    // `outName` receives text without a size being passed, as in SaveTempTiff, SaveNumbered and
    // SaveLaunchPage, so the caller's buffer must be long enough by agreement.
    virtual int32_t STDMETHODCALLTYPE SaveScanImage(const char* folder, int32_t number, IMG_PAGEIO* pages,
                                                    char* outName, int32_t kind) = 0;
    virtual int32_t STDMETHODCALLTYPE SaveTempTiff(int32_t number, IMG_PAGEIO* page, const char* folder,
                                                   char* outName) = 0;
    virtual int32_t STDMETHODCALLTYPE FindFormatById(int32_t formatId, IMG_FORMATDESC** out) = 0;
    virtual int32_t STDMETHODCALLTYPE SaveNumbered(int32_t number, IMG_PAGEIO* pages, const char* folder, char* outName,
                                                   const char* name, const char* typeLabel, const char* extension,
                                                   int32_t type) = 0;
    virtual int32_t STDMETHODCALLTYPE GetMofContents(IMG_MOFCONTENTS* record) = 0;
    virtual HGLOBAL STDMETHODCALLTYPE GetSavedFiles(int32_t* count) = 0;
    virtual int32_t STDMETHODCALLTYPE CheckWhite(const char* path, int32_t page, int32_t* ratio) = 0; // 30
    virtual int32_t STDMETHODCALLTYPE SaveLaunchPage(const char* tempFolder, int32_t index, IMG_PAGEIO* pages,
                                                     char* outName, int32_t multi, const LAUNCH_SETTING* launch,
                                                     const OUTPUT_FORMAT* format) = 0;
    virtual int32_t STDMETHODCALLTYPE SelectFormat(IMG_SELECTFORMAT* record) = 0;
    // The format is given in full by a description and save options, whereas SaveForOutput in the
    // next slot takes an output kind and a serial number in their place. Both report the files
    // through `count` and a memory handle in `list`.
    virtual int32_t STDMETHODCALLTYPE SaveWithFormat(IMG_PAGEIO* pages, const char* folder, const char* name,
                                                     const IMG_FORMATDESC* desc, const IMG_SAVEOPTION* options,
                                                     int32_t* count, HGLOBAL* list) = 0;
    virtual int32_t STDMETHODCALLTYPE SaveForOutput(int32_t kind, int32_t serial, IMG_PAGEIO* pages,
                                                    const char* folder, const char* name, int32_t* count,
                                                    HGLOBAL* list) = 0;
    virtual int32_t STDMETHODCALLTYPE SelectSave(IMG_SAVEFILE* record) = 0;
    virtual int32_t STDMETHODCALLTYPE MergeDivide(IMG_MARGEDEVIDE* record) = 0;
    virtual int32_t STDMETHODCALLTYPE DirectParam(IMG_DIRECTPARAM* record) = 0;
    virtual int32_t STDMETHODCALLTYPE OpenMofedlib() = 0;
    virtual int32_t STDMETHODCALLTYPE CloseMofedlib() = 0;
    virtual int32_t STDMETHODCALLTYPE CreateMof(const char* x, const char* y, int32_t z) = 0; // 40
    virtual int32_t STDMETHODCALLTYPE GetMofInf(const char* x, void* y) = 0;
    virtual int32_t STDMETHODCALLTYPE GetMofPageInf(const char* a, int32_t b, void* record552) = 0;
    virtual int32_t STDMETHODCALLTYPE SetMofCurrentPage(const char* x, int32_t y) = 0;
    virtual int32_t STDMETHODCALLTYPE CheckImageMof(const char* x) = 0;
    // 0 saved, 1 the present name again (nothing saved), 2 / 3 an HTML name (3: it exists), -1 failure.
    virtual int32_t STDMETHODCALLTYPE SaveAsDocument(int32_t pageCount, IMG_PAGEIO* pages, int32_t ignored,
                                                     const char* presentName) = 0;
    virtual int32_t STDMETHODCALLTYPE RenameMof(const char* x, const char* y) = 0;
    virtual int32_t STDMETHODCALLTYPE ChooseCompression(int32_t ignored, IMG_FORMATDESC* desc) = 0;
    virtual int32_t STDMETHODCALLTYPE SetDocumentMode(int32_t mode) = 0;
    virtual int32_t STDMETHODCALLTYPE LoadPageDib(IMG_PAGEIO* page, HGLOBAL* out) = 0;
    // The format and the serial number are passed by pointer although they are inputs, as in
    // IImageView::SaveMarks. A literal cannot be passed directly; the caller needs variables that
    // live until the call returns.
    virtual int32_t STDMETHODCALLTYPE SavePage(IMG_PAGEIO* page, const int32_t* formatId, const int32_t* serial) = 0; // 50
    virtual int32_t STDMETHODCALLTYPE GetSaveFormat(IMG_FORMATDESC* desc, IMG_SAVEOPTION* options) = 0;
    // Untyped in the interface; the caller casts it to IMAGE_ENTRY_TABLE, defined below. The table
    // is not counted by itself, so keep a reference to the file I/O object for as long as the
    // table is used.
    virtual const void* STDMETHODCALLTYPE GetEntryTable() = 0;
    // The last slot, 53. A new function would have to go after it, since anything placed before it
    // moves this one and makes older callers destroy through the wrong slot.
    virtual void STDMETHODCALLTYPE Destroy(UINT flags) = 0; // 53

protected:
    ~IImageFileIo() = default;
};

// The file I/O object's entry table (GetEntryTable): the service's entry, a copy of the open record
// and the TIFF plug-in's entry, in this order. The annotation helpers call the service through it.
struct IMAGE_ENTRY_TABLE {
    // Defined after the packing was restored, so the function pointers keep their natural
    // alignment. The order of the members is part of the contract: a helper reaches the service
    // entry at the very start of the table.
    QvgdFileEntryProc service;
    IMG_SVC_OPENPARAM open;
    OstrelImageEntryProc tiffEntry;
};

// ---- IOutputPlugin -------------------------------------------------------------------------------
struct IOutputPlugin : IUnknown {
    // 1: connected (or already connected), 0: no manager library, no entry or a refused open.
    virtual int32_t STDMETHODCALLTYPE Open(HWND owner, const char* callerName, int32_t errorDisplay,
                                           int32_t* pluginCount) = 0; // 3
    virtual int32_t STDMETHODCALLTYPE Close() = 0;
    // Three placeholders, slots 5 to 7, keep GetLastError at 8.
    virtual int32_t STDMETHODCALLTYPE Nop5() = 0;
    virtual int32_t STDMETHODCALLTYPE Nop6() = 0;
    virtual int32_t STDMETHODCALLTYPE Nop7() = 0;
    virtual int32_t STDMETHODCALLTYPE GetLastError() = 0; // 1001 without a connection
    // The buffer must have the 804 bytes that the parameter name states, because a void pointer
    // carries no size. `index` picks the plug-in, and CallPlugin below takes an index in the same
    // position.
    virtual int32_t STDMETHODCALLTYPE GetPluginInfo(int32_t index, void* record804) = 0;
    // What `parameter` must point to depends on `command`, and the compiler cannot check the
    // match. The index and the plug-in handle are both int32_t, so keep the order of the arguments
    // in mind.
    virtual int32_t STDMETHODCALLTYPE CallPlugin(int32_t index, int32_t command, int32_t pluginHandle,
                                                 void* parameter) = 0; // 10
    virtual void STDMETHODCALLTYPE Destroy(UINT flags) = 0;

protected:
    ~IOutputPlugin() = default;
};

// ---- IScanLauncher -------------------------------------------------------------------------------
// kind: 1 scan environment, 2 local environment, 3 FTP environment; file operations with another
// kind do nothing. Slots return 1 unless said otherwise.
struct IScanLauncher : IUnknown {
    // 1 when the scanner program ran, 0 when it could not be started.
    virtual int32_t STDMETHODCALLTYPE Scan(int32_t kind) = 0; // 3
    virtual int32_t STDMETHODCALLTYPE SelectScanner() = 0;
    // With a kind other than 1, 2 or 3 nothing is read, yet the result is still 1. Clear the
    // record before the call, or an unknown kind leaves old bytes that look like settings. A full
    // SCAN_ENV takes 1348 bytes.
    virtual int32_t STDMETHODCALLTYPE ReadEnv(int32_t kind, SCAN_ENV* out) = 0;
    // Takes the complete record. To change one setting, read the environment first, alter the
    // field and write it back; a record filled only in part would pass its other fields on as they
    // are.
    virtual int32_t STDMETHODCALLTYPE WriteEnv(int32_t kind, const SCAN_ENV* env) = 0;
    virtual int32_t STDMETHODCALLTYPE GetSaveCount() = 0;
    // `count` bounds how many paths are handed out, and GetSaveCount is the slot that tells how
    // many files there are, so ask it first and size the block accordingly.
    virtual int32_t STDMETHODCALLTYPE GetResultFiles(char* paths, int32_t count) = 0;
    // Returns the code itself, so the rule that slots return 1 does not apply to it.
    virtual int32_t STDMETHODCALLTYPE GetResultCode() = 0;
    virtual int32_t STDMETHODCALLTYPE ShowLocalSettings() = 0; // 10
    virtual int32_t STDMETHODCALLTYPE ShowFtpSettings() = 0;
    // Slot 12 stays occupied so that SetFolder keeps slot 13; Nop14 does the same for SetStart at
    // 15.
    virtual int32_t STDMETHODCALLTYPE Nop12() = 0;
    virtual int32_t STDMETHODCALLTYPE SetFolder(int32_t kind, const char* folder) = 0;
    virtual int32_t STDMETHODCALLTYPE Nop14() = 0;
    virtual int32_t STDMETHODCALLTYPE SetStart(int32_t kind, int32_t n) = 0;
    // SetStart, SetShowDriver, SetCloseDriver and SetPageApp have identical parameter lists, so a
    // wrong slot number in a host built against another order still passes plausible arguments to
    // the wrong setter.
    virtual int32_t STDMETHODCALLTYPE SetShowDriver(int32_t kind, int32_t n) = 0;
    // `out` must hold a whole SCAN_PARAMS of 72 bytes. As with ReadEnv, an unknown kind leaves it
    // untouched while the result is 1.
    virtual int32_t STDMETHODCALLTYPE ReadParams(int32_t kind, SCAN_PARAMS* out) = 0;
    virtual int32_t STDMETHODCALLTYPE WriteParams(int32_t kind, const SCAN_PARAMS* params) = 0;
    virtual int32_t STDMETHODCALLTYPE SetCloseDriver(int32_t kind, int32_t n) = 0;
    virtual int32_t STDMETHODCALLTYPE SetPageApp(int32_t kind, int32_t n) = 0; // 20
    virtual int32_t STDMETHODCALLTYPE SetApplication2(int32_t kind, const char* path) = 0;
    // Slot 22, with the flags of the other Destroy slots. A host that has called it must not call
    // Release afterwards, since the object's count went with the object.
    virtual void STDMETHODCALLTYPE Destroy(UINT flags) = 0; // 22

protected:
    ~IScanLauncher() = default;
};
