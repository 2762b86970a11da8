#!/usr/bin/env python3
"""Builds every benchmark in Release, runs each program once (median of 5 repetitions) and prints
the ratio ours/peer of every pair in bench/goals.tsv beside its goal. Exits 1 when a goal is
missed, a pair's two sides were timed by another clock than its row names or a benchmark with a
goal gave no figure, 2 when the build or a program fails.

Run by hand from the top of the source tree, on a quiet machine:
    bench/run_goals.py                    # configure, build and run everything
    bench/run_goals.py --no-build dao     # only the named programs, already built
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOALS = os.path.join(SOURCE, "bench", "goals.tsv")

# Suffixes Google Benchmark adds to a name for options, not for what is measured.
OPTION_PART = re.compile(r"^(real_time|process_time|manual_time|iterations:\d+|min_time:[\d.]+s?"
                         r"|repeats:\d+|threads:\d+)$")


# The clock a benchmark is timed by, as goals.tsv names it: wall time (the program's own clock
# included), CPU of the whole process (every thread), or CPU of the benchmark's thread alone.
CLOCKS = ("wall", "process-cpu", "thread-cpu")


def clock_of(run_name):
    parts = run_name.split("/")
    if "real_time" in parts or "manual_time" in parts:
        return "wall"
    return "process-cpu" if "process_time" in parts else "thread-cpu"


def plain_name(run_name):
    return "/".join(p for p in run_name.split("/") if not OPTION_PART.match(p))


def read_goals():
    rows = []
    with open(GOALS, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split("\t")
            if len(cells) != 5 or cells[4] not in CLOCKS:
                sys.exit(f"{GOALS}:{number}: five tab-separated cells expected, the last one of " + ", ".join(CLOCKS))
            rows.append(tuple(cells))
    return rows


def build(build_dir, jobs):
    configure = ["cmake", "-S", SOURCE, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 "-DKV_BENCH=ON", "-DKV_SANITIZE=OFF"]
    if shutil.which("ccache"):
        configure += ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
    for cmd in (configure, ["cmake", "--build", build_dir, "-j", str(jobs), "--target", "benchmarks"]):
        print("+", " ".join(cmd), flush=True)
        if subprocess.run(cmd).returncode != 0:
            sys.exit(2)


def run_program(path, home):
    """Median time (in ns) and clock of every benchmark of one program, by plain name."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        # Repetitions interleaved: ours and its peer take turns, so a spell of load from the rest
        # of the machine (a disk busy with another program's writes, say) falls on both alike
        # instead of on whichever ran through it.
        cmd = [path, "--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
               "--benchmark_report_aggregates_only=true", f"--benchmark_out={out.name}", "--benchmark_out_format=json"]
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", KELVARA_HOME=home)
        print("+", " ".join(cmd), flush=True)
        failed = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL).returncode != 0
        try:
            with open(out.name, encoding="utf-8") as f:
                report = json.load(f)
        except (OSError, ValueError):
            return {}, True
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    figures = {}
    for b in report.get("benchmarks", []):
        if b.get("aggregate_name") != "median" or b.get("error_occurred"):
            continue
        run_name = b.get("run_name", b["name"])
        unit = scale[b.get("time_unit", "ns")]
        # The benchmark's own choice: wall time where it asked for it, its own timing where it
        # times a part of each iteration itself (reported as real_time), CPU time otherwise.
        clock = clock_of(run_name)
        key = "real_time" if clock == "wall" else "cpu_time"
        figures[plain_name(run_name)] = (b[key] * unit, clock)
    return figures, failed


def show(ns):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= size:
            return f"{ns / size:.3g} {unit}"
    return f"{ns:.3g} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="*", help="run only these benchmark programs (e.g. dao_bench or dao)")
    parser.add_argument("--build-dir", default=os.path.join(SOURCE, "build", "bench"))
    parser.add_argument("--no-build", action="store_true", help="use the programs already built")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    args = parser.parse_args()

    goals = read_goals()
    if not args.no_build:
        build(args.build_dir, args.jobs)
    listing = os.path.join(args.build_dir, "bench", "benchmarks.txt")
    try:
        with open(listing, encoding="utf-8") as f:
            programs = [line.strip() for line in f if line.strip()]
    except OSError:
        sys.exit(f"{listing} is missing: build with -DKV_BENCH=ON first")
    if args.programs:
        wanted = {p if p.endswith(("_bench", "_benchmark")) else p + "_bench" for p in args.programs}
        programs = [p for p in programs if os.path.basename(p) in wanted or os.path.basename(p) in args.programs]
        if not programs:
            sys.exit("none of the named programs is built")

    figures, broken = {}, []
    with tempfile.TemporaryDirectory(prefix="kv-bench-home-") as home:
        for path in programs:
            program = os.path.basename(path)
            result, failed = run_program(path, home)
            if failed:
                broken.append(program)
            for name, figure in result.items():
                figures[(program, name)] = figure

    ran = {os.path.basename(p) for p in programs}
    missed = 0
    paired = set()
    print()
    print(f"{'program':<20} {'ours':<32} {'peer':<28} {'ours':>9} {'peer':>9} {'ratio':>7} {'goal':>9} {'clock':>11}  ")
    for program, ours, peer, goal, clock in goals:
        if program not in ran:
            continue
        paired.update({(program, ours), (program, peer)})
        fa, fb = figures.get((program, ours)), figures.get((program, peer))
        a, b = (fa[0] if fa else None), (fb[0] if fb else None)
        ratio = a / b if a is not None and b else None
        verdict = ""
        # Both sides timed by the clock the row names: a ratio of two clocks means nothing.
        unalike = [f"{name} {f[1]}" for name, f in ((ours, fa), (peer, fb)) if f and f[1] != clock]
        if unalike:
            verdict = "TIMED UNALIKE (" + ", ".join(unalike) + f"; goals.tsv: {clock})"
            missed += 1
        elif goal != "-":
            m = re.fullmatch(r"([\d.]+)us/(\d+)", goal)
            if a is None or (ratio is None and not m):
                verdict = "NO FIGURE"
            elif m:
                verdict = "ok" if a / int(m.group(2)) <= float(m.group(1)) * 1e3 else "MISSED"
            else:
                verdict = "ok" if ratio <= float(goal) else "MISSED"
            missed += verdict != "ok"
        ratio_text = f"{ratio:.2f}x" if ratio is not None else "-"
        goal_text = goal if goal == "-" or "us/" in goal else f"<={goal}x"
        print(f"{program:<20} {ours:<32} {peer:<28} {show(a) if a else '-':>9} {show(b) if b else '-':>9} "
              f"{ratio_text:>7} {goal_text:>9} {clock:>11}  {verdict}")
    alone = sorted(k for k in figures if k not in paired)
    if alone:
        print("\nwithout a peer:")
        for program, name in alone:
            print(f"{program:<20} {name:<32} {show(figures[(program, name)][0]):>9}")
    if broken:
        print("\nfailed or reported errors: " + ", ".join(broken))
    print(f"\n{missed} goal(s) missed" if missed else "\nevery goal met")
    if missed:
        return 1
    return 2 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
