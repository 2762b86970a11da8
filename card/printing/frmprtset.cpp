// The printer settings dialog "ﾌﾟﾘﾝﾀ設定": the printer, a paper size it supports and the
// orientation, tried on a printer control of the dialog's own and taken into PrintSettings on OK.
#include "card/frame/errmsg.h"
#include "card/printing/prtformutil.h"
#include "card/printing/prtforms.h"
#include "card/printing/prtsettings.h"
#include "platform/print/printctl.h"
#include "platform/ui/forms/controls.h"

#include <string>

using namespace kv::ui::forms;

namespace {

// The paper sizes the dialog offers, in this order (42 is not offered).
constexpr int kOfferedPapers[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                  22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 43, 256};

// Choices act at once on the dialog's own vsPrinter1, and ok() alone copies them to PrintSettings.
// Picking a printer rebuilds the paper and orientation lists; picking a paper or an orientation
// sets it on the control.
struct PrtSetDialog {
    Form form{"frmPrtSet"};
    kv::print::PrinterControl vsPrinter1;
    // The row of the printer found at load, which cancel() selects again; 0 when none matched.
    int16_t DeviceIndex = 0;
    ComboBox *devices = nullptr, *papers = nullptr, *orientation = nullptr;
    TextBox* place = nullptr;
    std::string lblDevice;   // the printer the lists were built for
    // True while a list is refilled, so that selecting a row from code isn't taken for a choice by
    // the user.
    bool filling = false;

    void printerChoice()
    {
        // lblDevice starts empty, so the first selection during load gets past this check.
        if (devices->text() == lblDevice)
            return;
        lblDevice = devices->text();
        refresh();
    }

    void refresh()
    {
        // Read before the printer changes, since the new one may report another paper size.
        const int before = vsPrinter1.PaperSize();
        if (devices->text() != vsPrinter1.Device())
            vsPrinter1.setDevice(devices->text());
        for (int i = 0; i < vsPrinter1.PortCount(); ++i)
            if (vsPrinter1.PortName(i) == vsPrinter1.DevicePort() && vsPrinter1.DeviceName(i) == vsPrinter1.Device())
                place->setText(vsPrinter1.PortName(i));
        filling = true;
        papers->clear();
        for (int code : kOfferedPapers) {
            if (!vsPrinter1.PaperSizeSupported(code))
                continue;
            papers->addItem(PrtPaperSizeName(code));
            papers->setItemData(papers->listCount() - 1, code);
            if (code == before)
                papers->setListIndex(papers->listCount() - 1);
        }
        // Cleared before the choice below so that paperChoice() takes effect. A row matched during
        // the fill had its click ignored, hence the direct call for that case; selecting row 0
        // leaves the work to the click handler.
        filling = false;
        // A printer without the current paper starts on the first size it offers.
        if (papers->listIndex() < 0 && papers->listCount() > 0)
            papers->setListIndex(0);
        else if (papers->listIndex() >= 0)
            paperChoice();
        filling = true;
        orientation->clear();
        orientation->addItem("縦");
        orientation->addItem("横");
        // The row number is the orientation value itself: row 1 for 1, row 0 for anything else.
        // The click handler passes listIndex() to setOrientation() on the same footing.
        orientation->setListIndex(vsPrinter1.Orientation() == 1 ? 1 : 0);
        filling = false;
        lblDevice = vsPrinter1.Device();
    }

    void paperChoice()
    {
        if (filling || papers->listIndex() < 0)
            return;
        // The code comes from the item data, as unsupported sizes are left out of the list: if 1,
        // 5 and 9 are offered, row 2 is 9.
        const int code = int(papers->itemData(papers->listIndex()));
        if (code != vsPrinter1.PaperSize())
            vsPrinter1.setPaperSize(code);
    }

    // A rejected choice leaves the dialog open and PrintSettings unchanged, as the fields are
    // written only after both checks.
    void ok()
    {
        PrintSettingsRecord& s = PrintSettings();
        if (vsPrinter1.PaperSize() == 0) {
            ErrMsg_Show(5016, 1, "frmPrtSet_Ok_Click");
            devices->setFocus();
            return;
        }
        // Kinds 1 and 3 pass only with paper code 9; the other kinds take any size but 0.
        if ((s.PrtKind == 1 || s.PrtKind == 3) && vsPrinter1.PaperSize() != 9) {
            ErrMsg_Show(5120, 1, "frmPrtSet_Ok_Click");
            papers->setFocus();
            return;
        }
        s.PrtPaperSize = int16_t(vsPrinter1.PaperSize());
        s.PrtOrient = int16_t(vsPrinter1.Orientation());
        s.PrtDevice = vsPrinter1.Device();
        PrtSetOk = 1;
        form.unload();
    }

    void cancel()
    {
        // With an empty device list DeviceIndex is still 0, and the check keeps it from selecting
        // a row that isn't there.
        if (DeviceIndex < devices->listCount())
            devices->setListIndex(DeviceIndex);
        PrtSetOk = 0;
        form.unload();
    }

    void build()
    {
        form.setCaption("ﾌﾟﾘﾝﾀ設定");
        form.setFixedDialog(true);
        form.setClientSize(492, 188);
        auto& f1 = form.place<Panel3D>("Frame1", -1, nullptr, 8, 8, 393, 81);
        f1.setCaption("ﾌﾟﾘﾝﾀ");
        form.place<Label>("Label1", -1, &f1, 16, 26, 41, 17).setCaption("名前：");
        devices = &form.place<ComboBox>("cboDevices", -1, &f1, 64, 24, 313, 22);
        form.place<Label>("Label2", -1, &f1, 16, 50, 41, 17).setCaption("場所：");
        place = &form.place<TextBox>("prt_place", -1, &f1, 64, 48, 313, 20);
        place->setEnabled(false);
        auto& f2 = form.place<Panel3D>("Frame2", -1, nullptr, 8, 96, 393, 81);
        f2.setCaption("用紙");
        form.place<Label>("Label3", -1, &f2, 16, 26, 41, 17).setCaption("ｻｲｽﾞ：");
        papers = &form.place<ComboBox>("cboPaperSizes", -1, &f2, 64, 24, 313, 22);
        form.place<Label>("Label5", -1, &f2, 16, 50, 41, 17).setCaption("方向：");
        orientation = &form.place<ComboBox>("cboOrientation", -1, &f2, 64, 48, 49, 22);
        auto& okButton = form.place<CommandButton>("btn_ok", -1, nullptr, 408, 8, 81, 25);
        okButton.setCaption("OK");
        okButton.setDefault(true);
        auto& can = form.place<CommandButton>("btn_can", -1, nullptr, 408, 40, 81, 25);
        can.setCaption("ｷｬﾝｾﾙ");
        auto& help = form.place<CommandButton>("btn_help", -1, nullptr, 408, 72, 81, 25);
        help.setCaption("ﾍﾙﾌﾟ");

        devices->on.click = [this](Control&) { printerChoice(); };
        papers->on.click = [this](Control&) { paperChoice(); };
        orientation->on.click = [this](Control&) {
            if (!filling && orientation->listIndex() >= 0)
                vsPrinter1.setOrientation(orientation->listIndex());
        };
        okButton.on.click = [this](Control&) { ok(); };
        can.on.click = [this](Control&) { cancel(); };
        help.on.click = [](Control&) { prtforms::showHelp(48130); };
        prtforms::dialogKeys(
            form, [] { prtforms::showHelp(48130); }, [this] { ok(); }, [this] { cancel(); });
        form.on.load = [this](Form&) { load(); };
    }

    void load()
    {
        const PrintSettingsRecord& s = PrintSettings();
        // Cleared first, so closing the dialog in any way other than OK reads as a cancel.
        PrtSetOk = 0;
        // The control gets the saved printer, orientation and paper before the device list is
        // filled, because refresh() reads them back to preselect the rows.
        if (vsPrinter1.Device() != s.PrtDevice)
            vsPrinter1.setDevice(s.PrtDevice);
        vsPrinter1.setOrientation(s.PrtOrient);
        vsPrinter1.setPaperSize(s.PrtPaperSize);
        // Taken from the control rather than from the settings, so the row selected is the printer
        // the control reports.
        const std::string current = vsPrinter1.Device();
        for (int i = 0; i < vsPrinter1.DeviceCount(); ++i) {
            devices->addItem(vsPrinter1.DeviceName(i));
            if (vsPrinter1.DeviceName(i) == current) {
                // Nothing else here fills the paper and orientation lists: they depend on this
                // selection raising click, which leads to printerChoice() and refresh().
                devices->setListIndex(i);
                DeviceIndex = int16_t(i);
            }
        }
        devices->setEnabled(devices->listCount() != 1);
    }
};

} // namespace

// After the return PrtSetOk is 1 when the choice was taken into PrintSettings and 0 otherwise.
void FrmPrtSet_ShowModal()
{
    PrtSetDialog d;
    d.build();
    d.form.showModal();
}
