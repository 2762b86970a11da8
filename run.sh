#!/usr/bin/env bash
# Installs what is missing, builds the suite (Release) and starts its main program.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BENCH=OFF -DKV_UNITY_BUILD=ON >/dev/null
# The suite's programs, libraries, plug-ins and share files, and nothing else: the tests, their
# helpers and the fuzz targets are ./test.sh's (`cmake --build build/release` builds them too).
cmake --build build/release -j "$(nproc)" --target suite

# The launcher bar, from which the suite's programs start; see README.md.
main_program="Klaunchz"
if [ -z "$main_program" ] || [ ! -x "build/release/bin/$main_program" ]; then
  echo "The suite has no runnable program yet: the platform layer is built and tested (./test.sh)."
  exit 0
fi
exec "build/release/bin/$main_program" "$@"
