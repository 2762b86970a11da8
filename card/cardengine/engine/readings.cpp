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

} // namespace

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
        for (const Glyph* g : takeSecond ? rb : ra) out.push_back(*g);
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
