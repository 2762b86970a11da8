// cardrecog_score TRUTH.json RESULT.json
// Scores cardrecog_bench's output against cardrecog_synth's truth: per-field accuracy and F1
// over the nineteen fields (TP a non-empty value equal to a non-empty truth, FP any other
// non-empty value, FN a truth left unmatched), character error rate of the text in reading
// order, and seconds per card; overall and for clean grey, clean 1-bit, degraded and vertical
// cards. Values are compared after NFKC, without blanks, with dashes unified, a leading 〒
// dropped, "(03)1234-5678" read as "03-1234-5678" and mail addresses in lower case; the slots of
// one group (TEL..TEL3, FAX..FAX3, E-MAIL/E-MAIL2, 〒/〒2, 住所/住所2, ﾒﾓ/ﾒﾓ2) match in any order.
// Prints one JSON object with the figures and whether the goals are met; the goals are
// reported, never enforced (the exit status only tells whether the files could be read).

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Each inner list is one group whose slots are interchangeable. The order here is also the order
// of the fields in the output, and the names are used unchanged as JSON keys, so they must hold no
// quote or backslash.
const std::vector<std::vector<std::string>> kGroups = {
    {"名前"}, {"名前ﾖﾐ"}, {"会社"}, {"部署"}, {"役職"}, {"〒", "〒2"}, {"住所", "住所2"},
    {"TEL", "TEL2", "TEL3"}, {"FAX", "FAX2", "FAX3"}, {"E-MAIL", "E-MAIL2"}, {"ﾒﾓ", "ﾒﾓ2"}};

// Truth and result both pass through here, so a rule may distort a value as long as it does so on
// both sides: the long vowel mark becomes "-" in ordinary words too. NFKC runs first, which turns
// full-width digits and brackets into plain ones before the later rules look for them.
QString normalize(const QString& key, QString v)
{
    v = v.normalized(QString::NormalizationForm_KC);
    QString out;
    for (QChar c : v) {
        if (c.isSpace()) continue;
        const char16_t u = c.unicode();
        if (u == u'‐' || u == u'‑' || u == u'‒' || u == u'–' || u == u'—' || u == u'―' || u == u'−' || u == u'ー' ||
            u == u'ｰ')
            c = QChar('-');
        out += c;
    }
    if (out.startsWith(QChar(u'〒'))) out.remove(0, 1);
    if (key.startsWith("TEL") || key.startsWith("FAX")) {
        // "(03)1234-5678" is "03-1234-5678"
        if (out.startsWith('(')) {
            // For "(03)1234-5678" close is 3: the 2 characters "03", a dash, and the rest from
            // position 4. Without a closing bracket the value stays as it is.
            const int close = out.indexOf(')');
            if (close > 0) out = out.mid(1, close - 1) + "-" + out.mid(close + 1);
        }
    }
    if (key.startsWith("E-MAIL")) out = out.toLower();
    return out;
}

// Levenshtein distance with insertion, deletion and substitution at cost 1, keeping two rows
// instead of the whole table. "abc" against "axc" gives 1.
int editDistance(const std::u32string& a, const std::u32string& b)
{
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    // Row 0: turning an empty a into the first j characters of b takes j insertions. It is also
    // the answer when a is empty.
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // After the swap prev is the row just finished, which is why the result is read from prev
        // and not from cur.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

// The empty key keeps the telephone and mail rules off running text. UCS-4 makes a character
// outside the basic plane count as one, not as two surrogates.
std::u32string textForm(const QString& s)
{
    const QString n = normalize(QString(), s);
    const QList<uint> ucs = n.toUcs4();
    return std::u32string(ucs.begin(), ucs.end());
}

// Used for a single card, for a set of cards and for a single field; a field fills only cards,
// exact, tp, fp and fn. Each ratio gives 0 when its divisor would be 0.
struct Counts {
    int tp = 0, fp = 0, fn = 0, cards = 0, exact = 0;
    double editSum = 0, truthChars = 0;
    std::vector<double> seconds;
    double precision() const { return tp + fp ? double(tp) / (tp + fp) : 0; }
    double recall() const { return tp + fn ? double(tp) / (tp + fn) : 0; }
    double f1() const { return precision() + recall() > 0 ? 2 * precision() * recall() / (precision() + recall()) : 0; }
    // Can exceed 1 when the text read is much longer than the truth.
    double cer() const { return truthChars > 0 ? editSum / truthChars : 0; }
    double medianSeconds() const
    {
        if (seconds.empty()) return 0;
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        // For an even number of cards this is the upper of the middle two: of 4 values the third.
        return s[s.size() / 2];
    }
    double maxSeconds() const { return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end()); }
};

bool readJson(const char* path, QJsonObject& out)
{
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly)) return false;
    QJsonParseError err;
    const QJsonDocument d = QJsonDocument::fromJson(f.readAll(), &err);
    // Only a JSON object at the top level is accepted; out is left alone on failure.
    if (err.error != QJsonParseError::NoError || !d.isObject()) return false;
    out = d.object();
    return true;
}

std::string summary(const Counts& c)
{
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"cards\": %d, \"precision\": %.3f, \"recall\": %.3f, \"f1\": %.3f, \"cer\": %.3f, "
                  "\"median_seconds\": %.3f, \"max_seconds\": %.3f}",
                  c.cards, c.precision(), c.recall(), c.f1(), c.cer(), c.medianSeconds(), c.maxSeconds());
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: cardrecog_score TRUTH.json RESULT.json\n");
        return 2;
    }
    QJsonObject truth, result;
    if (!readJson(argv[1], truth) || !readJson(argv[2], result)) {
        std::fprintf(stderr, "cardrecog_score: cannot read %s or %s as JSON\n", argv[1], argv[2]);
        return 1;
    }
    std::map<std::string, Counts> perField;
    Counts all, grey, bw, degraded, vertical;
    // The truth decides which cards count. A card missing from the result reads as an empty
    // object, so its truths all become misses and its whole text counts as errors; a card found
    // only in the result is ignored.
    for (auto it = truth.begin(); it != truth.end(); ++it) {
        const std::string stem = it.key().toStdString();
        const QJsonObject t = it.value().toObject();
        const QJsonObject r = result.value(it.key()).toObject();
        const QJsonObject tf = t.value("fields").toObject(), rf = r.value("fields").toObject();
        std::vector<Counts*> sets = {&all};
        // Degraded comes before the name endings, so a degraded "_grey" card does not weigh on the
        // clean figures. Vertical is added on top, so a card may be in up to three sets.
        if (t.value("degraded").toBool()) sets.push_back(&degraded);
        else if (stem.size() > 5 && stem.ends_with("_grey")) sets.push_back(&grey);
        else if (stem.ends_with("_bw")) sets.push_back(&bw);
        if (t.value("vertical").toBool()) sets.push_back(&vertical);
        Counts card;
        for (const auto& group : kGroups) {
            std::vector<QString> tv, rv;
            for (const auto& k : group) {
                const QString key = QString::fromStdString(k);
                tv.push_back(normalize(key, tf.value(key).toString()));
                rv.push_back(normalize(key, rf.value(key).toString()));
            }
            // Match the group's values in any order; the matched values are put in the slots of
            // their truths for the per-field accuracy.
            std::vector<bool> used(rv.size(), false);
            // Slot by slot, the result as it stands after matching. With truths A, B and results
            // B, C, the B goes to slot 1 and the left-over C to slot 0.
            std::vector<QString> placed(rv.size());
            std::vector<bool> matched(tv.size(), false);
            for (std::size_t i = 0; i < tv.size(); ++i) {
                if (tv[i].isEmpty()) continue;
                for (std::size_t j = 0; j < rv.size(); ++j)
                    if (!used[j] && rv[j] == tv[i]) {
                        // A result value is used up by its first match, so a number read once
                        // cannot satisfy two equal truths.
                        used[j] = matched[i] = true;
                        placed[i] = rv[j];
                        ++card.tp;
                        break;
                    }
            }
            // Left-over values fill the free slots from the front. There is room for each of them,
            // because tv and rv have the same size and every match takes one from both.
            std::size_t free = 0;
            for (std::size_t j = 0; j < rv.size(); ++j) {
                if (used[j] || rv[j].isEmpty()) continue;
                ++card.fp;
                while (free < placed.size() && (matched[free] || !placed[free].isEmpty())) ++free;
                if (free < placed.size()) placed[free] = rv[j];
            }
            for (std::size_t i = 0; i < tv.size(); ++i) {
                // A wrong value costs twice: in the example above A is a miss and C a false value,
                // both booked on slot 0.
                if (!tv[i].isEmpty() && !matched[i]) ++card.fn;
                Counts& f = perField[group[i]];
                ++f.cards;
                // Two empty values are equal, so a field that is rightly left blank raises the
                // accuracy, though not F1.
                if (placed[i] == tv[i]) ++f.exact;
                if (matched[i]) ++f.tp;
                else if (!tv[i].isEmpty()) ++f.fn;
                if (!placed[i].isEmpty() && !matched[i]) ++f.fp;
            }
        }
        const std::u32string tt = textForm(t.value("text").toString()), rt = textForm(r.value("text").toString());
        // Edits and characters are summed over the cards and divided only in cer(), so a long card
        // weighs more than a short one.
        for (Counts* s : sets) {
            ++s->cards;
            s->tp += card.tp;
            s->fp += card.fp;
            s->fn += card.fn;
            s->editSum += editDistance(rt, tt);
            s->truthChars += static_cast<double>(tt.size());
            s->seconds.push_back(r.value("seconds").toDouble(-1));
        }
    }
    std::string out = "{\n  \"fields\": {";
    bool first = true;
    for (const auto& group : kGroups)
        for (const auto& k : group) {
            // The lookup creates an all-zero entry where there is none, so every field is printed
            // even if the truth holds no cards.
            const Counts& f = perField[k];
            char buf[200];
            std::snprintf(buf, sizeof buf, "%s\n    \"%s\": {\"accuracy\": %.3f, \"f1\": %.3f, \"tp\": %d, \"fp\": %d, \"fn\": %d}",
                          first ? "" : ",", k.c_str(), f.cards ? double(f.exact) / f.cards : 0, f.f1(), f.tp, f.fp, f.fn);
            out += buf;
            first = false;
        }
    out += "\n  },\n  \"overall\": " + summary(all) + ",\n  \"clean grey\": " + summary(grey) +
           ",\n  \"clean 1-bit\": " + summary(bw) + ",\n  \"degraded\": " + summary(degraded) +
           ",\n  \"vertical\": " + summary(vertical) + ",\n";
    auto yes = [](bool b) { return b ? "true" : "false"; };
    char goals[400];
    // Each goal first asks for at least one card in its set; otherwise an empty set, with an error
    // rate and a median of 0, would count as met.
    std::snprintf(goals, sizeof goals,
                  "  \"goals\": {\"f1 clean grey >= 0.90\": %s, \"f1 degraded >= 0.80\": %s, "
                  "\"vertical cer <= 0.15\": %s, \"seconds per card <= 1\": %s}\n}\n",
                  yes(grey.cards && grey.f1() >= 0.90), yes(degraded.cards && degraded.f1() >= 0.80),
                  yes(vertical.cards && vertical.cer() <= 0.15), yes(all.cards && all.medianSeconds() <= 1.0));
    out += goals;
    std::fputs(out.c_str(), stdout);
    return 0;
}
