/*
 * Maps a product record to the names and paths a run needs, by switching on its kind and on the
 * release held in the upper 16 bits of its version. CheckProductNotRunning asks productWindow for
 * the window of the product's program and then looks whether that window is open. One RunningCheck
 * can be passed along for several products, gathering their names for a single message.
 */
#include "card/maintenance/cardsafe/products.h"

#include "card/frame/subclass.h"
#include "card/Q7RMS4CM/q7rms4cm.h"
#include "platform/ipc/ipc.h"

#include <cstdio>
#include <cstring>
#include "platform/paths/paths.h"

namespace cardsafe {

namespace {

// The card programs register their main window under the card frame's class; the title tells
// the products apart.
ProductWindow window(const char* title) { return {kNinMainClass, title}; }

// The flag tells whether the list has been started: the first name replaces whatever the list
// held, later ones follow a comma, so "A" and "B" give "A, B".
void appendName(std::string& list, bool& flag, const std::string& name)
{
    if (!flag)
        list.clear();
    else
        list += ", ";
    list += name;
    flag = true;
}

} // namespace

std::optional<ProductWindow> productWindow(const InstallInfo& r)
{
    const uint32_t rel = releaseOf(r);
    switch (r.kind) {
    case 5:
        if (rel == 0x0200 || rel == 0x0300 || rel == 0x0400)
            return window("Kelvara CARD");
        break;
    case 9:
        if (rel == 0x0200 || rel == 0x0300 || rel == 0x0400)
            return window("Lumaport Pro CARD");
        break;
    case 12:
        // The sub-edition must be tested first, since 0x0300 also stands in the list below:
        // version 0x03000001 gives "Kelvara CARD", 0x03000000 gives "Kelvara Pro CARD". Kinds 5
        // and 100 use the former title too, so a running program of one of them counts as running
        // for the others.
        if (rel == 0x0300 && subEdition(r))
            return window("Kelvara CARD");
        if (rel == 0x0200 || rel == 0x0300 || rel == 0x0400 || rel == 0x0500 || rel == 0x0505)
            return window("Kelvara Pro CARD");
        break;
    case 100:
        if (rel == 0x0101 || rel == 0x0200 || rel == 0x0205 || rel == 0x0300 || rel == 0x0400)
            return window("Kelvara CARD");
        break;
    default: break;
    }
    return std::nullopt;
}

std::string messageName(const InstallInfo& r)
{
    if (r.kind == 12 && releaseOf(r) == 0x0300 && subEdition(r))
        return "Kelvara";
    // strnlen stops at the end of the field, so a name that fills it without a closing NUL is
    // still read within bounds.
    return std::string(r.name, strnlen(r.name, sizeof r.name));
}

bool GetProductIniPath(const InstallInfo& r, std::filesystem::path& path, int location)
{
    std::filesystem::path folder = kv::paths::configDir();
    const uint32_t rel = releaseOf(r);
    const char* file = nullptr;
    bool ok = true;
    switch (r.kind) {
    case 5: file = "KVRACD.INI"; ok = rel >= 0x0200; break;
    // Kind 8 passes with version 0x02000A00 only, as both halves are tested.
    case 8: file = "QVSCARD.INI"; ok = rel == 0x0200 && (r.version & 0xFFFF) == 0x0A00; break;
    case 9: file = "LMPROCD.INI"; ok = rel == 0x0200; break;
    case 12: file = "KVPROCD.INI"; ok = rel >= 0x0200; break;
    case 100: file = "KVCDPC.INI"; break;
    default: break;
    }
    if (!ok) {
        imfbb_AbendMsg(2202, 0, kOpBackup, location, 0);
        return false;
    }
    if (r.kind == 12 && r.movedSettings != 0 && rel >= 0x0500) {
        // The buffer goes in holding the config folder. What it holds after the call is cut at its
        // last '/', so "/a/b/X.INI" makes the folder "/a/b".
        char buffer[260] = {};
        const std::string prefill = folder.string();
        std::snprintf(buffer, sizeof buffer, "%s", prefill.c_str());
        (void)S4cmGetSettingsPath(1, buffer);
        std::string result(buffer, strnlen(buffer, sizeof buffer));
        const auto slash = result.rfind('/');
        folder = slash == std::string::npos ? std::filesystem::path(result) : std::filesystem::path(result.substr(0, slash));
    }
    // A kind outside the table gets the bare folder: reading a key from it yields the default.
    path = file ? folder / file : folder;
    return true;
}

void adjustDisplay(InstallInfo& r)
{
    const uint32_t rel = releaseOf(r);
    auto set = [](char* field, std::size_t size, const char* text) { std::snprintf(field, size, "%s", text); };
    if (r.kind == 12 && rel == 0x0300 && subEdition(r)) {
        set(r.name, sizeof r.name, "Kelvara");
        set(r.label, sizeof r.label, "V3.0");
    } else if (r.kind == 100 && rel == 0x0200) {
        set(r.label, sizeof r.label, "V2.0");
    } else if (r.kind == 12 && rel == 0x0500) {
        set(r.label, sizeof r.label, "V5.0");
    } else if (r.kind == 12 && rel == 0x0505) {
        set(r.label, sizeof r.label, "V5.5");
    }
}

bool CheckProductNotRunning(const InstallInfo& r, RunningCheck& check)
{
    const auto w = productWindow(r);
    if (!w) {
        // The record's own name serves here: the one product that messageName renames has a window
        // and so never gets this far.
        appendName(check.unsupportedNames, check.unsupported, std::string(r.name, strnlen(r.name, sizeof r.name)));
        return false;
    }
    if (kv::ipc::findWindow(w->className, w->title) == 0)
        return true;
    appendName(check.runningNames, check.running, messageName(r));
    return false;
}

std::filesystem::path cardsafeIni()
{
    // The program folder is read-only: the program's settings live with the user's.
    return kv::paths::configDir() / "Cardsafe.ini";
}

} // namespace cardsafe
