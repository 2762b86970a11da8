#pragma once
// The client's handler of raw LIST lines: parses each line (UNIX `ls -l` or DOS form), recognises
// the marker files of a site kept by the suite (Tavrin mode), records symbolic links, collects
// the name list, filters what the window shows and gives the window its list items and the
// folders that belong in the tree.
//
// Lines are outside input: any bytes give an entry or nothing, never a fault. Each entry keeps
// the server's bytes of its name (`rawName`), which later commands send back unchanged; `name` is
// its display form in UTF-8. Lines from a UNIX server that are not UTF-8 are read as EUC-JP or
// ISO-2022-JP (turned into Shift-JIS first), other lines as Shift-JIS. Sizes are 64-bit; a size
// that is not a number is unknown.

#include "ftp/client/listdate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvftp {

// EUC-JP or ISO-2022-JP (when the text holds ESC $ B, ESC $ @, ESC ( B or ESC ( J) bytes to
// Shift-JIS by the JIS X 0208 arithmetic; other bytes pass unchanged.
std::string convertToShiftJis(std::string_view text);

// The display form (UTF-8) of a line's bytes as described above.
std::string displayText(std::string_view bytes, bool serverIsUnix);

enum class ListKind : char { File = 'F', Folder = 'D', Link = 'L', Block = 'B', Char = 'C', Pipe = 'P', Other = 'O' };

struct ListLine {
    ListKind kind = ListKind::Other;
    bool dos = false;
    std::string rawName;  // server bytes (for a link: the part before " -> ")
    std::string name;     // UTF-8
    std::string target;   // links: UTF-8 target
    std::optional<std::uint64_t> size;
    std::string sizeText; // the size field as listed
    std::string dateText; // month day time-or-year (UNIX) or date and time (DOS), UTF-8
};

// Splits one raw line (no line end). nullopt for "total"/"合計" lines and for lines too short to
// hold a name.
std::optional<ListLine> parseListLine(std::string_view raw, bool serverIsUnix);

// Listing purposes set by the caller before a LIST.
enum Purpose : int { kShow = 0, kNamesOnly = 1, kGoMarker = 5, kMarkersThenTree = 8, kMarkersOnly = 9, kTreeOnly = 2 };

struct ListItem {
    std::string caption;  // as shown
    std::string sizeText;
    std::uint64_t bytes = 0; // the listed size (64-bit: files past 4 GB)
    std::string typeText;
    std::string date;
    std::string serverName; // as listed (display form)
    std::string rawName;    // server bytes
    bool folder = false;
    bool board = false;
    bool unsafe = false;    // the name must never become a local path part
};

struct SiteState {
    bool tavrin = false;
    std::string version = "V0.0";
    bool goFound = false;
};

class ListHandler {
public:
    ListHandler(SiteState& site, DateContext dates) : m_site(site), m_dates(dates) {}

    // Empties the collections of one listing and sets its purpose.
    void begin(int purpose);
    void setServerIsUnix(bool unix) { m_unix = unix; }
    void line(std::string_view raw);
    // A page "x.htm" with its folder "x.files" becomes one item "x.mof".
    void pairDocumentFolders();

    const std::vector<std::string>& nameList() const { return m_names; }
    const std::vector<std::string>& rawNameList() const { return m_rawNames; }
    const std::vector<std::string>& linkList() const { return m_links; }
    const std::vector<std::string>& companions() const { return m_companions; }
    const std::vector<ListItem>& items() const { return m_items; }
    // Folders that get a node in the tree, in listing order (display names).
    const std::vector<std::string>& treeFolders() const { return m_tree; }

private:
    SiteState& m_site;
    DateContext m_dates;
    bool m_unix = true;
    int m_purpose = kShow;
    std::vector<std::string> m_names, m_rawNames, m_links, m_companions, m_tree;
    std::vector<ListItem> m_items;
};

// A name that must never become a local path part: empty, ".", "..", or holding "/", "\\", CR,
// LF or NUL.
bool isUnsafeLocalName(std::string_view name);

// Size column: below 1024 as is, else in KB; board folders "-", folders a blank when empty.
std::string sizeColumn(const std::optional<std::uint64_t>& size, bool folder, bool board);

} // namespace qvftp
