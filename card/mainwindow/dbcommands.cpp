/*
 * Turns status codes and engine error numbers into the message to show, checks the file name in a
 * database path, and copies a database together with its images. The message functions are plain
 * lookups that keep no state, so the caller passes in the status and the engine's error number.
 * NinDbCopy alone writes to disk: the database goes first and the images follow it.
 */
#include "card/mainwindow/dbcommands.h"

#include "card/q7rmcvbf/q7rmcvbf.h"
#include "platform/dao/dao.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"

#include <filesystem>
#include <initializer_list>
#include <vector>

namespace fs = std::filesystem;

bool NinDbFileNameOk(const std::string& path)
{
    const std::string trimmed(kv::text::trim(path));
    // The empty test has to come first, because back() on an empty string is undefined.
    if (trimmed.empty() || trimmed.back() == '/')
        return false;
    return kv::text::equalsNoCase(fs::path(trimmed).filename().string(), "KVCARD.MDB");
}

namespace {

bool oneOf(int n, std::initializer_list<int> set)
{
    for (int v : set)
        if (n == v)
            return true;
    return false;
}

} // namespace

NinDbMessage NinDbCreateFailure(int16_t status, int dbError)
{
    if (status == -10) {
        if (oneOf(dbError, {7, 3035, 3178}))
            return {2519, 3};
        if (oneOf(dbError, {61, 322, 3026, 3183}))
            return {2512, 4};
        // An engine error outside both groups is passed on as the error number itself: 3100 gives
        // {2523, 3100}, while 3035 gives the fixed {2519, 3}.
        return {2523, int16_t(dbError)};
    }
    if (status == -1 || status == -3)
        return {1002, 2};
    return {1002, 5};
}

NinDbMessage NinDbExportOpenFailure(int16_t status, int dbError)
{
    if (status == 0 || status == -1)
        return {};
    // dbError counts only for status -10, so the other failures leave here before it is looked at.
    if (status != -10)
        return {1002, 7};
    if (oneOf(dbError, {7, 3035, 3178}))
        return {2519, 4};
    if (oneOf(dbError, {61, 322, 3026, 3183}))
        return {2524, 5};
    if (oneOf(dbError, {3045, 3356}))
        return {2514, 2};
    if (dbError == 3262)
        return {2514, 6};
    if (dbError == 3051)
        return {2515, 1};
    if (oneOf(dbError, {3070, 3078, 3265, 3343}))
        return {2516, 3};
    return {2513, 6};
}

int16_t NinDbCopy(kv::dao::Database* live, const std::string& sourceFile, const std::string& imageFolder,
                  const std::string& target)
{
    const bool copied = live ? live->Backup(target) == 0
                             : kv::fileops::copyFile(sourceFile, target, kv::fileops::Overwrite::Fail).has_value();
    if (!copied) {
        (void)kv::fileops::removeFile(target);
        return -1;
    }
    const std::string targetFolder = fs::path(target).parent_path().string();
    // One list serves both patterns, so that a failure at "*.rif" can also remove the "*.tif"
    // files copied before it. This relies on copyFiles appending to the list.
    std::vector<std::string> made;
    for (const char* pattern : {"*.tif", "*.rif"}) {
        if (vbf::copyFiles(targetFolder.c_str(), imageFolder.c_str(), pattern, &made) != 0) {
            for (const std::string& f : made)
                (void)kv::fileops::removeFile(f);
            (void)kv::fileops::removeFile(target);
            return -2;
        }
    }
    return 0;
}

NinDbMessage NinScanSelectMessage(int16_t result)
{
    switch (result) {
    case 0: return {};
    case -7: return {1221, 3};
    case -8: return {1220, 2};
    case -1: return {1220, 1};
    default: return {1220, 4};
    }
}
