#include "viewer/docs/linkbar.h"

namespace kvview {

namespace {

// The kind's rule for a button and its own icon resource; false when the entry gets no button.
bool settleKind(BarEntry& e, const BarSource& source, const OutputFlags& flags)
{
    // FAX and mail entries that name a program need its icon or the file itself.
    auto programUsable = [&] {
        if (e.path.empty())
            return true;
        if (e.icon == 0 && source.programIcon)
            e.icon = source.programIcon(e.path);
        return e.icon != 0 || (source.fileExists && source.fileExists(e.path));
    };
    switch (e.kind) {
    case kBarPrint: e.iconResource = 143; return true;
    case kBarOcr: e.iconResource = 142; return flags.ocr;
    case kBarFax: e.iconResource = 140; return flags.fax && programUsable();
    case kBarMail: e.iconResource = 141; return flags.mail && programUsable();
    case kBarProgram:
        e.iconResource = 127;
        return e.icon != 0 || (source.fileExists && source.fileExists(e.path));
    case kBarCard: e.iconResource = 139; return flags.card;
    case kBarScrap: return false;
    default:
        // Server registration, postcard OCR and any other kind: a blank button.
        e.kind = 0;
        e.iconResource = 0;
        return true;
    }
}

} // namespace

std::optional<std::vector<BarEntry>> buildBarEntries(const BarSource& source, const OutputFlags& flags)
{
    short n = source.count ? source.count() : -1;
    if (n < 0) {
        if (source.restoreDefaults)
            source.restoreDefaults();
        n = 5;
    }
    if (n == 0)
        return std::nullopt;
    std::vector<BarEntry> entries;
    for (short i = 0; i < n; ++i) {
        BarEntry e;
        // An entry that cannot be read would take the kind of the one before: it gets no button.
        if (!source.read || !source.read(i, e))
            continue;
        if (settleKind(e, source, flags))
            entries.push_back(std::move(e));
    }
    return entries;
}

RECT barButtonRect(int index, int width, int scrollY)
{
    const LONG x = (width - kBarButtonSize) / 2, y = kBarTop - scrollY + kBarPitch * index;
    return RECT{x, y, x + kBarButtonSize, y + kBarButtonSize};
}

int barGreyMask(int32_t kind)
{
    switch (kind) {
    case kBarPrint:
    case kBarFax: return 6;
    case kBarOcr:
    case kBarMail:
    case kBarCard: return 2;
    case kBarProgram: return 0;
    default: return -1;
    }
}

std::string barToolTip(const BarEntry& entry)
{
    if (entry.kind == kBarOcr)
        return "活字認識";
    if (entry.kind == kBarCard)
        return "名刺管理";
    return entry.name;
}

int barProgramIndex(const std::vector<BarEntry>& entries, int index)
{
    if (index < 0 || index >= int(entries.size()))
        return -1;
    int programs = 0;
    for (int i = 0; i <= index; ++i)
        if (entries[size_t(i)].kind == kBarProgram)
            ++programs;
    return programs - 1;
}

} // namespace kvview
