#pragma once
// The windows of the output-function list, as the list's operations open them. The application
// link's dialogs install themselves as the host when the library loads; a test installs its own.
// Without a host a dialog cannot run (-1).

#include "desk/applink/q7rmmcon.h"

namespace kv::applink {

class DialogHost {
public:
    virtual ~DialogHost() = default;
    // The program and mail entry dialog on entry (mode 1 new entry, 0 change): 1 OK (entry
    // holds the edited fields), 2 cancelled, -1 failed.
    virtual int entryDialog(CWnd* parent, FNCINF& entry, short mode) = 0;
    // The name dialog of OCR, scrap, business-card and postcard entries.
    virtual int nameDialog(CWnd* parent, FNCINF& entry) = 0;
    // The settings dialog of the whole list: the modified flag, or -1.
    virtual int32_t settingsDialog(CWnd* parent, int32_t callerId, IMFNCICON* icons, short callerCount,
                                   short selection) = 0;
};

// Installs host (nullptr: none); returns the previous one.
KV_Q7RMMCON_EXPORT DialogHost* setDialogHost(DialogHost* host);
DialogHost* dialogHost();

// The list in the settings store, as CZovFnc and the settings dialog read and write it.
struct Store {
    // The raw text of "F<index>": false when missing or longer than 1023 bytes.
    static bool read(int index, std::string& value);
    static bool write(int index, std::string_view value);
    // "FUNCNUM" as stored (-1 when it cannot be read).
    static int count();
    static bool setCount(int n);
};

// The program's icon (first of its .desktop entry, else the generic executable icon for an
// existing executable), or 0 when it has none.
HICON programIcon(std::string_view path);
// The icon name behind a handle, and a new handle for a name.
HICON makeIcon(const std::string& name);

} // namespace kv::applink
