#pragma once
// What the card database layer needs of the card program around it: the numbered messages, the
// plain message box, the settings it reads, the dialogs it opens, the recognition engine and the
// windows' query slots. The main window installs its own host; tests install a scripted one.
// Without a host every message goes to the log and every dialog answers "cancel".

#include <cstdint>
#include <string>
#include <vector>

class LoadFormView;

class KpDbHost {
public:
    virtual ~KpDbHost() = default;

    // The numbered message routine: returns the button pressed (1 OK, 6 Yes, 7 No).
    virtual int16_t ErrMsgShow(int16_t number, int16_t errorNumber, const std::string& procName);
    // A plain message box with an OK button (the close failures of lists and folder views).
    virtual void PlainMessage(const std::string& text);

    // Settings read at start: the folder that holds the installed sample images, and TAVRIN.
    virtual std::string InstallDir();
    virtual int16_t Tavrin();
    // Where a new card database folder is made when none is set: a per-user data folder, since
    // the install folder cannot be written.
    virtual std::string DefaultDbParent();

    // The folder chooser: start folder in, chosen folder out; false when cancelled.
    virtual bool ChooseFolder(std::string& folder);
    // The open-file dialog of KpDB_OpenDialog: 0 chosen, 1 cancelled, -1 failure.
    virtual int16_t OpenFileDialog(const std::string& title, const std::string& filter,
                                   const std::string& startFolder, const std::string& fileName,
                                   std::string& chosen);

    // The outside recognition engine: 0 or the engine's code.
    virtual int16_t CardOpen(const std::string& userDbPath);
    virtual void CardClose();

    // Closing the database closes the windows' query slots first.
    virtual void CloseQuerySlots() {}

    // The base of new card ids (the outside library's GetIdToTime: a positive number from the
    // present time, possibly the same on consecutive calls).
    virtual int32_t GetIdToTime();
    // Lets pending window messages run once (each try of a card add).
    virtual void DoEvents() {}
    // The export's sources: the card shown in the main window (0 or -1 for none) and the
    // column-0 texts of the output list's card-id grid, one per listed card, in grid order.
    virtual int32_t NinCurCardId() { return 0; }
    virtual std::vector<std::string> ListedCardIds() { return {}; }

    // Load_DB's last step: the card list header and the folder tree of the main window.
    virtual void LvwInit() {}
    virtual void TreeCreate() {}
    // The other two jobs of the load form, owned by other subsystems.
    virtual int16_t LoadImages() { return 1; }
    // The image job with the form's bar and comment, which the import moves; by default the job
    // above.
    virtual int16_t LoadImagesWith(LoadFormView& /*view*/) { return LoadImages(); }
    virtual int16_t ChangeZip(int16_t /*direction*/) { return -1; }
};

// The installed host (never null: a default logging host when none is set). Returns the previous.
KpDbHost* KpDB_SetHost(KpDbHost* host);
KpDbHost& KpDB_Host();
