#pragma once
// Creating objects of in-process servers by class identifier, and the class registration the
// servers write. Only in-process servers exist here: a class is found under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InProcServer32 (default value = the module's path), the module
// is loaded once and kept until CoFreeUnusedLibraries finds that it agrees to be unloaded.

#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/winerror.h"

#include <string>
#include <string_view>

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// Apartment set-up has nothing to do here; these succeed and keep no state.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
HRESULT OleInitialize(void* reserved);
void OleUninitialize();

// ppv is set to null first. Results: the factory's answer (CLASS_E_NOAGGREGATION,
// E_NOINTERFACE, ...), REGDB_E_CLASSNOTREG when the class has no in-process server registered
// or clsContext does not ask for one, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when its module
// cannot be loaded, CO_E_ERRORINDLL when the module has no DllGetClassObject.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* serverInfo, REFIID riid, void** ppv);

// Unloads the modules loaded for CoCreateInstance whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace kv::com {

// Writes HKCR\CLSID\<clsidText> (default value = className) and its InProcServer32 key (default
// value = modulePath, "ThreadingModel" = threadingModel). clsidText is written exactly as given.
// S_OK, or E_UNEXPECTED when a key or one of the InProcServer32 values cannot be written; a
// failure to write the class name does not stop the registration.
HRESULT registerInprocServer(std::string_view clsidText, std::string_view className,
                             std::string_view modulePath, std::string_view threadingModel = "Apartment");

// Deletes HKCR\CLSID\<clsidText>\InProcServer32, then HKCR\CLSID\<clsidText>. S_OK or E_UNEXPECTED.
HRESULT unregisterInprocServer(std::string_view clsidText);

// The path registered for the class, or empty.
std::string inprocServerPath(REFCLSID clsid);

// For programs started from a suite that was never set up: when the class is not registered, or
// its registration names a module that is gone, loads the module by file name (the program's own
// folder first) and runs its DllRegisterServer. True when the class is registered afterwards.
bool registerServerIfMissing(REFCLSID clsid, const char* moduleName);

// How many modules CoCreateInstance holds loaded.
int loadedServerCount();

} // namespace kv::com
