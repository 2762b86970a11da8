// vbfUserDic: the user's character patterns, a per-user store of characters with the cut-out of
// the card image each was taken from, kept one file per pattern in the data folder
// ("userdic/<n>.pat": the character in UTF-8 on the first line, then the cut-out as a binary PBM).

#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include "card/q7rmcvbf/vbf_p.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kv::ui::forms;

namespace {

constexpr int32_t kUserDicEmpty = -100;

fs::path userDicFolder()
{
    return kv::paths::dataDir() / "userdic";
}

struct Pattern {
    fs::path file;
    std::string character;
};

std::vector<Pattern> patterns()
{
    std::vector<Pattern> out;
    auto found = kv::fileops::glob(userDicFolder(), "*.pat");
    if (!found)
        return out;
    for (const fs::path& p : *found) {
        auto bytes = kv::fileops::readFile(p);
        if (!bytes)
            continue;
        const size_t nl = bytes->find('\n');
        out.push_back({p, bytes->substr(0, nl == std::string::npos ? bytes->size() : nl)});
    }
    return out;
}

// The cut-out of the 1-bit page as a binary PBM; empty when the rectangle holds nothing.
std::string cutOut(const VbfImageInfo* info, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    vbf::Page page;
    if (!info || vbf::pageFromBlock(*info, page) || page.bits != 1)
        return {};
    left = std::max(0, left);
    top = std::max(0, top);
    right = std::min(right, page.width);
    bottom = std::min(bottom, page.height);
    if (right <= left || bottom <= top)
        return {};
    const int32_t w = right - left, h = bottom - top;
    std::string pbm = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    const size_t stride = size_t(w + 7) / 8;
    for (int32_t y = top; y < bottom; ++y) {
        std::string row(stride, '\0');
        for (int32_t x = left; x < right; ++x)
            if (page.black(x, y))
                row[size_t(x - left) >> 3] = char(uint8_t(row[size_t(x - left) >> 3]) | (0x80 >> ((x - left) & 7)));
        pbm += row;
    }
    return pbm;
}

int32_t registerPattern(const VbfImageInfo* info, int32_t left, int32_t top, int32_t right, int32_t bottom,
                        const std::string& character, const std::string& caption)
{
    const std::string pbm = cutOut(info, left, top, right, bottom);
    Form f("frmUserDic");
    f.setCaption(caption.empty() ? "ﾕｰｻﾞ文字ﾊﾟﾀｰﾝの登録" : caption);
    f.setFixedDialog(true);
    f.setClientSize(300, 110);
    auto& label = f.add<Label>("lblChar");
    label.setCaption(pbm.empty() ? "文字の領域がありません。" : "文字:");
    label.move(10, 14, 160, 18);
    auto& text = f.add<TextBox>("txtChar");
    text.setText(character);
    text.move(170, 10, 60, 24);
    auto& ok = f.add<CommandButton>("cmdOK");
    ok.setCaption("登録");
    ok.setEnabled(!pbm.empty());
    ok.move(130, 70, 76, 26);
    auto& cancel = f.add<CommandButton>("cmdCancel");
    cancel.setCaption("ｷｬﾝｾﾙ");
    cancel.move(214, 70, 76, 26);
    int32_t result = 1;
    ok.on.click = [&](Control&) {
        if (pbm.empty() || text.text().empty())
            return;
        std::error_code ec;
        fs::create_directories(userDicFolder(), ec);
        int n = 1;
        while (fs::exists(userDicFolder() / (std::to_string(n) + ".pat"), ec))
            ++n;
        const bool written = kv::fileops::writeFileAtomic(userDicFolder() / (std::to_string(n) + ".pat"),
                                                          text.text() + "\n" + pbm, fs::perms(0600))
                                 .has_value();
        result = written ? 0 : -13;
        f.hide();
    };
    cancel.on.click = [&](Control&) { f.hide(); };
    f.showModal();
    return result;
}

int32_t maintainPatterns(const std::string& caption)
{
    std::vector<Pattern> list = patterns();
    if (list.empty())
        return kUserDicEmpty;
    Form f("frmUserDic");
    f.setCaption(caption.empty() ? "ﾕｰｻﾞ文字ﾊﾟﾀｰﾝの保守" : caption);
    f.setFixedDialog(true);
    f.setClientSize(300, 220);
    auto& box = f.add<ListBox>("lstPattern");
    box.move(10, 10, 280, 160);
    auto fill = [&] {
        box.clear();
        for (const Pattern& p : list)
            box.addItem(p.character);
    };
    fill();
    auto& del = f.add<CommandButton>("cmdDelete");
    del.setCaption("削除");
    del.move(130, 184, 76, 26);
    auto& close = f.add<CommandButton>("cmdClose");
    close.setCaption("閉じる");
    close.move(214, 184, 76, 26);
    del.on.click = [&](Control&) {
        const int i = box.listIndex();
        if (i < 0 || size_t(i) >= list.size())
            return;
        (void)kv::fileops::removeFile(list[size_t(i)].file);
        list.erase(list.begin() + i);
        fill();
    };
    close.on.click = [&](Control&) { f.hide(); };
    f.showModal();
    return 0;
}

} // namespace

extern "C" int32_t vbfUserDic(int16_t mode, int32_t, const VbfImageInfo* info, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, const char* character, const char* caption, const char*)
{
    try {
        const std::string title = caption ? caption : "";
        if (mode == 1)
            return maintainPatterns(title);
        return registerPattern(info, left, top, right, bottom, character ? character : "", title);
    } catch (...) {
        return -1;
    }
}
