// Job settings: kviwrt.ini, the remembered choices, repair, names and the trace log.
#include "output/vprinter/jobsettings.h"

#include "platform/paths/paths.h"
#include "platform/profile/profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

namespace kv::vprinter {

namespace fs = std::filesystem;
namespace profile = kv::profile;

namespace {

// Default handed to the profile reader to mark a missing key. readText turns it into an empty
// string, so a stored value of exactly this text also reads as empty.
constexpr const char* kNoData = "nodata";
constexpr const char* kUntitled = "無題";

// The error_code overload keeps exists from throwing; a path that cannot be examined counts as
// absent.
bool fileExists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

bool isFolder(const std::string& p)
{
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

std::string readText(const fs::path& ini, const char* section, const char* key)
{
    std::string v = profile::readString(ini, section, key, kNoData);
    return v == kNoData ? std::string() : v;
}

// Every write of the settings file is a whole atomic replace (temporary file, fsync, rename):
// a value that is already there is not written again.
void writeText(const fs::path& ini, const char* section, const char* key, const std::string& v)
{
    if (profile::find(ini, section, key) != v)
        (void)profile::writeString(ini, section, key, v);
}

// Numbers go through writeText as decimal text, so an unchanged number causes no write either.
void writeInt(const fs::path& ini, const char* section, const char* key, long long v)
{
    writeText(ini, section, key, std::to_string(v));
}

// Registry access through the settings library.
struct Key {
    // Held by reference: the library object must outlive the Key.
    const SettingsLibrary& lib;
    std::string path;
    HKEY hive;
    bool ok = false;
};

// Asks the library for the component's key path and appends the optional subkey. When the library
// has no getKey or the call fails, ok stays false, and the four accessors below then do nothing,
// so callers need no check of their own.
Key componentKey(const SettingsLibrary& lib, int component, HKEY hive, const char* sub = nullptr)
{
    char key[260] = {};
    Key k{lib, {}, hive};
    if (!lib.getKey || lib.getKey(component, hive, key) != 0)
        return k;
    k.path = key;
    if (sub) {
        k.path += '\\';
        k.path += sub;
    }
    k.ok = true;
    return k;
}

// On failure out keeps its old value. readRemembered relies on this: settings that were never
// stored leave the job's fields as they were.
bool getDword(const Key& k, const char* name, int& out)
{
    if (!k.ok)
        return false;
    uint32_t v = 0;
    ZUV_REGINF r{name, REG_DWORD, &v, 4};
    if (k.lib.getData(&r, k.path.c_str(), k.hive) != 0)
        return false;
    out = static_cast<int>(v);
    return true;
}

bool getString(const Key& k, const char* name, std::string& out)
{
    if (!k.ok)
        return false;
    // Zeroed first, so a value shorter than the buffer still ends in a zero byte when it is copied
    // to out.
    char buffer[260] = {};
    ZUV_REGINF r{name, REG_SZ, buffer, sizeof buffer};
    if (k.lib.getData(&r, k.path.c_str(), k.hive) != 0)
        return false;
    out = buffer;
    return true;
}

void setDword(const Key& k, const char* name, int v)
{
    if (!k.ok)
        return;
    uint32_t value = static_cast<uint32_t>(v);
    ZUV_REGINF r{name, REG_DWORD, &value, 4};
    k.lib.setData(&r, k.path.c_str(), k.hive);
}

void setString(const Key& k, const char* name, const std::string& v)
{
    if (!k.ok)
        return;
    // The record holds a writable pointer, so the const value is copied and the copy must live
    // until setData returns.
    std::string copy = v;
    ZUV_REGINF r{name, REG_SZ, copy.data(), 4};
    k.lib.setData(&r, k.path.c_str(), k.hive);
}

// Counts decimal digits without a sign: 0 gives 1, 999 gives 3 and 1000 gives 4. repairNumbering
// compares this with the chosen width.
int digitsOf(long long v)
{
    if (v < 0)
        v = -v;
    int d = 1;
    while (v >= 10) {
        v /= 10;
        ++d;
    }
    return d;
}

bool forbidden(char c)
{
    // strchr also finds the terminating zero of its list, so the second test keeps a zero byte
    // from counting as forbidden.
    return std::strchr("\"*,/:;<>?\\|", c) != nullptr && c != '\0';
}

std::string localTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    std::snprintf(text, sizeof text, "%04d年%02d月%02d日%02d時%02d分%02d秒", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Opens and closes the file for each entry, and drops the text silently if it cannot be opened, so
// logging cannot stop a job. Binary mode keeps the callers' "\r\n" as written.
void append(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (out)
        out << text;
}

} // namespace

fs::path iniPath(const JobSettings& job)
{
    return fs::path(job.iniFolder) / kKviwrtIniName;
}

// Every value other than 1 selects "inDirect", including the 0 that is read when the flag is
// missing.
const char* jobSection(int dlgFlag)
{
    return dlgFlag == 1 ? "Direct" : "inDirect";
}

// Reads just enough to decide about logging. DlgFlag comes first because it chooses the section
// that holds OutLog. Without the file both fields keep their values.
void readDialogAndLogFlags(JobSettings& job)
{
    const fs::path ini = iniPath(job);
    if (!fileExists(ini))
        return;
    job.dlgFlag = profile::readInt(ini, "DlgFlag", "DlgFlag", 0);
    job.outLog = profile::readInt(ini, jobSection(job.dlgFlag), "OutLog", 0);
}

// Fills the job from the section that DlgFlag selects. If the file is missing the job is left
// untouched; if only a key is missing, its field becomes 0 or empty. Values are taken as they
// stand, and repair brings them into range.
void readIni(JobSettings& job)
{
    const fs::path ini = iniPath(job);
    if (!fileExists(ini))
        return;
    job.dlgFlag = profile::readInt(ini, "DlgFlag", "DlgFlag", 0);
    const char* s = jobSection(job.dlgFlag);
    job.destination = profile::readInt(ini, s, "MOPgnID", 0);
    job.format.formatId = profile::readInt(ini, s, "QvgdTypeID", 0);
    job.outName = readText(ini, s, "OutName");
    job.tempFolder = readText(ini, s, "TempFolder");
    job.outFolder = readText(ini, s, "OutFolder");
    job.numbering.serial = profile::readInt(ini, s, "save_seq", 0);
    job.numbering.digits = profile::readInt(ini, s, "keta", 0);
    job.numbering.start = profile::readInt(ini, s, "start_num", 0);
    job.numbering.increment = profile::readInt(ini, s, "increment", 0);
    // Only the "Direct" section's overwrite choice is honoured; for the other section it is 0
    // whatever the file says.
    job.overwrite = job.dlgFlag == 1 ? profile::readInt(ini, s, "overwrite", 0) : 0;
    job.outLog = profile::readInt(ini, s, "OutLog", 0);
    job.nameFlag = profile::readInt(ini, s, "NameFlag", 0);
    job.result = profile::readInt(ini, s, "Result", 0);
    job.extension = readText(ini, s, "ExtString").substr(0, 15);
    // The output names of a finished job need the format's extension, which the INI keeps.
    std::strncpy(job.format.extensions[0], job.extension.c_str(), sizeof job.format.extensions[0] - 1);
    job.deskFolder = readText(ini, s, "KvDeskTop");
    if (job.format.formatId != 0) {
        const std::string section = std::to_string(job.format.formatId);
        // Becomes true only if at least one of the 16 codes is nonzero. repair then knows whether
        // the section held real choices or was absent, in which case the format's own values stay.
        job.iniCodes = false;
        for (int i = 0; i < 16; ++i) {
            job.codes[size_t(i)] = profile::readInt(ini, section, std::to_string(i), 0);
            if (job.codes[size_t(i)] != 0)
                job.iniCodes = true;
        }
    }
}

// Counterpart of readIni. A result of -1 stores only the flag and the result, so the choices of
// the previous job survive in the file.
void writeIni(const JobSettings& job)
{
    const fs::path ini = iniPath(job);
    // The job's keys reach the file in one atomic replace, not one (with its syncs) per key: the
    // helper and the next job never see half of them either.
    profile::WriteScope batch(ini);
    const char* s = jobSection(job.dlgFlag);
    writeInt(ini, "DlgFlag", "DlgFlag", job.dlgFlag);
    writeInt(ini, s, "Result", job.result);
    if (job.result == -1)
        return;
    writeInt(ini, s, "MOPgnID", job.destination);
    writeText(ini, s, "TempFolder", job.tempFolder);
    writeInt(ini, s, "QvgdTypeID", job.format.formatId);
    writeText(ini, s, "OutFolder", job.outFolder);
    writeText(ini, s, "OutName", job.outName);
    writeInt(ini, s, "save_seq", job.numbering.serial);
    writeInt(ini, s, "keta", job.numbering.digits);
    writeInt(ini, s, "start_num", job.numbering.start);
    writeInt(ini, s, "increment", job.numbering.increment);
    // For other destinations the stored overwrite value stays as it was, since repair sets the
    // field to 1 there and that is not the user's choice.
    if (job.destination == POID_LOCAL)
        writeInt(ini, s, "overwrite", job.overwrite);
    writeText(ini, s, "ExtString", job.extension);
    writeInt(ini, s, "NameFlag", job.nameFlag);
    writeText(ini, s, "KvDeskTop", job.deskFolder);
    // The codes go to a section named after the format's number, so each format keeps its own set.
    // readIni loads them into job.codes, and repair puts them back into the format description.
    if (job.destination != POID_IFAX && job.destination != POID_KELVARA && job.format.compressionCount > 0) {
        const std::string section = std::to_string(job.format.formatId);
        for (int i = 0; i < 16; ++i)
            writeInt(ini, section.c_str(), std::to_string(i).c_str(), job.format.compression[i]);
    }
}

// Writes only into an existing file; a job name alone does not create one.
void writeJobName(const JobSettings& job)
{
    const fs::path ini = iniPath(job);
    if (fileExists(ini))
        writeText(ini, jobSection(job.dlgFlag), "JobDoc", job.document);
}

std::string readJobName(const JobSettings& job)
{
    return readText(iniPath(job), jobSection(job.dlgFlag), "JobDoc");
}

void resetDialogFlag(const JobSettings& job)
{
    writeInt(iniPath(job), "DlgFlag", "DlgFlag", 0);
}

// Loads the choices remembered for the dialog, always as dlgFlag 0. Destination and format get
// defaults when absent; the other fields keep what the job already held, except overwrite, which
// falls back to 0.
void readRemembered(const SettingsLibrary& lib, JobSettings& job)
{
    const Key k = componentKey(lib, kZuvVirtualPrinter, HKEY_CURRENT_USER, "inDirect");
    job.dlgFlag = 0;
    if (!getDword(k, "MOPgnID", job.destination))
        job.destination = POID_KELVARA;
    if (!getDword(k, "QvgdTypeID", job.format.formatId))
        job.format.formatId = QVGD_FORMAT_TIFF;
    getString(k, "TempFolder", job.tempFolder);
    getString(k, "OutFolder", job.outFolder);
    getString(k, "OutName", job.outName);
    getDword(k, "save_seq", job.numbering.serial);
    getDword(k, "keta", job.numbering.digits);
    getDword(k, "start_num", job.numbering.start);
    getDword(k, "increment", job.numbering.increment);
    // The overwrite choice counts only if NameFlag exists, whatever its value. writeRemembered
    // stores NameFlag last, and only for destinations that reach its end.
    if (getDword(k, "NameFlag", job.nameFlag)) {
        if (!getDword(k, "overwrite", job.overwrite))
            job.overwrite = 0;
    } else {
        job.overwrite = 0;
    }
    getDword(k, "Result", job.result);
}

// Stores as much as the destination makes meaningful, from the common values to the specific ones:
// -1 keeps only the result, fax stops after the temporary folder, the desk after the name. What is
// skipped keeps its earlier remembered value.
void writeRemembered(const SettingsLibrary& lib, const JobSettings& job)
{
    setDword(componentKey(lib, kZuvVirtualPrinter, HKEY_CURRENT_USER), "DlgFlag", 0);
    const Key k = componentKey(lib, kZuvVirtualPrinter, HKEY_CURRENT_USER, "inDirect");
    setDword(k, "Result", job.result);
    if (job.result == -1)
        return;
    setDword(k, "MOPgnID", job.destination);
    setString(k, "TempFolder", job.tempFolder);
    if (job.destination == POID_IFAX)
        return;
    setString(k, "OutName", job.outName);
    if (job.destination == POID_KELVARA)
        return;
    setDword(k, "QvgdTypeID", job.format.formatId);
    if (job.destination == POID_LOCAL)
        setString(k, "OutFolder", job.outFolder);
    setDword(k, "save_seq", job.numbering.serial);
    setDword(k, "keta", job.numbering.digits);
    setDword(k, "start_num", job.numbering.start);
    setDword(k, "increment", job.numbering.increment);
    if (job.destination == POID_LOCAL)
        setDword(k, "overwrite", job.overwrite);
    setDword(k, "NameFlag", 0);
}

// An empty result means that no desk folder is recorded. checkDestination refuses the desk
// destination when the job's deskFolder is empty.
std::string readDeskFolder(const SettingsLibrary& lib)
{
    std::string folder;
    if (!getString(componentKey(lib, kZuvDesk, HKEY_CURRENT_USER), "UF0", folder) || folder.empty())
        return {};
    return withSlash(folder);
}

// Calls setData directly instead of setString because the caller needs to know whether the write
// succeeded.
bool writeDeskViewFolder(const SettingsLibrary& lib, const std::string& folder)
{
    const Key k = componentKey(lib, kZuvDesk, HKEY_CURRENT_USER);
    if (!k.ok)
        return false;
    std::string copy = folder;
    ZUV_REGINF r{"Desk View Folder", REG_SZ, copy.data(), 4};
    return lib.setData(&r, k.path.c_str(), k.hive) == 0;
}

std::string readComponentFolder(const SettingsLibrary& lib)
{
    Key k = componentKey(lib, kZuvVirtualPrinter, HKEY_LOCAL_MACHINE);
    if (!k.ok)
        return {};
    // The machine key cut at its last separator holds com_path.
    const auto cut = k.path.rfind('\\');
    // A path such as "A\B\C" is shortened to "A\B", so the value is read from the parent of the
    // component's key. The hive stays the same.
    if (cut == std::string::npos)
        return {};
    k.path.resize(cut);
    std::string folder;
    if (!getString(k, "com_path", folder) || folder.empty())
        return {};
    return withSlash(folder);
}

// An empty folder stays empty instead of becoming "/", so later tests for a missing folder still
// work and no name is moved to the root.
std::string withSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

bool hasForbiddenCharacter(const std::string& name)
{
    for (char c : name)
        if (forbidden(c))
            return true;
    return false;
}

// Replaces each forbidden character by one underscore, so "a:b?" becomes "a_b_". Only an empty
// name becomes the untitled name.
std::string cleanOutputName(const std::string& name)
{
    // In UTF-8 no byte of a multi-byte character is ASCII, so characters beyond ASCII pass whole.
    std::string out = name;
    for (char& c : out)
        if (forbidden(c))
            c = '_';
    return out.empty() ? std::string(kUntitled) : out;
}

// Derives an output name from a document title. "report.docx" loses its extension because the dot
// is the fifth character from the end; "page.html5" has it sixth and stays whole. Of several dots
// only the last is considered. A title like ".txt" becomes empty and then gets the untitled name.
std::string documentJobName(const std::string& name)
{
    std::string base = name;
    // An extension: a '.' among the last five characters.
    size_t chars = 0;
    for (size_t i = base.size(); i > 0 && chars < 5; --i) {
        const unsigned char c = static_cast<unsigned char>(base[i - 1]);
        // UTF-8 continuation bytes are skipped, so the limit of five counts characters and not
        // bytes.
        if ((c & 0xC0) == 0x80)
            continue;
        ++chars;
        if (c == '.') {
            base.resize(i - 1);
            break;
        }
    }
    return cleanOutputName(base);
}

// Pads with zeros on the left but never cuts: 7 with three digits gives "007", and 12345 with
// three digits stays "12345".
std::string numberText(int64_t number, int digits)
{
    std::string text = std::to_string(number);
    if (int(text.size()) < digits)
        text.insert(0, size_t(digits) - text.size(), '0');
    return text;
}

static std::string firstExtension(const IMG_FORMATDESC& d)
{
    return std::string(d.extensions[0], strnlen(d.extensions[0], sizeof d.extensions[0]));
}

// index counts from 0 and the file number from 1, so the first page is "~_000000001" plus the
// extension. That extension comes from pageFormat, the format of the temporary pages, not from the
// output format.
std::string pageFileName(const JobSettings& job, int index)
{
    return withSlash(job.tempFolder) + "~_" + numberText(index + 1, 9) + "." + firstExtension(job.pageFormat);
}

// Common stem of the output file and its HTML folder, so both always carry the same number. With
// start 1, increment 2 and three digits, index 3 gives "_007".
static std::string outputBase(const JobSettings& job, int index)
{
    std::string name = withSlash(job.outFolder) + job.outName;
    if (job.numbering.serial) {
        // Widened to 64 bits before the multiplication, so a large increment times a large index
        // does not overflow int.
        name += '_';
        name += numberText(int64_t(job.numbering.start) + int64_t(job.numbering.increment) * index,
                           job.numbering.digits);
    }
    return name;
}

std::string outputFileName(const JobSettings& job, int index)
{
    return outputBase(job, index) + "." + firstExtension(job.format);
}

std::string htmlFolderName(const JobSettings& job, int index)
{
    return outputBase(job, index) + ".files";
}

// Unlike outputBase, this works in the temporary folder and always adds the number, even with
// serial numbering off, so the pages of one job get different names.
std::string htmlPageFileName(const JobSettings& job, int index)
{
    std::string name = withSlash(job.tempFolder) + job.outName;
    name += '_';
    name += numberText(int64_t(job.numbering.start) + int64_t(job.numbering.increment) * index, job.numbering.digits);
    return name + ".tif";
}

// Accepts 3 to 10 digits, a start that fits the width and an increment at least one digit shorter:
// with three digits, 99 passes and 100 does not. One bad value replaces all three, because the
// limits depend on each other. Returns true when the defaults were set.
bool repairNumbering(Numbering& n)
{
    const bool bad = n.digits < 3 || n.digits > 10 || n.start < 0 || digitsOf(n.start) > n.digits ||
                     n.increment < 1 || digitsOf(n.increment) > n.digits - 1;
    if (bad) {
        n.digits = 9;
        n.start = 1;
        n.increment = 1;
    }
    return bad;
}

// Makes loaded settings usable, whichever source they came from. Folders end up with a trailing
// slash, names without forbidden characters, and the format as one from the list where possible.
// The document name must be cleaned before the last step, which may copy it into outName.
void repair(JobSettings& job, const IMG_FORMATDESC* formats, int formatCount, bool dialogVariant)
{
    // 1. Output folder. Where Windows fell back on the root of the Windows folder's drive, a user
    // here has the home folder; the dialog prefers the desktop folder.
    if (!isFolder(job.outFolder)) {
        const char* home = std::getenv("HOME");
        std::string fallback = home && *home ? home : "/";
        if (dialogVariant && isFolder(fallback + "/Desktop"))
            fallback += "/Desktop";
        job.outFolder = fallback;
    }
    job.outFolder = withSlash(job.outFolder);
    // 2. Temporary folder.
    if (!isFolder(job.tempFolder))
        job.tempFolder = kv::paths::tempDir().string();
    job.tempFolder = withSlash(job.tempFolder);
    // 3, 4. Names.
    job.outName = cleanOutputName(job.outName);
    job.document = documentJobName(job.document);
    // 5. Format.
    if (formatCount <= 0 || !formats) {
        // Without a list the wanted format cannot be confirmed; 0 sends it to the TIFF fallback
        // below.
        job.format.formatId = 0;
    } else if (job.format.formatId != 0) {
        const int wanted = job.format.formatId;
        bool found = false;
        for (int i = 0; i < formatCount; ++i) {
            if (formats[i].formatId != wanted)
                continue;
            const std::array<int32_t, 16> codes = job.codes;
            // Replaces the whole description, including extension and compression defaults, so the
            // stored codes have to be laid over it afterwards.
            job.format = formats[i];
            found = true;
            if (job.format.compressionCount > 0 && job.iniCodes) {
                for (int c = 0; c < 16; ++c) {
                    // In the dialog variant a stored 0 means "not set" and keeps the service's
                    // value; otherwise all 16 codes are taken, zeros included. Stored 0 and 5 over
                    // defaults 2 and 3 give 2 and 5 in the dialog, but 0 and 5 without it.
                    if (dialogVariant ? codes[size_t(c)] != 0 : true)
                        job.format.compression[c] = codes[size_t(c)];
                }
            }
            break;
        }
        // A format the service no longer offers would fail every save: the job takes TIFF.
        if (!found)
            job.format.formatId = 0;
    }
    // Reached with no choice, an unknown format or no list. The number is set first, so it is TIFF
    // even when the list has no entry to copy.
    if (job.format.formatId == 0) {
        job.format.formatId = QVGD_FORMAT_TIFF;
        for (int i = 0; formats && i < formatCount; ++i)
            if (formats[i].formatId == QVGD_FORMAT_TIFF)
                job.format = formats[i];
    }
    // 7. Numbering.
    repairNumbering(job.numbering);
    // 8. Overwrite.
    if (job.destination != POID_LOCAL)
        job.overwrite = 1;
    // 9.
    job.deskFolder = withSlash(job.deskFolder);
    // Clears the outcome of an earlier job; a leftover -1 would make writeIni and writeRemembered
    // skip the settings.
    if (job.result != 0)
        job.result = 0;
    // 10.
    if (dialogVariant && job.nameFlag == 0)
        job.outName = job.document;
}

// One log object for the whole process, created at the first call.
TraceLog& traceLog()
{
    static TraceLog log;
    return log;
}

// Removes the old log even when logging is off, so no trace of an earlier job is left to be
// mistaken for this one.
void TraceLog::restart(const JobSettings& job, const std::string& function)
{
    const fs::path file = fs::path(job.iniFolder) / kKviwrtLogName;
    std::error_code ec;
    fs::remove(file, ec);
    if (job.outLog == 1)
        append(file, localTime() + "\r\n\r\n" + function + "        <Start>\r\n");
}

// Writes only when OutLog is exactly 1, so readIni or readDialogAndLogFlags must have run before
// the first trace.
void TraceLog::trace(const JobSettings& job, const std::string& place, const std::string& item, const std::string& text)
{
    if (job.outLog != 1 || job.iniFolder.empty())
        return;
    append(fs::path(job.iniFolder) / kKviwrtLogName, place + "        " + item + "    " + text + "\r\n");
}

void TraceLog::trace(const JobSettings& job, const std::string& place, const std::string& item, long long number)
{
    trace(job, place, item, std::to_string(number));
}

// Errors are logged whatever OutLog says, and go to the temporary folder while the job has no
// settings folder yet.
void TraceLog::error(const JobSettings& job, const std::string& function, const std::string& text, long long number)
{
    const fs::path folder = job.iniFolder.empty() ? kv::paths::tempDir() : fs::path(job.iniFolder);
    append(folder / kKviwrtLogName, "\r\n" + localTime() + "\r\n\r\n" + function + "        " + text + "    " +
                                        std::to_string(number) + "\r\n");
}

} // namespace kv::vprinter
