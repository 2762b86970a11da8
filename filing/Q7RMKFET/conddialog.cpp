// The condition dialog of the similar-image search.
#include "filing/Q7RMKFET/q7rmkfet.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "platform/ui/mfc/dialog.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace kv::ui::mfc;

// Controls that the code reads or sets have an id here; the plain labels in the template carry -1
// because nothing addresses them.
constexpr int kSample = 1001, kColour = 1002, kColourWeight = 1003, kLayout = 1004, kLayoutWeight = 1005,
              kBright = 1006, kBrightWeight = 1007, kThreshold = 1008, kPercent = 1009, kLimit = 1010, kCount = 1011;

void registerConditionTemplate()
{
    // The entry point calls this for each dialog, so a template that is already registered is left
    // as it is.
    if (findTemplate(kIscondTemplate))
        return;
    registerTemplate({kIscondTemplate, "画像検索条件の設定", {
        {kSample, ItemKind::ListBox, "", kItemOwnerDraw},
        {kColour, ItemKind::CheckBox, "色の雰囲気"},
        {kColourWeight, ItemKind::Slider, ""},
        {kLayout, ItemKind::CheckBox, "色の配置"},
        {kLayoutWeight, ItemKind::Slider, ""},
        {kBright, ItemKind::CheckBox, "全体の明るさ"},
        {kBrightWeight, ItemKind::Slider, ""},
        {-1, ItemKind::Static, "類似度が"},
        {kThreshold, ItemKind::Slider, ""},
        {kPercent, ItemKind::Edit, "", kItemNumber},
        {-1, ItemKind::Static, "％以上を表示する"},
        {kLimit, ItemKind::CheckBox, "表示件数を制限する"},
        {kCount, ItemKind::Edit, "", kItemNumber},
        {IDOK, ItemKind::DefPushButton, "検索開始"},
        {IDCANCEL, ItemKind::PushButton, "閉じる"},
    }});
}

// Gives an empty string when the key cannot be had; both users test for that and then skip the
// registry.
std::string settingsKey()
{
    char key[260] = {};
    return ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, key) == 0 ? std::string(key) : std::string();
}

// The packed DIB as a picture (24-bit and 8-bit and lower through the colour table).
QImage pictureOf(const void* dib, int width, int height)
{
    if (!dib || width <= 0 || height == 0)
        return {};
    // The fields are copied out with memcpy because the block need not be aligned: header size at
    // byte 0, bits per pixel at 14, colours used at 32.
    const auto* p = static_cast<const uint8_t*>(dib);
    uint32_t headerSize = 0;
    std::memcpy(&headerSize, p, 4);
    int16_t bpp = 0;
    std::memcpy(&bpp, p + 14, 2);
    uint32_t used = 0;
    std::memcpy(&used, p + 32, 4);
    // A zero count in the header means a full table, 16 colours at 4 bits and 256 at 8. The pixels
    // start behind the table, so a wrong count would shift the whole picture.
    const int colours = bpp <= 8 ? int(used ? used : 1u << bpp) : 0;
    const auto* palette = reinterpret_cast<const KV_RGBQUAD*>(p + headerSize);
    const uint8_t* bits = p + headerSize + size_t(colours) * 4;
    const int h = std::abs(height);
    // DIB rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, which gives 16 bytes.
    const int stride = (width * bpp + 31) / 32 * 4;
    QImage img(width, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bits + size_t(height > 0 ? h - 1 - y : y) * size_t(stride);
        for (int x = 0; x < width; ++x) {
            uint8_t r = 0, g = 0, b = 0;
            if (bpp == 24) {
                b = row[x * 3];
                g = row[x * 3 + 1];
                r = row[x * 3 + 2];
            } else if (bpp <= 8) {
                const int bit = x * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 1 gives bit 4, shift
                // 0 and mask 15: the low half of byte 0.
                const int index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1);
                // An index past the colour table stays black instead of reading into the pixels.
                if (index < colours) {
                    r = palette[index].red;
                    g = palette[index].green;
                    b = palette[index].blue;
                }
            }
            img.setPixel(x, y, qRgb(r, g, b));
        }
    }
    return img;
}

// Holds its own copy of the sample but only pointers to the caller's cond and env, which must
// outlive the dialog. OnOK alone writes through them, so leaving by Cancel changes neither.
class ConditionDialog : public Dialog {
public:
    ConditionDialog(QImage sample, ISCOND* cond, ISENV* env)
        : Dialog(kIscondTemplate, nullptr), m_sample(std::move(sample)), m_cond(cond), m_env(env)
    {
        on(kThreshold, TRN_POSCHANGED, [this] { SetDlgItemText(kPercent, std::to_string(GetPos(kThreshold))); });
        // Typing 250 moves the slider to 100; text that is no number leaves the slider where it
        // is.
        on(kPercent, EN_CHANGE, [this] {
            bool ok = false;
            const int v = GetDlgItemInt(kPercent, &ok);
            if (ok)
                SetPos(kThreshold, std::clamp(v, 0, 100));
        });
        onClicked(kLimit, [this] { EnableItem(kCount, IsDlgButtonChecked(kLimit) == BST_CHECKED); });
    }

    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        // The list box gets one empty entry because an owner-drawn list paints per item:
        // OnDrawItem fills that entry with the sample.
        AddString(kSample, "");
        for (int id : {kColourWeight, kLayoutWeight, kBrightWeight, kThreshold})
            SetRange(id, 0, 100);
        for (int id : {kColour, kLayout, kBright})
            CheckDlgButton(id, BST_CHECKED);
        for (int id : {kColourWeight, kLayoutWeight, kBrightWeight})
            SetPos(id, 50);
        const std::string key = settingsKey();
        uint32_t degree = 50;
        ZUV_REGINF r{"PicDegree", REG_DWORD, &degree, 4};
        // Only the low 16 bits count, taken as signed: 0xFFFF reads as -1 and falls back to 50.
        // The fallback is assigned again because the read may have changed degree.
        if (key.empty() || ZuvCom_GetRegData(&r, key.c_str(), HKEY_CURRENT_USER) != 0 || int16_t(degree) < 0 ||
            int16_t(degree) > 100)
            degree = 50;
        SetPos(kThreshold, int(int16_t(degree)));
        SetDlgItemText(kPercent, std::to_string(int16_t(degree)));
        CheckDlgButton(kLimit, m_env->flag ? BST_CHECKED : BST_UNCHECKED);
        SetDlgItemText(kCount, std::to_string(m_env->count));
        EnableItem(kCount, m_env->flag != 0);
        return TRUE;
    }

    void OnDrawItem(int, DrawItem& item) override
    {
        if (!item.painter || m_sample.isNull())
            return;
        // The sample keeps its proportions: 240 x 160 in a 120 x 120 cell becomes 120 x 80, drawn
        // from the top left corner.
        const QImage fitted = m_sample.scaled(item.rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        item.painter->drawImage(item.rect.topLeft(), fitted);
    }
    int OnMeasureItem(int, int) override { return 120; }

    void OnOK() override
    {
        ISCOND c{};
        c.version = kIscondMagic;
        // An unticked aspect is stored as weight 0, whatever its slider shows. With all three
        // unticked, gazou_ruijido2 uses its default weighting.
        c.colourWeight = uint8_t(IsDlgButtonChecked(kColour) ? GetPos(kColourWeight) : 0);
        c.layoutWeight = uint8_t(IsDlgButtonChecked(kLayout) ? GetPos(kLayoutWeight) : 0);
        c.brightnessWeight = uint8_t(IsDlgButtonChecked(kBright) ? GetPos(kBrightWeight) : 0);
        c.threshold = uint8_t(std::clamp(GetPos(kThreshold), 0, 100));
        *m_cond = c;
        m_env->flag = IsDlgButtonChecked(kLimit) ? 1 : 0;
        bool ok = false;
        const int count = GetDlgItemInt(kCount, &ok);
        // An empty or negative entry keeps the count env had before; the flag is taken over either
        // way.
        if (ok && count >= 0)
            m_env->count = uint32_t(count);
        const std::string key = settingsKey();
        uint32_t degree = c.threshold;
        ZUV_REGINF r{"PicDegree", REG_DWORD, &degree, 4};
        // OnInitDialog reads this value back, so the next dialog opens with the same threshold.
        // The result is not looked at: a failed write does not hold up the search.
        if (!key.empty())
            ZuvCom_SetRegData(&r, key.c_str(), HKEY_CURRENT_USER);
        EndDialog(IDOK);
    }

private:
    QImage m_sample;
    ISCOND* m_cond;
    ISENV* m_env;
};

} // namespace

int gazou_kensaku_jouken_settei(uint32_t, const void* packedDib, int width, int height, ISCOND* cond, ISENV* env, int)
{
    if (!cond || !env)
        return -1;
    // The function is exported with C linkage, so exceptions end here and the caller sees -1.
    try {
        registerConditionTemplate();
        ConditionDialog dialog(pictureOf(packedDib, width, height), cond, env);
        const int r = dialog.DoModal();
        if (r == IDOK)
            return 1;
        return r == -1 ? -1 : 2;
    } catch (...) {
        return -1;
    }
}
