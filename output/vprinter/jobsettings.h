#pragma once
// The job settings of the virtual printer: kviwrt.ini (the request channel and the last job's
// settings), the remembered interactive choices in the registry, the repair of a job's settings,
// the names of page and output files, and the trace log kviwrt.log. Free of any window code.
//
// kviwrt.ini: [DlgFlag] DlgFlag; the job keys in [Direct] when DlgFlag = 1, else [inDirect];
// [<format id>] "0".."15" the format's compression codes. Integer keys default to 0; text keys to
// "nodata", read as empty.

#include "companions/Z7ADERUR/z7aderur.h"
#include "imaging/service/qvgdfile.h"
#include "output/vprinter/q7kvchg.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::vprinter {

struct Numbering {
    int32_t serial = 0;  // save_seq
    int32_t digits = 0;  // keta
    int32_t start = 0;   // start_num
    int32_t increment = 0;
};

struct JobSettings {
    std::string componentFolder; // com_path, with a trailing '/'
    std::string iniFolder;       // with a trailing '/'
    int dlgFlag = 0;
    std::string tempFolder, outFolder, outName;
    Numbering numbering;
    int overwrite = 0;
    int destination = POID_KELVARA; // MOPgnID
    std::string destinationName;
    IMG_FORMATDESC format{};   // output format; formatId = QvgdTypeID
    IMG_FORMATDESC pageFormat{}; // format of the temporary page files
    bool iniCodes = false;       // the INI held compression codes for the format
    std::array<int32_t, 16> codes{};
    int result = -1;
    int outLog = 0;
    int nameFlag = 0;
    std::string extension; // ExtString
    std::string application, document, deskFolder;
    int formatCount = 0;
    int pagesSaved = 0;
    int outputFiles = 0;
};

// The settings library's entries, bound by the back end (tests may fill them directly).
struct SettingsLibrary {
    ZuvGetRegKeyProc getKey = nullptr;
    ZuvGetRegDataProc getData = nullptr;
    ZuvSetRegDataProc setData = nullptr;
    ZuvGetExePathProc getExe = nullptr;
    ZuvGetDirPathProc getDir = nullptr;
    bool complete() const { return getKey && getData && setData && getExe && getDir; }
};

std::filesystem::path iniPath(const JobSettings& job);
const char* jobSection(int dlgFlag);

// INI (only when the file exists; a missing file leaves everything as it is).
void readIni(JobSettings& job);
void writeIni(const JobSettings& job);
void readDialogAndLogFlags(JobSettings& job);
void writeJobName(const JobSettings& job);
std::string readJobName(const JobSettings& job);
void resetDialogFlag(const JobSettings& job);

// Registry: the remembered interactive settings (component 6, HKCU, subkey "inDirect"), the desk
// folder (component 3, UF0) and the component folder (com_path on the HKLM key's parent).
void readRemembered(const SettingsLibrary& lib, JobSettings& job);
void writeRemembered(const SettingsLibrary& lib, const JobSettings& job);
std::string readDeskFolder(const SettingsLibrary& lib);
bool writeDeskViewFolder(const SettingsLibrary& lib, const std::string& folder);
std::string readComponentFolder(const SettingsLibrary& lib);

// Names.
std::string withSlash(std::string folder);
std::string cleanOutputName(const std::string& name);  // forbidden characters -> '_', empty -> 無題
std::string documentJobName(const std::string& name);  // extension cut, cleaned
bool hasForbiddenCharacter(const std::string& name);
std::string numberText(int64_t number, int digits);     // zero-padded to digits, never cut
std::string pageFileName(const JobSettings& job, int index);
std::string outputFileName(const JobSettings& job, int index);
std::string htmlFolderName(const JobSettings& job, int index);
std::string htmlPageFileName(const JobSettings& job, int index);

// Repair at the start of a document (dialogVariant false) or of the settings dialog (true).
// formats/formatCount: the image-file service's descriptors.
void repair(JobSettings& job, const IMG_FORMATDESC* formats, int formatCount, bool dialogVariant);
// The numbering rule alone: true when the block was reset to 9 digits, start 1, increment 1.
bool repairNumbering(Numbering& n);

// The trace log kviwrt.log in the INI folder.
class TraceLog {
public:
    void restart(const JobSettings& job, const std::string& function);
    void trace(const JobSettings& job, const std::string& place, const std::string& item, const std::string& text);
    void trace(const JobSettings& job, const std::string& place, const std::string& item, long long number);
    // Always written; in the system's temporary folder while the INI folder is unknown.
    void error(const JobSettings& job, const std::string& function, const std::string& text, long long number);
};
TraceLog& traceLog();

} // namespace kv::vprinter
