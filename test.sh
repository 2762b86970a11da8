#!/usr/bin/env bash
# Installs what is missing, builds the suite and runs every test; the exit code is the result.
# Builds carry no debug information (it costs compile time, not coverage). A second build with
# AddressSanitizer and UndefinedBehaviorSanitizer runs the tests of parsers, codecs and data
# safety (skip it with KV_NO_SANITIZE=1: the test build runs them then).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh

# KV_JOBS: the build's and the tests' parallel jobs on a shared machine (default: every core).
jobs=${KV_JOBS:-$(nproc)}
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi

export QT_QPA_PLATFORM=offscreen
# The outside tools the tests check against (ImageMagick, Tesseract) run one thread each: ctest
# already runs the tests side by side, and idle OpenMP threads spin on the CPU. Tesseract sets its
# own thread count past OMP_NUM_THREADS; only the limit holds it to one.
export OMP_NUM_THREADS=1 OMP_THREAD_LIMIT=1
home=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-test.XXXXXX")
trap 'rm -rf "$home"' EXIT
export KELVARA_HOME="$home"

status=0

# The tests of parsers, codecs and data safety run in the sanitizer build; the test build leaves
# them out when that build follows.
skip_sanitize_tests=ON
if [ -n "${KV_NO_SANITIZE:-}" ]; then skip_sanitize_tests=OFF; fi

# The test build checks behaviour: it is optimised at -Og, which compiles about a fifth faster than
# -O1 and that a fifth faster than -O2 (run.sh's Release build is the optimised one), and its
# window code and fuzz targets not at all (KV_WINDOW_OPTIMIZE: the tests spend their time in the
# codecs, the card engine, the containers and the database).
# Both builds compile each target's sources in batches (KV_UNITY_BUILD), whatever a developer's
# own configuration of these folders chose: the compiler parses the headers once per batch.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_DEBUG_INFO=OFF -DKV_WERROR=$werror -DKV_BENCH="${KV_BENCH:-OFF}" \
  -DKV_UNITY_BUILD=ON -DKV_SKIP_SANITIZE_TESTS=$skip_sanitize_tests -DKV_WINDOW_OPTIMIZE=-O0 \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-Og -DNDEBUG" >/dev/null
cmake --build build/test -j "$jobs"
(cd build/test && ctest --output-on-failure -j "$jobs") || status=1

if [ -z "${KV_NO_SANITIZE:-}" ]; then
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_DEBUG_INFO=OFF -DKV_UNITY_BUILD=ON -DKV_SANITIZE=ON -DKV_WERROR=$werror >/dev/null
  cmake --build build/sanitize -j "$jobs" --target sanitize_tests
  (cd build/sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs" -L sanitize) || status=1
fi

exit $status
