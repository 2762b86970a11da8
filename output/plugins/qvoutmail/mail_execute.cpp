// Execute (command 30): the work folder, the archive, and handing the files to the mail system or
// to the chosen mail program.
#include "output/plugins/qvoutmail/mail_p.h"

#include "output/Arczip32/arczip32.h"
#include "platform/com/module.h"
#include "platform/mail/mail.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <fstream>
#include <utility>

namespace kv::qvoutmail {

using kv::outplug::report;

namespace {

// Turns the session's file list into attachments and hands them to the mail system or to a chosen
// program. execute makes sure the dialog has been confirmed, creates a new work folder, and fills
// it with one archive or with plain copies before sending. For the archive, ordinary files go
// straight into the main command line, while an HTML page is first packed with its companion
// folder into an archive of its own. Files with blanks in their stem or folder are packed from
// renamed copies in the work folder, so the originals are not changed. The session remembers the
// work folder so that a failed send can remove it.
bool isHtml(const fs::path& p)
{
    const std::string ext = p.extension().string();
    return kv::text::equalsNoCase(ext, ".htm") || kv::text::equalsNoCase(ext, ".html");
}

// One word of an archiver command line: blanks split words, double quotes group them.
bool quoted(const std::string& text, std::string& out)
{
    if (text.find('"') != std::string::npos)
        return false; // a name the command line cannot carry
    out = "\"" + text + "\"";
    return true;
}

// copy_file carries the source's permissions over, so a read-only original would give a read-only
// copy. The two owner bits are added and the others stay as they were.
void makeWritable(const fs::path& p, std::error_code& ec)
{
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
}

std::string replaceAll(std::string line, const std::string& from, const std::string& to)
{
    if (from.empty())
        return line;
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again; from "a" to "aa" would otherwise never end.
    for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
        line.replace(at, from.size(), to);
    return line;
}

// Copies an HTML page under its new name, its own name inside it replaced by the new one.
int rewriteHtml(const fs::path& from, const fs::path& to, const std::string& oldName, const std::string& newName)
{
    // Binary mode keeps the page's line ends: getline cuts at the line feed, and a carriage return
    // before it stays part of the line.
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return report("File_ReplaceAll", "Point01", kErrOpenFile);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out)
        return report("File_ReplaceAll", "Point02", kErrOpenFile);
    std::string line;
    while (std::getline(in, line)) {
        // The end of the file is reached during a read only when the last line has no line feed,
        // so "a\nb" is written back without gaining one at its end.
        const bool hadBreak = !in.eof();
        out << replaceAll(line, oldName, newName);
        if (hadBreak)
            out << '\n';
    }
    // Pushes the buffered rest out before the test; a full disk might otherwise show up only in
    // the destructor, where nobody would see it.
    out.flush();
    if (!out)
        return report("File_ReplaceAll", "Point03", kErrWrite);
    return 1;
}

// Owns the archiver library for the length of one makeZip call. run may be called only after load
// has returned true, since m_zip is null until then.
class Archiver {
public:
    ~Archiver()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    bool load()
    {
        m_module = LoadLibraryA("Arczip32.dll");
        if (m_module)
            m_zip = reinterpret_cast<ArcZipProc>(GetProcAddress(m_module, "Zip"));
        // A missing library and a missing Zip function both leave m_zip null, so one test covers
        // them; in the second case the destructor still releases the library.
        return m_zip != nullptr;
    }
    bool run(const std::string& line)
    {
        // The archiver's text lands in this buffer and is dropped; its return code alone decides
        // about success.
        char output[1024] = {};
        return m_zip(0, line.c_str(), output, sizeof output) == 0;
    }

private:
    HMODULE m_module = 0;
    ArcZipProc m_zip = nullptr;
};

// The files of a document's companion folder, relative to it, in a stable order.
std::vector<fs::path> companionFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    // A page without a companion folder is normal: opening the iterator then sets ec, the loop is
    // skipped and the list stays empty. Links to folders are not entered, as the iterator's
    // default options do not follow them.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files.push_back(fs::relative(it->path(), folder, ec));
    }
    // Directory iteration has no defined order, so sorting is what makes the member order
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// The archive of the listed files at work/<base>.zip (Part of the Arczip32 calling shape).
int makeZip(MailSession& s, const fs::path& work, const std::string& base)
{
    Archiver zip;
    if (!zip.load())
        return report("MakeZipFile", "Point01", kErrArchiver);
    std::string word;
    if (!quoted((work / base).string(), word))
        return report("MakeZipFile", "Point02", kErrZip);
    // Grows by one quoted word per file or page archive and runs once at the end. The archive path
    // has no extension here, while execute attaches base with ".zip" added.
    std::string main = "-r -j " + word;
    const bool several = s.files.size() >= 2;
    int documents = 0;
    for (const MailFile& f : s.files) {
        const fs::path source(f.path);
        const fs::path folder = source.parent_path();
        const std::string name = source.stem().string();
        const std::string ext = source.extension().string();
        // A blank in the folder alone is enough to force a copy: "/a b/page.htm" is packed from
        // the work folder under its unchanged name. Without blanks, file stays the source itself.
        const bool blanks = name.find(' ') != std::string::npos || folder.string().find(' ') != std::string::npos;
        std::string newName = name;
        fs::path file = source;
        std::error_code ec;
        if (blanks) {
            for (char& c : newName)
                if (c == ' ')
                    c = '_';
            file = work / (newName + ext);
            // A page cannot just be copied, because its links name its companion folder: "my
            // page.files/" has to become "my_page.files/" to match the folder renamed below.
            if (isHtml(source)) {
                if (!rewriteHtml(source, file, name, newName))
                    return 0;
            } else if (!fs::copy_file(source, file, fs::copy_options::overwrite_existing, ec)) {
                return report("MakeZipFile", "Point03", kErrCopy);
            }
            makeWritable(file, ec);
            if (ec)
                return report("MakeZipFile", "Point04", kErrAttributes);
        }
        if (!isHtml(source)) {
            if (!quoted(file.string(), word))
                return report("MakeZipFile", "Point05", kErrZip);
            main += " " + word;
            continue;
        }
        char counter[16];
        // Counts HTML pages, not list positions. For base "mail" and the list a.txt, b.htm, c.htm,
        // the page archives are mail_html00.zip and mail_html01.zip; a single page gets mail.zip.
        std::snprintf(counter, sizeof counter, "_html%02d", documents++);
        const fs::path docArchive = work / (base + (several ? counter : "") + ".zip");
        std::string cmd = "-D ";
        if (!quoted(docArchive.string(), word))
            return report("MakeZipFile", "Point06", kErrZip);
        cmd += word;
        const fs::path companion = folder / (name + ".files");
        // The member names are relative to this folder, so it must be the one that really holds
        // the page and its companion files: the work folder once they were copied.
        const fs::path baseFolder = blanks ? work : folder;
        std::vector<std::string> members{newName + ext};
        if (blanks) {
            const fs::path target = work / (newName + ".files");
            fs::create_directories(target, ec);
            if (ec)
                return report("MakeZipFile", "Point07", kErrMakeFolder);
            for (const fs::path& rel : companionFiles(companion)) {
                // Companion files may lie deeper: "img/a.png" needs target/img before the copy. A
                // folder that already exists is no error.
                fs::create_directories((target / rel).parent_path(), ec);
                if (ec)
                    return report("MakeZipFile", "Point08", kErrMakeFolder);
                if (!fs::copy_file(companion / rel, target / rel, fs::copy_options::overwrite_existing, ec))
                    return report("MakeZipFile", "Point09", kErrCopy);
                makeWritable(target / rel, ec);
                if (ec)
                    return report("MakeZipFile", "Point10", kErrAttributes);
                members.push_back((fs::path(newName + ".files") / rel).string());
            }
        } else {
            for (const fs::path& rel : companionFiles(companion))
                members.push_back((fs::path(name + ".files") / rel).string());
        }
        if (!quoted(baseFolder.string() + "/", word))
            return report("MakeZipFile", "Point11", kErrZip);
        cmd += " " + word;
        for (const std::string& m : members) {
            if (!quoted(m, word))
                return report("MakeZipFile", "Point12", kErrZip);
            cmd += " " + word;
        }
        if (!zip.run(cmd))
            return report("MakeZipFile", "Point13", kErrZip);
        if (several) {
            // The result needs no test, as the same path was already quoted successfully for this
            // page's own command.
            quoted(docArchive.string(), word);
            main += " " + word;
        } else {
            // The main command must not run here: without a counter the page's archive already
            // bears the name execute attaches.
            return 1; // one document: its archive is the attachment
        }
    }
    // Reached by every list except a single HTML page; it packs the plain files and the page
    // archives together.
    if (!zip.run(main))
        return report("MakeZipFile", "Point14", kErrZip);
    return 1;
}

std::string captionOf(const MailSession& s) { return kv::outplug::recordText(s.head.caller, sizeof s.head.caller); }

} // namespace

// Returns 1 once the mail is handed over, and also when the person aborts it in the mail system;
// an unconfirmed dialog or a failed send gives 0.
int execute(MailSession& s, const OUT_DIALOGPARAM* dialog)
{
    // Reading the flag also clears it, so a dialog shown beforehand counts for one execute, even
    // if that one fails on an empty list.
    const bool dialogDone = std::exchange(s.dialogDone, false);
    if (s.files.empty())
        return report("mailExecute", "Point01", kErrNoFile);
    if (!dialogDone) {
        const HWND owner = dialog && dialog->owner ? dialog->owner : s.head.owner;
        const int shown = showDialog(s, int(s.files.size()), owner);
        // Cleared whatever showDialog left in it, so that the next execute asks again.
        s.dialogDone = false;
        if (shown != 1)
            return 0;
    }
    std::string base = s.enteredArchive;
    if (base.empty()) // the dialog was never shown: the first file's name, as the dialog offers it
        base = archiveNameFromInput(baseName(s.files.front().name));
    base = lowerAscii(base);

    std::vector<kv::mail::Attachment> attachments;
    {
        // Lives until the end of this block, so the busy cursor is gone before a message box of
        // the sending part can appear.
        kv::ui::BusyCursor wait;
        const auto work = makeWorkFolder(kv::paths::tempDir(), today());
        if (!work)
            return report("mailExecute", "Point02", kErrMakeFolder);
        // Stored in the session because the clean-up after a failed send finds the folder through
        // it.
        s.workFolder = work->string();
        if (s.compress == 1) {
            s.archiveName = base + ".zip";
            if (!makeZip(s, *work, base))
                return 0;
            attachments.push_back({(*work / s.archiveName).string(), s.archiveName});
        } else {
            for (const MailFile& f : s.files) {
                std::error_code ec;
                const fs::path copy = *work / f.name;
                fs::copy_file(f.path, copy, fs::copy_options::overwrite_existing, ec); // not reported
                attachments.push_back({copy.string(), f.name});
            }
        }
        // Attached from the plug-in's folder without a copy, so removing the work folder does not
        // touch it. A missing guide is passed over without a message.
        const fs::path guide = pluginFolder() / kGuideName;
        std::error_code ec;
        if (s.guide == 1 && fs::is_regular_file(guide, ec))
            attachments.push_back({guide.string(), kGuideName});
    }

    if (s.useStandard == 1) {
        // Copies of a mail that went nowhere are of no use: the work folder goes, and the caller
        // still holds the files it listed.
        const auto unsent = [&s] {
            std::error_code ec;
            fs::remove_all(s.workFolder, ec);
            s.workFolder.clear();
            return 0;
        };
        const int logon = kv::mail::logon();
        // These results end the attempt without a message here; other failures get the box below.
        // Both ways remove the work folder.
        if (logon == 1 || logon == 2 || logon == 3 || logon == 5 || logon == 8)
            return unsent();
        if (logon != kv::mail::kSuccess) {
            kv::ui::messageBox(s.head.owner, kTextNoStandardMailer, captionOf(s), MB_OK | MB_ICONWARNING);
            return unsent();
        }
        const int sent = kv::mail::sendDocuments(attachments, pumpMessages);
        // An abort by the person counts as done, so the work folder stays, unlike after a failure.
        if (sent == kv::mail::kSuccess || sent == kv::mail::kUserAbort)
            return 1;
        // When the mail system knows why (the relay could not be reached or refused the mail), that
        // is what the person is told, in place of the advice to choose another mail program.
        std::string why = kv::mail::lastFailure();
        // The hint makes why non-empty even when the mail system gave no text, so the message with
        // the reason is chosen below.
        if (kv::mail::lastFailureKind() == kv::mail::FailureKind::NoDesktopMailer)
            why += kTextNoDesktopMailerHint;
        kv::ui::messageBox(s.head.owner, why.empty() ? std::string(kTextSendFailed) : kTextSendFailedHead + why,
                           captionOf(s), MB_OK | MB_ICONWARNING);
        return unsent();
    }

    // The work folder is left in place on this route, since the started program may read the files
    // after this function has returned. A later opening clears it once it is old enough.
    std::vector<std::string> paths;
    for (const auto& a : attachments)
        paths.push_back(a.path);
    const fs::path program = fs::path(s.programFolder) / s.programFile;
    kv::process::StartOptions options;
    options.workingDir = s.programFolder;
    auto started = kv::process::start(mailProgramArgv(program.string(), s.optionText, s.blank, paths), options);
    if (!started)
        return report("MailProgramRun", "Point01", kErrMailerStart, started.error().code);
    // A started program is taken as ready for input: Linux has no WaitForInputIdle.
    return 1;
}

} // namespace kv::qvoutmail
