#pragma once
// CKvFile: opens, validates, indexes and converts KVP container files (layout in kvformat.h).
//
// Every file call is wrapped so that a failure becomes a negative short result:
//   0 success; -1 short read without count, missing image block, codec failure;
//   -2 bad argument or out-of-range position; -3 memory exhausted;
//   -11 page counts (also a file shorter than the header when indexed), -12 level,
//   -13 bad block chain; -14 unreadable ZAVE01 stream;
//   -21 not found / hardware I/O, -22 bad path, -23 too many files / sharing / lock,
//   -24 access denied, -25 disk or directory full, -26 other failure (-27 when writing);
//   -31 no room in the temporary folder; 1 nothing to convert; 10 cancelled by the user.
//
// The reader part (I/O, validation, index, accessors, ZAVE01 decoding) builds as the static
// library kv::kvfile, which the card program links on its own; the conversion and the coder
// are in the Q7RMTBFL shared library, which exports this class whole.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define KVFILE_API __attribute__((visibility("default")))

// The progress window of a conversion. The conversion only moves the bar, writes the page
// counter and asks for Cancel; the UI layer provides the window.
class KVFILE_API CKvConvProgress {
public:
    virtual ~CKvConvProgress() = default;
    virtual std::string GetWindowText() const = 0;
    virtual void SetWindowText(const std::string& text) = 0;
    // Bar position in 0..100.
    virtual void SetPos(int pos) = 0;
    // The page counter ("3 / 12", centred in 15 characters).
    virtual void SetPageText(const std::string& text) = 0;
    // True once when the user pressed Cancel since the last question.
    virtual bool CheckCancel() = 0;
};

// Makes the progress window of an in-place conversion over owner (shown, owner disabled while it
// lives); nullptr when there is none. Without a factory conversions run without a window.
using KvConvProgressFactory = std::unique_ptr<CKvConvProgress> (*)(HWND owner, bool cancelEnabled);
extern "C" KVFILE_API void SetKvConvProgressFactory(KvConvProgressFactory factory);

class KVFILE_API CKvFile {
public:
    // Open flags, with the values callers store.
    enum : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum : UINT { begin = 0, current = 1, end = 2 };

    // File failure causes, mapped to -21..-27.
    enum class Cause {
        none,
        generic,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };
    enum class Op { open, read, write, seek, close, length };
    static short MapCause(Cause cause, Op op);
    static Cause CauseOfErrno(int err);

    // One entry per indexed live block of kind 1 or 2, in file order.
    struct BlockEntry {
        BYTE kind;
        WORD page;
        WORD pageSlot;
        DWORD offset;
        DWORD size;
    };
    struct PageEntry {
        DWORD offset;
        DWORD size;
        BYTE coded;
        BYTE colourKind;
        WORD paletteEntries;
        BYTE rotation;
        DWORD size1;
        DWORD size2;
        DWORD decodedFullSize;
    };

    CKvFile();
    // Wraps a descriptor the caller owns: closing the object (KvClose) closes it, destroying the
    // object does not.
    explicit CKvFile(int hFile);
    // Opens at once. A failure leaves the object unopened (no exception leaves the library);
    // LastOpenResult() tells why.
    CKvFile(const char* path, UINT openFlags);
    virtual ~CKvFile();
    CKvFile(const CKvFile&) = delete;
    CKvFile& operator=(const CKvFile&) = delete;

    short LastOpenResult() const { return m_openResult; }
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& GetFilePath() const { return m_path; }

    // I/O wrappers.
    short KvOpen(const char* path, UINT openFlags, WORD readHeader);
    short KvClose(WORD keepIndex);
    short KvSeek(LONG offset, UINT from);
    short KvRead(void* buf, UINT count, UINT* read);
    short KvWrite(const void* buf, UINT count, UINT chunk);
    short KvSeekRead(LONG offset, UINT from, void* buf, UINT count, UINT* read);
    short KvSeekWrite(LONG offset, UINT from, const void* buf, UINT count, UINT chunk);
    short KvWriteFile(CKvFile* dst, LONG offset, UINT from, UINT size, void* buf, UINT bufSize, UINT chunk);
    // Raw variants: they keep no recorded state. The result is the file position afterwards, or
    // 0xFFFFFFFF when the file call failed.
    DWORD SeekReed(LONG offset, UINT from, void* buf, UINT count, UINT* read);
    DWORD SeekWrite(LONG offset, UINT from, const void* buf, UINT count, UINT chunk);
    short KvSetLenPos();
    // Flushes written data to the disk (before the file replaces another).
    short KvSync();

    // Validation.
    static short CheckKvSupMem(const void* header, WORD* level, WORD* total, WORD* current);
    static short CheckKvSupFile(const char* path, WORD* level, WORD* total, WORD* current);

    // Indexing: mode 0x1 every page, 0x2 one page (tested first); type is not used.
    short KvSetBlockInfo(WORD mode, BYTE type, WORD page);

    // Accessors (header copy and index only).
    DWORD GetKvHeaderOffSet() const { return 0; }
    DWORD GetKvHeaderSize() const { return 128; }
    UINT GetKvFileOpenFlags() const { return m_openFlags; }
    DWORD GetKvFileLength() const { return m_length; }
    DWORD GetKvFilePosition() const { return m_position; }
    WORD GetKvFileVL() const;
    WORD GetKvFileTotalPage() const;
    WORD GetKvFileCurrentPage() const;
    std::string GetKvFileTitle() const; // code page 932 bytes as stored
    DWORD GetKvFileEnecodeSize() const { return m_length; }
    DWORD GetKvFileDecodeSize() const;
    DWORD GetKvFileConvSize(WORD direction) const;
    WORD GetKvBlockTotalCount() const { return m_blockCount; }
    WORD GetKvBlockTypeCount(BYTE kind) const;
    DWORD GetKvBlockOffSet(WORD index) const;
    DWORD GetKvBlockSize(WORD index) const;
    BYTE GetKvBlockType(WORD index) const;
    WORD GetKvBlockPage(WORD index) const;
    DWORD GetKvBlockOffSet(BYTE kind, WORD page) const;
    DWORD GetKvBlockSize(BYTE kind, WORD page) const;
    WORD GetKvBlockVL(WORD index) const;
    WORD GetKvBlockVL(BYTE kind, WORD page) const;
    WORD IsKvConvBlock(BYTE kind, WORD page) const;
    WORD IsKvConvBlock(WORD index) const;
    WORD GetKvConvBlockCount() const;
    BYTE GetKvImgBlockColor(WORD page) const;
    BYTE GetKvImgBlockTurn(WORD page) const;
    DWORD GetKvOrgBlockSize(WORD index) const;
    DWORD GetKvOrgBlockSize(BYTE kind, WORD page) const;
    const uint8_t* GetKvHeader() const { return m_header; }

    // Conversion (direction 1 decode, 2 encode; mode 1 every page, 2 one page).
    short KvConv(CKvFile* dst, WORD direction, WORD mode, BYTE type, WORD page, void* buf, UINT bufSize,
                 UINT chunk, WORD* level, CKvConvProgress* progress, int posStart, int posEnd);
    short KvFileConvSet(const char* path, WORD direction, WORD flags, UINT openFlags, HWND owner, int cancelEnabled);

protected:
    void EmptyBlockInfo();
    short KvFileConv(const char* path, WORD direction, CKvConvProgress* progress, int posStart, int posEnd);
    short KvWriteBlkFile(CKvFile* dst, LONG offset, UINT from, UINT size, void* buf, UINT bufSize, UINT chunk,
                         BYTE kind, WORD page, char* name, LONG date);
    short KvWriteEdConvBlkFile(CKvFile* dst, LONG offset, UINT from, UINT size, void* buf, UINT bufSize,
                               UINT chunk, WORD page, char* name, LONG date, CKvConvProgress* progress,
                               int posStart, int posEnd);
    short KvWriteDdConvBlkFile(CKvFile* dst, LONG offset, UINT from, UINT size, void* buf, UINT bufSize,
                               UINT chunk, WORD page, char* name, LONG date, CKvConvProgress* progress,
                               int posStart, int posEnd);
    static std::string NumPerNumStr(int done, int total, const char* separator, int width);

    // ZAVE01 codec over container files.
    short KPegEnecodeFF(CKvFile* dst, CKvFile* src, DWORD* codedSize, LONG* rowBytes, LONG width, LONG height,
                        LONG srcRowBytes, LONG srcSize, WORD bitsPerPixel, short paletteEntries,
                        const RGBQUAD* palette, BYTE* buf, UINT bufSize, UINT chunk,
                        CKvConvProgress* progress, int posStart, int posEnd);
    short KPegEnecodeMF(CKvFile* dst, const BYTE* pixels, DWORD* codedSize, LONG width, LONG height,
                        LONG rowBytes, LONG size, BYTE* buf, UINT bufSize, UINT chunk);
    short KPegDecodeFF(CKvFile* dst, CKvFile* src, DWORD* decodedSize, LONG* width, LONG* height, LONG* rowBytes,
                       LONG codedSize, BYTE* buf, UINT bufSize, UINT chunk, CKvConvProgress* progress,
                       int posStart, int posEnd);
    // image: a Q7RMTMLB image record that receives the full-colour copy.
    short CreateFullColorImImage(const char* pixels, LONG width, LONG height, WORD bitsPerPixel,
                                 short paletteEntries, const RGBQUAD* palette, void* image);
    short CreateLSFullColorImImage(const char* pixels, LONG width, LONG height, WORD bitsPerPixel,
                                   short paletteEntries, const RGBQUAD* palette, LONG targetWidth,
                                   LONG targetHeight, void* fullImage, void* scaledImage);

private:
    const PageEntry* pageFor(WORD page, bool forConvert) const;
    const BlockEntry* entryFor(BYTE kind, WORD page) const;
    short fail(Op op, int err);
    void closeFd();

    int m_fd = -1;
    bool m_closeOnDelete = true;
    std::string m_path;
    short m_openResult = 0;
    UINT m_openFlags = 0;
    DWORD m_length = 0;
    DWORD m_position = 0;
    WORD m_indexFlags = 0;
    WORD m_indexedPage = 0;
    WORD m_blockCount = 0;
    WORD m_imageBlockCount = 0;
    WORD m_annotationBlockCount = 0;
    WORD m_deletedBlockCount = 0;
    std::vector<BlockEntry> m_blocks;
    std::vector<PageEntry> m_pages;
    uint8_t m_header[128] = {};
};

// C entry points of the container library.
extern "C" {
KVFILE_API short GetKvFileVL(const char* path);
KVFILE_API short KvFileConv(const char* dstPath, const char* srcPath, WORD direction, WORD mode, BYTE type,
                            WORD page, WORD* level);
KVFILE_API short KvFileConvChenge(const char* path, WORD direction, HWND owner, int cancelEnabled);
KVFILE_API int GetTempFilePath(UINT size, char* out, const char* prefix, const char* extension);
KVFILE_API BOOL CheckDiskSize(const char* path, LONG needed);

// Free-space query behind CheckDiskSize: bytes available to the caller on the file system of
// path; false when it cannot be learnt. Tests inject shortages; nullptr restores the system's.
using KvFreeSpaceQuery = bool (*)(const char* path, uint64_t* freeBytes);
KVFILE_API void SetKvFreeSpaceQuery(KvFreeSpaceQuery query);
}
