#!/usr/bin/env python3
"""tesseract_baseline.py DIR [JOBS]
The plain reader's text of each card picture of DIR (tesseract -l jpn, page mode 3; vertical cards
-l jpn_vert, page mode 5), written as DIR/tesseract.json in cardrecog_bench's form with the
fields left empty, so that cardrecog_score gives its text CER beside the engine's."""
import json, os, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

d = sys.argv[1]
jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
truth = json.load(open(os.path.join(d, 'truth.json')))
files = {os.path.splitext(f)[0]: f for f in os.listdir(d) if f.endswith(('.png', '.bmp', '.tif'))}
keys = ["名前", "名前ﾖﾐ", "会社", "部署", "役職", "〒", "〒2", "住所", "住所2", "TEL", "TEL2", "TEL3",
        "FAX", "FAX2", "FAX3", "E-MAIL", "E-MAIL2", "ﾒﾓ", "ﾒﾓ2"]
env = dict(os.environ, OMP_THREAD_LIMIT='1')

def read(stem):
    vertical = truth.get(stem, {}).get('vertical', False)
    lang, psm = ('jpn_vert', '5') if vertical else ('jpn', '3')
    out = subprocess.run(['nice', 'tesseract', os.path.join(d, files[stem]), '-', '-l', lang, '--psm', psm],
                         capture_output=True, env=env).stdout.decode('utf-8', 'replace')
    return stem, {"fields": {k: "" for k in keys}, "seconds": 0,
                  "text": "\n".join(l for l in out.splitlines() if l.strip())}

with ThreadPoolExecutor(jobs) as ex:
    result = dict(ex.map(read, sorted(s for s in files if s in truth)))
json.dump(result, open(os.path.join(d, 'tesseract.json'), 'w'), ensure_ascii=False)
