// The new-folder program as the tests run it: the folder library's exported dialog, answered by
// the headless driver with the name in KVRAFTP_TEST_NEWDIR (cancelled when it is not set).
#include "ftp/shellfolder/dialogs.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    kv::ui::mfc::testing::MfcDriver driver;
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
