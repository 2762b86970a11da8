#pragma once
// The load progress form: a small modal window that runs one long database job from its timer
// (opening the card database, a postal-code conversion, an image import). The window itself is
// the main window's; this is its logic, driven through LoadFormView.

#include <cstdint>
#include <string>

// Request fields: the caller sets them, shows the form and reads LoadResult (0 = success).
extern int16_t LoadMode;     // 1 open; 10 postal codes to 7 digits; 11 to 5 digits; else image load
extern int16_t LoadResult;
extern int16_t LoadKind;     // image load: -2 cards without image, -3 outside file, else image/scan
extern std::string LoadFoldKey;

class LoadFormView {
public:
    virtual ~LoadFormView() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetComment(const std::string& comment) = 0;
    virtual void SetProgress(int percent) = 0;
};

class frmLoad_Main {
public:
    // cardDbPath is the program's CardDbPath; Load_DB writes the settled path back into it.
    frmLoad_Main(LoadFormView& view, std::string& cardDbPath) : m_view(view), m_cardDbPath(cardDbPath) {}
    // The form's Load: caption and comment by the request; after it the timer may fire.
    void Form_Load();
    // The timer (500 ms after Load): runs the job once and stores LoadResult.
    void timLoad_Timer();

private:
    LoadFormView& m_view;
    std::string& m_cardDbPath;
};

// Opens MainDb from cardDbPath, falling back to a read-only work copy; 0 or -1 (reported).
int16_t Load_DB(LoadFormView& view, std::string& cardDbPath);
