#include "card/q7rmcom/q7rmcom.h"

#include "card/Q7RMS4CM/q7rms4cm.h"

#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"

#include <cstring>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "CARD";

fs::path& overridePath()
{
    static fs::path p;
    return p;
}

std::string manifestValue(const char* key, const char* def)
{
    auto v = kv::profile::find(q7rmcom::manifestPath(), kSection, key);
    return v && !v->empty() ? *v : std::string(def);
}

// Copies text into a buffer of size bytes, never splitting a character; false when it had to
// be cut.
bool put(char* buffer, std::size_t size, const std::string& text)
{
    std::size_t n = kv::text::fitCp932Bytes(text, std::string::npos, size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n == text.size();
}

} // namespace

namespace q7rmcom {

void setManifestPath(const fs::path& path)
{
    overridePath() = path;
}

fs::path settingsFolder()
{
    // A product that moved its settings keeps them where the family's settings-path library
    // says, the folder the backup program looks in for such a product; the others keep them in
    // the shared settings folder.
    if (manifestValue("MOVED", "0") == "1") {
        char buffer[260] = {};
        if (S4cmGetSettingsPath(1, buffer) == 0) {
            const std::string path(buffer, strnlen(buffer, sizeof buffer));
            const std::size_t slash = path.rfind('/');
            return slash == std::string::npos ? fs::path(path) : fs::path(path.substr(0, slash));
        }
    }
    return kv::paths::configDir();
}

fs::path manifestPath()
{
    if (!overridePath().empty())
        return overridePath();
    return kv::paths::programDir() / ".." / "share" / "kelvara" / "kpcard.manifest";
}

} // namespace q7rmcom

extern "C" int32_t com_getini(char* iniPath, char* title, uint8_t app)
{
    if (!iniPath || !title || app != 1)
        return -1;
    const fs::path folder = q7rmcom::settingsFolder();
    {
        // The settings are written into it at the first start; the profile writer makes no
        // folders.
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    fs::path ini = folder / manifestValue("INI", "KVPROCD.INI");
    if (!put(iniPath, 264, ini.string())) {
        iniPath[0] = '\0';
        return -2;
    }
    put(title, 64, manifestValue("TITLE", "CARD"));

    std::string install = manifestValue("INSTALL", "");
    if (!install.empty() && !kv::profile::find(ini, "KPCARD", "INSTALL")) {
        fs::path dir = q7rmcom::manifestPath().parent_path() / install;
        std::error_code ec;
        fs::path canonical = fs::weakly_canonical(dir, ec);
        if (!ec && fs::is_directory(canonical, ec))
            (void)kv::profile::writeString(ini, "KPCARD", "INSTALL", canonical.string());
    }
    return 0;
}

extern "C" int32_t com_VBgetvlinf(char* product, char* version, char* maker, uint8_t app)
{
    if (!product || !version || !maker || app != 1)
        return -1;
    std::error_code ec;
    if (!fs::exists(q7rmcom::manifestPath(), ec))
        return -1;
    put(product, 64, manifestValue("PRODUCT", "CARD"));
    put(version, 64, manifestValue("VERSION", "V1.1L10"));
    put(maker, 64, manifestValue("MAKER", "Ostrel Limited"));
    return 0;
}
