#pragma once
// The batch side of the client: the outcome that the caller reads back (result file and error
// log), the transfer type by extension, and the run of a command file (`CommandLineMode`) on the
// event-style FTP component (listings, deletes, folders, transfers, index files); the own
// active-mode FTP component takes the uploads that replace only when the settings ask for it.
//
// A batch runs headless: a question it would ask gets the answer policy's reply, No unless a
// caller says otherwise, so a replace that needs a yes fails with its code instead of waiting.

#include "ftp/client/cmdfile.h"
#include "ftp/client/listitem.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvftp {

struct BatchOutcome {
    bool error = false;
    bool completed = false;
    std::string code = "000";
    // What the error log receives at the close: the last failure's name and code, and the FTP
    // component's error text.
    std::string errorName, errorCode = "0000", ftpError;
    void record(const std::string& c)
    {
        error = true;
        code = c;
    }
};

// ASCII when "*" + the name's extension equals one entry of the comma list (case-insensitive).
bool isAsciiName(const std::string& name, const std::string& patterns);
// Whether a local file is plain text by its content: its first 64 KB hold no NUL and no control
// byte other than tab, line feed, carriage return, form feed and escape (JIS text). An empty
// file is text; one that cannot be read is not.
bool isPlainTextFile(const std::filesystem::path& file);
// The transfer type of an upload: ASCII only for a plain-text file, and only where the setting
// asks for ASCII (type 0, or 2 with the file's extension among `patterns`). Every other file goes
// as binary, whatever its name, so that a server that converts line ends never alters it.
bool uploadAsAscii(const std::filesystem::path& local, int type, const std::string& patterns);
inline constexpr const char* kDefaultAsciiPatterns = "*.txt,*.htm,*.html,*.cgi,*.log,*.pl,*.sh";

// "OK"/"NG" and the code, CR LF each, replacing the file through a temp sibling.
bool writeResultFile(const std::filesystem::path& file, const BatchOutcome& outcome);
// The three lines of the error log.
bool writeErrorLog(const std::filesystem::path& file, const std::string& name, const std::string& code,
                   const std::string& ftpError);

struct BatchSettings {
    std::filesystem::path home;        // the program's folder of bare names
    std::filesystem::path workFolder;  // copies made before an upload, local request files
                                       // (runHeadless: the temp folder the work folder goes in)
    std::string asciiPatterns = kDefaultAsciiPatterns;
    std::function<void(int ms)> wait;  // pumps the loop for that long
    std::function<bool(const std::string& question)> ask; // empty: No
    std::function<void(const std::string& line)> log;
    int loginLimitMs = 5000;
    int removeRetryMs = 500;
    // [Option] ActiveUpload=1: replacing uploads take the active-mode component (the server
    // connects back to us); else they go passive on the batch's connection.
    bool activeUpload = false;
};

class TStarFtp;
struct StarLogin {
    std::string server, user, password, initialFolder;
    int port = 21;
};
// Logs the own component in and waits for the log-in up to `limitMs` (pumping with `wait`).
// Returns "" when logged in, else the message code: "0001" when the component failed, "0002"
// when the log-in did not complete in time (the component is then logged out again).
std::string connectStarFtp(TStarFtp& ftp, const StarLogin& login, const std::function<void(int)>& wait, int limitMs);
// QUIT and the wait for the server's close, at most `limitMs`; then the connection is dropped.
bool quitStarFtp(TStarFtp& ftp, const std::function<void(int)>& wait, int limitMs = 5000);

// Runs the command file of the start arguments; updates the outcome, and the start state (to 9)
// where a line says so. Returns the local file of the last line that named one.
std::filesystem::path runCommandFile(StartArguments& arguments, const BatchSettings& settings, BatchOutcome& outcome);

} // namespace qvftp
