#pragma once
// CZuvThumbImage: the thumbnail of a file that has no image of its own (a word-processor or
// spreadsheet document, say), made on the user's request by printing the file into an image. It
// goes into the file's catalog row, or only into the thumbnail cache for a folder shown through
// the cache.

#include "filing/control/zuvctl.h"
#include "imaging/thumbnails/zuvthumb.h"

class KV_Q7RMCCTL_EXPORT CZuvThumbImage {
public:
    CZuvThumbImage(CWnd* owner, int cacheOnly, const char* cacheFolder, unsigned long size);
    virtual ~CZuvThumbImage();
    CZuvThumbImage(const CZuvThumbImage&) = default;
    CZuvThumbImage& operator=(const CZuvThumbImage&) = default;

    // 1 stored; 0 not (after a message, or quietly when the printer is missing or busy or printed
    // nothing). info (may be null) receives the page summary of the new thumbnail.
    int MakeThumb(const char* path, ZUV_FILEINF* info, void* lead);

protected:
    static void SeparateFile(const char* path, char* folder, char* name, char* extension);

private:
    CWnd* m_owner;
    int m_cacheOnly;
    unsigned long m_size;
    char m_cacheFolder[260] = {};
};
