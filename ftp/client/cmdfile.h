#pragma once
// The client's command line and the lines of its command files.
//
// Start arguments choose the start state; their checks give the three-digit result codes that
// the caller reads from the result file. A command-file line reads
//
//   [prefix] mode , op , local , server , user , scrambled password , port , /remote/path [, trail]
//
// with the prefix "+" (connect, stay connected), "*" (use the open connection), "-" (use it and
// close it) or none (a connection for this line only), and the trail "/i", "/i,\"title\"" or
// "\"title\"". Fields are taken exactly as written.
//
// Both are outside input: any text gives a result code or a usable line, never a fault.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvftp {

enum StartState : int {
    kInteractive = 0, kRegisterFile = 1, kCommandFile = 2, kCommandFileIndex = 3,
    kRegisterTypes = 4, kRegisterTypesCodes = 5, kRegisterMail = 6, kLocalPaths = 7, kRejected = 9
};

struct StartArguments {
    int state = kInteractive;
    std::string code;               // empty = no error; else the first/last failure's code
    std::filesystem::path commandFile;
    std::filesystem::path localFile;        // "/d"
    std::filesystem::path registrationFolder;
    int uploadMode = 0;              // 0 add, 1 replace
    std::vector<std::string> types, typeCodes;
    int defaultType = 0, fileCount = 0;
    std::string title;
    std::filesystem::path textFile;
    std::string attachments;
    bool withAttachments = false;   // "/dm" with its eighth parameter
    std::vector<std::string> localPaths; // start state 7: the paths in command-line order
    bool folderGiven = false;
};

// `home` stands for the program's folder of bare names (the per-user config folder).
StartArguments parseStartArguments(const std::vector<std::string>& args, const std::filesystem::path& home);

// The folder of the result file for a start state, or empty when the state writes none.
// `lastLocal` is the local file of the last command-file line that set one.
std::filesystem::path resultFolder(const StartArguments& a, const std::filesystem::path& home,
                                   const std::filesystem::path& lastLocal);

struct CommandLine {
    char prefix = 0;          // '+', '*', '-' or 0
    int mode = 0;             // 0 "/a", 1 "/r", 2 "/d"
    char op = 0;              // 'p', 'g', 'm'
    std::filesystem::path local;
    std::string server, user, scrambledPassword;
    int port = 0;
    std::string remotePath;   // as written, then rebuilt with the site form of the name
    std::string folderPart;   // up to the last "/" (empty when that is the first character)
    std::string name;         // after the last "/" (site form with index update)
    std::string originalName; // as written
    std::string siteRoot;     // "/" + first folder
    bool indexSwitch = false;
    bool indexUpdate = false;
    std::string title;
    int code = 0;             // 0 or the line's result code
    bool stop = false;        // no further line is read
    bool reject = false;      // start state becomes 9
    bool needsMofCopy = false; // index update of a ".htm" page: the caller rewrites a copy
};

struct LineContext {
    bool plusMode = false;    // "/c+": index update unless the line carries "/i"
    bool rejected = false;    // start state 9: index update off
    std::filesystem::path home;
    std::function<bool(const std::filesystem::path&)> fileExists;
    std::function<bool(const std::filesystem::path&)> folderExists;
};

// True for an empty line or a comment ("#"): the run skips it.
bool skipLine(std::string_view line);
CommandLine parseCommandLine(std::string_view line, const LineContext& context);

// Whether the prefix fits the connection (checked only while no error is recorded; 411 otherwise).
bool prefixFits(char prefix, bool connected);

// Half-width blank, ",", "#" and "%" become their full-width forms (UTF-8).
std::string siteName(std::string_view name);

} // namespace qvftp
