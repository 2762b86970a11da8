// The component as a host reaches it: registered by kvregsvr in a private registry, created through
// CoCreateInstance, its class factory's identifier routing, and the module's unload answer.
#include "viewcomp/frame/ostcimgi.h"

#include "platform/base/testing/process.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
namespace reg = kv::registry;

namespace {

const std::string kClassKey = std::string("CLSID\\") + kOstcImageClsidText;
// Built from kClassKey, so it must stay below it: objects at namespace scope in one file are
// initialised from top to bottom.
const std::string kServerKey = kClassKey + "\\InProcServer32";

// The test run has to set KV_BINARY_DIR, because a path cannot be made from the null pointer
// getenv returns for an unset variable.
fs::path kvregsvr()
{
    return fs::path(std::getenv("KV_BINARY_DIR")) / "bin" / "kvregsvr";
}

// Registers the module afresh for each test in a registry under a temporary home, so tests neither
// see each other's keys nor touch the user's.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostcimgi-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_home = templ;
        // Set before kvregsvr is started: the child process inherits the variable and so writes to
        // the same registry the test reads.
        setenv("KELVARA_HOME", m_home.c_str(), 1);
        ASSERT_EQ(kv::testing::runProgram({kvregsvr().string(), KV_OSTCIMGI_MODULE}), 0);
    }
    void TearDown() override
    {
        // Asks COM to unload modules that report nothing in use. A test that leaves an object or a
        // lock behind would keep the module loaded for the next one.
        CoFreeUnusedLibraries();
        std::error_code ec;
        // The overload with an error code does not throw, so a failed clean-up does not fail the
        // test.
        fs::remove_all(m_home, ec);
    }

    // Looks up an export of the module already in the process. GetModuleHandleA does not load
    // anything, so a test must first reach the component through COM, otherwise the result is
    // null. The caller vouches for Proc, as the cast checks no signature.
    template <class Proc>
    Proc entry(const char* name)
    {
        HMODULE module = GetModuleHandleA("Ostcimgi.so");
        return module ? reinterpret_cast<Proc>(GetProcAddress(module, name)) : nullptr;
    }

    fs::path m_home;
};

TEST_F(ServerTest, RegistrationWritesTheClassKeysExactly)
{
    auto keys = reg::subKeys(reg::Hive::ClassesRoot, "CLSID");
    ASSERT_TRUE(keys.has_value());
    // Exactly one class is expected, which holds because the registry started empty.
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ(keys->front(), "{9F17D44C-9F70-4a9b-9545-EAF7A2BE62F9}") << "lower-case middle groups as written";
    EXPECT_EQ(reg::readString(reg::Hive::ClassesRoot, kClassKey, "").value_or(""), "Ostrel Common Image Interface");
    // The module is registered under its resolved path, so the build's path is made canonical
    // before the two are compared.
    EXPECT_EQ(fs::path(reg::readString(reg::Hive::ClassesRoot, kServerKey, "").value_or("")),
              fs::canonical(KV_OSTCIMGI_MODULE));
    EXPECT_EQ(reg::readString(reg::Hive::ClassesRoot, kServerKey, "ThreadingModel").value_or(""), "Apartment");

    // Unregistering removes the class key with its server key but leaves the shared CLSID parent
    // in place.
    ASSERT_EQ(kv::testing::runProgram({kvregsvr().string(), "-u", KV_OSTCIMGI_MODULE}), 0);
    EXPECT_FALSE(reg::keyExists(reg::Hive::ClassesRoot, kClassKey));
    EXPECT_TRUE(reg::keyExists(reg::Hive::ClassesRoot, "CLSID"));
}

// Every identifier of the factory's table, and some it does not route, as CoCreateInstance
// answers them.
TEST_F(ServerTest, CreateInstanceRoutesEachIdentifierToItsKind)
{
    // Needs a name of its own because the table below keeps references to identifiers, and they
    // must stay alive through the loop.
    const IID unknownIid = kv::com::guid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    struct Case {
        const char* name;
        const IID& iid;
        HRESULT expected;
    } cases[] = {
        {"document", IID_IImageDoc, S_OK},
        {"file I/O", IID_IImageFileIo, S_OK},
        {"output plug-in", IID_IOutputPlugin, S_OK},
        {"scanner launch", IID_IScanLauncher, S_OK},
        {"frame window", IID_IImageFrame, S_OK},
        {"document, routed only", IID_IImageDoc3, E_NOINTERFACE},
        {"document, last routed", IID_IImageDoc5, E_NOINTERFACE},
        {"frame, routed only", IID_IImageFrame2, E_NOINTERFACE},
        {"page view, routed only", IID_IImageView3, E_NOINTERFACE},
        {"page list, routed only", IID_IThumbView5, E_NOINTERFACE},
        {"file I/O, routed only", IID_IImageFileIo2, E_NOINTERFACE},
        {"window identifier, never routed", IID_IImageWindow, E_NOINTERFACE},
        {"IUnknown is no kind", IID_IUnknown, E_NOINTERFACE},
        {"unknown identifier", unknownIid, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy, so the null check for refused identifiers proves that the
        // call cleared the pointer.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(CLSID_OstcImage, nullptr, CLSCTX_INPROC_SERVER, c.iid, &object), c.expected)
            << c.name;
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr) << c.name;
            EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u) << c.name << ": one reference, the caller's";
        } else {
            EXPECT_EQ(object, nullptr) << c.name;
        }
    }
    // Looked up after the loop, when the calls above have brought the module into the process.
    auto canUnload = entry<PFN_DllCanUnloadNow>("DllCanUnloadNow");
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK) << "a refused identifier leaves no object behind";
}

// Follows the module's count of objects and locks from the first factory to the last release, and
// checks that every refusal on the way clears the output pointer.
TEST_F(ServerTest, ClassObjectAnswersOnlyItsClassAndCountsObjectsAndLocks)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_OstcImage, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    auto getClassObject = entry<PFN_DllGetClassObject>("DllGetClassObject");
    auto canUnload = entry<PFN_DllCanUnloadNow>("DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnload);

    void* out = reinterpret_cast<void*>(1);
    // An interface identifier is passed where the class belongs, so the class is refused. The next
    // call has the right class but asks the factory for an interface it does not have, which is a
    // different error.
    EXPECT_EQ(getClassObject(IID_IImageDoc, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(CLSID_OstcImage, IID_IImageDoc, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    int outer = 0; // never called: aggregation is refused before anything else
    void* doc = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&outer), IID_IImageDoc, &doc),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(doc, nullptr);

    // Counted through: the factory makes 1, the document 2 and the lock 3. Releasing the factory
    // leaves 2, and releasing the document leaves the lock alone, which still keeps the module
    // loaded.
    EXPECT_EQ(canUnload(), S_FALSE) << "the factory itself counts";
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IImageDoc, &doc), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnload(), S_FALSE) << "one live document";
    static_cast<IImageDoc*>(doc)->Release();
    EXPECT_EQ(canUnload(), S_FALSE) << "still locked";
    // The lock is taken off through a fresh factory, as a host would.
    ASSERT_EQ(CoGetClassObject(CLSID_OstcImage, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock belongs to the module and not to the factory that took it, so another factory can
    // remove it. Once this factory is released too, the count is back at zero.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnload(), S_OK);
}

// A document accepts IID_IImageDoc5 in QueryInterface, although creating one directly with that
// identifier is refused in the routing test above. A host therefore has to create it as
// IID_IImageDoc and query from there.
TEST_F(ServerTest, ObjectsAnswerTheirOwnIdentifiersOnly)
{
    IImageDoc* doc = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_OstcImage, nullptr, CLSCTX_INPROC_SERVER, IID_IImageDoc,
                               reinterpret_cast<void**>(&doc)),
              S_OK);
    for (const IID* iid : {&IID_IUnknown, &IID_IImageDoc2, &IID_IImageDoc5}) {
        void* same = nullptr;
        EXPECT_EQ(doc->QueryInterface(*iid, &same), S_OK);
        // All document identifiers and IUnknown share one pointer, so the Release below gives back
        // the reference this query added.
        EXPECT_EQ(same, static_cast<void*>(doc));
        doc->Release();
    }
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(doc->QueryInterface(IID_IImageWindow, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // Zero shows that the references balanced and that the refused query added none.
    EXPECT_EQ(doc->Release(), 0u);
}

// The vtable slot of a virtual function, as the Itanium C++ ABI encodes a pointer to it (1 + the
// byte offset in the vtable): hosts built apart reach each function by this number.
template <class F>
long slotOf(F member)
{
    // A pointer to a member function is larger than this, and only its first word is copied. With
    // 8-byte pointers, slot 3 lies at offset 24 and is stored as 25, and (25 - 1) / 8 gives 3. For
    // a function that is not virtual the word is an address, and the result means nothing.
    uintptr_t bits = 0;
    std::memcpy(&bits, &member, sizeof bits);
    return long((bits - 1) / sizeof(void*));
}

// Slots 0 to 2 belong to IUnknown, so an interface's first own function sits at 3, and the last of
// 49 at 48. Adding, removing or reordering a virtual function shifts those after it, and a host
// built earlier would then call the wrong one. Checking the last slot of an interface also catches
// a change in its length.
TEST(Interfaces, FunctionsSitInTheirSlots)
{
    struct Case {
        const char* name;
        long slot, expected;
    } cases[] = {
        {"IImageFrame::CreateCWnd", slotOf(&IImageFrame::CreateCWnd), 3},
        {"IImageFrame::OpenFileChecked", slotOf(&IImageFrame::OpenFileChecked), 20},
        {"IImageFrame::ShowErrorAndLog", slotOf(&IImageFrame::ShowErrorAndLog), 37},
        {"IImageFrame::CmdPrint (last of 49)", slotOf(&IImageFrame::CmdPrint), 48},
        {"IImageView::SetFileInfo", slotOf(&IImageView::SetFileInfo), 23},
        {"IImageView::SetThumbView (last of 40)", slotOf(&IImageView::SetThumbView), 39},
        {"IThumbView::LC_OutFtp", slotOf(&IThumbView::LC_OutFtp), 50},
        {"IThumbView::SelectFormat", slotOf(&IThumbView::SelectFormat), 78},
        {"IThumbView::DeleteSelectedKeepOdd", slotOf(&IThumbView::DeleteSelectedKeepOdd), 102},
        {"IThumbView::GetFilePage (last of 125)", slotOf(&IThumbView::GetFilePage), 124},
        {"IImageDoc::MovePage", slotOf(&IImageDoc::MovePage), 47},
        {"IImageDoc::SetPagePath", slotOf(&IImageDoc::SetPagePath), 72},
        {"IImageDoc::Destroy (last of 98)", slotOf(&IImageDoc::Destroy), 97},
        {"IImageFileIo::SaveLaunchPage", slotOf(&IImageFileIo::SaveLaunchPage), 31},
        {"IImageFileIo::Destroy (last of 54)", slotOf(&IImageFileIo::Destroy), 53},
        {"IOutputPlugin::CallPlugin", slotOf(&IOutputPlugin::CallPlugin), 10},
        {"IOutputPlugin::Destroy (last of 12)", slotOf(&IOutputPlugin::Destroy), 11},
        {"IScanLauncher::SetPageApp", slotOf(&IScanLauncher::SetPageApp), 20},
        {"IScanLauncher::Destroy (last of 23)", slotOf(&IScanLauncher::Destroy), 22},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.slot, c.expected) << c.name;
}

} // namespace
