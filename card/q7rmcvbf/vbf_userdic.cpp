// vbfUserDic: the user's character patterns, each a character with the cut-out of the card image it
// was taken from. They live in the one store the recognition engine reads (userpatterns.h), so a
// pattern taught here is used by the next recognition, and the maintenance lists what the engine
// uses.

#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include "card/q7rmcvbf/vbf_p.h"

#include "card/cardengine/userpatterns.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace kv::ui::forms;

namespace {

constexpr int32_t kUserDicEmpty = -100;
constexpr int32_t kUserDicNotStored = -13;

// The cut-out of the 1-bit page, narrowed to its ink (the engine compares the ink of the
// characters it reads; a rectangle drawn with a margin would not match them); the whole
// rectangle when it holds no ink. No pattern when the rectangle lies outside the page.
bool cutOut(const VbfImageInfo* info, int32_t left, int32_t top, int32_t right, int32_t bottom,
            q7rmcrec::UserPattern& out)
{
    vbf::Page page;
    if (!info || vbf::pageFromBlock(*info, page) || page.bits != 1)
        return false;
    left = std::max(0, left);
    top = std::max(0, top);
    right = std::min(right, page.width);
    bottom = std::min(bottom, page.height);
    if (right <= left || bottom <= top)
        return false;
    int32_t inkLeft = right, inkTop = bottom, inkRight = left, inkBottom = top;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x)
            if (page.black(x, y)) {
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x + 1);
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y + 1);
            }
    if (inkRight > inkLeft) {
        left = inkLeft;
        top = inkTop;
        right = inkRight;
        bottom = inkBottom;
    }
    const int32_t w = std::min<int32_t>(right - left, q7rmcrec::kMaxPatternSide);
    const int32_t h = std::min<int32_t>(bottom - top, q7rmcrec::kMaxPatternSide);
    const size_t stride = size_t(w + 31) / 32 * 4;
    out.width = w;
    out.height = h;
    out.rows.assign(stride * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (page.black(left + x, top + y))
                out.rows[size_t(y) * stride + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    return true;
}

// The first character of the typed text: a pattern stands for one character.
std::string firstCharacter(const std::string& text)
{
    if (text.empty())
        return {};
    const auto b = static_cast<unsigned char>(text[0]);
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return text.substr(0, std::min(n, text.size()));
}

int32_t registerPattern(const VbfImageInfo* info, int32_t left, int32_t top, int32_t right, int32_t bottom,
                        const std::string& character, const std::string& caption)
{
    q7rmcrec::UserPattern shape;
    const bool haveShape = cutOut(info, left, top, right, bottom, shape);
    Form f("frmUserDic");
    f.setCaption(caption.empty() ? "ﾕｰｻﾞ文字ﾊﾟﾀｰﾝの登録" : caption);
    f.setFixedDialog(true);
    f.setClientSize(300, 110);
    auto& label = f.add<Label>("lblChar");
    label.setCaption(!haveShape ? "文字の領域がありません。" : "文字:");
    label.move(10, 14, 160, 18);
    auto& text = f.add<TextBox>("txtChar");
    text.setText(character);
    text.move(170, 10, 60, 24);
    auto& ok = f.add<CommandButton>("cmdOK");
    ok.setCaption("登録");
    ok.setEnabled(haveShape);
    ok.move(130, 70, 76, 26);
    auto& cancel = f.add<CommandButton>("cmdCancel");
    cancel.setCaption("ｷｬﾝｾﾙ");
    cancel.move(214, 70, 76, 26);
    int32_t result = 1;
    ok.on.click = [&](Control&) {
        shape.ch = firstCharacter(text.text());
        if (!haveShape || shape.ch.empty())
            return;
        // A store that cannot be read is left as it is rather than replaced by this one pattern.
        auto stored = q7rmcrec::readUserPatterns(q7rmcrec::userPatternPath());
        if (stored) {
            stored->push_back(shape);
            result = q7rmcrec::writeUserPatterns(q7rmcrec::userPatternPath(), *stored) ? 0 : kUserDicNotStored;
        } else {
            result = kUserDicNotStored;
        }
        f.hide();
    };
    cancel.on.click = [&](Control&) { f.hide(); };
    f.showModal();
    return result;
}

int32_t maintainPatterns(const std::string& caption)
{
    auto stored = q7rmcrec::readUserPatterns(q7rmcrec::userPatternPath());
    if (!stored)
        return -1;
    std::vector<q7rmcrec::UserPattern> list = std::move(*stored);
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
        for (const q7rmcrec::UserPattern& p : list)
            box.addItem(p.ch);
    };
    fill();
    auto& del = f.add<CommandButton>("cmdDelete");
    del.setCaption("削除");
    del.move(130, 184, 76, 26);
    auto& close = f.add<CommandButton>("cmdClose");
    close.setCaption("閉じる");
    close.move(214, 184, 76, 26);
    int32_t result = 0;
    del.on.click = [&](Control&) {
        const int i = box.listIndex();
        if (i < 0 || size_t(i) >= list.size())
            return;
        std::vector<q7rmcrec::UserPattern> kept = list;
        kept.erase(kept.begin() + i);
        // The list shows what the store holds: a pattern that could not be taken out stays listed.
        if (!q7rmcrec::writeUserPatterns(q7rmcrec::userPatternPath(), kept)) {
            result = kUserDicNotStored;
            return;
        }
        list = std::move(kept);
        fill();
    };
    close.on.click = [&](Control&) { f.hide(); };
    f.showModal();
    return result;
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
