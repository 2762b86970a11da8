// Removing pages from a TIFF file: the pages that stay are copied raw into a sibling file that
// then replaces the original in one rename.
#include "companions/DvqpTiff/dvqptiff.h"
#include "companions/DvqpTiff/dvqptiff_p.h"

#include <filesystem>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DeleteTiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using DeleteTiffPtr = std::unique_ptr<TIFF, DeleteTiffCloser>;

void deleteQuiet(const char*, const char*, va_list) {}

int deletePages(const char* target, int pageCount, int first, int last)
{
    TIFFSetErrorHandler(deleteQuiet);
    TIFFSetWarningHandler(deleteQuiet);
    DeleteTiffPtr base(TIFFOpen(target, "rm"));
    if (!base)
        return DVQP_ERR_READ;
    const int count = TIFFNumberOfDirectories(base.get());
    // The caller's page count must match the file, and at least one page must stay: of 5 pages, 2
    // to 3 may go, 1 to 5 may not.
    if (count != pageCount || first < 1 || last < first || last > count || last - first + 1 >= count)
        return DVQP_ERR_PARAM;
    const int total = count - (last - first + 1);

    // Its destructor removes the temporary file on each early return below.
    DvqpSiblingFile temp(target);
    if (!temp.made())
        return DVQP_ERR_WRITE;
    // Raw strips are copied without byte swapping, so the new file must keep the byte order of the
    // old.
    DeleteTiffPtr dst(TIFFOpen(temp.path().c_str(), TIFFIsBigEndian(base.get()) ? "wb" : "wl"));
    if (!dst)
        return DVQP_ERR_WRITE;
    int written = 0;
    for (int i = 1; i <= count; ++i) {
        if (i >= first && i <= last)
            continue;
        // libtiff counts directories from 0; written numbers the kept pages without a gap.
        if (TIFFSetDirectory(base.get(), tdir_t(i - 1)) != 1)
            return DVQP_ERR_READ;
        if (const int rc = dvqpCopyDirectory(base.get(), dst.get(), uint16_t(written++), uint16_t(total)))
            return rc;
    }
    // Closed before commit, which syncs the file; release keeps the pointer from closing it twice.
    TIFFClose(dst.release());
    // mkstemp made the file private to its owner, so the target's mode is put back.
    struct stat st {};
    return temp.commit(::stat(target, &st) == 0 ? (st.st_mode & 07777) : 0644);
}

} // namespace

extern "C" int Dvqp_tif_DeletePage(void* state, const char* target, int pageCount, int firstPage, int lastPage)
{
    if (!dvqpValidState(state) || !target || !*target)
        return DVQP_ERR_PARAM;
    return deletePages(target, pageCount, firstPage, lastPage);
}
