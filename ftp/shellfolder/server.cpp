// The server's entries: class object, unload question and self-registration.
#include "ftp/shellfolder/ftpcore.h"
#include "ftp/shellfolder/objects.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"

#include <cstring>
#include <new>
#include <string>

namespace {

using namespace kvraftp;

// Chooses the object by the interface asked for: host setup and transfer have their own objects,
// and any other id gets a shell folder, whose QueryInterface then accepts or refuses it.
class CFtpClassFactory final : public kv::com::SingleInterfaceObject<IClassFactory, IID_IClassFactory> {
public:
    CFtpClassFactory() : SingleInterfaceObject(kvraftp::moduleCounts()) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        IUnknown* object = nullptr;
        if (riid == IID_IFtpHostSetup)
            object = newHostSetup();
        else if (riid == IID_IFtpTransfer)
            object = newTransfer();
        else
            object = newShellFolder(nullptr, nullptr);
        if (!object)
            return E_OUTOFMEMORY;
        // The object arrives with one reference. A successful query adds the caller's, which
        // outlives the Release below; after a failed query that Release drops the last one and the
        // object goes away.
        HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

    // No lock count: only live objects keep the library loaded.
    HRESULT LockServer(BOOL) override { return E_NOTIMPL; }
};

constexpr const char* kClassName = "Kelvara Pro FTP";
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);

// Creates the key if it is missing. A null name sets the key's default value.
bool setText(HKEY root, const std::string& key, const char* name, const std::string& value)
{
    HKEY k = 0;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    // The length of a REG_SZ value includes the terminating zero, hence the + 1.
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(k);
    return true;
}

} // namespace

KV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Checked before the sweep, so a request for another class leaves the work folder alone.
    if (!(clsid == CLSID_FtpShellFolder))
        return CLASS_E_CLASSNOTAVAILABLE;
    // The first use in a process: what a killed one left in the work folder goes.
    static const bool swept = (SweepWorkFolder(), true);
    (void)swept;
    auto* factory = new (std::nothrow) CFtpClassFactory;
    if (!factory)
        return E_OUTOFMEMORY;
    // Holds the factory through the query; the Release below then destroys it unless the caller
    // got a reference.
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

// The class factory passes the same counter to its base, so a live factory keeps the library
// loaded too.
KV_EXPORT HRESULT DllCanUnloadNow()
{
    return moduleCounts().objects() == 0 ? S_OK : S_FALSE;
}

// Stops at the first key that cannot be created and leaves those already written. Running it again
// writes the same values over them.
KV_EXPORT HRESULT DllRegisterServer()
{
    // Must stay the text form of CLSID_FtpShellFolder, the one class DllGetClassObject serves.
    const std::string clsid = "{529C1DE1-897C-11D4-8B36-00000EBB84D2}";
    // An address inside this library selects the library's own path instead of that of the program
    // that loaded it.
    const std::string path = kv::com::modulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)).string();
    const std::string key = "CLSID\\" + clsid;
    if (!setText(HKEY_CLASSES_ROOT, key, nullptr, kClassName) ||
        !setText(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr, path) ||
        !setText(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel", "Apartment") ||
        !setText(HKEY_CLASSES_ROOT, key + "\\DefaultIcon", nullptr, path + ",0"))
        return SELFREG_E_CLASS;
    HKEY k = 0;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, (key + "\\ShellFolder").c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    const BYTE attributes[4] = {0x00, 0x20, 0x00, 0xA0}; // 0xA0002000, little-endian
    RegSetValueExA(k, "Attributes", 0, REG_BINARY, attributes, sizeof attributes);
    RegCloseKey(k);
    if (!setText(HKEY_LOCAL_MACHINE,
                 "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\" + clsid, nullptr,
                 kClassName))
        return SELFREG_E_CLASS;
    // The NT family's approval list: every system here is of that family.
    if (!setText(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
                 clsid.c_str(), kClassName))
        return SELFREG_E_CLASS;
    return S_OK;
}
