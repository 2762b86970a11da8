/*
 * Moves field numbers between two lists, the candidates and the shown fields, and writes the shown
 * ones back to the stored layout. NinDesignFill builds both lists, the move functions then edit
 * them in place, and NinDesignOk compares the outcome with the stored layout before changing it.
 * The candidates stay in ascending field order throughout, which NinDesignRemove depends on.
 */
#include "card/mainwindow/designlists.h"

#include "card/frame/koumoku.h"

#include <algorithm>

void NinDesignFill(const KoumokuList& nin, int count, NinDesignList& candidates, NinDesignList& shown)
{
    candidates.clear();
    shown.clear();
    for (int i = 0; i < count; ++i)
        candidates.push_back({int16_t(i), false});
    for (int k = 0; k < nin.Count && k < int(nin.Item.size()); ++k) {
        const int16_t id = nin.Item[size_t(k)];
        // Taking an id out of the candidates makes a repeated or out-of-range id find nothing and
        // be skipped. With count 4 and ids 2, 0, 2, shown becomes 2, 0 and the candidates 1, 3.
        auto it = std::find_if(candidates.begin(), candidates.end(), [id](const NinDesignItem& d) { return d.field == id; });
        if (it == candidates.end())
            continue;
        shown.push_back({id, false});
        candidates.erase(it);
    }
}

void NinDesignAdd(NinDesignList& candidates, NinDesignList& shown)
{
    auto firstSel = std::find_if(shown.begin(), shown.end(), [](const NinDesignItem& d) { return d.selected; });
    const size_t at = size_t(firstSel - shown.begin());
    // Walking backwards while inserting at one fixed index keeps the order, and erasing does not
    // shift the entries still to be visited. With 1 and 3 selected and at = 1, shown 5, 6 becomes
    // 5, 3, 6 and then 5, 1, 3, 6.
    for (size_t i = candidates.size(); i-- > 0;) {
        if (!candidates[i].selected)
            continue;
        shown.insert(shown.begin() + long(at), {candidates[i].field, false});
        candidates.erase(candidates.begin() + long(i));
    }
}

void NinDesignRemove(NinDesignList& candidates, NinDesignList& shown)
{
    for (size_t i = shown.size(); i-- > 0;) {
        if (!shown[i].selected)
            continue;
        const int16_t f = shown[i].field;
        // The first larger field marks the place: 2 goes between 0 and 4, or to the end when no
        // field is larger.
        auto at = std::find_if(candidates.begin(), candidates.end(), [f](const NinDesignItem& d) { return d.field > f; });
        candidates.insert(at, {f, false});
        shown.erase(shown.begin() + long(i));
    }
}

void NinDesignUp(NinDesignList& shown)
{
    // Ascending order lets a selected block move as one: A, B*, C* becomes B*, A, C* and then B*,
    // C*, A. The block keeps its order only if the first item is unselected, the state in which
    // NinDesignButtonState enables up.
    for (size_t i = 1; i < shown.size(); ++i)
        if (shown[i].selected)
            std::swap(shown[i - 1], shown[i]);
}

int NinDesignDown(NinDesignList& shown)
{
    // Starts at the last item but one, so that i + 1 stays inside the list; fewer than two items
    // give no pass.
    for (size_t i = shown.size() >= 2 ? shown.size() - 1 : 0; i-- > 0;)
        if (shown[i].selected)
            std::swap(shown[i], shown[i + 1]);
    for (size_t i = shown.size(); i-- > 0;)
        if (shown[i].selected)
            return int(i);
    return -1;
}

NinDesignButtons NinDesignButtonState(const NinDesignList& candidates, const NinDesignList& shown)
{
    auto any = [](const NinDesignList& l) {
        return std::any_of(l.begin(), l.end(), [](const NinDesignItem& d) { return d.selected; });
    };
    NinDesignButtons b;
    b.add = any(candidates);
    b.del = any(shown);
    // The size test comes first because front() and back() need a non-empty list.
    b.up = shown.size() > 1 && b.del && !shown.front().selected;
    b.down = shown.size() > 1 && b.del && !shown.back().selected;
    return b;
}

int16_t NinDesignOk(const NinDesignList& shown, bool link, int count, KoumokuList& nin, KoumokuList& lst,
                    uint8_t& linkFlag)
{
    if (shown.empty())
        return 1;
    // A changed link setting alone also counts as a change, even when the fields are identical.
    bool same = (linkFlag == 1) == link && int(shown.size()) == nin.Count;
    for (size_t i = 0; same && i < shown.size(); ++i)
        same = nin.Item[i] == shown[i].field;
    if (same)
        return 0;
    const size_t slotCount = std::min<size_t>(size_t(std::max(count, 0)), nin.Item.size());
    nin.Count = int16_t(shown.size());
    // Slots after the shown fields are set to -1 so that no old ids remain: with 5 slots, shown 2,
    // 0 is stored as 2, 0, -1, -1, -1.
    for (size_t i = 0; i < slotCount; ++i)
        nin.Item[i] = i < shown.size() ? shown[i].field : int16_t(-1);
    linkFlag = link ? 1 : 0;
    if (link) {
        for (size_t i = 0; i < slotCount; ++i)
            lst.Item[i] = nin.Item[i];
        lst.Count = nin.Count;
    }
    return -1;
}
