#pragma once
// The desk's output dispatcher (DoOutput): the pending operation is committed, the selection is
// checked against what the output function needs, and the selected documents are handed over in
// list order. The receivers (printing and FAX, mail, recognition, server registration, outside
// programs) are behind DeskOutputTarget, so the rules run without them.

#include "desk/program/deskedit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvraman {

// Output kinds of the output-function registry.
inline constexpr int kOutputPrint = 256;
inline constexpr int kOutputOcr = 512;
inline constexpr int kOutputFax = 1024;
inline constexpr int kOutputServer = 1280;
inline constexpr int kOutputMail = 2048;
inline constexpr int kOutputApp = 4096;
inline constexpr int kOutputCard = 0x8000;

inline constexpr int kMsgOneDocumentOnly = 1299; // recognition takes one document at most
inline constexpr int kMsgNoSelection = 1300;

struct OutputDocument {
    std::string path;        // folder + "/" + file name
    int32_t currentPage = 0; // 0 for server registration, which takes paths only
    int32_t pageCount = 0;
};

class DeskOutputTarget {
public:
    virtual ~DeskOutputTarget() = default;
    virtual int print(const std::vector<OutputDocument>& documents, int mode) = 0; // 0 print, 1 FAX
    virtual int mail(const std::vector<OutputDocument>& documents, int format, int flag) = 0;
    // document is null when nothing is selected: the program starts without one.
    virtual int recognize(int kind, const OutputDocument* document) = 0;
    virtual int server(const std::vector<OutputDocument>& documents) = 0;
    virtual int app(const std::string& program, const std::vector<OutputDocument>& documents, int format, int reflect,
                    int convert) = 0;
};

inline constexpr int kOutputScrap = 8192;
inline constexpr int kOutputPostcard = 0x8100;

// One entry of the output-function list as the output bar reads it.
struct OutputEntry {
    int kind = 0;
    std::string program; // APP: the program; MAIL: the mail program, when one is named
    std::string name;
    int format = 0, reflect = 0, convert = 0;
    bool ownIcon = false; // the program has an icon of its own
    std::string iconName; // that icon: a file or a theme name
};

// Which output functions the main frame found.
struct OutputAvailability {
    bool ocr = false, ftp = false, mail = false, card = false;
};

struct OutputButton {
    OutputEntry entry;
    int icon = 0;     // icon resource; -1 the program's own icon; 0 a blank button without action
    RECT rect{};      // in the button list
};

// The picture of an output button's icon resource among the suite's tool bar pictures (128 a
// linked program, 131 FAX, 132 print, 133 card, 134 OCR, 135 mail, 151 server registration, 164
// the image program, 165 the image viewer); empty for none.
const char* outputPictureName(int icon);

// The output bar's buttons in entry order: unknown kinds (the postcard recognition among them)
// stay as blank buttons; SCRAP and kinds whose function or program is missing are left out.
// Each button is 40 x 40, centred in the list's width, 44 pixels below the one before.
std::vector<OutputButton> outputButtons(const std::vector<OutputEntry>& entries, const OutputAvailability& found,
                                        int32_t listWidth, const std::function<bool(const std::string&)>& exists);

// The output buttons' pop-up menu: items 61204 "追加...", 61205 "解除", 61206 "変更...", 61207
// "設定..." with masks 1, 2, 4, 8. The disabled mask for a button of `kind` (APP 0, MAIL 2, the
// fixed functions 6), or for the list's empty area (kind 0: 6); -1 when the kind shows no menu.
int popMenuDisabledMask(int kind, bool onButton);

// The list's calls behind the menu's choices (the application link's direct entries).
class PopMenuTarget {
public:
    virtual ~PopMenuTarget() = default;
    virtual int add(int kind, short position) = 0;
    virtual void remove(int kind, short position) = 0;
    virtual int change(int kind, short position) = 0;
    virtual int settings(int kind, short position) = 0;
};
// OnPopMenuCommand: choice 0 add, 1 remove, 2 change, 3 settings. True when the output bar must
// reload its buttons (a remove always counts as done).
bool popMenuCommand(int choice, int kind, short appPosition, PopMenuTarget& target);

// DoOutput: always 1. Messages go to the paper's host (1300 no selection, 1299 two or more
// documents for recognition).
int doOutput(DeskPaper& paper, DeskEdits& edits, DeskPaperHost& host, DeskOutputTarget& target, int kind,
             const std::string& program = {}, int format = 0, int reflect = 0, int convert = 0);

} // namespace kvraman
