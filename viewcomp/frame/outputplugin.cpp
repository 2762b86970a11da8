// The output plug-in object: loads the output plug-in manager from the component's folder, keeps one
// manager connection and relays commands to the manager's plug-ins.
#include "viewcomp/frame/objects_p.h"

#include "companions/kvmanout/outplugin.h"
#include "platform/com/module.h"

#include <cstring>
#include <string>

namespace ostcimgi {

namespace {

// Function-local static, so the string is built on first use, and every plug-in object in the
// process shares it.
std::string& managerFolderOverride()
{
    static std::string folder;
    return folder;
}

std::string managerPath()
{
    if (!managerFolderOverride().empty())
        return managerFolderOverride() + "/kvmanout.so";
    // The address of a static object lies inside this module, so the lookup yields the component's
    // own folder and not that of the host program.
    static const int anchor = 0;
    return (kv::com::modulePathOf(&anchor).parent_path() / "kvmanout.so").string();
}

const IID kOutputIids[] = {IID_IOutputPlugin};

// Open loads the manager on first use and resolves its single entry point; the other commands go
// through that entry with the handle kept in m_open. A non-zero handle means connected and implies
// that m_entry is set, which is why the other methods test only the handle.
class COutputPlugin final : public ComObject<IOutputPlugin> {
public:
    COutputPlugin() : ComObject(kOutputIids) {}
    ~COutputPlugin() override
    {
        if (m_library != 0)
            FreeLibrary(m_library);
    }

    int32_t STDMETHODCALLTYPE Open(HWND owner, const char* callerName, int32_t errorDisplay,
                                   int32_t* pluginCount) override
    {
        // A repeated Open succeeds at once, keeps the existing connection and does not write
        // pluginCount.
        if (m_open.handle != 0)
            return 1;
        if (m_entry == nullptr) {
            if (m_library == 0)
                m_library = LoadLibraryA(managerPath().c_str());
            if (m_library == 0)
                return 0;
            m_entry = reinterpret_cast<ManOutputPluginProc>(GetProcAddress(m_library, "ManOutputPlugin"));
            if (m_entry == nullptr) {
                FreeLibrary(m_library);
                // Back to the unloaded state, so a later Open tries the load again.
                m_library = 0;
                return 0;
            }
        }
        m_open = KVMAN_OPEN{};
        m_open.owner = owner;
        // The record was just zeroed and the copy stops one byte short, so a long name is cut but
        // still terminated.
        if (callerName != nullptr)
            std::strncpy(m_open.caller, callerName, sizeof m_open.caller - 1);
        m_open.errorDisplay = errorDisplay;
        if (m_entry(KVMAN_CMD_OPEN, 0, &m_open) == 0) {
            // A refused open may have left a value in the record; clearing it keeps non-zero
            // meaning connected.
            m_open.handle = 0;
            return 0;
        }
        if (pluginCount != nullptr)
            *pluginCount = m_open.pluginCount;
        return 1;
    }

    int32_t STDMETHODCALLTYPE Close() override
    {
        if (m_open.handle == 0)
            return 1;
        // On refusal the handle stays, so the connection still counts as open and Close can be
        // repeated. The library remains loaded after a successful close, ready for the next Open.
        if (m_entry(KVMAN_CMD_CLOSE, m_open.handle, nullptr) == 0)
            return 0;
        m_open.handle = 0;
        return 1;
    }

    int32_t STDMETHODCALLTYPE Nop5() override { return 1; }
    int32_t STDMETHODCALLTYPE Nop6() override { return 1; }
    int32_t STDMETHODCALLTYPE Nop7() override { return 1; }

    int32_t STDMETHODCALLTYPE GetLastError() override
    {
        if (m_open.handle == 0)
            return 1001;
        // Stays 0 if the manager writes no code, as the call's own result is not checked.
        int32_t code = 0;
        m_entry(KVMAN_CMD_LASTERROR, m_open.handle, &code);
        return code;
    }

    int32_t STDMETHODCALLTYPE GetPluginInfo(int32_t index, void* record804) override
    {
        if (m_open.handle == 0 || record804 == nullptr)
            return 0;
        // Filled locally first, so a failed query leaves the caller's buffer untouched. That
        // buffer must hold at least sizeof(KVMAN_INFO) bytes.
        KVMAN_INFO info{};
        info.number = index;
        if (m_entry(KVMAN_CMD_INFO, m_open.handle, &info) == 0)
            return 0;
        std::memcpy(record804, &info, sizeof info);
        return 1;
    }

    // The four arguments travel in the manager's relay record: the stack block the manager read
    // them from has no form in a 64-bit process.
    int32_t STDMETHODCALLTYPE CallPlugin(int32_t index, int32_t command, int32_t pluginHandle,
                                         void* parameter) override
    {
        if (m_open.handle == 0)
            return 0;
        OUT_RELAY relay{index, command, pluginHandle, parameter};
        // Any non-zero result becomes 1, so a 5 from the manager reaches the caller as 1.
        return m_entry(KVMAN_CMD_RELAY, m_open.handle, &relay) != 0 ? 1 : 0;
    }

    void STDMETHODCALLTYPE Destroy(UINT flags) override { destroy(flags); }

private:
    HMODULE m_library = 0;
    // Points into m_library, so it is valid only while that stays loaded.
    ManOutputPluginProc m_entry = nullptr;
    KVMAN_OPEN m_open{};
};

} // namespace

void setOutputManagerFolder(const std::string& folder)
{
    // Read only when an object loads the manager; objects that already have it loaded keep theirs.
    // An empty folder restores the component's own.
    managerFolderOverride() = folder;
}

HRESULT CreateOutputPlugin(REFIID riid, void** ppv)
{
    return createObject(riid, IID_IOutputPlugin, ppv, [] { return static_cast<IOutputPlugin*>(new COutputPlugin); });
}

} // namespace ostcimgi
