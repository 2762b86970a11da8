#pragma once
// The desk's command line (CKvraCommandLineInfo): flags arrive without their "/" or "-". Only the
// scan request is used: "Ls2" and any flag beginning with "STI" (the form in which the desktop
// starts the program for a scanner event). Plain words collect a folder path: a folder whose
// name holds a blank arrives as two words and is joined with one blank.

#include <string>

class CKvraCommandLineInfo {
public:
    void ParseParam(const std::string& param, bool isFlag, bool isLast);

    bool scanRequest = false;
    bool desktop = false, trash = false, dispName = false, ls = false;
    bool collecting = true;
    bool pathComplete = false;
    std::string displayName;
    std::string path;
};

// Parses argv[1..] as the framework does: "/x" and "-x" are flags.
CKvraCommandLineInfo parseKvraCommandLine(int argc, const char* const* argv);
