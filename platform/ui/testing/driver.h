#pragma once
// Headless driver for window tests: scripted message boxes, dialogs and help, and a hand that
// clicks menus and toolbar buttons, types, moves the mouse and grabs windows to PNG.

#include "platform/ui/dialogs.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <map>

class QWidget;

namespace kv::ui::testing {

// Records every box and answers from a queue; an empty queue gives the box's escape answer.
class ScriptedMessages : public MessagePresenter {
public:
    int present(const MessageRequest& request) override;
    void answer(int id) { m_answers.push_back(id); }
    // Runs fn while a box is shown (e.g. to press Help): fn gets the request, returns the answer.
    void answerWith(std::function<int(const MessageRequest&)> fn) { m_fns.push_back(std::move(fn)); }
    std::vector<MessageRequest> shown;
private:
    std::deque<int> m_answers;
    std::deque<std::function<int(const MessageRequest&)>> m_fns;
};

// Answers dialogs from queues; an empty queue cancels. File answers go through the same accept
// rules as the real dialog (default extension, must-exist, overwrite prompt, accept hook).
class ScriptedDialogs : public DialogPresenter {
public:
    FileDialogResult fileDialog(const FileDialogRequest& request) override;
    FolderResult folderDialog(const FolderRequest& request) override;
    ColorResult colorDialog(const ColorRequest& request) override;
    FontResult fontDialog(const FontRequest& request) override;

    void answerFile(std::vector<std::string> names, int filterIndex = 0) { m_files.push_back({std::move(names), filterIndex}); }
    void cancelFile() { m_files.push_back({{}, -1}); }
    // Runs script while the next file dialog is up, after its added controls were built (into
    // `extra`, null without a QApplication) and the filter-changed callback saw the initial filter.
    void onFileDialog(std::function<void(const FileDialogRequest&, QWidget* extra)> script)
    {
        m_fileScripts.push_back(std::move(script));
    }
    // A folder (nullopt: cancel); choice: the entry of the request's added list (0-based), -1 leaves
    // the entry the request starts at.
    void answerFolder(std::optional<std::string> path, int choice = -1)
    {
        m_folders.push_back({std::move(path), choice});
    }
    void answerColor(std::optional<COLORREF> c) { m_colors.push_back(c); }
    void answerFont(std::optional<FontChoice> f) { m_fonts.push_back(std::move(f)); }

    std::vector<FileDialogRequest> fileRequests;
    std::vector<FolderRequest> folderRequests;
    std::vector<FontRequest> fontRequests;
    std::vector<ColorRequest> colorRequests;
    // What the next colour dialogs do to the custom colours (slot, colour), OK or Cancel.
    void changeCustomColor(int slot, COLORREF c) { m_customChanges.emplace_back(slot, c); }
private:
    std::vector<std::pair<int, COLORREF>> m_customChanges;
    std::deque<std::pair<std::vector<std::string>, int>> m_files;
    std::deque<std::function<void(const FileDialogRequest&, QWidget*)>> m_fileScripts;
    struct FolderAnswer {
        std::optional<std::string> path;
        int choice;
    };
    std::deque<FolderAnswer> m_folders;
    std::deque<std::optional<COLORREF>> m_colors;
    std::deque<std::optional<FontChoice>> m_fonts;
};

class RecordingHelp : public HelpPresenter {
public:
    void show(const HelpRequest& request) override { shown.push_back(request); }
    std::vector<HelpRequest> shown;
};

// The layer's own font dialog (no presenter installed) as a person meets it. The script runs on
// it once it is up: it reads what the dialog shows, may choose with the keyboard and closes it
// with OK (the button clicked) or Cancel.
struct FontDialogView {
    std::string family;                  // the face chosen in the list
    std::vector<std::string> families;   // the faces offered
    std::vector<std::string> sizes;      // the sizes listed
    std::string size;                    // the size shown
    bool colourOffered = false;          // the effects with the colour list are shown
    std::string colour;                  // the colour chosen (its name)
};
class RealFontDialog {
public:
    // Installs no presenter while it lives (the previous one comes back at its end).
    RealFontDialog();
    ~RealFontDialog();
    RealFontDialog(const RealFontDialog&) = delete;
    RealFontDialog& operator=(const RealFontDialog&) = delete;
    // Next time the dialog is up: what it shows is kept in `seen`; the colour list steps down
    // `colourSteps` entries by its ↓ key; a PNG of it is written when pngPath is given; then OK.
    void answer(int colourSteps = 0, const std::string& pngPath = {});
    void cancel();
    std::optional<FontDialogView> seen;
    bool opened() const { return seen.has_value(); }
private:
    void arm(bool ok, int colourSteps, std::string pngPath);
    std::shared_ptr<DialogPresenter> m_previous;
};
// The faces the font system lists for Japanese writing.
bool isJapaneseFace(const std::string& family);

// The help service's own window while it is shown, else null.
QWidget* shownHelpWindow();
// What a reader sees in the shown help window: the window grabbed to pngPath and read back by
// tesseract (Japanese), the blanks and line breaks it puts between characters taken out. Empty
// when there is no window or nothing was read.
std::string readHelpWindow(const std::string& pngPath);

// A desktop without a registered browser while it lives: the freedesktop data and config folders
// point at an empty folder of its own (the previous values come back at its end).
class NoDesktopBrowser {
public:
    NoDesktopBrowser();
    ~NoDesktopBrowser();
    NoDesktopBrowser(const NoDesktopBrowser&) = delete;
    NoDesktopBrowser& operator=(const NoDesktopBrowser&) = delete;
private:
    std::string m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class Driver {
public:
    // Installs the scripted services, a time scale of 0 and the modal and pop-up hooks; the
    // destructor puts the previous ones back.
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    ScriptedMessages& messages() { return *m_messages; }
    ScriptedDialogs& dialogs() { return *m_dialogs; }
    RecordingHelp& help() { return *m_help; }

    // Runs the open rule of every menu above the item, then the item's Click when it is enabled
    // and visible after those rules. False when it could not be clicked.
    bool clickMenu(forms::Form& form, const std::string& name, int index = -1);
    bool pressButton(forms::Form& form, const std::string& toolbar, const std::string& key);
    // Keys go to the control's widget as a user's keys would, through shortcuts and KeyPreview.
    void type(forms::Control& control, const std::string& text);
    void key(forms::Control& control, int qtKey, int qtModifiers = 0);
    // An input-method composition on the control: each preedit shown in turn, then the commit
    // that replaces the last one (the conversion the user chose, or the kana as typed).
    void ime(forms::Control& control, const std::vector<std::string>& preedits, const std::string& commit);
    enum class Mouse { Press, Move, Release };
    // (x, y) in the control's scale units; moves and releases after a press go to the pressed
    // control, as the pointer grab does.
    void mouse(forms::Control& control, Mouse kind, int x, int y, int button = forms::kLeftButton, int shift = 0);
    // A left click on the list's column header (1-based) where it shows, as a person clicks it.
    void clickHeader(forms::ListView& list, int column);
    // Runs script when the named form is next shown modally.
    void onModal(const std::string& formName, std::function<void(forms::Form&)> script);
    // Chooses from the next pop-up menu: fn gets the menu and returns the item to click (or nullptr).
    void onPopup(std::function<forms::Menu*(forms::Menu&)> fn) { m_popup = std::move(fn); }
    // Shows the form if needed, lets it paint and writes it to a PNG file.
    bool grab(forms::Form& form, const std::string& pngPath);
    QImage grabImage(forms::Form& form);
    // Waits (processing events) until pred holds or the time runs out.
    bool waitFor(std::function<bool()> pred, int timeoutMs = 5000);

private:
    std::shared_ptr<ScriptedMessages> m_messages;
    std::shared_ptr<ScriptedDialogs> m_dialogs;
    std::shared_ptr<RecordingHelp> m_help;
    std::shared_ptr<MessagePresenter> m_oldMessages;
    std::shared_ptr<DialogPresenter> m_oldDialogs;
    std::shared_ptr<HelpPresenter> m_oldHelp;
    double m_oldScale;
    std::map<std::string, std::deque<std::function<void(forms::Form&)>>> m_modal;
    std::function<forms::Menu*(forms::Menu&)> m_popup;
    QPointer<QWidget> m_grabbed;
    forms::Control* m_pressed = nullptr;
};

} // namespace kv::ui::testing
