// The resize dialog's former sizes: "Bitmap Size0" (newest) to "Bitmap Size19" under the
// viewer's program key.
#include "viewer/docs/formersizes.h"

#include "companions/Z7ADERUR/zuvcommon.h"
#include "viewer/logic/resizeunits.h"

namespace kvview {

namespace {

std::string formerSizeName(int index) { return "Bitmap Size" + std::to_string(index); }

} // namespace

std::vector<std::string> readFormerSizes()
{
    std::vector<std::string> sizes;
    for (int i = 0; i < kFormerSizes; ++i) {
        const std::string name = formerSizeName(i);
        char buffer[64] = {};
        ZUV_REGINF record{name.c_str(), 1, buffer, sizeof buffer - 1};
        if (CZuvCommon().MyGetRegData(&record, 0, nullptr) != 0)
            break;
        sizes.emplace_back(buffer);
    }
    return sizes;
}

void recordFormerSize(int width, int height)
{
    // Every value moves one place down, the last one to index 20, which is never read again.
    const std::vector<std::string> sizes = readFormerSizes();
    for (int i = int(sizes.size()); i >= 1; --i) {
        const std::string name = formerSizeName(i);
        const std::string& text = sizes[std::size_t(i - 1)];
        ZUV_REGINF record{name.c_str(), 1, const_cast<char*>(text.c_str()), int32_t(text.size())};
        (void)CZuvCommon().SetRegData(&record, 0, nullptr);
    }
    const std::string name = formerSizeName(0), text = formatSizeText(width, height);
    ZUV_REGINF record{name.c_str(), 1, const_cast<char*>(text.c_str()), int32_t(text.size())};
    (void)CZuvCommon().SetRegData(&record, 0, nullptr);
}

} // namespace kvview
