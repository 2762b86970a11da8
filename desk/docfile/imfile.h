#pragma once
// Q7rmmfio, the document file I/O library of the desk and the application link: any file turned
// into a document of a folder (image files through the image-file service, other printable files
// through the virtual printer), and the plain helpers im_CheckExt and im_GetRelationAppPath.
//
// A document is "<name>.htm" with its companion folder "<name>.files" in one folder; this library
// makes and inspects documents only through the document libraries Mofedlib and Mofmklib, which
// it loads, with the image-file service ("qvgd_file.so") and the TIFF page library
// ("DvqpTiff.so"), from the suite's component folder ("Com_path").
//
// Results (short): 0 success; -1 failure; -3 the TIFF page library could not copy a page; -4 no
// memory; -5 the file is refused (Internet shortcut, unreadable image, LZW TIFF, HTML that is no
// document); -9 cancelled or not possible now (printer missing or busy, no free document name);
// -10 the file already exists in the target folder; -11 the file type cannot be converted.
//
// Paths are POSIX paths of at most 259 bytes; every file written over an existing one is written
// beside it and renamed over it.

#include "imaging/service/qvgdfile.h"
#include "platform/com/module.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(KV_Q7RMMFIO_BUILDING)
#define KV_Q7RMMFIO_EXPORT __attribute__((visibility("default")))
#else
#define KV_Q7RMMFIO_EXPORT
#endif

class CWnd;

// One document as callers hand it in.
struct MOF_PATH {
    char path[260];
    int32_t currentPage; // 1-based
    int32_t pageCount;
};
static_assert(sizeof(MOF_PATH) == 268);

// One produced file. Arrays handed out are new[]; the caller releases them with delete[].
struct FILE_PATH {
    char path[260];
};
static_assert(sizeof(FILE_PATH) == 260);

// One page for Mof_CreateMof (the document libraries' 520-byte list entry).
struct MOF_PAGEITEM {
    char file[260];   // page image file the document takes over
    char source[260]; // the original file printed into this page, or empty
};
static_assert(sizeof(MOF_PAGEITEM) == 520);

namespace kv::docfile {

// Path rules shared by the conversions and exports.
KV_Q7RMMFIO_EXPORT std::string fileNameOf(const std::string& path);
KV_Q7RMMFIO_EXPORT std::string replaceExtension(const std::string& path, const std::string& extension); // ".htm"
KV_Q7RMMFIO_EXPORT std::string joinPath(const std::string& folder, const std::string& name);
KV_Q7RMMFIO_EXPORT std::string companionFolder(const std::string& document); // "a/doc.htm" -> "a/doc.files"
KV_Q7RMMFIO_EXPORT std::string numberedPageName(const std::string& path, int page); // "scan.tif", 2 -> "scan_2.tif"
// The first free document name from `wanted` ("doc.htm", "doc_1.htm", "doc_2.htm", ...): free
// when neither the file nor its companion folder exists. Empty when none is free within 9999.
KV_Q7RMMFIO_EXPORT std::string freeDocumentName(const std::string& wanted);

} // namespace kv::docfile

class KV_Q7RMMFIO_EXPORT CImFile {
public:
    explicit CImFile(CWnd* owner);
    ~CImFile();
    CImFile(const CImFile&) = delete;
    CImFile& operator=(const CImFile&) = delete;

    short GetQvgdFilePath(char* path);
    short GetDocViewPath(char* path);
    short QvgdInit(CWnd* owner);
    short QvgdUnInit();

    // The desk's file-read command: an open dialog (starting in "OpenInitDir", which then keeps
    // the chosen file's folder), then AllFileCnvImage. -9 when cancelled or the name would make
    // too long a path in the target folder (message 4913).
    short FileRead(char* targetFolder, char* documentOut);
    short AllFileCnvImage(char* source, char* targetFolder, char* documentOut);
    short ImageFileCnvImage(char* source, char* targetFolder, char* documentOut);
    short ImageCnvTiff(char* source, char* targetFolder, FILE_PATH** pages, uint32_t* count);
    short FileCnvImage(char* source, char* targetFolder, char* documentOut);
    short ManyTiffFileCnvImage(FILE_PATH* files, uint32_t count, char* targetFolder, char* documentPath, int takeOver);
    short Fax2Normal(char* path);

    // Exports. Written beside the output file and renamed over it: a failed export keeps an older
    // file of that name as it was. Handed-out arrays are new[] (one FILE_PATH, count 1).
    short Out_Mof2Image(MOF_PATH* document, char* outputFolder, int image, char type, FILE_PATH** files,
                        uint32_t* count);
    short Mof2Tiff(MOF_PATH* document, char* outputFolder, FILE_PATH** files, uint32_t* count, char* targetFile);
    short Mof2Image(MOF_PATH* document, char* outputFolder, char type, FILE_PATH** files, uint32_t* count);
    short im_Mof2Tiff(MOF_PATH* document, char* targetFile);
    short STiff2MTiff(FILE_PATH* files, int count, char* newFile);
    short ImageLoadSave(char* source, char* target, int32_t type);
    // The desk's save-as command: for each document the service's save dialog chooses a file and
    // a format. HTML names (".htm", ".html") make a new document of the pages, other names are
    // written by the service. A file of that name is replaced only after the user agreed, and a
    // document is replaced only once its successor is complete (so a document saved over itself
    // keeps its pages). -9 when a dialog is cancelled or answered No; else the result of the last
    // document saved as HTML (0 when none).
    short FileSave(MOF_PATH* documents, uint32_t count);

    int m_convMode = 0; // 1 or 2: exports re-encode pages through the service

private:
    int callService(int command, void* param);
    const IMG_FORMATDESC* formatOf(int formatId) const;
    short createDocument(const std::string& document, const MOF_PAGEITEM* items, int count, int takeOver);
    bool pagePath(const MOF_PATH& document, int page, std::string& path);
    bool pageRecord(const std::string& file, IMG_PAGEIO& record);
    bool saveReplacing(std::vector<IMG_PAGEIO>& pages, const std::string& output, const IMG_FORMATDESC& desc);
    bool joinTiff(const std::vector<std::string>& pages, const std::string& output);
    short htmlDocumentCnvImage(const std::string& html, char* targetFolder, char* documentOut);
    short saveAsDocument(const std::vector<std::string>& pages, const std::string& chosen, bool replace);

    CWnd* m_owner = nullptr;
    IMG_SVC_OPENPARAM m_open{};
    HMODULE m_service = 0;
    QvgdFileEntryProc m_entry = nullptr;
    HMODULE m_tiffModule = 0;
    alignas(8) unsigned char m_tiffContext[552]{};
    bool m_tiffStarted = false;
    int m_inPlace = 0;
};

// One document's sheet on the desk's paper view, as the desk hands it in.
struct MIF_INFO {
    char name[260]; // the document's file name (no folder)
    int32_t left, top, right, bottom;
    int32_t datetime; // seconds since 1970
};
static_assert(sizeof(MIF_INFO) == 280);

// One fixed object: a file of the folder made into a document in place.
struct OBJ_INFO {
    char name[260]; // full path
    int32_t time;   // seconds since 1970
};
static_assert(sizeof(OBJ_INFO) == 264);

// The folder layout file "Kvra.MIF" (an INI file): [MIF] FILENUM and sections FILE1..FILEn
// (NAME, LEFT, TOP, RIGHT, BOTTOM, DATETIME) for the documents' sheets; [FIXOBJLIST] OBJNUM and
// OBJ1..OBJm ("path|time") for the fixed objects. Names compare ignoring case. Every operation
// with a folder argument switches the object to that folder's file. Linux files have no hidden
// attribute: the desk skips the file by its name.
class KV_Q7RMMFIO_EXPORT CImMif {
public:
    explicit CImMif(const char* folder = nullptr);
    ~CImMif();
    CImMif(const CImMif&) = delete;
    CImMif& operator=(const CImMif&) = delete;

    short SetFileInfo(MIF_INFO* info, const char* folder = nullptr);
    short UpdateFileInfo(MIF_INFO* info, const char* folder = nullptr);
    short GetFileInfo(MIF_INFO* info, const char* folder = nullptr);
    // 0, or -1 when the renumbered file could not be written (the old file is kept).
    short DelFileInfo(const char* name, const char* folder = nullptr);
    short RefreshMIF(const char* folder);
    int32_t GetAllFileInfo(MIF_INFO** out, const char* folder = nullptr);
    short UpdateRectInfo(const char* name, const RECT* rect, const char* folder = nullptr);
    int IsFixedMof(const char* name, const char* folder = nullptr);

    short SetObjInfo(OBJ_INFO* info);
    short DelObjInfo(OBJ_INFO* info);
    int IsFixedObj(OBJ_INFO* info);
    int IsSameTimeObj(OBJ_INFO* info);
    short IsFixedAndSameObj(OBJ_INFO* info);

    short mif_GetFileNum(int* count);
    short mif_MakeFileSecName(int n, char* section);
    short mif_GetSecName(const char* name, char* section);
    short mif_GetFileName(const char* section, char* name);
    short mif_GetFileInfo(MIF_INFO* info, const char* section);
    short mif_WriteFileInfo(MIF_INFO* info, const char* section, const char* file = nullptr);
    short mif_UpdateFileInfo(MIF_INFO* info, const char* section, const char* file = nullptr);
    int obj_GetObjNum();
    short obj_MakeObjKeyName(int n, char* key);
    short obj_GetObjInfo(OBJ_INFO* info, const char* key);
    short obj_WriteObjInfo(OBJ_INFO* info, const char* key, const char* file = nullptr);
    short obj_DelObjSection();
    short obj_GetAllMem();
    void obj_FreeAllMem();

    const char* Path() const { return m_path; }

private:
    void use(const char* folder);
    char m_path[260] = {};
    int m_objCount = 0;
    OBJ_INFO* m_objects = nullptr;
};

extern "C" {
// Ordinal 2: 1 when the path's extension is in the displayable list ("DispExtension" of
// component 3, HKEY_LOCAL_MACHINE, else the built-in list), ignoring case; else 0.
KV_Q7RMMFIO_EXPORT int im_CheckExt(const char* path);
// Ordinal 3: 1 with the program that opens the file (the desktop's default application for its
// type) in outProgram (260 bytes); 0, the buffer untouched, when there is none.
KV_Q7RMMFIO_EXPORT int im_GetRelationAppPath(const char* path, char* outProgram);
// Ordinals 4 and 5: the watch of the folder the desk shows (one at a time). Open: 1 started, 0
// when a watch runs already or none can start. Close: 1 stopped (the worker has ended), 0 when
// none ran. When one file is added to the folder, or one file changed, the page thumbnails of
// every document of the folder are brought up to date.
KV_Q7RMMFIO_EXPORT int OpenDirThumbCheck(int callerValue, const char* folder);
KV_Q7RMMFIO_EXPORT int CloseDirThumbCheck();
// Ordinal 6: im_CheckFileThumb for every ".htm" file of the folder; always 1.
KV_Q7RMMFIO_EXPORT int im_CheckDirThumb(const char* folder);
// Ordinal 7: the document's page thumbnails that are not fixed are made anew by the document
// editing library; 1, or 0 when it could not tell the page count.
KV_Q7RMMFIO_EXPORT int im_CheckFileThumb(const char* documentPath);
}
