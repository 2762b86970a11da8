#pragma once
// The card program's file dialog. A caller fills CmnDlgRequest (CallerTop and CallerLeft from
// its own window, Result 0, FileTitle empty), shows FrmCmndlg modally and, when Result is -1,
// takes FileName and Folder. The host form is hidden; it runs the dialog from a timer after its
// Load, so the caller's modal call returns once the dialog has been answered.

#include "platform/ui/forms/controls.h"

#include <cstdint>
#include <string>

// Flag bits of the program's requests (open/save flags; 0x80000000 belongs to the dialog control
// and asks for nothing here).
inline constexpr int32_t kCmnDlgOverwritePrompt = 0x2;
inline constexpr int32_t kCmnDlgHideReadOnly = 0x4;
inline constexpr int32_t kCmnDlgShowHelp = 0x10;
inline constexpr int32_t kCmnDlgPathMustExist = 0x800;
inline constexpr int32_t kCmnDlgFileMustExist = 0x1000;
inline constexpr int32_t kCmnDlgLongNames = 0x200000;

inline constexpr int16_t kCmnDlgSave = 1;   // Mode: 1 save, anything else open
inline constexpr int16_t kCmnDlgOpen = 0;

// The dialog control's run-time error for a cancelled dialog when CancelError is set.
inline constexpr int kErrDialogCancel = 32755;

struct CmnDlgRecord {
    std::string DefaultExt;    // ".txt"
    int32_t Flags = 0;
    std::string Filter;        // "desc|pattern|desc|pattern"
    int32_t FilterIndex = 1;   // 1-based
    std::string InitDir;
    int32_t HelpCommand = 0;
    int32_t HelpContext = 0;
    std::string FileName;      // in: initial name or pattern; out: the chosen path
    std::string FileTitle;     // out: the chosen file's name
    int16_t Result = 0;        // out: -1 chosen, 0 cancelled or failed
    int16_t Mode = 0;
    std::string Folder;        // out: the chosen file's folder
    int32_t CallerTop = 0;     // twips
    int32_t CallerLeft = 0;    // twips
    std::string DialogTitle;
};

// One request at a time; callers set every input they need before each use.
extern CmnDlgRecord CmnDlgRequest;

// The common-dialog control: properties are set, then ShowOpen/ShowSave run the dialog and fill
// the output properties. With CancelError set a cancelled dialog throws kpcard::RuntimeError
// kErrDialogCancel instead of returning.
class KvCmnDlg {
public:
    std::string DialogTitle;
    std::string FileName;
    std::string Filter;
    int32_t Flags = 0;
    std::string DefaultExt;
    bool CancelError = false;
    int32_t FilterIndex = 1;
    std::string InitDir;
    int32_t HelpCommand = 0;
    std::string HelpFile;
    int32_t HelpContext = 0;
    // Out after a dialog.
    std::string FileTitle;
    std::string Folder;

    void ShowOpen();
    void ShowSave();
    void ShowHelp();

private:
    void run(bool save);
};

class FrmCmndlg : public kv::ui::forms::Form {
public:
    FrmCmndlg();
    KvCmnDlg& cmnDlg() { return m_cmnDlg; }

private:
    void timShow_Timer();
    KvCmnDlg m_cmnDlg;
    kv::ui::forms::Timer& m_timShow;
};

// Serves CmnDlgRequest with a new host form, shown modally.
void CmnDlg_ShowModal();
