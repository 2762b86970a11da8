// The server entry, class factory and registration, seen from a client: registered with
// kvregsvr, objects made through CoCreateInstance, the unload question asked of the module.

#include "imaging/container/ifio/tests/ifiotest.h"
#include "platform/registry/registry.h"

#include <dlfcn.h>

#include <cstring>

using namespace ifiotest;
namespace reg = kv::registry;

namespace {

// Path below the ClassesRoot hive. The server's own key is reached by appending InProcServer32 to
// it.
const std::string kClassKey = std::string("CLSID\\") + kImageFileClassKey;

// Kept only for the side effect of its initializer: the environment has to be added before the
// test run starts, and GoogleTest then owns and deletes it.
[[maybe_unused]] HomeEnvironment* const g_home = HomeEnvironment::install();

// The vtable slot a pointer to a virtual member names (Itanium C++ ABI: the pointer holds the
// slot's byte offset plus one).
template <class M>
long slotOf(M member)
{
    // In this ABI a member pointer is a pair, the slot word and an adjustment of this. The
    // assertion stops the build where the layout differs, since raw would then be filled wrongly.
    static_assert(sizeof(M) == 2 * sizeof(void*));
    uintptr_t raw[2];
    std::memcpy(raw, &member, sizeof raw);
    // With 8-byte pointers, slot 3 lies at byte offset 24 and is stored as 25, so (25 - 1) / 8
    // gives 3.
    return long((raw[0] - 1) / sizeof(void*));
}

// The module as CoCreateInstance loaded it (dlopen of the same path gives the same copy).
struct Module {
    // RTLD_NOLOAD loads nothing: the handle is null unless the server is already in the process,
    // so callers assert it first. A successful call adds a reference to the library.
    void* handle = dlopen(KV_IFIO_MODULE, RTLD_NOW | RTLD_NOLOAD);
    ~Module()
    {
        // Gives back only the reference taken by dlopen above; entry pointers must not be used
        // after the Module is gone.
        if (handle)
            dlclose(handle);
    }
    template <class F>
    F entry(const char* name) const
    {
        // dlsym gives null for a name the module does not export.
        return reinterpret_cast<F>(dlsym(handle, name));
    }
};

class ServerTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; the tests that create objects depend on the
    // registration it leaves behind.
    static void SetUpTestSuite() { ASSERT_EQ(runRegsvr(false), 0); }
};

TEST_F(ServerTest, RegistrationWritesOneClassKeyWithThreeValues)
{
    // Registered once by the suite set-up; once more here.
    ASSERT_EQ(runRegsvr(false), 0);
    auto keys = reg::subKeys(reg::Hive::ClassesRoot, "CLSID");
    ASSERT_TRUE(keys.has_value());
    int matching = 0;
    // The search ignores case so that a key differing only in case is still counted. The exact
    // comparison then reports the wrong spelling, and a count of two shows that registering again
    // added a second key.
    for (const std::string& k : *keys)
        if (strcasecmp(k.c_str(), kImageFileClassKey) == 0) {
            ++matching;
            EXPECT_EQ(k, kImageFileClassKey) << "the class key keeps its lower-case d";
        }
    EXPECT_EQ(matching, 1);

    auto classValues = reg::values(reg::Hive::ClassesRoot, kClassKey);
    auto serverValues = reg::values(reg::Hive::ClassesRoot, kClassKey + "\\InProcServer32");
    ASSERT_TRUE(classValues.has_value());
    ASSERT_TRUE(serverValues.has_value());
    // The three values are those read below, one on the class key and two on InProcServer32; a
    // further value on either key breaks the sum.
    EXPECT_EQ(classValues->size() + serverValues->size(), 3u);
    EXPECT_EQ(*reg::readString(reg::Hive::ClassesRoot, kClassKey, ""),
              "Kelvara Vessa ImageViewer:File I/O interface");
    // The build's module path may hold links or relative parts, so the registered path is compared
    // with the resolved one.
    EXPECT_EQ(fs::path(*reg::readString(reg::Hive::ClassesRoot, kClassKey + "\\InProcServer32", "")),
              fs::canonical(serverModule()));
    EXPECT_EQ(*reg::readString(reg::Hive::ClassesRoot, kClassKey + "\\InProcServer32", "ThreadingModel"), "Apartment");
}

TEST_F(ServerTest, ClassFactorySelectsTheObjectByInterface)
{
    const IID other = kv::com::guid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    struct Case {
        const char* name;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {"owner window", IID_IImageFileOwner, S_OK},
        {"file I/O", IID_IImageFileIO, S_OK},
        {"path holder", IID_IImagePath, S_OK},
        {"page", IID_IImagePage, S_OK},
        {"IUnknown selects no object", IID_IUnknown, E_NOINTERFACE},
        {"the class factory is no object", IID_IClassFactory, E_NOINTERFACE},
        {"unknown interface", other, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Starts as a non-null marker, so that finding null after a refusal proves the call
        // cleared the pointer.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, c.iid, &object), c.expected)
            << c.name;
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr) << c.name;
            // Holds for any of the interfaces, because a COM interface pointer can be used as
            // IUnknown through its first three slots.
            auto* unknown = static_cast<IUnknown*>(object);
            // Each object answers IUnknown and its own interface, and no second private one.
            void* again = nullptr;
            EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, &again), S_OK) << c.name;
            // The extra reference goes back at once; otherwise the final Release below could not
            // reach zero.
            static_cast<IUnknown*>(again)->Release();
            // Picks an interface the object under test does not have: the page for the file I/O
            // object, file I/O for the other three.
            const IID& foreign = (c.iid == IID_IImageFileIO) ? IID_IImagePage : IID_IImageFileIO;
            EXPECT_EQ(unknown->QueryInterface(foreign, &again), E_NOINTERFACE) << c.name;
            // The pointer still held the address from the first query, so null here means the
            // refused query cleared it.
            EXPECT_EQ(again, nullptr) << c.name;
            EXPECT_EQ(unknown->Release(), 0u) << c.name << ": handed out with exactly one reference";
        } else {
            EXPECT_EQ(object, nullptr) << c.name;
        }
    }
}

TEST_F(ServerTest, FactoryRefusesAggregationAndOtherClasses)
{
    Module module;
    ASSERT_NE(module.handle, nullptr) << "CoCreateInstance loaded the server";
    // The entry point is called directly, so the refusal of a foreign class comes from the server
    // itself and not from a registry lookup.
    auto getClassObject = module.entry<PFN_DllGetClassObject>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);

    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(kv::com::guid("{987F1125-8F10-11D4-81B2-00104B0829F2}"), IID_IClassFactory, &factory),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);

    ASSERT_EQ(getClassObject(CLSID_ImageFile, IID_IClassFactory, &factory), S_OK);
    // Ref takes over the reference that DllGetClassObject handed out and releases it at scope end.
    Ref<IClassFactory> cf(static_cast<IClassFactory*>(factory));
    Ref<IImageFileIO> some(create<IImageFileIO>(IID_IImageFileIO));
    void* object = reinterpret_cast<void*>(1);
    // Any non-null outer object asks for aggregation, so a live file I/O object serves as one.
    EXPECT_EQ(cf->CreateInstance(reinterpret_cast<IUnknown*>(some.p), IID_IImageFileIO, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ServerTest, UnloadIsRefusedWhileObjectsLiveOrTheServerIsLocked)
{
    Module module;
    ASSERT_NE(module.handle, nullptr);
    auto canUnload = module.entry<PFN_DllCanUnloadNow>("DllCanUnloadNow");
    auto getClassObject = module.entry<PFN_DllGetClassObject>("DllGetClassObject");
    ASSERT_NE(canUnload, nullptr);
    // The count is for the whole module, so this also shows that the earlier tests released all
    // they made.
    EXPECT_EQ(canUnload(), S_OK);

    {
        Ref<IImageFileIO> io(create<IImageFileIO>(IID_IImageFileIO));
        Ref<IImagePath> path(create<IImagePath>(IID_IImagePath));
        // Two paths in a row on one object, the longer first: a second call has to replace the
        // first without an error.
        EXPECT_EQ(path->SetPath("/a/rather/long/path/name.kvp", 0), S_OK);
        EXPECT_EQ(path->SetPath("/b", 0), S_OK);
        EXPECT_EQ(canUnload(), S_FALSE);
        // Drops one of two objects; the answer may not change until the last one goes, at the
        // closing brace.
        io.reset();
        EXPECT_EQ(canUnload(), S_FALSE) << "the path holder lives";
    }
    EXPECT_EQ(canUnload(), S_OK);

    void* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_ImageFile, IID_IClassFactory, &factory), S_OK);
    auto* cf = static_cast<IClassFactory*>(factory);
    EXPECT_EQ(canUnload(), S_FALSE) << "the class factory counts as a live object";
    EXPECT_EQ(cf->LockServer(TRUE), S_OK);
    // The first factory is gone after this, so the refusal that follows can come only from the
    // lock.
    EXPECT_EQ(cf->Release(), 0u);
    EXPECT_EQ(canUnload(), S_FALSE) << "locked";
    // A new factory does the unlocking, which shows that the lock belongs to the module and not to
    // the factory that set it.
    ASSERT_EQ(getClassObject(CLSID_ImageFile, IID_IClassFactory, &factory), S_OK);
    cf = static_cast<IClassFactory*>(factory);
    EXPECT_EQ(cf->LockServer(FALSE), S_OK);
    cf->Release();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(ServerTest, OwnerWindowObjectsAnswerTheirSlot)
{
    // Both objects are alive during both calls, so one owner's setting must not hinder the
    // other's.
    Ref<IImageFileOwner> first(create<IImageFileOwner>(IID_IImageFileOwner));
    Ref<IImageFileOwner> second(create<IImageFileOwner>(IID_IImageFileOwner));
    // A handle no window of this process registered: kept, with no owner window object.
    EXPECT_EQ(first->SetOwnerWindow(0x1234), S_OK);
    EXPECT_EQ(second->SetOwnerWindow(0), S_OK);
}

TEST(ServerInterfaces, SlotsAreInTheirPlaces)
{
    // Slots 0 to 2 belong to IUnknown, so the first method of each interface is at 3. Moving or
    // inserting a virtual method changes these numbers and breaks clients built against the old
    // order.
    struct Case {
        const char* name;
        long slot;
        long expected;
    } cases[] = {
        {"IImageFileOwner::SetOwnerWindow", slotOf(&IImageFileOwner::SetOwnerWindow), 3},
        {"IImageFileIO::OpenFile", slotOf(&IImageFileIO::OpenFile), 3},
        {"IImageFileIO::CloseFile", slotOf(&IImageFileIO::CloseFile), 4},
        {"IImageFileIO::SaveFile", slotOf(&IImageFileIO::SaveFile), 5},
        {"IImageFileIO::GetPageCount", slotOf(&IImageFileIO::GetPageCount), 6},
        {"IImageFileIO::GetCurrentPage", slotOf(&IImageFileIO::GetCurrentPage), 7},
        {"IImageFileIO::ReadPage", slotOf(&IImageFileIO::ReadPage), 8},
        {"IImageFileIO::SetSaveOption", slotOf(&IImageFileIO::SetSaveOption), 9},
        {"IImageFileIO::SetOwnerWindow", slotOf(&IImageFileIO::SetOwnerWindow), 10},
        {"IImagePath::SetPath", slotOf(&IImagePath::SetPath), 3},
        {"IImagePath::Reserved6", slotOf(&IImagePath::Reserved6), 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.slot, c.expected) << c.name;
    // The last method's slot plus one is the table's length: 3 + 1 = 4 for the owner, 10 + 1 = 11
    // for file I/O and 9 + 1 = 10 for the path holder.
    EXPECT_EQ(slotOf(&IImageFileOwner::SetOwnerWindow) + 1, kImageFileOwnerSlots);
    EXPECT_EQ(slotOf(&IImageFileIO::SetOwnerWindow) + 1, kImageFileIOSlots);
    EXPECT_EQ(slotOf(&IImagePath::Reserved6) + 1, kImagePathSlots);
}

// Last: unregistering removes both keys, and the class can no longer be made.
TEST_F(ServerTest, ZUnregistrationRemovesTheClass)
{
    ASSERT_EQ(runRegsvr(true), 0);
    EXPECT_FALSE(reg::keyExists(reg::Hive::ClassesRoot, kClassKey));
    void* object = nullptr;
    // Creation goes through the registry, so it has to fail even if an earlier test left the
    // server loaded.
    EXPECT_EQ(CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFileIO, &object),
              REGDB_E_CLASSNOTREG);
    // Registers the class again, because the suite set-up does not run before each test and a
    // later one would find no class.
    ASSERT_EQ(runRegsvr(false), 0);
}

} // namespace
