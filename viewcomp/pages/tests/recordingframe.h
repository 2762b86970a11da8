/*
 * Gives a page view a frame to call that opens no window and no file, so a test can see what the
 * view asks for. Three slots append text to one shared vector in the order the calls arrive; the
 * test clears it, drives the view, then compares the lines. The other slots drop their arguments
 * and write nothing through out pointers. The reference count is not kept, so whoever creates the
 * object must keep it alive until the view has let go of it, for example after SetFrame(nullptr).
 */
#pragma once
// A frame for the page views' tests: it answers every slot with 0 and records the calls a view
// makes to it (OpenFile, SetPage, KeyDown), a line each.
#include "viewcomp/frame/ostcimgi.h"

#include <string>
#include <vector>

namespace ostcimgi::testframe {

class RecordingFrame final : public IImageFrame {
  public:
    // Nothing here empties this list, so a test that runs several cases on one frame must clear it
    // before each. Tests compare whole strings, so changing a line's wording or spacing breaks
    // them.
    std::vector<std::string> calls;

    // The out pointer is left as it was, even for IID_IUnknown, so a caller must check the result
    // before using it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // A fixed count lets the frame be a local variable of a test: no number of Release calls
    // deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateCWnd(const char*, DWORD, int32_t, int32_t, int32_t, int32_t, CWnd*, UINT,
                                         CWnd**) override {
        return 0;
    }
    HRESULT STDMETHODCALLTYPE CreateHWND(const char*, DWORD, int32_t, int32_t, int32_t, int32_t, HWND, UINT,
                                         HWND*) override {
        return 0;
    }
    HRESULT STDMETHODCALLTYPE AttachHWND(HWND) override { return 0; }
    // Reports success without storing a handle, so the caller's variable keeps the value it had
    // before the call.
    HRESULT STDMETHODCALLTYPE GetHWND(HWND*) override { return 0; }
    HRESULT STDMETHODCALLTYPE ShowWindow(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetWindowPos(HWND, int32_t, int32_t, int32_t, int32_t, UINT) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetWindowRect(RECT*) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetClientRect(RECT*) override { return 0; }
    HRESULT STDMETHODCALLTYPE InvalidateRect(const RECT*, BOOL) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetHostMode(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE CreateClient() override { return 0; }
    HRESULT STDMETHODCALLTYPE RecalcLayout(BOOL) override { return 0; }
    HRESULT STDMETHODCALLTYPE OpenFile(const char* path) override {
        // A null path is recorded like an empty one, as "OpenFile " with the trailing space,
        // because building a std::string from null is undefined.
        calls.push_back("OpenFile " + std::string(path ? path : ""));
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetPage(int32_t page) override {
        // The number is plain decimal and unchecked: SetPage(2) gives "SetPage 2", and a page that
        // does not exist is recorded too.
        calls.push_back("SetPage " + std::to_string(page));
        return 0;
    }
    HRESULT STDMETHODCALLTYPE SetFileName(int32_t, const char*, int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE Reserved18() override { return 0; }
    HRESULT STDMETHODCALLTYPE SetOpenFolder(const char*) override { return 0; }
    // Leaves no line, so an empty list does not prove that no file was requested through this
    // slot.
    HRESULT STDMETHODCALLTYPE OpenFileChecked(const char*) override { return 0; }
    int32_t STDMETHODCALLTYPE GetHostMode() override { return 0; }
    int32_t STDMETHODCALLTYPE UploadData(const char*, int32_t, const char*, int32_t, const char*, int32_t*) override
    {
        return 0;
    }
    int32_t STDMETHODCALLTYPE GetState96() override { return 0; }
    int32_t STDMETHODCALLTYPE SetFtpTarget(const char*, int32_t, const char*, int32_t, const char*) override { return 0; }
    int32_t STDMETHODCALLTYPE FolderDialog(HWND, const char*, char*, int32_t, int32_t*) override { return 0; }
    HRESULT STDMETHODCALLTYPE ArrangeAddedPages(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE FolderSelect() override { return 0; }
    HRESULT STDMETHODCALLTYPE OpenFolder(int32_t) override { return 0; }
    int32_t STDMETHODCALLTYPE CheckSupportFile(const char*) override { return 0; }
    int32_t STDMETHODCALLTYPE IsAlbumPage(const char*) override { return 0; }
    int32_t STDMETHODCALLTYPE SetOutputParam(int32_t, void*) override { return 0; }
    int32_t STDMETHODCALLTYPE SetOption32(int32_t) override { return 0; }
    int32_t STDMETHODCALLTYPE SetOption33(int32_t) override { return 0; }
    int32_t STDMETHODCALLTYPE GetOption32(int32_t*) override { return 0; }
    int32_t STDMETHODCALLTYPE GetOption33(int32_t*) override { return 0; }
    int32_t STDMETHODCALLTYPE GetLaunchEntry(int32_t, LAUNCH_SETTING*) override { return 0; }
    int32_t STDMETHODCALLTYPE ShowErrorAndLog(const char*, const char*, int32_t, DWORD, BOOL) override { return 0; }
    int32_t STDMETHODCALLTYPE ShowStringMessage(int32_t, UINT) override { return 0; }
    HRESULT STDMETHODCALLTYPE NotifyManager(int32_t, const char*) override { return 0; }
    int32_t STDMETHODCALLTYPE ExecConnectOcr(int32_t, int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetScanDriver() override { return 0; }
    int32_t STDMETHODCALLTYPE KeyDown(UINT key, UINT repeat, UINT flags) override {
        // The key code is written in decimal, not hex: key 0x28 with repeat 1 and flags 0 gives
        // "KeyDown 40 1 0".
        calls.push_back("KeyDown " + std::to_string(key) + " " + std::to_string(repeat) + " " + std::to_string(flags));
        return 0;
    }
    HRESULT STDMETHODCALLTYPE ShowFtpScanSettings() override { return 0; }
    HRESULT STDMETHODCALLTYPE ShowLocalScanSettings() override { return 0; }
    HRESULT STDMETHODCALLTYPE OpenFileAs(int32_t, const char*) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetStatusPage(int32_t) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetTiffParam(HWND) override { return 0; }
    HRESULT STDMETHODCALLTYPE CmdPrint(int32_t, const char*) override { return 0; }
};

} // namespace ostcimgi::testframe

