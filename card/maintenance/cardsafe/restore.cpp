/*
 * Puts a backup back as a new folder of card data and then retires the data it replaces.
 * ReadManifest fills a plan; RunRestore reads the settings again and works in a fixed order: check
 * the backup, test and mark the current database, create the new folder, copy, convert if needed,
 * rewrite the MDB key of the product's settings, remove the old files. That key is the turning
 * point: before it a failure deletes the new folder and keeps the old data, after it the new
 * folder is in force. The image-service folder is the state kept between calls.
 */
#include "card/maintenance/cardsafe/restore.h"
#include "card/maintenance/cardsafe/backuprun.h"
#include "card/database/kpdb_names.h"

#include "card/database/kpdb_layout.h"
#include "card/maintenance/ccmd/imagename.h"
#include "card/maintenance/ccmd/q7rmccmd.h"
#include "card/maintenance/cardsafe/products.h"
#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/service/qvgdfile.h"
#include "platform/com/module.h"
#include "platform/dao/dao.h"
#include "platform/memory/memory.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace cardsafe {

namespace {

constexpr const char* kVerb = "復元";
constexpr const char* kUserDb = "cnameusr.mdb";

// Where the image-file service is loaded from: beside the program, as the suite installs it.
std::string g_serviceFolder;

// The location numbers are 301 in ReadManifest and 401 to 408 in the run, each used at one place,
// so a new report needs a number of its own.
void internalError(int location)
{
    imfbb_AbendMsg(2202, 0, kOpRestore, location, 0);
}

bool endsWithIgnoringCase(const std::string& s, std::string_view ext)
{
    // The length test comes first because the subtraction would wrap around for a text shorter
    // than ext.
    return s.size() >= ext.size() && kv::paths::equalsIgnoringCase(std::string_view(s).substr(s.size() - ext.size()), ext);
}

std::string folderOf(const std::string& path)
{
    // "/a/b.mdb" gives "/a", "/b.mdb" gives "/", and a bare "b.mdb" gives an empty text, which
    // RunRestore treats as an error.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool databasePresent(const std::string& db)
{
    std::error_code ec;
    // Eight characters are the ending plus at least four before it, as in "/a/b.mdb". The "ERROR"
    // default of a missing settings key fails here too.
    return db.size() >= 8 && endsWithIgnoringCase(db, ".mdb") && fs::is_regular_file(db, ec);
}

// Names (plain file names of the old folder) that belong to the old database: the images its
// cards name, their recognition results and its user dictionary.
void referencedFiles(const std::string& db, bool tiff, std::set<std::string>& names)
{
    kv::dao::Workspace ws;
    kv::dao::Database* d = ws.OpenDatabase(db, false, true);
    // When the old database does not open, nothing is added to names, not even the user
    // dictionary. RunRestore then replaces just the database and the files the manifest lists.
    if (!d)
        return;
    if (auto rs = d->OpenRecordset("SELECT * FROM " + std::string(kTblCard), kv::dao::dbOpenDynaset)) {
        if (rs->RecordCount() > 0 && rs->MoveFirst() == 0) {
            while (!rs->IsEOF()) {
                for (const char* field : {"ｲﾒｰｼﾞ", "ｲﾒｰｼﾞ2"}) {
                    kv::dao::Value v;
                    if (rs->GetFieldValue(field, v) != 0 || !v.textPtr())
                        continue;
                    const std::string& name = *v.textPtr();
                    // The names end up in the list of files to remove from the old folder, so
                    // anything but a plain file name is left out.
                    if (!kv::ccmd::isPlainImageName(name))
                        continue;
                    names.insert(name);
                    if (tiff)
                        if (std::string rif = GetRifFileName(name); !rif.empty())
                            names.insert(rif);
                }
                if (rs->MoveNext() != 0)
                    break;
            }
        }
        (void)rs->Close();
    }
    (void)d->Close();
    if (tiff)
        names.insert(kUserDb);
}

// A session of the image-file service, for reading the backup's card images as the card
// program will read them once they are restored.
class ImageService {
public:
    // A failure at any step leaves m_session at 0, which usable() reports. With no service folder
    // set, the bare library name leaves the search to the loader.
    ImageService()
    {
        const std::string name = g_serviceFolder.empty() ? std::string("qvgd_file.so")
                                                         : (fs::path(g_serviceFolder) / "qvgd_file.so").string();
        m_module = LoadLibraryA(name.c_str());
        if (!m_module)
            return;
        m_entry = reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(m_module, "QvgdFileEntry"));
        IMG_SVC_OPENPARAM open{};
        std::strcpy(open.caption, "Cardsafe");
        open.errorDisplay = 0;
        if (m_entry && m_entry(QVGD_CMD_OPEN, 0, &open) == 1)
            m_session = open.handle;
    }
    ~ImageService()
    {
        // The session is closed before the library is released, because m_entry points into that
        // library. A session exists only when m_entry was found, so no null test is needed.
        if (m_session)
            m_entry(QVGD_CMD_CLOSE, m_session, nullptr);
        if (m_module)
            FreeLibrary(m_module);
    }
    // A copy would close the same session and release the same library a second time.
    ImageService(const ImageService&) = delete;
    ImageService& operator=(const ImageService&) = delete;

    bool usable() const { return m_session != 0; }

    // Every page of the file decodes whole. A page fax-coded in one strip (the card program's G4
    // images) is decoded from its stored data with the fax codec: where the codec refuses the
    // data, the service's general reader still returns rows, wrong from the first bad code on, so
    // rows returned prove nothing for such a page. Other pages are loaded through the service.
    bool reads(const fs::path& file) const
    {
        const std::string path = file.string();
        IMG_PAGEIO io{};
        IMG_PAGEIO2 info{};
        // The structures hold paths in fixed arrays, so a path that does not fit with its NUL is
        // refused here. That makes the memcpy calls below, and the one in faxDataDecodes, stay
        // within their arrays.
        if (path.size() >= sizeof io.path || path.size() >= sizeof info.loadPath)
            return false;
        // The page count is learned on the way: it starts at 1 and grows to the highest total the
        // service reports. The loop stops at 0xFFFF because loadPage is a WORD and page 65536
        // would wrap to 0.
        int pages = 1;
        for (int page = 1; page <= pages && page <= 0xFFFF; ++page) {
            info = IMG_PAGEIO2{};
            std::memcpy(info.loadPath, path.c_str(), path.size() + 1);
            info.loadPage = WORD(page);
            if (m_entry(QVGD_CMD_GETFILEINFO2, m_session, &info) != 1)
                return false;
            pages = std::max<int>(pages, info.loadTotalPages);
            if (const auto mode = faxMode(info.kind)) {
                if (!faxDataDecodes(path, page, *mode, info.header))
                    return false;
                continue;
            }
            io = IMG_PAGEIO{};
            std::memcpy(io.path, path.c_str(), path.size() + 1);
            io.page = page;
            const bool ok = m_entry(QVGD_CMD_GETDIB, m_session, &io) == 1 && io.dib;
            // The bitmap and the annotation are freed before the result is looked at, so a page
            // that fails leaks nothing.
            if (io.dib)
                GlobalFree(io.dib);
            freeAnnotation(io.annotation);
            if (!ok)
                return false;
            pages = std::max(pages, io.totalPages);
        }
        return true;
    }

private:
    static void freeAnnotation(HGLOBAL h)
    {
        // The value 0xFFFFFFFF is passed over like null and must not reach GlobalFree.
        if (h && h != HGLOBAL(0xFFFFFFFF))
            GlobalFree(h);
    }

    static std::optional<kv::fax::Mode> faxMode(int kind)
    {
        // A kind outside these four gives nullopt, which sends the page through the service's
        // bitmap loading in reads().
        switch (kind) {
        case IMG_KIND_MH: return kv::fax::Mode::Mh;
        case IMG_KIND_CCITT_RLE: return kv::fax::Mode::Rle;
        case IMG_KIND_MR: return kv::fax::Mode::Mr;
        case IMG_KIND_MMR: return kv::fax::Mode::Mmr;
        default: return std::nullopt;
        }
    }

    bool faxDataDecodes(const std::string& path, int page, kv::fax::Mode mode, const BITMAPINFOHEADER& header) const
    {
        IMG_PAGEIO2 data{};
        std::memcpy(data.loadPath, path.c_str(), path.size() + 1);
        data.loadPage = WORD(page);
        data.flags = IMG_LOAD_RAW;
        const bool loaded = m_entry(QVGD_CMD_GETFILEDATA, m_session, &data) == 1 && data.raw;
        bool decodes = false;
        // Bitmap headers may carry a negative height for rows stored top down, so only the
        // magnitudes count.
        const uint32_t width = uint32_t(std::abs(header.biWidth));
        const uint32_t height = uint32_t(std::abs(header.biHeight));
        // A zero width or height, or a stated length larger than the memory block, leaves the page
        // undecodable. The decoder is thus never given a span that runs past its data.
        if (loaded && width > 0 && height > 0 && data.rawSize <= GlobalSize(data.raw)) {
            if (const auto* raw = static_cast<const uint8_t*>(GlobalLock(data.raw))) {
                const std::size_t stride = kv::fax::paddedStride(width);
                try {
                    std::vector<uint8_t> rows(stride * height);
                    const kv::fax::DecodeParams params{mode, width, height, kv::fax::RowOrder::TopDown};
                    // The decoded rows are thrown away; only the codec's verdict on the whole page
                    // matters.
                    decodes = kv::fax::decode(params, std::span<const uint8_t>(raw, data.rawSize), rows, stride) ==
                              kv::fax::kOk;
                } catch (const std::bad_alloc&) {
                    // The buffer size comes from the image's own header, so damaged dimensions can
                    // ask for more memory than there is. Such a page counts as unreadable instead
                    // of ending the program.
                    decodes = false;
                }
                GlobalUnlock(data.raw);
            }
        }
        for (HGLOBAL h : {data.raw, data.extra, data.dib})
            if (h)
                GlobalFree(h);
        freeAnnotation(data.annotation);
        return decodes;
    }

    HMODULE m_module = 0;
    QvgdFileEntryProc m_entry = nullptr;
    int32_t m_session = 0;
};

bool isTiffName(const std::string& name)
{
    return endsWithIgnoringCase(name, ".tif") || endsWithIgnoringCase(name, ".tiff");
}

// The backup as it must be before it replaces anything: its database opens and every card of
// it reads, every member file its manifest lists lies in the backup folder, and every card
// image among them opens through the image-file service. A backup that is not gets a message
// box and false.
bool backupUsable(const std::string& dbCopy, const std::string& manifest, const std::string& backupFolder)
{
    bool readable = false;
    {
        kv::dao::Workspace ws;
        if (kv::dao::Database* d = ws.OpenDatabase(dbCopy, false, true)) {
            if (auto rs = d->OpenRecordset("SELECT * FROM " + std::string(kTblCard), kv::dao::dbOpenSnapshot)) {
                readable = true;
                // An empty card table passes, since the loop is not entered. Otherwise the first
                // field or move that fails marks the database as broken.
                while (readable && !rs->IsEOF()) {
                    kv::dao::Value v;
                    readable = rs->GetFieldValue("ｲﾒｰｼﾞ", v) == 0 && rs->MoveNext() == 0;
                }
                (void)rs->Close();
            }
            (void)d->Close();
        }
    }
    if (!readable) {
        kv::ui::messageBox("復元するデータベースが壊れているため、復元できません。\r\n" + dbCopy, kAppTitle,
                           MB_OK | MB_ICONSTOP);
        return false;
    }
    std::vector<fs::path> images;
    for (const auto& key : kv::profile::keyNames(manifest, "MEMBER")) {
        // Member keys are an M followed by digits only: "M1" and "m12" pass, while "M", "MX",
        // "SIZE" and "CNT" from the same section do not.
        if (key.size() < 2 || (key[0] != 'M' && key[0] != 'm') || key.find_first_not_of("0123456789", 1) != std::string::npos)
            continue;
        const std::string member = kv::profile::readString(manifest, "MEMBER", key);
        std::error_code ec;
        const auto found = kv::paths::findIgnoringCase(backupFolder, member);
        // Names are matched without regard to case. A key with an empty value is tolerated, but a
        // named file that is absent or not a regular file stops the restore.
        if (!member.empty() && (!found || !fs::is_regular_file(*found, ec))) {
            kv::ui::messageBox("退避したファイルが見つからないため、復元できません。\r\n" +
                                   (fs::path(backupFolder) / member).string(),
                               kAppTitle, MB_OK | MB_ICONSTOP);
            return false;
        }
        if (found && isTiffName(member))
            images.push_back(*found);
    }
    // The service is loaded only when there are TIFF images to test, so a backup without them can
    // be restored where the library is absent.
    if (images.empty())
        return true;
    // A cut or damaged image restored over the current data would lose the card's picture for
    // good: each one must read before anything is replaced.
    const ImageService service;
    if (!service.usable()) {
        internalError(407);
        return false;
    }
    for (const auto& image : images) {
        if (!service.reads(image)) {
            kv::ui::messageBox("退避した画像ファイルが壊れているため、復元できません。\r\n" + image.string(), kAppTitle,
                               MB_OK | MB_ICONSTOP);
            return false;
        }
    }
    return true;
}

} // namespace

void SetImageServiceFolder(const std::string& folder)
{
    // Read whenever an ImageService is built, so it has to be set before RunRestore to have an
    // effect on that run.
    g_serviceFolder = folder;
}

uint32_t ReadManifest(const InstallInfo& product, const std::string& manifest, RestorePlan& plan)
{
    // The plan is cleared first and filled only after the size has been read, so a return of 0
    // leaves an empty plan behind.
    plan = RestorePlan{};
    fs::path ini;
    if (!GetProductIniPath(product, ini, 301))
        return 0;
    const std::string current = kv::profile::readString(ini, "KPCARD", "MDB", "ERROR", 260);
    const int size = kv::profile::readInt(manifest, "MEMBER", "SIZE", 0);
    if (size < 1) {
        imfbb_DspMsg(5002, kImfbbOk, kVerb, nullptr);
        return 0;
    }
    plan.product = product;
    plan.requiredKB = uint32_t(size);
    plan.iniPath = ini.string();
    plan.currentDb = current;
    plan.manifestPath = manifest;
    // Two steps up from the backed-up database give the folder to propose:
    // "/data/CARD0/kvcard.mdb" becomes "/data/CARD0" and then "/data", where the run will create a
    // new CARD folder. Without a usable path the product's INSTALL folder is proposed.
    std::string mdb = kv::profile::readString(manifest, "KPCARD", "MDB", "", 260);
    if (mdb.size() >= 8 && endsWithIgnoringCase(mdb, ".mdb")) {
        // The folder above the folder of the backed-up database.
        for (int i = 0; i < 2; ++i)
            if (auto slash = mdb.rfind('/'); slash != std::string::npos)
                mdb = mdb.substr(0, slash == 0 ? 1 : slash);
        plan.initialFolder = mdb;
    } else {
        plan.initialFolder = kv::profile::readString(ini, "KPCARD", "INSTALL", "", 260);
    }
    return plan.requiredKB;
}

// Returns 0 when done and 1 when the user cancelled or a copy, a settings write or the conversion
// failed. Refusals are -1 for an unsuitable manifest or product, -2 for a missing or damaged
// backup, -4 for a missing key and -5 for a database that is in use or cannot be tested; -9 stands
// for the remaining errors.
int RunRestore(const RestorePlan& plan, const std::string& manifest, const std::string& folder, Progress& progress)
{
    if (manifest.empty()) {
        internalError(401);
        return -9;
    }
    std::error_code ec;
    if (manifest.size() < 10 || !endsWithIgnoringCase(manifest, ".mdc")) {
        imfbb_DspMsg(5201, kImfbbOk, nullptr, nullptr);
        return -1;
    }
    if (!fs::is_regular_file(manifest, ec)) {
        imfbb_DspMsg(5202, kImfbbOk, nullptr, nullptr);
        return -1;
    }
    // The database copy lies beside the manifest under the same name: "/b/card.mdc" leads to
    // "/b/card.mdb".
    const std::string dbCopy = manifest.substr(0, manifest.size() - 1) + "b";
    if (!fs::is_regular_file(dbCopy, ec)) {
        imfbb_DspMsg(5203, kImfbbOk, nullptr, nullptr);
        return -2;
    }
    const std::string vl = kv::profile::readString(manifest, "KPCARD", "VL", "ERROR", 36);
    if (kv::paths::equalsIgnoringCase(vl, "ERROR")) {
        imfbb_DspMsg(5002, kImfbbOk, kVerb, nullptr);
        return -4;
    }
    const InstallInfo& product = plan.product;
    const uint32_t release = releaseOf(product);
    // Products of release 1.1 and 2.0 do not take backups whose VL text begins with V2.5 or V3.0;
    // rfind with position 0 tests just the beginning.
    if ((release == 0x0200 || release == 0x0101) && (vl.rfind("V3.0", 0) == 0 || vl.rfind("V2.5", 0) == 0)) {
        imfbb_DspMsg(5206, kImfbbOk, kVerb, nullptr);
        return -1;
    }
    // FLAG and the product's image format decide the run. With FLAG 0 the *.kim files are copied,
    // and the database is converted if the product uses TIFF; with another value the *.?if files
    // are copied, which only a TIFF product accepts.
    const int flag = kv::profile::readInt(manifest, "KPCARD", "FLAG", 0);
    const bool tiff = product.tiffImages != 0;
    if (flag != 0 && !tiff) {
        imfbb_DspMsg(5206, kImfbbOk, kVerb, nullptr);
        return -1;
    }
    // A damaged or incomplete backup is refused before anything of the current data is touched.
    if (!backupUsable(dbCopy, manifest, folderOf(manifest)))
        return -2;

    // From here on each return has to close the window itself, either directly or through cleanup.
    progress.open("復元実行中");
    fs::path ini;
    if (!GetProductIniPath(product, ini, 402)) {
        progress.close();
        return -9;
    }
    const std::string current = kv::profile::readString(ini, "KPCARD", "MDB", "ERROR", 260);
    if (kv::paths::equalsIgnoringCase(current, "ERROR")) {
        imfbb_DspMsg(5002, kImfbbOk, kVerb, nullptr);
        progress.close();
        return -4;
    }
    const bool present = databasePresent(current);
    const std::string name = messageName(product);
    bool currentDeleted = false;
    if (present) {
        int error = 0;
        switch (testDenyRead(current, error)) {
        case ShareResult::InUse:
            imfbb_DspMsg(2213, kImfbbOk, name.c_str(), kVerb);
            progress.close();
            return -5;
        case ShareResult::Failed:
            imfbb_AbendMsg(5001, 0, kOpRestore, 403, error);
            progress.close();
            return -5;
        case ShareResult::Ok: break;
        }
    }
    // Recorded before the database is marked: a run killed from here on is undone at the next
    // start of this program or of the card program, or finished there once the settings name
    // the restored database. Released after the attributes are reset.
    auto runMark = RestoreRunMark::begin(ini, present ? fs::path(current) : fs::path());
    if (!runMark) {
        internalError(408);
        progress.close();
        return -9;
    }
    if (present)
        (void)kv::fileops::setReadOnly(current, true);
    // Declared after runMark and so destroyed before it, which gives the order described above on
    // every return. It refers to currentDeleted rather than copying it, so it sees the final value
    // and leaves a deleted file alone.
    struct AttributeReset {
        const std::string& file;
        bool active;
        const bool& deleted;
        ~AttributeReset()
        {
            if (active && !deleted)
                resetAttributes(file);
        }
    } attributeReset{current, present, currentDeleted};

    if (kv::profile::readInt(manifest, "MEMBER", "SIZE", 0) == 0) {
        internalError(404);
        progress.close();
        return -9;
    }
    const std::string root = withoutTrailingSlash(folder);
    // The root folder is turned into an empty text so that "/" gives "/CARD" and not "//CARD".
    const std::string base = (root == "/" ? std::string() : root) + "/CARD";
    std::string target;
    if (!fs::exists(base, ec)) {
        target = base;
    } else {
        // CARD is tried first, then CARD0 to CARD999. If all of them exist, target stays empty and
        // the run ends with the internal error below.
        for (int i = 0; i <= 999 && target.empty(); ++i)
            if (!fs::exists(base + std::to_string(i), ec))
                target = base + std::to_string(i);
    }
    // A TIFF product gets a fixed name; any other keeps the file name of its current database, or
    // Kpcard.mdb when it has none.
    const std::string dbName = tiff ? "kvcard.mdb" : present ? fs::path(current).filename().string() : "Kpcard.mdb";
    // The order of these tests counts: the run's record learns the folder before it exists, so a
    // killed run leaves no folder unrecorded. create_directory returns false for a folder that is
    // already there, so cleanup never deletes files that this run did not put there.
    if (target.empty() || !runMark->target(target, fs::path(target) / dbName) || !fs::create_directory(target, ec) ||
        ec) {
        internalError(405);
        progress.close();
        return -9;
    }
    const fs::path out(target);
    // Undoes the copying by deleting the new folder. It may be used only while the settings still
    // name the old database.
    auto cleanup = [&]() {
        removeFolderWithFiles(out);
        progress.close();
        return 1;
    };
    auto copyFailed = [&](int code) {
        showCopyError(code);
        return cleanup();
    };
    const fs::path restored = out / dbName;
    if (auto st = kv::fileops::copyFile(dbCopy, restored); !st)
        return copyFailed(st.error().code);
    // The restored database must be writable, whatever mark the backup's copy carries.
    resetAttributes(restored);

    // The default -1 tells a missing count from a backup with 0 members, which is allowed.
    const int count = kv::profile::readInt(manifest, "MEMBER", "CNT", -1);
    const std::string backupFolder = folderOf(manifest);
    if (count == -1 || backupFolder.empty()) {
        internalError(406);
        removeFolderWithFiles(out);
        progress.close();
        return -9;
    }

    std::vector<fs::path> files;
    // The files are picked by pattern from the backup folder, not from the manifest's list, so an
    // image lying there unlisted is copied as well.
    if (auto list = kv::fileops::glob(backupFolder, flag == 0 ? "*.kim" : "*.?if"))
        for (const auto& p : *list)
            if (fs::is_regular_file(p, ec))
                files.push_back(p);
    if (flag != 0)
        if (auto user = kv::paths::findIgnoringCase(backupFolder, kUserDb))
            files.push_back(*user);
    // The step is in hundredths of a percent per file. With CNT 3 it is 3333, and the three files
    // move the bar to 33, 66 and 99; a fourth would give 133 and is held at 100.
    const int step = count > 0 ? 10000 / count : 0;
    int k = 0;
    for (const auto& f : files) {
        ++k;
        if (progress.cancelRequested()) {
            // The progress window is disabled while the question is open. After a No it is enabled
            // again and the copying goes on with the same file.
            progress.setEnabled(false);
            if (imfbb_DspMsg(5003, kImfbbYesNo, kVerb, nullptr) == IDYES)
                return cleanup();
            progress.setEnabled(true);
        }
        const int pct = std::min(k * step / 100, 100);
        if (pct > progress.percent())
            progress.advanceTo(pct);
        if (auto st = kv::fileops::copyFile(f, out / f.filename()); !st)
            return copyFailed(st.error().code);
    }

    // The copied database is converted in its new folder, so the backup itself stays as it was and
    // a failure costs only the new folder.
    if (flag == 0 && tiff) {
        progress.setCaption("復元データ変換中");
        if (KpcDbConvCtrl(restored.c_str()) != 0) {
            showConversionError();
            return cleanup();
        }
    }
    // The replaced data: the old database and the files that belonged to it or that the backup
    // listed, never anything else that happens to share its folder. Listed in the run's record
    // before the settings name the restored database, so that a run killed while it removes
    // them is finished at the next start.
    std::vector<fs::path> replaced;
    std::string oldFolder;
    if (present) {
        oldFolder = folderOf(current);
        // A set, because a file is often named both by the old cards and by the manifest and
        // should be listed once.
        std::set<std::string> names;
        referencedFiles(current, tiff, names);
        for (const auto& key : kv::profile::keyNames(manifest, "MEMBER")) {
            if (key.size() < 2 || (key[0] != 'M' && key[0] != 'm') ||
                key.find_first_not_of("0123456789", 1) != std::string::npos)
                continue;
            const std::string member = kv::profile::readString(manifest, "MEMBER", key);
            if (kv::ccmd::isPlainImageName(member))
                names.insert(member);
        }
        // The database goes first, followed by those names that exist as regular files in its
        // folder.
        replaced.emplace_back(current);
        if (!oldFolder.empty())
            for (const auto& n : names)
                if (auto p = kv::paths::findIgnoringCase(oldFolder, n); p && fs::is_regular_file(*p, ec))
                    replaced.push_back(*p);
        // Nothing has been removed yet and the settings are unchanged, so a record that cannot be
        // written still ends in a full undo.
        if (const int error = runMark->replacing(replaced, oldFolder); error != 0)
            return copyFailed(error);
    }
    // Until the settings name the restored database the product keeps its old one: a failed
    // write ends the run before anything old is removed.
    if (auto st = kv::profile::writeString(ini, "KPCARD", "MDB", restored.string()); !st)
        return copyFailed(st.error().code);
    // The settings now name the restored database, so nothing below may call cleanup, which would
    // delete the data in force. The bar is filled here because the rounded steps can end short of
    // 100.
    if (progress.percent() < 100)
        progress.advanceTo(100);
    if (!present) {
        progress.close();
        return 0;
    }
    if (oldFolder.empty()) {
        progress.close();
        return -9;
    }
    resetAttributes(current);
    RemoveReplacedData(replaced, oldFolder);
    // Looked up on disk rather than assumed: if the old database is still there, AttributeReset
    // clears its read-only mark on return. The run counts as done either way.
    currentDeleted = !fs::exists(current, ec);
    progress.close();
    return 0;
}

} // namespace cardsafe
