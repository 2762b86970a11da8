#!/usr/bin/env bash
# measure.sh BUILD DIR [--gen2 SEED N | --synth SEED N] [--jobs J]
# Draws a set (cardgen2 or cardrecog_synth), reads it with cardrecog_bench in J processes on
# one core each (OMP_THREAD_LIMIT=1, nice), joins their JSON and scores it: DIR/score.json.
# ENGINE=path/to/q7rmcrec.so reads with another build of the engine.
set -euo pipefail
build=$1 dir=$2 kind=$3 seed=$4 n=$5 jobs=${6:-3}
export QT_QPA_PLATFORM=offscreen OMP_THREAD_LIMIT=1
mkdir -p "$dir"
if [ ! -f "$dir/truth.json" ]; then
  if [ "$kind" = --gen2 ]; then "$build/tools/cardgen2" "$dir" --seed "$seed" --cards "$n" 2>/dev/null
  else "$build/tools/cardrecog_synth" "$dir" --seed "$seed" --limit "$n" >/dev/null; fi
fi
files=$(ls "$dir"/*.png "$dir"/*.bmp "$dir"/*.tif 2>/dev/null | sort)
i=0
for f in $files; do echo "$f" >> "$dir/part$((i % jobs)).lst"; i=$((i+1)); done
for p in $(seq 0 $((jobs-1))); do
  [ -f "$dir/part$p.lst" ] || continue
  ( /usr/bin/time -f "%U %S" -o "$dir/part$p.time" nice "$build/tools/cardrecog_bench" ${ENGINE:+--engine "$ENGINE"} $(cat "$dir/part$p.lst") > "$dir/part$p.json" 2>"$dir/part$p.err" ) &
done
wait
rm -f "$dir"/part*.lst
python3 - "$dir" <<'PY'
import json, sys, glob
d = sys.argv[1]; out = {}
for f in sorted(glob.glob(d + '/part*.json')): out.update(json.load(open(f)))
json.dump(out, open(d + '/result.json', 'w'), ensure_ascii=False)
cpu = sum(sum(map(float, open(t).read().split()[-2:])) for t in glob.glob(d + '/part*.time'))
print("cards %d, cpu seconds per card %.2f" % (len(out), cpu / max(1, len(out))))
PY
"$build/tools/cardrecog_score" "$dir/truth.json" "$dir/result.json" > "$dir/score.json"
python3 - "$dir" <<'PY'
import json, sys
s = json.load(open(sys.argv[1] + '/score.json'))
print(" ".join("%s F1 %.3f" % (k, s[k]['f1']) for k in ('clean grey', 'clean 1-bit', 'degraded', 'overall')),
      "vertical CER %.3f" % s['vertical']['cer'], "max s %.2f" % s['overall']['max_seconds'])
PY
