/*
 * Reads and writes a paged container file through POSIX descriptors and builds an in-memory index
 * of its blocks. An object keeps a descriptor together with a recorded length and position, and
 * the Kv calls check their ranges against that record before touching the file. The normal order
 * is KvOpen, then KvSetBlockInfo, which copies the header and walks the block chain, then the
 * accessors, which answer from that copy and index without further I/O. Failed system calls pass
 * through errno to a Cause and on to a negative short, while SeekReed and SeekWrite report
 * 0xFFFFFFFF and leave the record alone.
 */
#include "imaging/container/kvfile.h"

#include "imaging/container/kvformat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv::kvp;

namespace kv::kvp {

LONG todayDate()
{
    const std::time_t now = std::time(nullptr);
    // localtime_r fills a caller-owned struct, so concurrent calls do not share a result buffer.
    std::tm tm{};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so July 2024 arrives as 124 and 6 and is packed
    // from 2024 and 7.
    return packDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

} // namespace kv::kvp

// The operation matters only for causes without a code of their own. EBADF, for instance, becomes
// Cause::generic, which gives -27 when writing and -26 for any other operation.
short CKvFile::MapCause(Cause cause, Op op)
{
    switch (cause) {
    case Cause::none:
        return 0;
    case Cause::fileNotFound:
    case Cause::hardIO:
        return -21;
    case Cause::badPath:
        return -22;
    case Cause::tooManyOpenFiles:
    case Cause::removeCurrentDir:
    case Cause::sharingViolation:
    case Cause::lockViolation:
        return -23;
    case Cause::accessDenied:
        return -24;
    case Cause::directoryFull:
    case Cause::diskFull:
        return -25;
    default:
        return op == Op::write ? -27 : -26;
    }
}

CKvFile::Cause CKvFile::CauseOfErrno(int err)
{
    switch (err) {
    case 0:
        return Cause::none;
    case ENOENT:
        return Cause::fileNotFound;
    case EIO:
        return Cause::hardIO;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return Cause::badPath;
    case EMFILE:
    case ENFILE:
        return Cause::tooManyOpenFiles;
    case EBUSY:
    case ETXTBSY:
        return Cause::sharingViolation;
    // This is what flock with LOCK_NB reports when another holder has a conflicting lock, so
    // KvOpen returns -23 for it.
    case EWOULDBLOCK:
        return Cause::lockViolation;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return Cause::accessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Cause::diskFull;
    case ESPIPE:
    case EINVAL:
        return Cause::badSeek;
    default:
        return Cause::generic;
    }
}

short CKvFile::fail(Op op, int err) { return MapCause(CauseOfErrno(err), op); }

CKvFile::CKvFile() = default;

// The descriptor stays the caller's when the object is destroyed. Length and position start at 0,
// so KvRead answers -2 until KvSetLenPos has fetched the real values.
CKvFile::CKvFile(int hFile) : m_fd(hFile), m_closeOnDelete(false) {}

// The outcome is kept in m_openResult because a constructor cannot return it. With the length set
// back to 0, KvRead refuses with -2 and KvSetBlockInfo with -11 until KvSetLenPos is called.
CKvFile::CKvFile(const char* path, UINT openFlags)
{
    m_openResult = KvOpen(path, openFlags, 0);
    // As with a file object opened by its constructor, length and position are learnt later.
    m_length = 0;
    m_position = 0;
}

CKvFile::~CKvFile()
{
    EmptyBlockInfo();
    if (m_closeOnDelete)
        closeFd();
}

void CKvFile::closeFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Opens and locks the new file before letting go of the old one, so a bad path, a failed open or a
// lock conflict leaves the object on its previous file.
short CKvFile::KvOpen(const char* path, UINT openFlags, WORD readHeader)
{
    if (!path || !*path)
        return -2;
    int flags = O_CLOEXEC;
    const UINT access = openFlags & 3;
    // An access value of 3 matches neither write mode and opens read-only.
    flags |= access == modeWrite ? O_WRONLY : access == modeReadWrite ? O_RDWR : O_RDONLY;
    if (openFlags & modeCreate) {
        flags |= O_CREAT;
        if (!(openFlags & modeNoTruncate))
            flags |= O_TRUNC;
    }
    const int fd = ::open(path, flags, 0666);
    if (fd < 0)
        return fail(Op::open, errno);
    const UINT share = openFlags & 0x70;
    if (share == shareExclusive || share == shareDenyWrite || share == shareDenyRead) {
        // A reader that only denies writing takes a shared lock, so several such readers can hold
        // the file together. The other deny modes need it exclusively. These locks are advisory
        // and bind only programs that also use flock.
        const int how = (share == shareDenyWrite && access == modeRead) ? LOCK_SH : LOCK_EX;
        if (::flock(fd, how | LOCK_NB) != 0) {
            // errno is saved first because close may overwrite it.
            const int err = errno;
            ::close(fd);
            return fail(Op::open, err);
        }
    }
    // From here the object owns the new descriptor. The one held before is closed even if it was
    // only wrapped, and m_closeOnDelete is set so that the destructor closes the new one.
    closeFd();
    m_fd = fd;
    m_closeOnDelete = true;
    m_path = path;
    m_position = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        KvClose(0);
        return fail(Op::length, err);
    }
    // The record is 32 bits wide, so a larger file is recorded as 0xFFFFFFFF bytes instead of
    // wrapping to a small number.
    m_length = DWORD(std::min<uint64_t>(uint64_t(st.st_size), 0xFFFFFFFFu));
    if (readHeader == 1) {
        // A short file keeps the previous header copy; indexing reports it.
        uint8_t h[kHeaderSize];
        // pread does not move the file offset, so it still agrees with m_position, which is 0.
        if (::pread(fd, h, kHeaderSize, 0) == ssize_t(kHeaderSize))
            std::memcpy(m_header, h, kHeaderSize);
    }
    m_openFlags = openFlags;
    return 0;
}

// A nonzero keepIndex leaves the index, header copy, length, position and open flags in place, so
// the accessors go on answering after the file is closed. Closing an object that has no descriptor
// succeeds.
short CKvFile::KvClose(WORD keepIndex)
{
    if (keepIndex == 0) {
        m_openFlags = 0;
        m_position = 0;
        m_length = 0;
        EmptyBlockInfo();
    }
    if (m_fd < 0)
        return 0;
    const int rc = ::close(m_fd);
    const int err = errno;
    // The descriptor is forgotten even when close fails, so the destructor cannot close the same
    // number again after the system has reused it.
    m_fd = -1;
    return rc == 0 ? 0 : fail(Op::close, err);
}

// Any origin other than current or end counts as the beginning. A zero move from the current
// position returns at once, without a system call or a check that a file is open.
short CKvFile::KvSeek(LONG offset, UINT from)
{
    if (from == current && offset == 0)
        return 0;
    // The sum is formed in 64 bits so that it cannot wrap before the range test. With a length of
    // 1000, an offset of -28 from end gives 972.
    int64_t target = from == current ? int64_t(m_position) + offset : from == end ? int64_t(m_length) + offset : offset;
    // The end itself is allowed, which is how a caller moves there to append. Positions beyond it
    // are refused, though lseek would accept them.
    if (target < 0 || target > int64_t(m_length))
        return -2;
    if (m_fd < 0)
        return fail(Op::seek, EBADF);
    if (::lseek(m_fd, off_t(target), SEEK_SET) < 0)
        return fail(Op::seek, errno);
    m_position = DWORD(target);
    return 0;
}

short CKvFile::KvRead(void* buf, UINT count, UINT* read)
{
    // The whole range must lie within the recorded length. With length 1000 and position 900, a
    // count of 200 reaches 1100 and gives -2 without reading anything.
    if (!buf || count == 0 || m_length == 0 || uint64_t(m_position) + count > m_length)
        return -2;
    if (m_fd < 0)
        return fail(Op::read, EBADF);
    size_t done = 0;
    while (done < count) {
        // read may deliver less than was asked for, so the loop continues until the count is met
        // or the file ends. EINTR means nothing was transferred, and the call is repeated.
        const ssize_t n = ::read(m_fd, static_cast<uint8_t*>(buf) + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_position += DWORD(done);
            return fail(Op::read, errno);
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    m_position += DWORD(done);
    // A caller that passes read gets the byte count and success even for a short read. Without it
    // a short read gives -1, since the caller could not notice it otherwise.
    if (read) {
        *read = UINT(done);
        return 0;
    }
    return done < count ? -1 : 0;
}

// Unlike KvRead this has no upper limit from m_length, so writing past the end extends the file.
// The chunk argument caps the size of each write request, and 0 means no cap.
short CKvFile::KvWrite(const void* buf, UINT count, UINT chunk)
{
    if (!buf || count == 0)
        return -2;
    if (m_fd < 0)
        return fail(Op::write, EBADF);
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < count) {
        // With a count of 10000 and a chunk of 4096 the pieces are 4096, 4096 and 1808 bytes.
        const size_t piece = chunk ? std::min<size_t>(chunk, count - done) : count - done;
        size_t put = 0;
        while (put < piece) {
            const ssize_t n = ::write(m_fd, p + done + put, piece - put);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int err = errno;
                // Bytes already written have moved the file offset, so the recorded position
                // follows them before the error is returned.
                m_position += DWORD(done + put);
                return fail(Op::write, err);
            }
            put += size_t(n);
        }
        done += piece;
    }
    // Only a write that passes the recorded end can change the length, so fstat is skipped for
    // writes inside the file.
    if (uint64_t(m_position) + count > m_length) {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return fail(Op::length, errno);
        m_length = DWORD(std::min<uint64_t>(uint64_t(st.st_size), 0xFFFFFFFFu));
    }
    m_position += count;
    return 0;
}

short CKvFile::KvSeekRead(LONG offset, UINT from, void* buf, UINT count, UINT* read)
{
    if (short rc = KvSeek(offset, from))
        return rc;
    return KvRead(buf, count, read);
}

short CKvFile::KvSeekWrite(LONG offset, UINT from, const void* buf, UINT count, UINT chunk)
{
    if (short rc = KvSeek(offset, from))
        return rc;
    return KvWrite(buf, count, chunk);
}

// Copies size bytes from this file to the current position of dst, passing them through the
// caller's buffer. A size of 0 only performs the seek.
short CKvFile::KvWriteFile(CKvFile* dst, LONG offset, UINT from, UINT size, void* buf, UINT bufSize, UINT chunk)
{
    if (!dst)
        return -2;
    if (short rc = KvSeek(offset, from))
        return rc;
    UINT left = size;
    while (left > 0) {
        const UINT piece = std::min(left, bufSize);
        // Passing no count makes a short read an error, so leftover buffer bytes are never written
        // to dst. A bufSize of 0 gives an empty piece, which KvRead rejects with -2, so the loop
        // cannot spin.
        if (short rc = KvRead(buf, piece, nullptr))
            return rc;
        if (short rc = dst->KvWrite(buf, piece, chunk))
            return rc;
        left -= piece;
    }
    return 0;
}

// Makes at most one read call, so fewer bytes than asked for may arrive, and an interrupted call
// counts as a failure. Because m_position is not updated, call KvSetLenPos before going back to
// the tracked calls. A null buffer or zero count just moves and reports the position.
DWORD CKvFile::SeekReed(LONG offset, UINT from, void* buf, UINT count, UINT* read)
{
    if (m_fd < 0)
        return 0xFFFFFFFFu;
    if (!(from == current && offset == 0)) {
        const int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
        if (::lseek(m_fd, off_t(offset), whence) < 0)
            return 0xFFFFFFFFu;
    }
    ssize_t n = 0;
    if (count > 0 && buf) {
        n = ::read(m_fd, buf, count);
        if (n < 0)
            return 0xFFFFFFFFu;
    }
    if (read)
        *read = UINT(n);
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    return pos < 0 ? 0xFFFFFFFFu : DWORD(pos);
}

// Writes until the count is met, with the same need for KvSetLenPos afterwards. On failure the
// pieces already written stay in the file, and their number is not reported.
DWORD CKvFile::SeekWrite(LONG offset, UINT from, const void* buf, UINT count, UINT chunk)
{
    if (m_fd < 0)
        return 0xFFFFFFFFu;
    if (!(from == current && offset == 0)) {
        const int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
        if (::lseek(m_fd, off_t(offset), whence) < 0)
            return 0xFFFFFFFFu;
    }
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (p && done < count) {
        const size_t piece = chunk ? std::min<size_t>(chunk, count - done) : count - done;
        const ssize_t n = ::write(m_fd, p + done, piece);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 0xFFFFFFFFu;
        }
        done += size_t(n);
    }
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    return pos < 0 ? 0xFFFFFFFFu : DWORD(pos);
}

short CKvFile::KvSetLenPos()
{
    if (m_fd < 0)
        return fail(Op::length, EBADF);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return fail(Op::length, errno);
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0)
        return fail(Op::length, errno);
    // Both values are fetched before either is stored, so a failure leaves the old length and
    // position as a matching pair.
    m_length = DWORD(std::min<uint64_t>(uint64_t(st.st_size), 0xFFFFFFFFu));
    m_position = DWORD(pos);
    return 0;
}

short CKvFile::KvSync()
{
    if (m_fd < 0)
        return fail(Op::write, EBADF);
    return ::fsync(m_fd) == 0 ? 0 : fail(Op::write, errno);
}

// The outputs are written only after all checks pass, and each may be null. Page counts are tested
// before the level, so a header wrong in both gives -11. A total of 5 with a current page of 6
// also gives -11.
short CKvFile::CheckKvSupMem(const void* header, WORD* level, WORD* total, WORD* current)
{
    if (!header)
        return -2;
    const uint8_t* h = static_cast<const uint8_t*>(header);
    const WORD lv = getWord(h + kHdrLevel), tp = getWord(h + kHdrTotalPages), cp = getWord(h + kHdrCurrentPage);
    if (tp == 0 || tp > kMaxPages || cp == 0 || cp > tp)
        return -11;
    if (lv != kLevelPlain && lv != kLevelConverted)
        return -12;
    if (level)
        *level = lv;
    if (total)
        *total = tp;
    if (current)
        *current = cp;
    return 0;
}

short CKvFile::CheckKvSupFile(const char* path, WORD* level, WORD* total, WORD* current)
{
    CKvFile f;
    if (short rc = f.KvOpen(path, modeRead, 0))
        return rc;
    uint8_t h[kHeaderSize];
    // A file shorter than the header fails the range test in KvRead and is reported as -2, whereas
    // KvSetBlockInfo reports -11 for it.
    const short rc = f.KvRead(h, kHeaderSize, nullptr);
    f.KvClose(0);
    if (rc)
        return rc;
    return CheckKvSupMem(h, level, total, current);
}

// Clears the header copy along with the index, so level, page counts and title read as zero or
// empty afterwards. The counts must be reset together with the vectors, because the accessors
// check their index against m_blockCount before using m_blocks.
void CKvFile::EmptyBlockInfo()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_pages.clear();
    m_pages.shrink_to_fit();
    m_indexFlags = 0;
    m_indexedPage = 0;
    m_blockCount = 0;
    m_imageBlockCount = 0;
    m_annotationBlockCount = 0;
    m_deletedBlockCount = 0;
    std::memset(m_header, 0, sizeof m_header);
}

// Rebuilds the index from the start of the file, dropping the previous one once the mode and
// length checks pass. The recorded length must be right beforehand, since it bounds the walk.
// Afterwards the file position is wherever the walk stopped.
short CKvFile::KvSetBlockInfo(WORD mode, BYTE /*type*/, WORD page)
{
    if (!(mode & 0x3))
        return -2;
    if (m_length < kHeaderSize)
        return -11;
    EmptyBlockInfo();
    if (short rc = KvSeekRead(0, begin, m_header, kHeaderSize, nullptr))
        return rc;
    WORD total = 0;
    if (short rc = CheckKvSupMem(m_header, nullptr, &total, nullptr))
        return rc;
    m_indexFlags = 0x1000;
    const bool onePage = (mode & 0x2) != 0;
    size_t n = total;
    if (onePage) {
        if (page < 1 || page > total)
            return -2;
        n = 1;
    }
    try {
        // One image and one annotation block are allowed for per page, so a three-page index gets
        // 6 block entries and 3 page entries.
        m_blocks.assign(2 * n, BlockEntry{});
        m_pages.assign(n, PageEntry{});
    } catch (const std::bad_alloc&) {
        // Releases the first table if only the second allocation failed.
        EmptyBlockInfo();
        return -3;
    }
    // Live blocks seen per page: the table holds an image block and an annotation block per page.
    std::vector<uint8_t> perPage(size_t(total) + 1, 0);
    // The walk ends when no more than a bare block head would fit in the remaining bytes, so a
    // short tail is ignored and not treated as an error.
    while (uint64_t(m_position) + kBlockHeadSize < m_length) {
        const DWORD offset = m_position;
        uint8_t head[kBlockHeadSize];
        if (short rc = KvRead(head, kBlockHeadSize, nullptr))
            return rc;
        const BYTE status = head[kBlkStatus];
        const DWORD size = getDword(head + kBlkSize);
        const WORD bpage = getWord(head + kBlkPage);
        const BYTE kind = head[kBlkKind];
        // A deleted block may carry a page number above the total, but a live one may not, which
        // also keeps bpage a valid index into perPage. A block may end exactly at the end of the
        // file: in 1000 bytes, offset 900 with size 100 passes and size 101 gives -13.
        if ((status != kStatusLive && status != kStatusDeleted) || size == 0 || bpage == 0 ||
            (status == kStatusLive && bpage > total) || uint64_t(offset) + size > m_length)
            return -13;
        // A block smaller than its own head would make the walk go back over itself.
        if (size < kBlockHeadSize)
            return -13;
        if (status == kStatusDeleted) {
            ++m_deletedBlockCount;
        } else if ((kind == kKindImage || kind == kKindAnnotation) && (!onePage || bpage == page)) {
            // The limit covers both kinds together, so a third indexed block for a page gives -13.
            if (++perPage[bpage] > 2 || m_blockCount >= m_blocks.size())
                return -13;
            BlockEntry& e = m_blocks[m_blockCount];
            e.kind = kind;
            e.page = bpage;
            e.offset = offset;
            e.size = size;
            e.pageSlot = 0;
            if (kind == kKindImage) {
                if (size < kImageHeadSize)
                    return -13;
                // In a full index page 3 uses slot 2. A one-page index has just slot 0, whatever
                // the page number.
                e.pageSlot = onePage ? 0 : WORD(bpage - 1);
                uint8_t ih[kImageHeadSize];
                // The common head has already been read, so step back over it and read the longer
                // image head from the first byte of the block.
                if (short rc = KvSeekRead(-LONG(kBlockHeadSize), current, ih, kImageHeadSize, nullptr))
                    return rc;
                PageEntry& p = m_pages[e.pageSlot];
                // Starts from zero so that coded and decodedFullSize stay 0 for a block without a
                // coded head.
                p = PageEntry{};
                p.offset = offset;
                p.size = size;
                p.colourKind = ih[kImgColourKind];
                p.paletteEntries = getWord(ih + kImgPaletteEntries);
                p.rotation = ih[kImgRotation];
                p.size1 = getDword(ih + kImgSize1);
                p.size2 = getDword(ih + kImgSize2);
                if (isCodedHead(ih)) {
                    p.coded = 1;
                    p.decodedFullSize = getDword(ih + kImgDecodedFullSize);
                }
                // In a single-page file the page name replaces the title in the header copy. The
                // file itself is not changed.
                if (total == 1)
                    std::memcpy(m_header + kHdrTitle, ih + kImgPageName, kTitleSize);
                ++m_imageBlockCount;
            } else {
                ++m_annotationBlockCount;
            }
            ++m_blockCount;
            // A one-page index is full after two blocks. Stopping here means deleted blocks
            // further on are not counted.
            if (onePage && m_blockCount >= 2)
                break;
        }
        // The seek is absolute because the position now depends on whether just the common head or
        // the longer image head was read.
        if (short rc = KvSeek(LONG(offset + size), begin))
            return rc;
    }
    // The mode bit is recorded only after a complete walk, and pageFor uses it to decide how pages
    // map to slots.
    m_indexFlags |= (mode & 0x2) ? 0x2 : 0x1;
    m_indexedPage = page;
    return 0;
}

WORD CKvFile::GetKvFileVL() const { return getWord(m_header + kHdrLevel); }
WORD CKvFile::GetKvFileTotalPage() const { return getWord(m_header + kHdrTotalPages); }
WORD CKvFile::GetKvFileCurrentPage() const { return getWord(m_header + kHdrCurrentPage); }

std::string CKvFile::GetKvFileTitle() const
{
    const char* t = reinterpret_cast<const char*>(m_header + kHdrTitle);
    // The title may fill its field with no terminating zero, so its length is bounded by the field
    // size.
    return std::string(t, strnlen(t, kTitleSize));
}

DWORD CKvFile::GetKvFileDecodeSize() const
{
    // A converted file stores its decoded size in the header, and a plain file is already decoded,
    // so its own length is the answer.
    return GetKvFileVL() == kLevelConverted ? getDword(m_header + kHdrDecodedSize) : m_length;
}

DWORD CKvFile::GetKvFileConvSize(WORD direction) const
{
    return direction == 1 ? GetKvFileDecodeSize() : GetKvFileEnecodeSize();
}

WORD CKvFile::GetKvBlockTypeCount(BYTE kind) const
{
    // The argument may also be the deleted status value, which selects the count of deleted
    // blocks. Anything else unrecognised gets the image count.
    return kind == kKindAnnotation ? m_annotationBlockCount : kind == kStatusDeleted ? m_deletedBlockCount : m_imageBlockCount;
}

// Indexes start at 0 and follow file order. An offset of 0 can stand for no such block because the
// header occupies the start of the file.
DWORD CKvFile::GetKvBlockOffSet(WORD index) const { return index < m_blockCount ? m_blocks[index].offset : 0; }
DWORD CKvFile::GetKvBlockSize(WORD index) const { return index < m_blockCount ? m_blocks[index].size : 0; }
BYTE CKvFile::GetKvBlockType(WORD index) const { return index < m_blockCount ? m_blocks[index].kind : 0; }
WORD CKvFile::GetKvBlockPage(WORD index) const { return index < m_blockCount ? m_blocks[index].page : 0; }

// Linear search that returns the first match in file order. The pointer refers into m_blocks, so
// it is valid only until the index is rebuilt or emptied.
const CKvFile::BlockEntry* CKvFile::entryFor(BYTE kind, WORD page) const
{
    for (WORD i = 0; i < m_blockCount; ++i)
        if (m_blocks[i].kind == kind && m_blocks[i].page == page)
            return &m_blocks[i];
    return nullptr;
}

DWORD CKvFile::GetKvBlockOffSet(BYTE kind, WORD page) const
{
    const BlockEntry* e = entryFor(kind, page);
    return e ? e->offset : 0;
}

DWORD CKvFile::GetKvBlockSize(BYTE kind, WORD page) const
{
    const BlockEntry* e = entryFor(kind, page);
    return e ? e->size : 0;
}

const CKvFile::PageEntry* CKvFile::pageFor(WORD page, bool) const
{
    if (m_pages.empty() || page == 0)
        return nullptr;
    // A one-page index knows just the page it was built for, held in slot 0, and any other page
    // yields null.
    if (m_indexFlags & 0x2)
        return page == m_indexedPage ? &m_pages[0] : nullptr;
    if (page > m_imageBlockCount || page > GetKvFileTotalPage() || page > m_pages.size())
        return nullptr;
    return &m_pages[page - 1];
}

WORD CKvFile::GetKvBlockVL(WORD index) const
{
    if (index >= m_blockCount)
        return 0;
    return GetKvBlockVL(m_blocks[index].kind, m_blocks[index].page);
}

// Returns 0 when the block is not indexed, 2 for a coded image, and 1 for an annotation or an
// uncoded image.
WORD CKvFile::GetKvBlockVL(BYTE kind, WORD page) const
{
    if (!entryFor(kind, page))
        return 0;
    if (kind == kKindAnnotation)
        return 1;
    const PageEntry* p = pageFor(page, false);
    return p && p->coded ? 2 : 1;
}

// Returns 0 when conversion does not apply, 1 for a 256-colour or full-colour image that is not
// coded, and 2 for one that is.
WORD CKvFile::IsKvConvBlock(BYTE kind, WORD page) const
{
    if (kind != kKindImage)
        return 0;
    const PageEntry* p = pageFor(page, true);
    if (!p || (p->colourKind != kColour256 && p->colourKind != kColourFull))
        return 0;
    return p->coded ? 2 : 1;
}

WORD CKvFile::IsKvConvBlock(WORD index) const
{
    if (index >= m_blockCount)
        return 0;
    return IsKvConvBlock(m_blocks[index].kind, m_blocks[index].page);
}

WORD CKvFile::GetKvConvBlockCount() const
{
    WORD n = 0;
    // Both nonzero answers count, so coded and uncoded images of the convertible colour kinds are
    // added together.
    for (WORD i = 0; i < m_blockCount; ++i)
        if (IsKvConvBlock(i))
            ++n;
    return n;
}

BYTE CKvFile::GetKvImgBlockColor(WORD page) const
{
    const PageEntry* p = pageFor(page, false);
    return p ? p->colourKind : 0;
}

BYTE CKvFile::GetKvImgBlockTurn(WORD page) const
{
    const PageEntry* p = pageFor(page, false);
    return p ? p->rotation : 0;
}

DWORD CKvFile::GetKvOrgBlockSize(WORD index) const
{
    if (index >= m_blockCount)
        return 0;
    const BlockEntry& e = m_blocks[index];
    // An answer of 2 means pageFor found an entry for this page, which is why p is used without a
    // null test.
    if (IsKvConvBlock(index) == 2) {
        const PageEntry* p = pageFor(e.page, true);
        // Rebuilds the size the block has once decoded: image head, size record, size1 and the
        // decoded data. With size1 at 100 and decodedFullSize at 5000 that is 5100 plus the two
        // fixed parts. The sum is made in 64 bits and capped so that it cannot wrap.
        return DWORD(std::min<uint64_t>(uint64_t(kImageHeadSize) + kSizeRecordSize + p->size1 + p->decodedFullSize, 0xFFFFFFFFu));
    }
    return e.size;
}

DWORD CKvFile::GetKvOrgBlockSize(BYTE kind, WORD page) const
{
    for (WORD i = 0; i < m_blockCount; ++i)
        if (m_blocks[i].kind == kind && m_blocks[i].page == page)
            return GetKvOrgBlockSize(i);
    return 0;
}
