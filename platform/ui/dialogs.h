#pragma once
// Common dialogs as requests with results. Every window and every library that shows a file,
// folder, colour or font dialog fills a request and reads the result; tests answer the requests
// through a scripted presenter, and a process without a QApplication gets the cancel result.

#include "platform/base/wintypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

// Open/save flags the callers pass as numbers.
inline constexpr DWORD OFN_READONLY = 0x1;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_HIDEREADONLY = 0x4;
inline constexpr DWORD OFN_SHOWHELP = 0x10;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x200;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;
inline constexpr DWORD OFN_LONGNAMES = 0x200000;

namespace kv::ui {

struct FileFilter {
    std::string description;
    std::vector<std::string> patterns;   // "*.tif", "*.*"
};

// "desc|*.a;*.b|desc2|*.c" -> two filters. A trailing "|" and empty pairs are ignored; a lone
// description without a pattern is dropped.
std::vector<FileFilter> parseFilter(const std::string& filter);

struct FileDialogRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    std::string title;
    std::string filter;             // pairs of description and pattern separated by "|"
    int filterIndex = 1;            // 1-based
    std::string initDir;
    std::string fileName;           // initial name (or full path)
    std::string defaultExt;         // "txt" or ".txt"; added when a typed name has no extension
    bool multiSelect = false;
    bool overwritePrompt = false;
    bool fileMustExist = false;
    bool pathMustExist = false;
    std::string helpFile;
    DWORD helpContext = 0;          // with a help file: a Help button
    // Dialogs that add their own controls build them into this container (below the file list).
    std::function<void(QWidget* container)> extraWidgets;
    // Runs on OK with the completed choice; returning false keeps the dialog open.
    std::function<bool(const std::vector<std::string>& paths)> acceptHook;
    // Runs once the dialog (and its added controls) is up with the initial 1-based filter index,
    // and again whenever the user picks another filter (CDN_TYPECHANGE).
    std::function<void(int filterIndex)> filterChanged;

    // Sets the booleans from OFN_* flags.
    void applyFlags(DWORD ofnFlags);
};

struct FileDialogResult {
    bool accepted = false;
    std::vector<std::string> paths;  // full paths; one unless multiSelect
    int filterIndex = 1;
    std::string path() const { return paths.empty() ? std::string() : paths.front(); }
    std::string folder() const;      // folder of the first path
    std::string fileTitle() const;   // name of the first path without folder
};

// What OK does with the names a user typed or picked: relative names are taken in initDir, the
// default extension is added to a name without one, missing files are refused when they must
// exist (with a message box), an existing file is confirmed when overwritePrompt is set, then
// the accept hook runs. Returns nothing when the dialog must stay open.
std::optional<FileDialogResult> completeFileAnswer(const FileDialogRequest& request,
                                                   const std::vector<std::string>& chosen,
                                                   int filterIndex);

struct FolderRequest {
    std::string title;
    std::string initialDir;
    // An added drop-down list below the folder tree (a type filter, for example; the Qt dialog's
    // list is named "folderChoices"): its entries and the 0-based entry it starts at. No entries:
    // no list.
    std::vector<std::string> choices{};
    int choice = 0;
};
struct FolderResult {
    bool accepted = false;
    std::string path;
    int choice = 0; // the entry of the added list when OK was pressed (the request's without a list)
};

struct ColorRequest {
    COLORREF initial = 0;
    std::string title;
    // The caller's custom colours (at most 16, as the Windows dialog keeps them), offered in the
    // dialog; empty: the dialog's own.
    std::vector<COLORREF> customColors{};
};
struct ColorResult {
    bool accepted = false;
    COLORREF color = 0;
    // The custom colours as the dialog left them, OK or Cancel (the Windows dialog updates the
    // caller's array in place either way); as many as the request gave.
    std::vector<COLORREF> customColors{};
};

struct FontChoice {
    std::string faceName;
    double pointSize = 9.0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    COLORREF color = 0;
};
struct FontRequest {
    FontChoice initial;
    std::string title;
    // Size limits in points (CF_LIMITSIZE); 0 = none. A size outside them cannot be chosen: an
    // answer outside comes back at the nearer limit.
    int minSize = 0, maxSize = 0;
    // Only fixed-pitch (CF_FIXEDPITCHONLY) and only scalable (CF_SCALABLEONLY) fonts offered.
    bool fixedPitchOnly = false;
    bool scalableOnly = false;
    // Underline, strike-out and the text colour offered (CF_EFFECTS); without it the answer
    // carries them as the request gave them.
    bool effects = false;
};
struct FontResult {
    bool accepted = false;
    FontChoice font;
};
// A font given by its height in pixels (a LOGFONT's lfHeight, either sign) has this size in the
// font dialog: whole points at the screen's 96 dots per inch, rounded as the platform's dialog
// rounds them (19 pixels are 14 points, not 14.25), so the size shown is one of its list. Back
// from points: the (negative, character) height whose whole points are those points again.
int fontPointsOfHeight(int32_t lfHeight);
int32_t fontHeightOfPoints(double points);

class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    virtual FileDialogResult fileDialog(const FileDialogRequest& request) = 0;
    virtual FolderResult folderDialog(const FolderRequest& request) = 0;
    virtual ColorResult colorDialog(const ColorRequest& request) = 0;
    virtual FontResult fontDialog(const FontRequest& request) = 0;
};

FileDialogResult showFileDialog(const FileDialogRequest& request);
FolderResult showFolderDialog(const FolderRequest& request);
ColorResult showColorDialog(const ColorRequest& request);
FontResult showFontDialog(const FontRequest& request);

// nullptr restores the default: Qt dialogs with a QApplication, cancel without one.
std::shared_ptr<DialogPresenter> setDialogPresenter(std::shared_ptr<DialogPresenter> presenter);

} // namespace kv::ui
