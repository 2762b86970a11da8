#pragma once
// Routines shared by the files of DvqpTiff (not exported).

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <sys/types.h>

// One directory of `in` (the current one) into a new directory of `out`, numbered page/pages, its
// strips copied raw: 0 or a DVQP_ERR_ code.
int dvqpCopyDirectory(TIFF* in, TIFF* out, uint16_t page, uint16_t pages);
// Whether state was begun by Dvqp_tif_StartImage.
bool dvqpValidState(const void* state);

// A file written beside `target` and then put in its place: the temporary name is taken
// exclusively; commit() syncs it, gives it `mode` and renames it over target; a file not
// committed is removed.
class DvqpSiblingFile {
public:
    explicit DvqpSiblingFile(const std::string& target);
    ~DvqpSiblingFile();
    DvqpSiblingFile(const DvqpSiblingFile&) = delete;
    DvqpSiblingFile& operator=(const DvqpSiblingFile&) = delete;
    bool made() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    // 0 or DVQP_ERR_WRITE; libtiff must have closed the file.
    int commit(mode_t mode);

private:
    std::string m_target;
    std::string m_path;
    bool m_done = false;
};
