#pragma once
// The KVP file class as the page operations use it: one object with a file opened (mode 1 read,
// 0 create), closed and released with it.

#include "filing/kvpcom/kvpcom.h"
#include "platform/com/com.h"

struct ZuvKvpFile {
    IKvpFile* file = nullptr;
    bool open = false;
    ZuvKvpFile(const char* path, long mode)
    {
        void* p = nullptr;
        if (CoCreateInstance(CLSID_KvpFile, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IKvpFile, &p) < 0)
            return;
        file = static_cast<IKvpFile*>(p);
        long status = 0;
        open = file->OpenFile(path, mode, &status) >= 0;
    }
    ~ZuvKvpFile()
    {
        if (!file)
            return;
        if (open)
            file->CloseFile();
        file->Release();
    }
    ZuvKvpFile(const ZuvKvpFile&) = delete;
    ZuvKvpFile& operator=(const ZuvKvpFile&) = delete;
};
