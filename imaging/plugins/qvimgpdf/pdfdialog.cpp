/*
 * Builds a modal form with three combo boxes and turns the selections into compression codes. Each
 * combo is filled from a list of code and label pairs in list order, so a combo index and a code
 * convert into each other through that list. dialogPresets settles the starting codes, the OK
 * handler writes the chosen ones into the caller's record, and every other way out leaves the
 * record as it was.
 */
#include "imaging/plugins/qvimgpdf/pdfdialog.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/services.h"

#include <filesystem>
#include <vector>

namespace kv::pdf {

namespace {

using namespace kv::ui::forms;

struct Choice {
    int code;
    const char* label;
};

// List entries and codes, in list order.
const std::vector<Choice> kMono = {{10, "非圧縮"}, {20, "ＭＨ"}, {30, "ＭＲ"}, {40, "ＭＭＲ"}};
// Shared by the second and third combo. jpegChoice in pdfentry.cpp accepts the same codes (10, 61
// to 65); a code added here but not there would be refused when the caller passes it back in.
const std::vector<Choice> kJpeg = {{10, "非圧縮"},
                                   {61, "ＪＰＥＧ（画質最優先）"},
                                   {62, "ＪＰＥＧ（画質優先）"},
                                   {63, "ＪＰＥＧ（普通）"},
                                   {64, "ＪＰＥＧ（サイズ優先）"},
                                   {65, "ＪＰＥＧ（サイズ最優先）"}};
// One fallback per combo, in the order of desc.compression. Each has to be in its own list, or the
// preset would end up as index -1.
constexpr int kDefaults[3] = {40, 63, 63};

// Position of code in list, which is also its combo index, or -1 when absent: 63 in kJpeg gives 3.
int indexOf(const std::vector<Choice>& list, int code)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].code == code)
            return int(i);
    return -1;
}

constexpr UINT kHelpContext = 0x1;
constexpr int kKeyF1 = 0x70;

} // namespace

// Reads exactly three codes. {20, 40, 62} becomes {20, 63, 62}, because 40 is a two-colour code
// that kJpeg lacks.
std::array<int, 3> dialogPresets(const int32_t* codes)
{
    const std::vector<Choice>* lists[3] = {&kMono, &kJpeg, &kJpeg};
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i)
        out[std::size_t(i)] = indexOf(*lists[i], codes[i]) >= 0 ? codes[i] : kDefaults[i];
    return out;
}

int runCompressionDialog(IMG_COMPPARAM& work, HWND /*owner*/, const std::string& moduleFolder)
{
    // getParameter treats this 0 like a Cancel and records IMG_ERR_CANCEL.
    if (!kv::ui::hasGui())
        return 0;
    Form form(kCompressionDialogName);
    form.setCaption("圧縮形式の指定");
    // 187 x 155 dialog units at the 9-point face: about 1.5 pixels a unit.
    form.setClientSize(280, 232);

    auto& monoGroup = form.add<Panel3D>("grpMono");
    monoGroup.setCaption("モノクロ");
    monoGroup.move(10, 8, 260, 52);
    auto& mono = form.add<ComboBox>("cmb1000", -1, &monoGroup);
    mono.move(12, 20, 236, 24);
    auto& colourGroup = form.add<Panel3D>("grpColour");
    colourGroup.setCaption("カラー16色/256色");
    colourGroup.move(10, 66, 260, 52);
    auto& colour = form.add<ComboBox>("cmb1002", -1, &colourGroup);
    colour.move(12, 20, 236, 24);
    auto& fullGroup = form.add<Panel3D>("grpFull");
    fullGroup.setCaption("フルカラー");
    fullGroup.move(10, 124, 260, 52);
    auto& full = form.add<ComboBox>("cmb1003", -1, &fullGroup);
    full.move(12, 20, 236, 24);
    auto& ok = form.add<CommandButton>("btn1");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.move(10, 190, 80, 28);
    auto& cancel = form.add<CommandButton>("btn2");
    cancel.setCaption("キャンセル");
    cancel.move(100, 190, 80, 28);
    auto& help = form.add<CommandButton>("btn1001");
    help.setCaption("ヘルプ(&H)");
    help.move(190, 190, 80, 28);

    // Entry i belongs to desc.compression[i]; the OK handler relies on the same order.
    const std::pair<ComboBox*, const std::vector<Choice>*> lists[3] = {{&mono, &kMono}, {&colour, &kJpeg}, {&full, &kJpeg}};
    const auto presets = dialogPresets(work.desc.compression);
    for (int i = 0; i < 3; ++i) {
        for (const Choice& c : *lists[i].second)
            lists[i].first->addItem(c.label);
        lists[i].first->setListIndex(indexOf(*lists[i].second, presets[std::size_t(i)]));
    }

    // Stays 0 when the form is closed without either button.
    int result = 0;
    // The one place that writes to work. An index outside the list, such as -1 for no selection,
    // stores the default code.
    ok.on.click = [&](Control&) {
        for (int i = 0; i < 3; ++i) {
            const int at = lists[i].first->listIndex();
            const auto& list = *lists[i].second;
            work.desc.compression[i] = (at >= 0 && at < int(list.size())) ? list[std::size_t(at)].code : kDefaults[i];
        }
        result = 1;
        form.hide();
    };
    cancel.on.click = [&](Control&) {
        result = 0;
        form.hide();
    };
    auto showHelp = [&] {
        const std::string path = moduleFolder.empty() ? std::string("qvimgpdf.hlp")
                                                      : (std::filesystem::path(moduleFolder) / "qvimgpdf.hlp").string();
        kv::ui::showHelp(path, kHelpContext, 1);
    };
    help.on.click = [&](Control&) { showHelp(); };
    // Lets the form see F1 whichever control has the focus.
    form.setKeyPreview(true);
    form.on.keyDown = [&](Form&, int& keyCode, int) {
        if (keyCode == kKeyF1) {
            showHelp();
            keyCode = 0;
        }
    };
    form.showModal();
    form.unload();
    return result;
}

} // namespace kv::pdf
