#pragma once
// What the service's tests share: module folders laid out with copies of the service, its outside
// libraries and chosen plug-ins; sessions through the loaded copy's entry; recorded message boxes;
// the service's log.

#include "imaging/service/qvgdfile.h"
#include "imaging/plugins/tests/tiffixtures.h"

#include "platform/com/module.h"
#include "platform/ui/msgbox.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qvt {

namespace fs = std::filesystem;

enum Plugin : unsigned {
    kTiff = 1,  // qvimgtif (20)
    kT40 = 2,   // test plug-in, id 40
    kT60 = 4,   // test plug-in, id 60
    kT70 = 8,   // test plug-in, id 70
    kT10 = 16,  // test plug-in, id 10: serves the built-in rows too
    kBmp = 32,  // qvimgbmp (10, and the built-in rows)
    kJpg = 64,  // qvimgjpg (30)
};

struct Box {
    std::string text;
    std::string caption;
    UINT flags = 0;
};

// Records every message box and answers with `answer` (or the box's escape answer when 0).
class Recorder : public kv::ui::MessagePresenter {
public:
    int present(const kv::ui::MessageRequest& request) override;
    std::vector<Box> boxes;
    int answer = 0;
};
Recorder& boxes(); // installed on first use; cleared by each ModuleFolder

// A module folder with a copy of the service and the chosen libraries, and the copy loaded.
class ModuleFolder {
public:
    explicit ModuleFolder(unsigned plugins, bool withDeskew = true, bool withMof = true);
    ~ModuleFolder();
    const fs::path& dir() const { return m_dir.path(); }
    int call(int command, int handle, void* param) const { return m_entry(command, handle, param); }
    // True when the plug-in file of this folder is loaded in the process.
    bool pluginLoaded(const char* fileName) const;

private:
    kvtest::TempDir m_dir;
    HMODULE m_module = 0;
    QvgdFileEntryProc m_entry = nullptr;
};

class Session {
public:
    explicit Session(const ModuleFolder& folder, int errorDisplay = 0, const char* caption = "test");
    ~Session();
    int call(int command, void* param) const { return m_folder.call(command, handle, param); }
    int lastError() const;
    void close();
    bool ok = false;
    int handle = 0;
    IMG_SVC_OPENPARAM open{};

private:
    const ModuleFolder& m_folder;
};

std::string logText();
void removeLog();

// A packed DIB in a global block (caller frees). rows: top-down packed rows.
HGLOBAL globalDib(uint32_t width, uint32_t height, int bits, const std::vector<uint8_t>& rows,
                  const std::vector<uint32_t>& paletteRgb, int32_t ppm = 11811);
std::vector<uint8_t> bytesOf(HGLOBAL h);
// Pixel (x, y from the top) of a DIB as its palette index or packed BGR value.
uint32_t pixel(const std::vector<uint8_t>& dib, int x, int y);
BITMAPINFOHEADER headerOf(const std::vector<uint8_t>& dib);

std::vector<uint32_t> greyPalette(int entries);

} // namespace qvt
