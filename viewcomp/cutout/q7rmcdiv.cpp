// The entries of libQ7RMCDIV: the caller's arguments are checked, the image is handed to the
// dialog as a BMP file image, and the dialog's result is returned.
#include "viewcomp/cutout/q7rmcdiv.h"

#include "platform/base/log.h"
#include "platform/memory/memory.h"
#include "viewcomp/cutout/cutout.h"
#include "viewcomp/cutout/cutout_dialog_p.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#define KV_EXPORT __attribute__((visibility("default")))

namespace {

using namespace kv::cutout;

// The paths travel in 260-byte fields: at most 259 bytes. A longer one is refused rather than
// cut to a different file.
bool pathFits(const char* path)
{
    return path && strnlen(path, 260) < 260;
}

CutoutArgs argsOf(int32_t kind, int32_t sectionFlag, const char* profilePath, const BITMAPINFO& info,
                  int32_t minA, int32_t minB, int32_t maxC, int32_t maxD)
{
    CutoutArgs a;
    a.outputKind = kind;
    a.sectionFlag = sectionFlag;
    a.profilePath = profilePath;
    a.xPelsPerMeter = info.bmiHeader.biXPelsPerMeter;
    a.yPelsPerMeter = info.bmiHeader.biYPelsPerMeter;
    a.limits = cellLimits(minA, minB, maxC, maxD);
    return a;
}

} // namespace

extern "C" KV_EXPORT int32_t DivImage(HWND parent, int32_t outputKind, int32_t takeBits, int32_t sectionFlag,
                                      const char* profilePath, const BITMAPINFO* info, void* bits, int32_t minA,
                                      int32_t minB, int32_t maxC, int32_t maxD, int32_t* pieceCount,
                                      HGLOBAL* result)
{
    try {
        if (!info || !pieceCount || !result || !pathFits(profilePath))
            return kResultFail;
        const BITMAPINFOHEADER& h = info->bmiHeader;
        if (colourCount(h) != 2)
            return kResultFail;
        CutoutArgs args = argsOf(outputKind, sectionFlag, profilePath, *info, minA, minB, maxC, maxD);
        args.takeBits = takeBits;
        args.fromMemory = true;
        // Top-down rows and a minimum cell that does not fit the image have no grid.
        if (h.biWidth <= 0 || h.biHeight <= 0 || args.limits.minimum <= 0 || args.limits.minimum > h.biWidth ||
            args.limits.minimum > h.biHeight)
            return kResultFail;

        const HGLOBAL owner = GlobalHandle(bits);
        std::size_t available = std::numeric_limits<std::size_t>::max();
        if (owner)
            available = GlobalSize(owner);
        int rc = 0;
        const HGLOBAL block = makeBmpBlock(*info, bits, available, rc);
        if (!block)
            return rc;
        if (takeBits != 0) {
            if (owner)
                GlobalFree(owner);
            else
                kv::log::warning("cutout", "take-bits: the pixels are not a memory block of ours; left to the caller");
        }
        CutoutSession session(std::move(args));
        return runDivImageDialog(session, parent, block, {}, *pieceCount, *result);
    } catch (...) {
        return kResultFail;
    }
}

extern "C" KV_EXPORT int32_t DivImageFromFile(HWND parent, int32_t outputKind, int32_t sectionFlag,
                                              const char* profilePath, const BITMAPINFO* info, const char* imagePath,
                                              int32_t minA, int32_t minB, int32_t maxC, int32_t maxD,
                                              int32_t* pieceCount, HGLOBAL* result)
{
    try {
        if (!info || !pieceCount || !result || !pathFits(profilePath) || !pathFits(imagePath) || !*imagePath)
            return kResultFail;
        CutoutArgs args = argsOf(outputKind, sectionFlag, profilePath, *info, minA, minB, maxC, maxD);
        if (args.limits.minimum <= 0)
            return kResultFail;
        CutoutSession session(std::move(args));
        return runDivImageDialog(session, parent, 0, imagePath, *pieceCount, *result);
    } catch (...) {
        return kResultFail;
    }
}

// The next file of a compile batch must not see this file's macros.
#undef KV_EXPORT
