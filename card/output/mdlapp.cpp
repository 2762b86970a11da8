/*
 * Hands the card data to other programs in the format CardApp.MODEL selects: as a work file opened
 * by a linked application, as a file saved under a chosen name, or as text on the clipboard. The
 * writers return run-time error numbers, which are turned here into message numbers and shown
 * through showMessage; CopyListRange and the path helpers return a number instead. The save dialog
 * and the Outlook hand-over are replaceable functions held in function statics, empty until
 * installed. CardOutputFiles_RegisterEntries therefore has to run before saving can ask for a
 * name. Cards a writer leaves out are reported afterwards by ExportReportSkipped, which also
 * clears the list of them.
 */
#include "card/output/mdlapp.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_export.h"
#include "card/database/kpdb_host.h"
#include "card/frame/fileio.h"
#include "card/frame/rterror.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/mainwindow/entries.h"
#include "card/output/cardexport.h"
#include "card/output/outlistmodel.h"
#include "card/TwcFTP/twcftp.h"
#include "card/q7rmcapp/q7rmcapp.h"
#include "card/frame/kankyou.h"
#include "card/output/mdloutlook.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <vector>

namespace {

// Built on the first call, so a setter may run at any point of program start. It holds no function
// until one is installed, and SaveAsFile tests for that.
SaveAsDialog& saveAsDialog()
{
    static SaveAsDialog dialog;
    return dialog;
}

std::function<int16_t(int16_t)>& olAppExport()
{
    static std::function<int16_t(int16_t)> exporter;
    return exporter;
}

// The contacts road of the linked application: the program's file name is "Outlook.exe" (any
// case; a path that merely ends so, as "MyOutlook.exe", is not it), or the program is the one
// [CARDCOMMON] CONTACTSAPP names.
bool contactsApp(const std::string& appPath)
{
    const std::string path = StrCmn_TrimNulTab(std::string(kv::text::trim(appPath)));
    if (path.empty())
        return false;
    const std::string name = kv::paths::fileName(path);
    if (kv::text::compareNoCase(name, "Outlook.exe") == 0)
        return true;
    const std::string named(kv::text::trim(
        kv::profile::readString(IniFilePath, "CARDCOMMON", "CONTACTSAPP", "", kv::profile::kNoLimit)));
    if (named.empty())
        return false;
    std::error_code ec;
    // Equal texts match without touching the disk. Otherwise equivalent finds two spellings or
    // links of one file; with ec it returns false on an error, such as a missing file, instead of
    // throwing.
    return named == path || std::filesystem::equivalent(named, path, ec);
}

// The error number is narrowed to 16 bits for the host. The callers here ignore the returned
// answer.
int16_t showMessage(int16_t number, int errorNumber, const char* proc)
{
    return KpDB_Host().ErrMsgShow(number, int16_t(errorNumber), proc);
}

// The library takes writable buffers of the texts' own length.
std::vector<char> buffer(const std::string& text)
{
    std::vector<char> b(text.begin(), text.end());
    b.push_back('\0');
    return b;
}

// Each failure shows its own message and ends the steps; exceptions pass up to ExecApp, which
// reports them as 9999.
void execAppSteps(std::string& appPath, int16_t source)
{
    auto app = buffer(appPath);
    const int16_t check = CheckApp(app.data(), 0);
    if (check != 0) {
        // For example -4 gives 1001, -2 gives 6003, and an answer outside -4 to -1, such as 5,
        // gives 6004.
        const int16_t message = check == -4 ? 1001 : (check >= -3 && check <= -1) ? 6003 : 6004;
        showMessage(message, check, "ExecApp_CheckApp");
        return;
    }
    if (contactsApp(appPath)) {
        // On this road the application is started with an empty argument and no work file is
        // written.
        char none[1] = {'\0'};
        const int16_t started = AppExecute(app.data(), none);
        if (started != 0) {
            showMessage(started == -2 ? 6003 : 6004, started, "ExecApp_AppExecute");
            return;
        }
        // The hand-over comes only after a successful start. Calling an empty std::function would
        // throw, hence the test.
        if (olAppExport())
            olAppExport()(source);
        return;
    }
    // The variable goes in holding just the extension, for example ".csv", and comes back as the
    // path the writer and the application use.
    std::string work = ExportFileKindOf(CardApp.MODEL).extension;
    if (const int16_t named = GetWorkFileName(work)) {
        showMessage(6004, named, "ExecApp_GetWorkFileName");
        return;
    }
    if (const int16_t written = MakeExportFile(work, source)) {
        showMessage(written == kpcard::kErrDiskFull ? 1006 : 6004, written, "ExecApp_MakeWorkFile");
        return;
    }
    ExportReportSkipped();
    KpDB_Host().DoEvents();
    auto file = buffer(work);
    const int16_t started = AppExecute(app.data(), file.data());
    if (started != 0)
        showMessage(started == -2 ? 6003 : 6004, started, "ExecApp_AppExecute");
    // The work file stays for the application; it goes when the card program ends.
}

// Used for the file lookup, the writer's result and caught run-time errors alike, so that all
// three lead to message 1007.
bool driveNotReady(int n) { return n == 68 || n == 71; }

// The program's save dialog: the platform's file dialog with the request's title, format filter,
// folder, flags and help page. The pattern of the format is the dialog's filter, not a name.
bool programSaveAsDialog(const SaveAsRequest& request, std::string& chosen)
{
    kv::ui::FileDialogRequest r;
    r.mode = kv::ui::FileDialogRequest::Mode::Save;
    r.title = request.title;
    r.filter = request.filter;
    r.initDir = request.initDir;
    // A request for "*.csv" leaves the name field empty, while "cards.csv" would be offered as the
    // name.
    if (request.fileName.find_first_of("*?") == std::string::npos)
        r.fileName = request.fileName;
    r.defaultExt = request.defaultExt;
    r.applyFlags(DWORD(request.flags));
    r.helpFile = std::string(kv::text::trim(HelpFilePath));
    r.helpContext = DWORD(request.helpContext);
    const kv::ui::FileDialogResult result = kv::ui::showFileDialog(r);
    // An accepted dialog without a path counts as cancelled, and chosen is left untouched.
    if (!result.accepted || result.path().empty())
        return false;
    chosen = result.path();
    return true;
}

} // namespace

void MdlApp_SetSaveAsDialog(SaveAsDialog dialog) { saveAsDialog() = std::move(dialog); }

void ExportReportSkipped()
{
    const std::vector<ExportSkippedCard>& cards = ExportSkippedCards();
    if (cards.empty())
        return;
    const std::string text = ExportSkippedText(
        cards, "次の名刺には書き出せない文字 (シフトJIS にない文字) があるため、ファイルに入れませんでした。"
               "ほかの名刺は書き出しました。");
    // The text is built before this call because cards may refer to the list being cleared.
    // Clearing before the box opens keeps a later call from naming the same cards again.
    ExportClearSkipped();
    kv::ui::messageBox(text, AppTitle, MB_OK | MB_ICONEXCLAMATION);
}

void MdlApp_SetOlAppExport(std::function<int16_t(int16_t)> exporter) { olAppExport() = std::move(exporter); }

ExportFileKind ExportFileKindOf(int16_t model)
{
    if (model == kModelTab || model == kModelOutlookTab)
        return {".txt", "ﾃｷｽﾄ (ﾀﾌﾞ区切り) (*.txt)|*.txt", "*.txt"};
    if (model == kModelJad)
        return {".jad", "JAD (Jｱﾄﾞﾚｽ) (*.jad)|*.jad", "*.jad"};
    // Every model other than the three tested above falls through to CSV.
    return {".csv", "CSV (ｶﾝﾏ区切り) (*.csv)|*.csv", "*.csv"};
}

void ExecApp(std::string& appPath, int16_t source)
{
    try {
        execAppSteps(appPath, source);
    } catch (const kpcard::RuntimeError& e) {
        // The run-time error carries its own number; the handlers below have none and put in a
        // fixed one. bad_alloc derives from std::exception, so it must be caught before it.
        showMessage(9999, e.number(), "ExecApp");
    } catch (const std::bad_alloc&) {
        showMessage(9999, kpcard::kErrOutOfMemory, "ExecApp");
    } catch (const std::exception&) {
        showMessage(9999, kpcard::kErrInvalidCall, "ExecApp");
    }
}

void SaveAsFile(int16_t source)
{
    try {
        const ExportFileKind kind = ExportFileKindOf(CardApp.MODEL);
        SaveAsRequest request;
        request.source = source;
        request.title = "名前を付けて保存";
        request.filter = kind.filter;
        request.defaultExt = kind.extension;
        request.fileName = kind.pattern;
        request.initDir = CardCommon.SAVEPATH;
        request.flags = 2070;
        request.helpContext = 46020;
        std::string name;
        if (!saveAsDialog() || !saveAsDialog()(request, name) || name.empty())
            return;
        std::string found;
        const int16_t dir = FileIo_Dir(name, kAttrHidden | kAttrSystem, found);
        // 0 and -1 both let the save go on. Of the other results, 71 gives message 1007 and 76
        // gives 6005.
        if (dir != 0 && dir != -1) {
            showMessage(driveNotReady(dir) ? 1007 : 6005, dir, "SaveAsFile_FindFirst");
            return;
        }
        const std::size_t slash = name.rfind('/');
        // Taken before the write, so the folder is remembered even when writing fails.
        // "/data/out/cards.csv" leaves "/data/out".
        CardCommon.SAVEPATH = slash == std::string::npos ? std::string() : name.substr(0, slash);
        // The file is written beside an existing one and renamed over it: the old file stays
        // until the new one is complete, and a failed write leaves no partial file.
        const int16_t written = MakeExportFile(name, source);
        KpDB_Host().DoEvents();
        if (written == 0) {
            ExportReportSkipped();
            return;
        }
        // The disk-full test comes first, then the drive errors; whatever remains becomes 6005.
        // The handler below applies the same order.
        showMessage(written == kpcard::kErrDiskFull ? 1006 : driveNotReady(written) ? 1007 : 6005, written,
                    "SaveAsFile_MakeWorkFile");
    } catch (const kpcard::RuntimeError& e) {
        const int n = e.number();
        showMessage(n == kpcard::kErrDiskFull ? 1006 : driveNotReady(n) ? 1007 : 6005, n, "SaveAsFile");
    } catch (const std::exception&) {
        showMessage(6005, kpcard::kErrInvalidCall, "SaveAsFile");
    }
}

// Renumbers the library's answers for the caller: -4 becomes -3, -3 becomes -2, and both -2 and -1
// become -1. The library works on a copy, so path itself stays unchanged.
int16_t CheckAppPath(std::string& path)
{
    if (path.find_first_of("*?") != std::string::npos)
        return -1;
    auto b = buffer(path);
    switch (CheckApp(b.data(), 0)) {
    case 0: return 0;
    case -4: return -3;
    case -3: return -2;
    case -2:
    case -1: return -1;
    default: return -4;
    }
}

int16_t KillWorkFile(const std::string& path)
{
    // The attributes are reset first so that a read-only file can be deleted too. If that fails,
    // its error is returned and no deletion is tried.
    if (const int16_t e = FileIo_SetAttr(path, kAttrNormal))
        return e;
    return FileIo_Kill(path);
}

std::string ListRangeText(const ListSelection& s)
{
    if (s.startRow < s.fixedRows || s.endRow < s.fixedRows || s.startCol < s.fixedCols || s.endCol < s.fixedCols)
        return {};
    // A selection may run upwards or to the left: startRow 5 with endRow 2 is read as rows 2 to 5.
    const int32_t r0 = std::min(s.startRow, s.endRow), r1 = std::max(s.startRow, s.endRow);
    const int32_t c0 = std::min(s.startCol, s.endCol), c1 = std::max(s.startCol, s.endCol);
    const KoumokuList& list = KpcardIni.LstList;
    // Turns a grid column into an output item: with one fixed column, grid column 3 is item index
    // 2. If the list has only 2 items this throws, and CopyListRange returns the subscript error.
    // The index cannot be negative, as fixed columns were refused above.
    auto field = [&](int32_t c) {
        const int32_t i = c - s.fixedCols;
        if (i >= list.Count)
            throw kpcard::RuntimeError(kpcard::kErrSubscript, "column outside the output items");
        return int(list.Item[std::size_t(i)]);
    };
    auto endLine = [](std::string& line) {
        if (!line.empty())
            line.pop_back();   // the last separator
        line += "\r\n";
    };
    std::string text;
    // The title line is written when TITLE is 0 and left out for other values.
    if (CardApp.TITLE == 0) {
        std::string line;
        for (int32_t c = c0; c <= c1; ++c)
            line += MakeWorkTitle(field(c));
        endLine(line);
        text += line;
    }
    const OutListModel& model = OutputListModel();
    for (int32_t r = r0; r <= r1; ++r) {
        std::string line;
        // The model has no fixed rows or columns, so both are subtracted: with one of each, grid
        // cell (1, 1) is model cell (0, 0).
        for (int32_t c = c0; c <= c1; ++c)
            line += MakeWorkItem(field(c), ExportDelBreaks(model.cell(std::size_t(r - s.fixedRows), std::size_t(c - s.fixedCols))));
        endLine(line);
        text += line;
    }
    return text;
}

int16_t CopyListRange(const ListSelection& selection)
{
    try {
        // An accepted selection has at least one row and so at least a CR LF; an empty text
        // therefore means that a fixed row or column was touched.
        const std::string text = ListRangeText(selection);
        if (text.empty())
            return 0;   // the clipboard keeps what it holds
        kv::ui::setClipboardText(text);
        KpDB_Host().DoEvents();
        return 0;
    } catch (const kpcard::RuntimeError& e) {
        return int16_t(e.number());
    } catch (const std::exception&) {
        return int16_t(kpcard::kErrInvalidCall);
    }
}

void CardOutputFiles_RegisterEntries()
{
    NinEntries part;
    part.MakeWorkFile = [](const std::string& path, int16_t source) -> int32_t {
        // The result is kept across the report, so the caller still gets the writer's number after
        // the box has closed. The two entries below work the same way.
        const int16_t r = MakeWorkFile(path, source);
        ExportReportSkipped();
        return r;
    };
    part.MakePalmWorkFile = [](const std::string& path, int16_t source) -> int32_t {
        const int16_t r = MakePalmWorkFile(path, source);
        ExportReportSkipped();
        return r;
    };
    part.MakeHostWorkFile = [](const std::string& path, int16_t source) {
        const int32_t r = MakeHostWorkFile(path, source);
        ExportReportSkipped();
        return r;
    };
    part.GetWorkFileName = [](std::string& path) { return GetWorkFileName(path); };
    part.SaveAsFile = [](int16_t source) { SaveAsFile(source); };
    part.ExecApp = [](const std::string& appPath, int16_t source) {
        // The settings' own path is passed: what the library leaves in it is kept.
        std::string path = appPath;
        ExecApp(path, source);
    };
    part.TwcFTP_Env = [](int32_t owner, int16_t a, int16_t b, int32_t helpId, const std::string& helpFile) {
        // Both values are cut to 8 bits, so -1 arrives as 255 and 256 as 0.
        return int16_t(TwcFTP_Env(owner, uint8_t(a), uint8_t(b), helpId, helpFile.c_str()));
    };
    part.TwcFTP_Card = [](int32_t owner, int16_t a, int16_t autoConnect, int32_t cardCount, const std::string& workFile,
                          int32_t helpId1, int32_t helpId2, const std::string& helpFile) {
        return int16_t(TwcFTP_Card(owner, a, autoConnect, cardCount, workFile.c_str(), helpId1, helpId2, helpFile.c_str()));
    };
    NinEntries_Register(part);
    MdlApp_SetSaveAsDialog(programSaveAsDialog);
    CardOutputOutlook_RegisterEntries();
}
