// The notifying driver as the launcher binds it: the model found among SANE's devices (the test
// backend's, named as the model in the settings), and one message per press of its button
// ("hand-scanner", which the test backend's test.conf holds down).

#include "familyapps/QPNUT/qpnut.h"

#include "platform/com/module.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;

TEST(Qpnut, TheModelsButtonPostsItsMessage)
{
    char pattern[] = "/tmp/qpnut_test.XXXXXX";
    const fs::path home = ::mkdtemp(pattern);
    ::setenv("KELVARA_HOME", home.c_str(), 1);
    const HMODULE m = LoadLibraryA(KV_QPNUT_MODULE);
    ASSERT_NE(m, HMODULE(0));
    const auto open = reinterpret_cast<int32_t (*)()>(GetProcAddress(m, "ScanOpen"));
    const auto set = reinterpret_cast<int32_t (*)(HWND, UINT)>(GetProcAddress(m, "ScanSet"));
    const auto close = reinterpret_cast<void (*)()>(GetProcAddress(m, "ScanClose"));
    ASSERT_TRUE(open && set && close && GetProcAddress(m, "ScanMsg"));

    std::vector<UINT> received;
    auto bar = kv::ipc::Window::create("TQpnutBar", "KLAUNCHZ1", [&](const kv::ipc::Message& msg) {
        received.push_back(msg.msg);
        return LRESULT(0);
    });
    ASSERT_TRUE(bar);

    // The real model is not among the test devices: nothing opens, nothing is watched.
    EXPECT_EQ(open(), 0);
    EXPECT_EQ(set((*bar)->hwnd(), 1126), 0);

    // The test device named as the model, its held-down option as the scan button.
    for (const auto& [name, value] :
         {std::pair{"Vendor", "Noname"}, {"Model", "frontend-tester"}, {"ScanSensor", "hand-scanner"}})
        ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kQpnutKey, name, value));
    ASSERT_EQ(open(), 1);
    ASSERT_EQ(set((*bar)->hwnd(), 1126), 1);
    // The press arrives (within seconds); a button held down is one press.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.empty() && std::chrono::steady_clock::now() < until)
        (*bar)->dispatch(100);
    (*bar)->dispatch(4 * kQpnutPollMs);
    close();
    (*bar)->dispatch(0);
    EXPECT_EQ(received, std::vector<UINT>{1126});
    FreeLibrary(m);
    fs::remove_all(home);
}

} // namespace
