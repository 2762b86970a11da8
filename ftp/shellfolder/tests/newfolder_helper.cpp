// The new-folder program as the tests run it: the folder library's exported dialog, answered by
// the headless driver with the name in KVRAFTP_TEST_NEWDIR (cancelled when it is not set).
// With "--settings-dialog" it is a second program opening the connection settings dialog instead:
// exit 2 when the dialog closed at once, 0 when it opened (and was closed by the driver).
#include "ftp/shellfolder/dialogs.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <QApplication>

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    kv::ui::mfc::testing::MfcDriver driver;
    if (argc > 1 && std::string_view(argv[1]) == "--settings-dialog") {
        bool opened = false;
        driver.onDialog(kvraftp::kTmplEnv, [&](kv::ui::mfc::Dialog& d) {
            opened = true;
            driver.press(d, IDOK);
        });
        kvraftp::CFtpEnvDlg settings;
        settings.DoModal();
        return settings.closesAtOnce() ? 2 : opened ? 0 : 1;
    }
    const char* name = std::getenv("KVRAFTP_TEST_NEWDIR");
    driver.onDialog(kvraftp::kTmplNewFolder, [&](kv::ui::mfc::Dialog& d) {
        if (name) {
            driver.type(d, 1012, name);
            driver.press(d, IDOK);
        } else {
            driver.press(d, IDCANCEL);
        }
    });
    CNewFDLG dialog;
    return dialog.DoModal() == IDOK ? 0 : 1;
}
