#pragma once
// The format plug-ins that serve picture files through the imaging kit (qvimgbmp, format id 10,
// and qvimgjpg, format id 30): OstrelImageEntry with the TIFF plug-in's session, error and log
// rules, under each plug-in's own module name. Each plug-in links this library statically, so
// its session table, current handle and reporter are its own.

#include "imaging/plugins/imgentry.h"

#include <string>
#include <vector>

namespace kv::kitplugin {

struct Plugin {
    const char* moduleName;     // "qvimgbmp": the log file's name, the session template's caption
    const char* defaultCaption; // "Qvimgbmp.dll": the caption when the host gives none usable
    IMG_FORMATDESC descriptor;
    std::vector<int> answerFormats; // kit format codes this plug-in answers 10 for
    bool jpeg = false;              // id 30: quality codes, commands 10 to 12 with kind 30
    // Command 3 with mode 2 (jpeg only): shows the quality dialog over the record's codes; 1 after
    // OK with the choice stored in compression[2] (and [1]), 0 after Cancel.
    int (*qualityDialog)(IMG_COMPPARAM& work, HWND owner) = nullptr;
};

// The whole entry: returns 1 or 0 as the protocol says; never throws.
int entry(const Plugin& plugin, int command, int handle, void* param);

// Kit format code a save target's extension asks for (case-insensitive), 0 for none.
int formatOfExtension(const Plugin& plugin, const std::string& path);

} // namespace kv::kitplugin
