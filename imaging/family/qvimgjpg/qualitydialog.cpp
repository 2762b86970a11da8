/*
 * Shows a modal form with five quality labels and turns the chosen row into a JPEG quality code in
 * the caller's record. The click handlers capture the locals by reference, set the result and hide
 * the form; control then returns from showModal, and the form is unloaded. Row and code differ by
 * IMG_COMP_JPEG_BEST, so the labels must stay in code order.
 */
#include "imaging/family/qvimgjpg/qualitydialog.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/services.h"

namespace kv::qvimgjpg {

namespace {

using namespace kv::ui::forms;

// The list in order, codes 61 to 65.
const char* const kLabels[5] = {"ＪＰＥＧ(画質最優先)", "ＪＰＥＧ(画質優先)", "ＪＰＥＧ(普通)", "ＪＰＥＧ(サイズ優先)",
                                "ＪＰＥＧ(サイズ最優先)"};

} // namespace

int runQualityDialog(IMG_COMPPARAM& work, HWND /*owner*/)
{
    if (!kv::ui::hasGui())
        return 0;
    Form form(kQualityDialogName);
    form.setCaption("圧縮形式の指定");
    form.setClientSize(280, 120);
    auto& group = form.add<Panel3D>("grpQuality");
    group.setCaption("画質");
    group.move(10, 8, 260, 52);
    auto& list = form.add<ComboBox>("cmbQuality", -1, &group);
    list.move(12, 20, 236, 24);
    for (const char* label : kLabels)
        list.addItem(label);
    const int preset = work.desc.compression[2];
    // Code 62 selects row 62 - 61 = 1; code 40 is out of range and selects row 2, the normal
    // quality.
    list.setListIndex(preset >= IMG_COMP_JPEG_BEST && preset <= IMG_COMP_JPEG_SMALLEST ? preset - IMG_COMP_JPEG_BEST : 2);
    auto& ok = form.add<CommandButton>("btn1");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.move(100, 76, 80, 28);
    auto& cancel = form.add<CommandButton>("btn2");
    cancel.setCaption("キャンセル");
    cancel.move(190, 76, 80, 28);

    // Stays 0 when the form is closed without a button, which therefore counts as Cancel.
    int result = 0;
    ok.on.click = [&](Control&) {
        const int at = list.listIndex();
        const int code = at >= 0 && at < 5 ? IMG_COMP_JPEG_BEST + at : IMG_COMP_JPEG_NORMAL;
        // The record is written in this handler alone, so Cancel leaves the caller's codes as they
        // were.
        work.desc.compressionCount = 3;
        work.desc.compression[1] = code;
        work.desc.compression[2] = code;
        result = 1;
        form.hide();
    };
    cancel.on.click = [&](Control&) {
        result = 0;
        form.hide();
    };
    form.showModal();
    form.unload();
    return result;
}

} // namespace kv::qvimgjpg
