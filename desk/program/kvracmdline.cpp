/*
 * Turns the program's arguments into a CKvraCommandLineInfo. parseKvraCommandLine walks them in
 * order, strips the flag mark and hands each to ParseParam, which keeps its state in the object:
 * flags set switches, plain words build up a folder path. Order matters, since a flag can stop or
 * resume the collecting of later words.
 */
#include "desk/program/kvracmdline.h"

#include "desk/program/kvrashellutil.h"

#include <cctype>

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    std::size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                    std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

} // namespace

void CKvraCommandLineInfo::ParseParam(const std::string& param, bool isFlag, bool /*isLast*/)
{
    if (isFlag) {
        if (kvraman::sameName(param, "c")) {
            // Resumes collecting after another flag stopped it, unless a folder has been found
            // already.
            collecting = !(pathComplete && !path.empty());
        } else if (kvraman::sameName(param, "desktop")) {
            desktop = true;
        } else if (kvraman::sameName(param, "trash")) {
            trash = true;
        } else if (kvraman::sameName(param, "dispname")) {
            dispName = true;
        } else if (kvraman::sameName(param, "Ls")) {
            ls = true;
        } else if (kvraman::sameName(param, "Ls2")) {
            scanRequest = true;
        } else {
            collecting = false;
        }
        // Outside the chain, so an STI flag has also stopped the collecting in the last branch
        // above.
        if (startsWithNoCase(param, "STI")) scanRequest = true;
        return;
    }
    if (dispName) displayName = param;
    if (!collecting || pathComplete) return;
    if (CKvraShellUtil::IsFolderPath(param)) {
        path = param;
        pathComplete = true;
        collecting = false;
        return;
    }
    // "/home/u/My" followed by "Docs" is tested as "/home/u/My Docs"; text that never names a
    // folder stays in path with pathComplete false.
    path = path.empty() ? param : path + " " + param;
    if (CKvraShellUtil::IsFolderPath(path)) {
        pathComplete = true;
        collecting = false;
    }
}

CKvraCommandLineInfo parseKvraCommandLine(int argc, const char* const* argv)
{
    CKvraCommandLineInfo info;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // "/" also begins every absolute path here: it makes a flag only when no other "/" follows.
        const bool flag = arg.size() > 1 && (arg[0] == '-' || (arg[0] == '/' && arg.find('/', 1) == std::string::npos));
        info.ParseParam(flag ? arg.substr(1) : arg, flag, i + 1 == argc);
    }
    return info;
}
