// The TIFF plug-in's error boxes, with the plug-in loaded by file name as a host loads it.
#include "imaging/plugins/imgentry.h"

#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <dlfcn.h>

namespace tiferrorbox_test {

namespace {

// A session opened for a host window shows its error boxes over that window.
TEST(TiffPluginWindows, ErrorBoxesAreOwnedByTheSessionsWindow)
{
    void* module = dlopen(KV_QVIMGTIF_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto entry = reinterpret_cast<OstrelImageEntryProc>(dlsym(module, "OstrelImageEntry"));
    ASSERT_NE(entry, nullptr);
    struct Recorder : kv::ui::MessagePresenter {
        int present(const kv::ui::MessageRequest& r) override
        {
            owners.push_back(r.owner);
            return IDOK;
        }
        std::vector<HWND> owners;
    };
    auto recorder = std::make_shared<Recorder>();
    auto previous = kv::ui::setMessagePresenter(recorder);
    IMG_OPENPARAM p{};
    p.hwndOwner = 4242;
    std::strcpy(p.caption, "host");
    p.errorDisplay = 1;
    ASSERT_EQ(entry(IMG_CMD_OPEN, 0, &p), 1);
    EXPECT_EQ(entry(IMG_CMD_GETLASTERROR, p.handle, nullptr), 0);
    EXPECT_EQ(entry(IMG_CMD_CLOSE, p.handle, nullptr), 1);
    kv::ui::setMessagePresenter(previous);
    dlclose(module);
    EXPECT_EQ(recorder->owners, std::vector<HWND>{4242});
}

} // namespace

} // namespace tiferrorbox_test
