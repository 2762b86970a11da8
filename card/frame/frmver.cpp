#include "card/frame/frmver.h"

#include "card/frame/formutil.h"
#include "card/frame/kankyou.h"
#include "platform/ui/forms/image.h"
#include "platform/ui/services.h"

#include <array>
#include <map>

using namespace kv::ui::forms;

int16_t VerCaller = kVerCallerMain;

namespace {

std::map<int16_t, VerAnchorOrigin>& anchors()
{
    static std::map<int16_t, VerAnchorOrigin> a;
    return a;
}

// The card program's icon, as the desktop shows it.
constexpr const char* kProgramIconName = "kelvara-card";

// One ideographic space after each environment text, as the box has always shown them.
const std::string kIdeographicSpace = "\u3000";

// Credits of the imaging libraries and of the print preview.
// A credit too long for the box's width goes on over an indented second line.
const std::array<const char*, 11> kLibraryCredits = {
    "画像処理ライブラリ",
    "  libtiff  Copyright (c) 1988-1997 Sam Leffler,",
    "               Copyright (c) 1991-1997 Silicon Graphics, Inc.",
    "  libjpeg-turbo  This software is based in part on the work of",
    "               the Independent JPEG Group.",
    "  libpng  the PNG Reference Library",
    "  giflib",
    "印刷プレビュー",
    "  Qt Print Support (LGPL v3)",
    "画面表示",
    "  Qt Widgets (LGPL v3)",
};

// Credits of the multilingual recognition engine and its linguistic databases.
const std::array<const char*, 3> kEngineCredits = {
    "多言語文字認識エンジン  q7rmcrec",
    "  言語辞書データベース（英語・日本語）",
    "  認識エンジンと言語辞書は本製品の一部として提供されます。",
};

} // namespace

void VerAnchor_Register(int16_t caller, VerAnchorOrigin origin)
{
    if (origin)
        anchors()[caller] = std::move(origin);
    else
        anchors().erase(caller);
}

FrmVer_Main::FrmVer_Main() : Form("frmVer_Main")
{
    setCaption("ﾊﾞｰｼﾞｮﾝ情報");
    setFixedDialog(true);
    moveTwips(0, 0, kVerWidthTwips, kVerHeightTwips);

    // The program's icon at the left, the product's lines beside it.
    add<Image>("imgVer_Icon").move(12, 10, 32, 32);
    const int left = 56;
    const int width = 368;
    add<Label>("lblVer_Title").move(left, 10, width, 16);
    add<Label>("lblVer_Version").move(left, 28, width, 16);
    auto& notice1 = add<Label>("Label1");
    notice1.setCaption("本製品は著作権法および国際条約により保護されています。");
    notice1.move(left, 50, width, 16);
    auto& notice2 = add<Label>("Label2");
    notice2.setCaption("Copyright (C)");
    notice2.move(left, 68, 90, 16);
    add<Label>("lblVer_Limited").move(left + 92, 68, width - 92, 16);
    // The credits in lines of 13 pixels: all of them within the box, the engine's below the rest.
    constexpr int kCreditLine = 13;
    const int creditsLeft = 24;
    const int creditsTop = 88;
    for (int i = 0; i < int(kLibraryCredits.size()); ++i) {
        auto& l = add<Label>("lblVer_Limited2", i);
        l.setCaption(kLibraryCredits[size_t(i)]);
        l.move(creditsLeft, creditsTop + kCreditLine * i, 480, 14);
    }
    const int engineTop = creditsTop + kCreditLine * int(kLibraryCredits.size()) + 2;
    for (int i = 0; i < int(kEngineCredits.size()); ++i) {
        auto& l = add<Label>("lblVer_Limited3", i);
        l.setCaption(kEngineCredits[size_t(i)]);
        l.move(creditsLeft, engineTop + kCreditLine * i, 480, 14);
    }
    auto& ok = add<CommandButton>("Command1");
    ok.setCaption("OK");
    ok.setDefault(true);
    ok.move(430, 10, 76, 24);
    ok.on.click = [this](Control&) { unload(); };

    setKeyPreview(true);
    on.keyDown = [this](Form&, int& keyCode, int shift) {
        kpcard::swallowF1(keyCode, shift);
        if (keyCode == kpcard::kKeyEscape && shift == 0) {
            keyCode = 0;
            unload();
        }
    };
    on.load = [this](Form&) { formLoad(); };
}

void FrmVer_Main::formLoad()
{
    get<Label>("lblVer_Title").setCaption(ProductName + kIdeographicSpace);
    get<Label>("lblVer_Version").setCaption(ProductVersion + kIdeographicSpace);
    get<Label>("lblVer_Limited").setCaption(MakerName + kIdeographicSpace);
    get<Image>("imgVer_Icon").setProgramIcon(kProgramIconName);

    int height = kVerHeightTwips;
    bool engine = KpcardEng == 1;
    for (int i : indexes("lblVer_Limited3"))
        get<Label>("lblVer_Limited3", i).setVisible(engine);
    if (!engine)
        height -= kVerEngCreditsTwips;

    int32_t anchorLeft = 0;
    int32_t anchorTop = 0;
    int16_t caller = VerCaller == kVerCallerOutputList ? kVerCallerOutputList : kVerCallerMain;
    auto it = anchors().find(caller);
    if (it != anchors().end())
        it->second(anchorLeft, anchorTop);
    moveTwips(anchorLeft + 1000, anchorTop + 1400, kVerWidthTwips, height);
}

void FrmVer_ShowModal()
{
    FrmVer_Main form;
    form.showModal();
}
