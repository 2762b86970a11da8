#include "card/cardengine/engine/readings.h"

#include <algorithm>
#include <cctype>

namespace q7rmcrec::engine {

namespace {

using Run = std::vector<const Glyph*>;

bool isDigit(const Glyph& g)
{
    return g.placed && g.ch.size() == 1 && std::isdigit(static_cast<unsigned char>(g.ch[0]));
}

// Mean confidence of the characters of a run (blanks have none); placed: how many there are.
float meanOf(const Run& run, int& placed)
{
    float sum = 0;
    placed = 0;
    for (const Glyph* g : run)
        if (g->placed) {
            sum += g->confidence;
            ++placed;
        }
    return placed ? sum / placed : 0.0f;
}

// The other reading's characters of a run as candidates of the run kept, place by place, where
// both runs hold as many characters: the reading not taken stays there for the person to pick.
void offer(std::vector<Glyph>& kept, std::size_t from, const Run& other)
{
    if (kept.size() - from != other.size()) return;
    for (std::size_t j = 0; j < other.size(); ++j) {
        Glyph& g = kept[from + j];
        const Glyph& o = *other[j];
        if (!g.placed || !o.placed || o.ch == g.ch) continue;
        auto& c = g.candidates;
        std::erase(c, o.ch);
        c.insert(c.begin() + (c.empty() ? 0 : 1), o.ch);
        if (c.size() > 10) c.resize(10);
    }
}

} // namespace

void offerSecondReading(std::vector<Glyph>& chosen, const std::vector<Glyph>& other)
{
    const std::size_t n = chosen.size(), m = other.size();
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t k = m; k-- > 0;)
            common[i][k] = chosen[i].ch == other[k].ch ? common[i + 1][k + 1] + 1
                                                        : std::max(common[i + 1][k], common[i][k + 1]);
    std::vector<Glyph> out;
    std::vector<Glyph> ra;
    Run rb;
    auto settle = [&] {
        const std::size_t from = out.size();
        out.insert(out.end(), ra.begin(), ra.end());
        offer(out, from, rb);
        ra.clear();
        rb.clear();
    };
    std::size_t i = 0, k = 0;
    while (i < n || k < m) {
        if (i < n && k < m && chosen[i].ch == other[k].ch) {
            settle();
            out.push_back(chosen[i]);
            ++i;
            ++k;
        } else if (k < m && (i == n || common[i][k + 1] >= common[i + 1][k])) {
            rb.push_back(&other[k++]);
        } else {
            ra.push_back(chosen[i++]);
        }
    }
    settle();
    chosen = std::move(out);
}

std::vector<Glyph> mergeReadings(const std::vector<Glyph>& primary, const std::vector<Glyph>& second)
{
    const std::vector<Glyph>& a = primary;
    const std::vector<Glyph>& b = second;
    const std::size_t n = a.size(), m = b.size();
    // longest common run of characters, from the ends
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t k = m; k-- > 0;)
            common[i][k] = a[i].ch == b[k].ch ? common[i + 1][k + 1] + 1 : std::max(common[i + 1][k], common[i][k + 1]);
    std::vector<Glyph> out;
    Run ra, rb;
    auto settle = [&] {
        if (ra.empty() && rb.empty()) return;
        int pa = 0, pb = 0;
        const float ma = meanOf(ra, pa), mb = meanOf(rb, pb);
        const auto digit = [](const Glyph* g) { return isDigit(*g); };
        const bool digits = std::any_of(ra.begin(), ra.end(), digit) || std::any_of(rb.begin(), rb.end(), digit);
        const bool takeSecond = pa > 0 && pb > 0 && !digits && mb > ma;
        const std::size_t from = out.size();
        for (const Glyph* g : takeSecond ? rb : ra) out.push_back(*g);
        offer(out, from, takeSecond ? ra : rb);
        ra.clear();
        rb.clear();
    };
    std::size_t i = 0, k = 0;
    while (i < n || k < m) {
        if (i < n && k < m && a[i].ch == b[k].ch) {
            settle();
            out.push_back(b[k].placed && (!a[i].placed || b[k].confidence > a[i].confidence) ? b[k] : a[i]);
            ++i;
            ++k;
        } else if (k < m && (i == n || common[i][k + 1] >= common[i + 1][k])) {
            rb.push_back(&b[k++]);
        } else {
            ra.push_back(&a[i++]);
        }
    }
    settle();
    return out;
}

} // namespace q7rmcrec::engine
