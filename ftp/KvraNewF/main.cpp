// The new-folder program the FTP folder starts for its "フォルダの新規作成" command: it shows the
// folder library's new-folder dialog, which leaves the chosen name in NewDirName (and nothing
// there when the user cancels). Its exit code is the dialog's answer.
#include "ftp/shellfolder/dialogs.h"

#include "platform/ui/services.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    kv::ui::installFontSubstitutions();
    CNewFDLG dialog;
    return dialog.DoModal() == IDOK ? 0 : 1;
}
