// The library's plain helpers: displayable extensions and the program that opens a file.
#include "desk/docfile/imfile.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/ui/desktopassoc.h"

#include <cstring>
#include <string>

// Decides whether a file counts as displayable by its extension, and finds the program associated
// with a file. The extension list comes from the registry on each check, with a built-in list
// behind it, so a changed setting takes effect without a restart. Keep each ordinal with its name.
KV_EXPORT_ORDINALS({2, "im_CheckExt"}, {3, "im_GetRelationAppPath"}, {4, "OpenDirThumbCheck"},
                   {5, "CloseDirThumbCheck"}, {6, "im_CheckDirThumb"}, {7, "im_CheckFileThumb"});

namespace {

constexpr const char* kDefaultDisplayable = "bmp tif tiff dcx pcx jpg jpeg wmf psd png tga pcd fpx kvp htm html jbg";

// A stored DispExtension value replaces the built-in list whole; nothing is merged. A failed read
// or an empty value falls back to the default.
std::string displayableList()
{
    char key[260] = {};
    char value[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_LOCAL_MACHINE, key) == 0) {
        ZUV_REGINF r{"DispExtension", 1, value, sizeof value};
        if (kv::zuvreg::getRegData(&r, key, HKEY_LOCAL_MACHINE) == 0 && value[0])
            return value;
    }
    return kDefaultDisplayable;
}

bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

} // namespace

extern "C" int im_CheckExt(const char* path)
{
    if (!path)
        return 0;
    const std::string name = kv::docfile::fileNameOf(path);
    // The last dot counts: "a.b.TIF" is looked up as "TIF". A name ending in a dot gives an empty
    // extension, which matches nothing, because an empty entry ends the loop before the
    // comparison.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return 0;
    const std::string ext = name.substr(dot + 1);
    // Entries are cut at single spaces; an empty entry ends the list.
    const std::string list = displayableList();
    std::size_t at = 0;
    while (at <= list.size()) {
        const auto space = list.find(' ', at);
        const std::string entry = list.substr(at, space == std::string::npos ? std::string::npos : space - at);
        if (entry.empty())
            break;
        if (equalIgnoringCase(entry, ext))
            return 1;
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    return 0;
}

extern "C" int im_GetRelationAppPath(const char* path, char* outProgram)
{
    if (!path || !outProgram)
        return 0;
    const auto app = kv::desktop::applicationForFile(path);
    // The caller's buffer must hold 260 bytes, so 259 characters and the terminator still fit.
    if (!app || app->program.size() >= 260)
        return 0;
    std::memcpy(outProgram, app->program.c_str(), app->program.size() + 1);
    return 1;
}
