/*
 * Backs up one product's card database and image files into a new dated folder. ComputeBackupSize
 * must succeed first: it finds the database through the product's settings, adds up the sizes and
 * fills the plan that RunBackup takes. RunBackup picks a free folder name, marks the database
 * read-only, then copies the database, writes the manifest and copies the members one by one.
 * Errors are shown where they occur, so callers get just a code.
 */
#include "card/maintenance/cardsafe/backup.h"

#include "card/maintenance/cardsafe/backuprun.h"

#include "card/maintenance/cardsafe/products.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/profile/profile.h"
#include "platform/ui/msgbox.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cardsafe {

namespace {

constexpr const char* kVerb = "退避";
constexpr const char* kDbCopyName = "kpcard.mdb";
constexpr const char* kManifestName = "kpcard.mdc";
constexpr const char* kUserDb = "cnameusr.mdb";

std::tm localNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// The location number tells which check failed: 101 to 105 belong to ComputeBackupSize, 201 to 204
// to RunBackup.
void internalError(int location)
{
    imfbb_AbendMsg(2202, 0, kOpBackup, location, 0);
}

std::vector<fs::path> members(const fs::path& folder, const char* pattern)
{
    // A failed listing gives an empty result, the same as a folder without matches. Folders whose
    // names fit the pattern are left out.
    auto list = kv::fileops::glob(folder, pattern);
    std::vector<fs::path> out;
    if (list)
        for (const auto& p : *list) {
            std::error_code ec;
            if (fs::is_regular_file(p, ec))
                out.push_back(p);
        }
    return out;
}

// Size of a member that can be opened; nullopt when it cannot (it then adds nothing).
std::optional<uint64_t> memberSize(const fs::path& file)
{
    int error = 0;
    if (testDenyRead(file, error) != ShareResult::Ok)
        return std::nullopt;
    auto st = kv::fileops::status(file);
    if (!st)
        return std::nullopt;
    return st->size;
}

} // namespace

std::string backupFolderBaseName(const std::tm& d)
{
    // 5 March 2024 gives C240305: tm_year is 124, so (124 + 1900) % 100 is 24, and tm_mon counts
    // from 0.
    char name[48];
    std::snprintf(name, sizeof name, "C%02d%02d%02d", (d.tm_year + 1900) % 100, d.tm_mon + 1, d.tm_mday);
    return name;
}

// Returns the space needed in KB, or 0 after a message has been shown. The plan is written at the
// very end, so a failure leaves it untouched.
uint32_t ComputeBackupSize(const InstallInfo& product, BackupPlan& plan)
{
    fs::path ini;
    if (!GetProductIniPath(product, ini, 101))
        return 0;
    // "ERROR" is the default for a missing key, so it is tested before the length checks, which
    // would otherwise report such a five-character value with the same message by chance.
    const std::string db = kv::profile::readString(ini, "KPCARD", "MDB", "ERROR", 260);
    const std::string name = messageName(product);
    if (kv::paths::equalsIgnoringCase(db, "ERROR")) {
        imfbb_DspMsg(5002, kImfbbOk, kVerb, nullptr);
        return 0;
    }
    if (db.size() <= 1) {
        imfbb_DspMsg(5101, kImfbbOk, name.c_str(), nullptr);
        return 0;
    }
    if (db.size() <= 7) {
        imfbb_DspMsg(5002, kImfbbOk, kVerb, nullptr);
        return 0;
    }
    int error = 0;
    switch (testDenyRead(db, error)) {
    case ShareResult::InUse: imfbb_DspMsg(2213, kImfbbOk, name.c_str(), kVerb); return 0;
    case ShareResult::Failed: imfbb_AbendMsg(5001, 0, kOpBackup, 102, error); return 0;
    case ShareResult::Ok: break;
    }
    auto dbStatus = kv::fileops::status(db);
    if (!dbStatus) {
        internalError(103);
        return 0;
    }
    const auto slash = db.rfind('/');
    if (slash == std::string::npos) {
        internalError(104);
        return 0;
    }
    // For a database directly under the root the text before the slash is empty, so the root has
    // to be named explicitly.
    const fs::path folder = slash == 0 ? fs::path("/") : fs::path(db.substr(0, slash));
    const bool tiff = product.tiffImages != 0;
    // Starting at 1 KB keeps a successful result at 1 or more, which leaves 0 free to mean
    // failure.
    uint64_t total = 1024;
    int count = 0;
    bool overflow = false;
    auto add = [&](uint64_t n) {
        // Compared before adding, because unsigned addition would wrap round silently.
        if (total > UINT64_MAX - n)
            overflow = true;
        else
            total += n;
    };
    for (const auto& f : members(folder, tiff ? "*.tif" : "*.kim")) {
        // Counted even when its size cannot be read, since RunBackup will still try to copy it.
        // The database itself is not part of this count.
        ++count;
        if (auto s = memberSize(f))
            add(*s);
    }
    add(dbStatus->size);
    if (tiff) {
        uint64_t userDbSize = 0;
        if (auto user = kv::paths::findIgnoringCase(folder, kUserDb)) {
            if (auto s = memberSize(*user)) {
                userDbSize = *s;
                ++count;
            }
        }
        for (const auto& f : members(folder, "*.rif")) {
            ++count;
            if (auto s = memberSize(f))
                add(*s);
        }
        add(userDbSize);
    }
    // The KB figure must fit the plan's 32-bit field. The division drops the remainder: 5001024
    // bytes give 4883.
    if (overflow || total / 1024 > UINT32_MAX) {
        internalError(105);
        return 0;
    }
    plan.product = product;
    plan.iniPath = ini.string();
    plan.dbPath = db;
    plan.requiredKB = uint32_t(total / 1024);
    plan.memberCount = count;
    return plan.requiredKB;
}

// Returns 0 on success, 1 after a cancel or a failed copy, -1 for an unusable destination, -3 for
// too little space, -5 when the database cannot be read and -9 for an internal error. backupFolder
// is set on success alone.
int RunBackup(const BackupPlan& plan, const std::string& folderText, Progress& progress, std::string& backupFolder)
{
    if (folderText.size() < 2) {
        internalError(201);
        return -9;
    }
    if (CheckDestinationFolder(folderText, kVerb, false) != 0)
        return -1;
    const std::string dest = withoutTrailingSlash(folderText);
    // A destination of "/" is replaced by nothing, so the path does not begin with two slashes.
    const std::string base = (dest == "/" ? std::string() : dest) + "/" + backupFolderBaseName(localNow());
    std::string target;
    std::error_code ec;
    if (!fs::exists(base, ec)) {
        target = base;
    } else {
        // A second backup on the same day gets C240305A, the next C240305B and so on. With the
        // plain name that allows 27 folders a day before message 5105.
        for (char c = 'A'; c <= 'Z' && target.empty(); ++c)
            if (!fs::exists(base + c, ec))
                target = base + c;
    }
    if (target.empty()) {
        imfbb_DspMsg(5105, kImfbbOk, nullptr, nullptr);
        return -1;
    }

    const std::string name = messageName(plan.product);
    const fs::path db = plan.dbPath;
    int error = 0;
    // Tested again because another program may have opened the database since the plan was made.
    switch (testDenyRead(db, error)) {
    case ShareResult::InUse: imfbb_DspMsg(2213, kImfbbOk, name.c_str(), kVerb); return -5;
    case ShareResult::Failed: imfbb_AbendMsg(5001, 0, kOpBackup, 202, error); return -5;
    case ShareResult::Ok: break;
    }
    // Recorded before the database is marked: a run killed from here on is undone at the next
    // start of this program or of the card program. Released after the attributes are reset.
    auto runMark = BackupRunMark::begin(db, target);
    if (!runMark) {
        internalError(204);
        return -9;
    }
    (void)kv::fileops::setReadOnly(db, true);
    // Must stay declared after runMark: locals are destroyed in reverse order, so each return
    // below resets the attributes first and then releases the mark.
    struct AttributeReset {
        fs::path file;
        ~AttributeReset() { resetAttributes(file); }
    } attributeReset{db};

    if (characterCount(dest) >= 210) {
        imfbb_DspMsg(2204, kImfbbOk, kVerb, nullptr);
        return -1;
    }
    if (imfbb_CheckDir(target.c_str()) == -1) {
        imfbb_DspMsg(2206, kImfbbOk, kVerb, nullptr);
        return -1;
    }
    // Equal is not enough, which makes up for the remainder dropped in the plan: with 4883 KB
    // required, 4883 KB free is refused and 4884 KB accepted.
    if (uint64_t(plan.requiredKB) >= GetFreeSpaceKB(target)) {
        imfbb_DspMsg(2203, kImfbbOk, kVerb, nullptr);
        return -3;
    }

    progress.open("退避実行中");
    const fs::path out(target);
    // Deletes the partly filled folder and closes the progress window. Its result 1 serves
    // cancelling and copy errors alike.
    auto cleanup = [&]() {
        removeFolderWithFiles(out);
        progress.close();
        return 1;
    };
    auto copyFailed = [&](int code) {
        showCopyError(code);
        return cleanup();
    };
    if (auto st = kv::fileops::copyFile(db, out / kDbCopyName); !st)
        return copyFailed(st.error().code);
    // The source is marked read-only at this point, so the copy is reset as well.
    resetAttributes(out / kDbCopyName);

    const fs::path manifest = out / kManifestName;
    std::tm now = localNow();
    char date[48];
    char time[32];
    std::snprintf(date, sizeof date, "%04d.%02d.%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d", now.tm_hour, now.tm_min);
    const std::pair<const char*, std::string> keys[] = {
        {"MDB", plan.dbPath},
        {"NAME", std::string(plan.product.name, strnlen(plan.product.name, sizeof plan.product.name))},
        {"VL", std::string(plan.product.label, strnlen(plan.product.label, sizeof plan.product.label))},
        {"FLAG", plan.product.tiffImages ? "1" : "0"},
        {"DATE", date},
        {"TIME", time},
    };
    for (const auto& [key, value] : keys)
        if (auto st = kv::profile::writeString(manifest, "KPCARD", key, value); !st)
            return copyFailed(st.error().code);
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"SIZE", std::to_string(plan.requiredKB)},
                                     {"CNT", std::to_string(plan.memberCount)}})
        if (auto st = kv::profile::writeString(manifest, "MEMBER", key, value); !st)
            return copyFailed(st.error().code);

    const auto slash = plan.dbPath.rfind('/');
    if (slash == std::string::npos) {
        internalError(203);
        progress.close();
        return -9;
    }
    const fs::path folder = slash == 0 ? fs::path("/") : fs::path(plan.dbPath.substr(0, slash));
    const bool tiff = plan.product.tiffImages != 0;
    // The step is in hundredths of a percent, which keeps integer rounding small: three members
    // give 3333 each, and the bar shows 33, 66 and 99. No members means step 0 instead of a
    // division by zero.
    const int step = plan.memberCount > 0 ? 10000 / plan.memberCount : 0;
    int running = 0;
    int n = 0;
    // One member: the cancel question, the bar, the copy and its manifest key. False ends the run.
    auto copyMember = [&](const fs::path& file, int& result) {
        running += step;
        ++n;
        if (progress.cancelRequested()) {
            // The progress window is disabled while the question is open. After a No, the copy
            // goes on with this same member.
            progress.setEnabled(false);
            if (imfbb_DspMsg(5003, kImfbbYesNo, kVerb, nullptr) == IDYES) {
                result = cleanup();
                return false;
            }
            progress.setEnabled(true);
        }
        // Capped because the folder is listed afresh below and may by now hold more members than
        // the plan counted.
        const int pct = std::min(running / 100, 100);
        if (pct > progress.percent())
            progress.advanceTo(pct);
        if (auto st = kv::fileops::copyFile(file, out / file.filename()); !st) {
            result = copyFailed(st.error().code);
            return false;
        }
        // The keys run M1, M2 and so on in copying order. A failed copy ends the run before its
        // key is written, so the numbers have no gaps.
        const std::string key = "M" + std::to_string(n);
        if (auto st = kv::profile::writeString(manifest, "MEMBER", key, file.filename().string()); !st) {
            result = copyFailed(st.error().code);
            return false;
        }
        return true;
    };
    int result = 0;
    for (const auto& f : members(folder, tiff ? "*.tif" : "*.kim"))
        if (!copyMember(f, result))
            return result;
    if (tiff) {
        for (const auto& f : members(folder, "*.rif"))
            if (!copyMember(f, result))
                return result;
        // The user dictionary goes last; a copy that fails is reported like any other member,
        // never listed as backed up.
        if (auto user = kv::paths::findIgnoringCase(folder, kUserDb))
            if (!copyMember(*user, result))
                return result;
    }
    // Makes up for what the rounded steps left over, such as the last percent with three members.
    if (progress.percent() < 100)
        progress.advanceTo(100);
    progress.pause(500);
    progress.close();
    backupFolder = target;
    return 0;
}

} // namespace cardsafe
