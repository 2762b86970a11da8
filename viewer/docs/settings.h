#pragma once
// The viewer's settings in the registry store: per-section values under the program's key
// (CKvViewApp::GetSectionDword and its siblings: a value missing on read is written with its
// default) and the values that belong to no section (STOM, PageLimit, HJSAVE, NEWSIZE, ...), kept
// in the program's key itself, where each caller decides about a missing value.
//
// Through the registry library Z7ADERUR (CZuvCommon): its program key for the viewer is
// Software\Ostrel\Kelvara Pro\V5.5L10\KvView, kept in the user's hive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvview {

inline constexpr const char* kViewerKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10\\KvView";

uint32_t GetSectionDword(std::string_view section, std::string_view name, uint32_t fallback);
std::string GetSectionString(std::string_view section, std::string_view name, std::string_view fallback);
void SetSectionDword(std::string_view section, std::string_view name, uint32_t value);
void SetSectionString(std::string_view section, std::string_view name, std::string_view text);

// The recent-file list of the File menu: at most 5 paths, newest first, kept as "File1" to "File5"
// under the program's key's "Recent File List". A path already listed moves to the top.
class RecentFileList {
public:
    static constexpr std::size_t kSize = 5;
    void load();
    void add(const std::string& path);
    void remove(const std::string& path);
    const std::vector<std::string>& entries() const { return m_entries; }

private:
    void save() const;
    std::vector<std::string> m_entries;
};

// Values of the program's own key: nothing when missing.
std::optional<uint32_t> readDefaultDword(std::string_view name);
void writeDefaultDword(std::string_view name, uint32_t value);

} // namespace kvview

namespace kvview {

// The main frame's settings (CMainFrame): read once at creation, every missing section value
// written with its default on the way, and written back at close.
struct FontSetting {
    int32_t height = -27, width = 0, escapement = 0, orientation = 0, weight = 400;
    uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 128, outPrecision = 3, clipPrecision = 2,
            quality = 1, pitchAndFamily = 49;
    std::string faceName = "ＭＳ ゴシック";
    uint32_t colour = 0; // COLORREF: red in the low byte
};

struct FrameSettings {
    int x = -1, y = -1, cx = -1, cy = -1;
    bool maximized = false;
    bool showAnnotations = true;
    bool bars[5] = {true, true, true, true, true}; // status, standard, image, annotation, page
    int straightLineWidth = 3, freeLineWidth = 3, lineArrow = 0, hollowWidth = 1;
    uint32_t lineColor = 0, markColor = 0, hollowColor = 0, fillColor = 0, labelBkColor = 0;
    FontSetting stickyFont, stringFont, fileFont;
    uint32_t customColours[16] = {};
    bool singlePageMode = false;
    int pageLimit = 50;
    // "Oparation ToolBar": written at close, 1 while the linked-application bar shows; never read.
    bool operationBar = false;
};

FrameSettings loadFrameSettings();
// At close: everything, before any document is asked about saving.
void saveFrameSettings(const FrameSettings& s);

} // namespace kvview
