/*
 * Shows a modal form for the scan settings, filled from the device's capabilities and the caller's
 * current options. OK checks the numbers first and writes the options only when all of them pass;
 * a refused one leaves the form open and the options untouched. Leaving the form without an
 * accepted OK returns false, as does running without a GUI.
 */
#include "platform/scan/scandialog.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/services.h"

#include <cstdio>

namespace kv::scan {

namespace {

using namespace kv::ui::forms;

const char* modeCaption(Mode m)
{
    switch (m) {
    case Mode::LineArt: return "白黒2値";
    case Mode::Grey: return "グレー";
    case Mode::Colour: return "カラー";
    }
    return "";
}

std::string mmText(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

bool readNumber(const std::string& text, double& out)
{
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        // Negative numbers are refused here for resolution and area alike; text with no number
        // makes stod throw and ends in the catch below.
        if (used == 0 || v < 0)
            return false;
        out = v;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool showScanOptions(const Capabilities& caps, Options& options)
{
    if (!kv::ui::hasGui())
        return false;
    Form form(kScanOptionsFormName);
    form.setCaption("スキャナの設定");
    form.setClientSize(320, 250);
    auto label = [&](const char* name, const char* caption, int top) {
        auto& l = form.add<Label>(name);
        l.setCaption(caption);
        l.move(12, top + 4, 90, 20);
    };
    label("lblSource", "原稿", 12);
    auto& source = form.add<ComboBox>("cmbSource");
    source.move(110, 12, 196, 24);
    for (const auto& s : caps.sources)
        source.addItem(s);
    for (int i = 0; i < source.listCount(); ++i)
        if (source.list(i) == options.source)
            source.setListIndex(i);
    // The current source is not among those offered, or none was set: preselect the first.
    if (source.listIndex() < 0 && source.listCount() > 0)
        source.setListIndex(0);

    label("lblMode", "読取りモード", 44);
    auto& mode = form.add<ComboBox>("cmbMode");
    mode.move(110, 44, 196, 24);
    for (Mode m : caps.modes) {
        mode.addItem(modeCaption(m));
        // The item carries the Mode value because list positions differ from it: a device with
        // only grey and colour has Grey, value 1, at position 0.
        mode.setItemData(mode.listCount() - 1, long(m));
        if (m == options.mode)
            mode.setListIndex(mode.listCount() - 1);
    }
    if (mode.listIndex() < 0 && mode.listCount() > 0)
        mode.setListIndex(0);

    label("lblDpi", "解像度(dpi)", 76);
    auto& dpi = form.add<TextBox>("txtDpi");
    dpi.move(110, 76, 80, 24);
    dpi.setText(std::to_string(options.dpi));

    label("lblArea", "範囲(mm)", 108);
    const char* names[4] = {"txtLeft", "txtTop", "txtWidth", "txtHeight"};
    // A width or height of 0 stands for the whole bed, so the bed's size is shown instead.
    const double values[4] = {options.left, options.top, options.width > 0 ? options.width : caps.bedWidth,
                              options.height > 0 ? options.height : caps.bedHeight};
    TextBox* area[4];
    for (int i = 0; i < 4; ++i) {
        area[i] = &form.add<TextBox>(names[i]);
        // Two columns by two rows: index 3, the height, lands at 210, 138.
        area[i]->move(110 + (i % 2) * 100, 108 + (i / 2) * 30, 90, 24);
        area[i]->setText(mmText(values[i]));
    }

    auto& ok = form.add<CommandButton>("cmdOK");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.move(130, 206, 84, 28);
    auto& cancel = form.add<CommandButton>("cmdCancel");
    cancel.setCaption("キャンセル");
    cancel.move(222, 206, 84, 28);

    bool accepted = false;
    ok.on.click = [&](Control&) {
        // Everything is parsed into locals first, so a bad fourth field cannot leave the options
        // half changed.
        double d = 0, v[4] = {};
        if (!readNumber(dpi.text(), d) || (caps.maxDpi > 0 && (d < caps.minDpi || d > caps.maxDpi)))
            return; // stays open on a resolution the device cannot give
        for (int i = 0; i < 4; ++i)
            if (!readNumber(area[i]->text(), v[i]))
                return;
        // The fields hold one decimal, so a shown bed size can exceed the real one by up to 0.05:
        // 215.87 appears as 215.9.
        if (caps.bedWidth > 0 && (v[0] + v[2] > caps.bedWidth + 0.05 || v[1] + v[3] > caps.bedHeight + 0.05))
            return;
        options.source = source.text();
        if (mode.listIndex() >= 0)
            options.mode = Mode(mode.itemData(mode.listIndex()));
        options.dpi = int(d);
        options.left = v[0];
        options.top = v[1];
        options.width = v[2];
        options.height = v[3];
        accepted = true;
        form.hide();
    };
    // accepted stays false, so the caller's options remain as they were.
    cancel.on.click = [&](Control&) { form.hide(); };
    form.showModal();
    form.unload();
    return accepted;
}

} // namespace kv::scan
