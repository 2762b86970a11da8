#!/usr/bin/env python3
"""vertical_faults.py [-v] [--causes] DIR...: the vertical cards' field faults of the sets read into
DIR (truth.json and result.json, as measure.sh leaves them), matched as cardrecog_score matches
them: by what went wrong with each field, or with --causes by the likely cause (a rough sort of
the faults by shape). -v: each fault on its own line."""
import json, sys, unicodedata, collections, re
G = [["名前"], ["名前ﾖﾐ"], ["会社"], ["部署"], ["役職"], ["〒", "〒2"], ["住所", "住所2"],
     ["TEL", "TEL2", "TEL3"], ["FAX", "FAX2", "FAX3"], ["E-MAIL", "E-MAIL2"], ["ﾒﾓ", "ﾒﾓ2"]]
D = set("‐‑‒–—―−ーｰ")
def norm(k, v):
    v = unicodedata.normalize("NFKC", v or "")
    o = "".join("-" if c in D else c for c in v if not c.isspace())
    if o.startswith("〒"): o = o[1:]
    if k.startswith(("TEL", "FAX")) and o.startswith("(") and ")" in o:
        i = o.index(")"); o = o[1:i] + "-" + o[i + 1:]
    if k.startswith("E-MAIL"): o = o.lower()
    return o
def ed(a, b):
    p = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        c = [i] + [0] * len(b)
        for j in range(1, len(b) + 1):
            c[j] = min(p[j] + 1, c[j - 1] + 1, p[j - 1] + (a[i - 1] != b[j - 1]))
        p = c
    return p[-1]
verbose = "-v" in sys.argv
causes = "--causes" in sys.argv
dirs = [a for a in sys.argv[1:] if a not in ("-v", "--causes")]
faults = []
tot = collections.Counter(); byfield = collections.Counter(); tp = fp = fn = 0
for d in dirs:
    T = json.load(open(d + "/truth.json")); R = json.load(open(d + "/result.json"))
    for stem, t in sorted(T.items()):
        if not t.get("vertical"): continue
        tf = t["fields"]; rf = R.get(stem, {}).get("fields", {})
        text = norm("", R.get(stem, {}).get("text", "")).replace("\n", "")
        alltruth = {k: norm(k, tf.get(k, "")) for g in G for k in g}
        for g in G:
            tv = [norm(k, tf.get(k, "")) for k in g]; rv = [norm(k, rf.get(k, "")) for k in g]
            used = [False] * len(rv); matched = [False] * len(tv)
            for i, x in enumerate(tv):
                if not x: continue
                for j, y in enumerate(rv):
                    if not used[j] and y == x: used[j] = matched[i] = True; tp += 1; break
            missed = [tv[i] for i in range(len(tv)) if tv[i] and not matched[i]]
            extra = [rv[j] for j in range(len(rv)) if rv[j] and not used[j]]
            fn += len(missed); fp += len(extra)
            # pair each missed truth with the nearest extra
            for x in missed:
                best = min(extra, key=lambda y: ed(x, y)) if extra else None
                if best is not None:
                    extra.remove(best)
                    e = ed(x, best)
                    if x in best: cause = "polluted (value + more)"
                    elif best in x: cause = "cut short"
                    elif e <= max(1, len(x) // 8): cause = "misread 1-2 chars"
                    elif any(best == v for k, v in alltruth.items() if k not in g and v): cause = "other field's value"
                    else: cause = "wrong value"
                else:
                    cause = "missed, in text" if x in text else "missed, not in text"
                tot[cause] += 1; byfield[(g[0], cause)] += 1
                faults.append(f"{d.rstrip('/').split('/')[-1]}/{stem} {g[0]}: {cause}: truth {x!r} got {best!r}")
            for y in extra:
                cause = "spurious: other field's value" if any(y == v for v in alltruth.values() if v) else "spurious"
                tot[cause] += 1; byfield[(g[0], cause)] += 1
                faults.append(f"{d.rstrip('/').split('/')[-1]}/{stem} {g[0]}: {cause}: got {y!r}")
def likely(l, per_card, joined):
    card, field = l.split()[0], l.split()[1].rstrip(":")
    if per_card[card] >= 5 and (card.endswith("_deg") or card.endswith("_scan")):
        return "worn card's columns fall apart (most fields gone)"
    if field in ("住所", "〒") and card in joined: return "columns read across as one line"
    if any(w in l for w in ("マネ-ジャ-", "マネ--", "マ-ネ", "マ、ネ")): return "kana title's long vowel set upright read twice"
    if field in ("TEL", "FAX") and ("other field's value" in l or "missed, in text" in l): return "telephone or fax label misread"
    if "truth" in l and any(c in "鴇鶯桔梗菖蒲翡翠鷺楓" for c in l.split("truth", 1)[1].split("got")[0]): return "rare kanji misread"
    if field in ("〒", "TEL", "FAX") or (field == "ﾒﾓ" and re.search(r"got '[0-9,.\-:'」に・ ]{5,}'", l)):
        return "digit column: upright dash or digit misread"
    if field in ("名前", "名前ﾖﾐ", "役職") and ("polluted" in l or "cut short" in l or re.search(r"[ぁ-ん]'$", l)):
        return "the name's reading over the title or name, or stray marks after it"
    if field == "ﾒﾓ": return "stray line to the memo"
    return "other misread"
if verbose: print("\n".join(faults))
p = tp / max(1, tp + fp); r = tp / max(1, tp + fn)
print(f"vertical cards: tp {tp} fp {fp} fn {fn} F1 {2*p*r/max(1e-9,p+r):.3f}")
if causes:
    per_card = collections.Counter(l.split()[0] for l in faults)
    joined = {l.split()[0] for l in faults if l.split()[1] == "住所:" and re.search(r"got '.*(TE1|TEL|\d{3}-?\d{4}.*[県都府道])", l)}
    tot = collections.Counter(likely(l, per_card, joined) for l in faults)
    print(f"{len(faults)} faults on {len(per_card)} cards")
for c, n in tot.most_common(): print(f"{n:4d}  {c}")
if causes: sys.exit(0)
print("by field:")
for (f, c), n in sorted(byfield.items(), key=lambda x: -x[1]): print(f"{n:4d}  {f}: {c}")
