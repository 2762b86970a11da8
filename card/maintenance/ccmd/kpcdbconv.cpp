// KpcDbConvCtrl: every card whose image is a ".KIM" container gets the container's first page
// as a G4 TIFF beside the database. The record changes are made in one transaction; the
// containers are deleted only once it has committed, and the new files are removed again when
// it does not, so a failure at any point leaves the database and its images as they were.

#include "card/maintenance/ccmd/q7rmccmd.h"

#include "card/database/kpdb_layout.h"
#include "card/maintenance/ccmd/cardimage.h"
#include "card/maintenance/ccmd/imagename.h"
#include "card/Q7RMMLIB/q7rmmlib.h"
#include "platform/base/log.h"
#include "platform/dao/dao.h"
#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kv::dao;
constexpr const char* kLog = "Q7rmccmd";

// Error number of the failed engine operation; never 0, so it cannot read as success.
int engineError(int number)
{
    if (number != 0)
        return number;
    return Err().Number != 0 ? Err().Number : kJetDiskIo;
}

// Writes page 1 of the container as a TIFF file; the library's code of the failure otherwise.
int convertKimToTif(const std::string& container, const std::string& tiff)
{
    kv::ccmd::CardImageFile file;
    if (!kv::ccmd::OpenCardImageFile(file, container))
        return file.status;
    std::vector<uint8_t> header;
    std::vector<uint8_t> pixels;
    if (!kv::ccmd::ReadCardImagePage(file, 1, header, pixels)) {
        const int status = file.status;
        kv::ccmd::CloseCardImageFile(file);
        return status;
    }
    const auto& h = *reinterpret_cast<const BITMAPINFOHEADER*>(header.data());
    MLIB_DIB dib{};
    dib.info = header.data();
    dib.bits = pixels.data();
    dib.rowBytes = int32_t((uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4);
    dib.xDpi = WORD(kv::ccmd::dpiOfPpm(h.biXPelsPerMeter));
    dib.yDpi = WORD(kv::ccmd::dpiOfPpm(h.biYPelsPerMeter));

    BYTE options[20] = {50, 0};
    BYTE resolution[24] = {};
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            resolution[at + i] = BYTE(v >> (8 * i));
    };
    put32(0, dib.xDpi);
    put32(4, 1);
    put32(8, dib.yDpi);
    put32(12, 1);
    resolution[16] = 1;
    put32(20, 20);
    DWORD written = 0;
    BYTE status[8] = {};
    const BOOL ok = MlibWriteTiff(tiff.c_str(), &dib, 256, options, 0, 0, resolution, &written, 0, status);
    kv::ccmd::CloseCardImageFile(file);
    if (ok)
        return 0;
    const WORD error = WORD(status[2] | (status[3] << 8));
    return error == kMlibErrFile ? -13 : error == kMlibErrNoMemory ? -1 : -15;
}

struct Pending {
    fs::path container;   // deleted once the transaction has committed
    fs::path tiff;        // removed again when it does not
};

int convertCards(Workspace& ws, Recordset& rs, const fs::path& folder, std::vector<Pending>& done)
{
    if (rs.RecordCount() > 0) {
        if (int e = rs.MoveFirst())
            return engineError(e);
    }
    while (!rs.IsEOF()) {
        Value field;
        if (int e = rs.GetFieldValue(kFldImage, field))
            return engineError(e);
        std::optional<Value> newValue;
        std::string upper;
        const std::string* text = field.textPtr();
        if (text && kv::ccmd::isPlainImageName(*text)) {
            upper = kv::ccmd::upperAscii(*text);
        } else if (text && !text->empty()) {
            kv::log::warning(kLog, "an image name that is not a plain file name is left as it is: " + *text);
        }
        const std::size_t at = upper.find(".KIM");
        if (at != std::string::npos) {
            const std::string newName = upper.substr(0, at) + ".tif";
            const auto container = kv::paths::findIgnoringCase(folder, upper);
            if (!container) {
                newValue = Value();   // the card has lost its image: the field says so
            } else {
                const fs::path tiff = folder / newName;
                std::error_code ec;
                if (fs::exists(tiff, ec) || ec) {
                    // Never overwrite a file that is not ours; the card keeps its container.
                    kv::log::warning(kLog, "not converted, the file exists already: " + tiff.string());
                } else if (int rc = convertKimToTif(container->string(), tiff.string()); rc != 0) {
                    kv::log::warning(kLog, "not converted (" + std::to_string(rc) + "): " + container->string());
                } else {
                    done.push_back({*container, tiff});
                    newValue = Value(newName);
                }
            }
        }
        if (newValue) {
            if (int e = rs.Edit())
                return engineError(e);
            if (int e = rs.SetFieldValue(kFldImage, *newValue))
                return engineError(e);
            if (int e = rs.Update())
                return engineError(e);
        }
        if (int e = rs.MoveNext())
            return engineError(e);
    }
    (void)ws;
    return 0;
}

int convertDatabase(const std::string& path)
{
    Workspace ws;
    Database* db = ws.OpenDatabase(path, /*exclusive=*/true, /*readOnly=*/false);
    if (!db)
        return engineError(0);
    const std::string sql = "SELECT * FROM " + std::string(kTblCard) + " ORDER BY " + std::string(kFldCardId) + " ASC";
    std::unique_ptr<Recordset> rs = db->OpenRecordset(sql, dbOpenDynaset);
    if (!rs) {
        const int e = engineError(0);
        (void)db->Close();
        return e;
    }
    std::vector<Pending> done;
    int result = ws.BeginTrans();
    if (result == 0) {
        result = convertCards(ws, *rs, fs::path(path).parent_path(), done);
        if (result == 0)
            result = ws.CommitTrans();
        if (result != 0) {
            result = engineError(result);
            (void)ws.Rollback();
        }
    } else {
        result = engineError(result);
    }
    const int closeRs = rs->Close();
    rs.reset();
    const int closeDb = db->Close();
    if (result == 0 && (closeRs != 0 || closeDb != 0))
        result = engineError(closeRs != 0 ? closeRs : closeDb);

    for (const auto& p : done) {
        if (result == 0) {
            (void)kv::fileops::setReadOnly(p.container, false);
            if (auto st = kv::fileops::removeFile(p.container); !st)
                kv::log::warning(kLog, "converted container left behind: " + p.container.string());
        } else {
            (void)kv::fileops::removeFile(p.tiff);
        }
    }
    return result;
}

} // namespace

extern "C" int32_t KpcDbConvCtrl(const char* path)
{
    if (!path || !*path)
        return -1;
    try {
        return convertDatabase(path);
    } catch (const std::bad_alloc&) {
        return -3;
    } catch (const std::exception& e) {
        kv::log::error(kLog, e.what());
        return kJetDiskIo;
    }
}
