// The connection settings program the FTP folder view starts for its "接続環境設定" command: the
// folder library's connection settings dialog, run on its own. A second copy closes at once.
#include "ftp/shellfolder/dialogs.h"

#include "platform/ui/services.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    kv::ui::installFontSubstitutions();
    kvraftp::CFtpEnvDlg dialog;
    return dialog.DoModal() == IDOK ? 0 : 1;
}
