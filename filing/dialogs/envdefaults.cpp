// The filing settings' defaults: every missing value written once.
#include "filing/dialogs/q7rmsenv.h"
#include "filing/dialogs/settingsio.h"

#include <filesystem>

namespace kv::envset {

std::string storedFolder(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool sameFolder(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ea, eb;
    if (fs::exists(a, ea) && fs::exists(b, eb))
        return fs::equivalent(a, b, ea) && !ea;
    return fs::path(storedFolder(a)).lexically_normal() == fs::path(storedFolder(b)).lexically_normal();
}

} // namespace kv::envset

namespace {

using namespace kv::envreg;

void ensureDword(const std::string& key, const char* name, uint32_t value)
{
    uint32_t stored = 0;
    if (!readDword(key, name, &stored))
        writeDword(key, name, value);
}

// A folder default below the installation folder; an empty stored value is repaired when
// `repair` is set.
void ensureFolder(const std::string& key, const char* name, const char* word, bool repair)
{
    const std::string folder = kv::envset::storedFolder(installFolder() + word);
    auto stored = readText(key, name, 260);
    if (!stored) {
        writeText(key, name, folder, 260);
        return;
    }
    if (stored->empty() && repair)
        writeText(key, name, folder, 260);
}

// The default folder of a setting made when the setting names it and it is not there yet (a new
// user's thumbnail folder: the settings sheet refuses a folder that does not exist). A folder
// the person chose is left as it is, there or not.
void makeDefaultFolder(const std::string& key, const char* name, const char* word)
{
    const std::string folder = kv::envset::storedFolder(installFolder() + word);
    const auto stored = readText(key, name, 260);
    std::error_code ec;
    if (stored && *stored == folder && !std::filesystem::exists(folder, ec))
        std::filesystem::create_directories(folder, ec);
}

} // namespace

extern "C" void CheckAllRegKeysExist()
{
    const std::string key = filingKey();
    if (key.empty())
        return;
    ensureDword(key, "ExecWindow", 0);
    ensureDword(key, "DDFileFormat", 1);
    ensureDword(key, "HtmlCnvMode", 0);
    ensureDword(key, "UNGROUPFILETYPE", 0);
    ensureDword(key, "BWIMG", 0);
    ensureDword(key, "16COLORIMG", 0);
    ensureDword(key, "COLORIMG", 0);
    ensureDword(key, "TRUECOLOR", 0);
    ensureDword(key, "HjSave", 1);
    ensureDword(key, "THUMBSIZE", 0);
    ensureDword(key, "DSPFILEKIND", 1);
    ensureDword(key, "PageInf", 0);
    ensureDword(key, "DousaMode", 0);
    ensureFolder(key, "ThumbFolder", "Thumb", true);
    makeDefaultFolder(key, "ThumbFolder", "Thumb");
    ensureDword(key, "DOUBLECLICK", 0);
    ensureFolder(key, "Pane View Folder", "work", true);
    if (!readBinary(key, "Pane View Mode", 8)) {
        const uint8_t zeros[8] = {};
        writeBinary(key, "Pane View Mode", zeros, sizeof zeros);
    }
    ensureDword(key, "PanePageInf", 0);
    ensureDword(key, "WorkFileMode", 1);
    ensureDword(key, "ScanFolderMode", 0);
    ensureFolder(key, "View Folder", "Sample", false);
}
