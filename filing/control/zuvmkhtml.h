#pragma once
// CZuvMkHtml: making an HTML multi-image document ("<name>.htm" with its companion folder
// "<name>.files") from files chosen in the folder view, and adding files to an existing one. The
// catalog rows of the chosen pages (thumbnail, attributes, feature blob, keywords) are read first
// and written again for the document's pages, so that no page is decoded a second time. The
// document itself is written by the document wrappers (Create_MOFW, AddFile_MOFW), which move the
// sources into it.

#include "filing/control/zuvctl.h"
#include "filing/catalog/zuvcatalog.h"
#include "imaging/thumbnails/zuvimage.h"
#include "imaging/thumbnails/zuvmof.h"

// One member entry: one per page of an image file, one per other file.
struct ZUV_HTML_ENTRY {
    char source[260];      // the file; an empty path is passed over
    char member[260];      // out: the member file's path in the companion folder
    int32_t pageCount;     // pages of the source (0 for a file that is not an image)
    int32_t page;          // page of the source, 1-based (0 for a file that is not an image)
    int32_t shownPage;     // the caller's; not used here
    uint32_t keywordCount; // out (at most 30)
    CZuvImage thumbnail;   // out: the page's catalog thumbnail
    ISTOPIC topic;         // out
    ISFTR features;        // out: not used when its first four bytes are zero
    uint8_t paper;         // out
    int16_t colourBits;    // out: 1, 4, 8, 24
    char keywords[30][2][kZuvKeywordBytes];  // out: category, keyword
};

struct ZUV_HTML {
    char document[260];    // ZuvMkHtml in: the path without extension; out: the document made
    char companion[260];   // out: the ".files" folder
    int32_t fileCount;     // selected files
    uint32_t entryCount;
    int32_t insertPage;    // ZuvAddHtml: the new pages go before this page (1-based)
    int32_t lastPage;      // ZuvAddHtml: the document's current page count
    ZUV_HTML_ENTRY* entries;
};

class CKvessaImageFile;

class KV_Q7RMCCTL_EXPORT CZuvMkHtml {
public:
    CZuvMkHtml(CWnd* owner, int convertPages, int withoutCatalog);
    virtual ~CZuvMkHtml();
    CZuvMkHtml(const CZuvMkHtml&) = delete;
    CZuvMkHtml& operator=(const CZuvMkHtml&) = delete;

    // 0 made (also when the maker reports -9), -1 or the maker's negative result after a message.
    int ZuvMkHtml(ZUV_HTML* request);
    // 0 added, -1 or the maker's result after a message. keepNames: the members already lie in
    // the companion folder.
    int ZuvAddHtml(const char* document, ZUV_HTML* request, int keepNames);

    static void SeparateFile(const char* path, char* folder, char* name, char* extension);
    static int IsExistFile(const char* path);

protected:
    int GetMofFileName(ZUV_HTML* request);
    void SetMemberFileName(ZUV_HTML* request, MOF_FilePathW* items, int count, int mode);
    // 0 the plain name was free, 1 a suffix was needed, -1 no name left (the item stays unnamed).
    int SetMemberFileNameSub(ZUV_HTML* request, MOF_FilePathW* items, const char* name, const char* extension,
                             int count, int entry, int item);
    static int IsExistFileInStruct(const MOF_FilePathW* items, const char* name, int count);
    static int DeleteFolder(const char* folder);

private:
    int readRows(ZUV_HTML* request, const char* folder, CZuvCatalog& catalog);
    int writeRows(ZUV_HTML* request, const char* document, int firstPage, int pageCount, CZuvCatalog& catalog,
                  bool& keywordsKept);
    CKvessaImageFile* Service();
    const char* UndrawableSource(const MOF_FilePathW* items, int count);

    CWnd* m_owner;
    int m_convert;
    int m_withoutCatalog;
    void* m_lead = nullptr;
};
