#pragma once
// CFilerSpecial, the suite's upload-check class for filer sites (sites kept by the suite's filing
// service, which reads the index-request files). One object per check, made with a mode: 1 for a
// site that also holds "$Ftp.files", else 0.
//
// Its rules are those of the FTP client's Tavrin mode:
// - display: names beginning with "$" are hidden (the site's own bookkeeping), folders beginning
//   with "_" are hidden, a "<page>.files" companion folder is hidden beside its "<page>.htm", and
//   a board folder "!x" is shown as "x" (its listed name stays the server name);
// - upload: every uploaded item is announced in "$IndexAdd.txt" by a line holding its server
//   path; an item whose path holds "$!" or whose name begins with "$" is refused (negative);
// - download: "$" names are left out; a page "<name>.htm" brings its "<name>.files" folder.
// Records are the layouts the shell folder and the client exchange, pinned below.

#include <cstdint>
#include <cstddef>

#if defined(KV_CFILERSPECIAL_BUILDING)
#define KV_CFILERSPECIAL_EXPORT __attribute__((visibility("default")))
#else
#define KV_CFILERSPECIAL_EXPORT
#endif

struct KvFTPDATA_NAME {
    int32_t kind;            // 0 file, 1 folder
    uint8_t unused1[4];
    char serverPath[260];
    char registeredName[260];  // the request file
    char registeredName2[260]; // the request line
    char unused2[260];
};
static_assert(sizeof(KvFTPDATA_NAME) == 1048);
static_assert(offsetof(KvFTPDATA_NAME, serverPath) == 8);
static_assert(offsetof(KvFTPDATA_NAME, registeredName) == 268);
static_assert(offsetof(KvFTPDATA_NAME, registeredName2) == 528);

struct KvFTPDATA_NAME2 {
    int32_t skip;
    char name[260];
    char extraFolder[260];
};
static_assert(sizeof(KvFTPDATA_NAME2) == 524);
static_assert(offsetof(KvFTPDATA_NAME2, extraFolder) == 264);

#pragma pack(push, 4)
struct KvFTPDATA {
    int32_t isFolder;
    char name[520];
    uint32_t creation[2];
    uint32_t lastAccess[2];
    uint32_t lastWrite[2];
    uint32_t sizeHigh;
    uint32_t sizeLow;
};
#pragma pack(pop)
static_assert(sizeof(KvFTPDATA) == 556);
static_assert(offsetof(KvFTPDATA, lastWrite) == 540);
static_assert(offsetof(KvFTPDATA, sizeLow) == 552);

class KV_CFILERSPECIAL_EXPORT CFilerSpecial {
public:
    explicit CFilerSpecial(short mode);
    ~CFilerSpecial();

    // Fills both registered names of every record; negative when one is refused (then none is
    // filled further).
    short CheckUploadData(KvFTPDATA_NAME* records, int count);
    // Sets skip flags and extra folders; negative only for a bad argument.
    short CheckDownloadData(KvFTPDATA_NAME2* records, int count);
    // One folder: out gets the name to show (empty = hide). Negative: show unchanged.
    short CheckDspFolder(int top, char* name, char* out);
    // All entries of a folder: hidden ones get an empty name. Nonzero = failure.
    short CheckDspAll(int top, KvFTPDATA* records, unsigned long count);

private:
    short m_mode;
};
