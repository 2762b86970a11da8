// The dialogs of commands 6, 7, 15 and 16, the progress window and the remembered settings, until
// their own module joins the service: every dialog answers as a cancelled one (1527), the progress
// window shows nothing, and no settings are remembered.
#include "imaging/service/qvgd_p.h"

#include "companions/Z7ADERUR/z7aderur.h"

namespace kv::qvgd {

int selectFile(void*) { return store(QVGD_ERR_CANCEL); }
int selectFormat(void*) { return store(QVGD_ERR_CANCEL); }
int selectSave(IMG_SAVEFILE&) { return store(QVGD_ERR_CANCEL); }
int directParam(void*) { return store(QVGD_ERR_CANCEL); }
void loadRememberedSettings(Session&) {}

namespace {
std::string g_key = kZuvSuiteKey;
} // namespace
RememberedSettings& remembered()
{
    static RememberedSettings settings;
    return settings;
}
void setServiceKey(const char* suiteKey) { g_key = suiteKey; }
std::string serviceKey() { return g_key + "\\qvgd_file"; }
std::string helpFile() { return {}; }

void progressOpen(int) {}
void progressFile(const std::string&) {}
void progressPage(int) {}
void progressClose() {}

} // namespace kv::qvgd
