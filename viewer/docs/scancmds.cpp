/*
 * Carries out the scanner commands: it flips stored options, reports a failed scanner choice and
 * opens scanned files as documents. The scanning itself comes in as a function, which fills a
 * buffer of fixed-size path slots that is then read in order until a slot or a file fails.
 */
#include "viewer/docs/scancmds.h"

#include "viewer/docs/settings.h"
#include "viewer/logic/viewutil.h"

#include "companions/Z7ADERUR/zuvcommon.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace kvview {

uint32_t ToggleScannerOption(std::string_view name)
{
    const std::optional<uint32_t> now = readDefaultDword(name);
    // Only the low 16 bits decide, so a stored 0x10000 becomes 1.
    const uint32_t next = (!now || (*now & 0xFFFF) == 0) ? 1 : 0;
    writeDefaultDword(name, next);
    return next;
}

bool ScannerScreenChecked()
{
    const std::optional<uint32_t> v = readDefaultDword("DSPMODE");
    return v && *v != 0;
}

bool FaceSortChecked()
{
    const std::optional<uint32_t> v = readDefaultDword("FACESORT");
    // A missing value counts as checked; the first toggle then writes 1, which clears the mark.
    return !v || *v != 1;
}

void SelectScanner(DocHost& host, const ScannerSelectFn& select)
{
    char title[260] = {};
    CZuvCommon().GetTwainTitle(title, int(sizeof title));
    if (title[0] == '\0')
        std::strcpy(title, "VESSA");
    const int result = select(title);
    if (result == -2)
        host.message(4353, 0, {});
    else if (result != 0)
        host.message(4355, 0, "TwSelect");
}

int ScanIntoDocuments(CKvViewDocs& docs, DocHost& host, const ScanPagesFn& scan,
                      const std::function<void(bool)>& enableUi)
{
    // The trailing parentheses zero the buffer, so a slot the scan left unfilled reads as an empty
    // path and ends the loop below.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t(kScanMaxFiles) * kScanPathSize]());
    if (!buffer) {
        host.message(4353, 0, {});
        return 0;
    }
    enableUi(false);
    const int count = scan(buffer.get());
    enableUi(true);
    if (count < 0) {
        host.message(513, 0, {});
        return 0;
    }
    int opened = 0;
    for (int i = 0; i < count && i < kScanMaxFiles; ++i) {
        const char* slot = buffer.get() + size_t(i) * kScanPathSize;
        // The library writes zero-terminated paths; one that fills its slot is not taken.
        if (std::memchr(slot, 0, kScanPathSize) == nullptr || slot[0] == '\0')
            break;
        const std::string path(slot);
        // Set only around the opening, so that later opens by other commands are not affected.
        docs.SuppressRecentList = true;
        CKvViewDoc* doc = docs.OpenDocumentFile(path);
        docs.SuppressRecentList = false;
        if (!doc)
            break;
        // Several documents can share one path, so every match is marked, not just the one
        // returned.
        for (const auto& d : docs.documents())
            if (SamePath(d->PathName, doc->PathName)) {
                d->Modified = true;
                d->IsScanned = true;
            }
        ++opened;
    }
    return opened;
}

} // namespace kvview
