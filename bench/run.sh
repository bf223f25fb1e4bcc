#!/usr/bin/env bash
# The benchmark command: sets up the machine, builds a release engine and the
# SDL-only limit program if needed, runs every benchmark headless and prints
# the table. Figures go to build/bench-results/ as CSV plus frame_time.png.
#   bash bench/run.sh            the default run (about 12 minutes on 2 cores)
#   bash bench/run.sh --quick    two sprite counts, one variant, short runs
#   bash bench/run.sh --only sprites pacing
#   bash bench/run.sh --soak [MINUTES]   10,000 sprites for 10 minutes: memory growth
#   bash bench/run.sh --armhf [...]   the 32-bit ARM build under the emulator
#     (its times are the emulator's, not a Pi's: compare them only with the
#     desktop figures of the same run's cases)
# ORV_BENCH_BUILD picks the build folder (default build/release, or
# build/bench-armhf), ORV_BENCH_OUT the results folder. Not part of the test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

cross=()
if [ "${1:-}" = "--armhf" ]; then
  shift
  bash scripts/setup.sh
  build=${ORV_BENCH_BUILD:-build/bench-armhf}
  out=${ORV_BENCH_OUT:-build/bench-results-armhf}
  cross=(-DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake)
  set -- --emulator "qemu-arm-static -cpu cortex-a7" "$@"
else
  ORV_ARMHF=0 bash scripts/setup.sh
  build=${ORV_BENCH_BUILD:-build/release}
  out=${ORV_BENCH_OUT:-build/bench-results}
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF \
  "${cross[@]}" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target orvane bench_limit bench_pads >/dev/null

exec python3 bench/bench.py --exe "$build/engine/process/orvane" --limit "$build/bench/limit/bench_limit" \
  --pads "$build/bench/pads/libbench_pads.so" \
  --data engine/data --out "$out" "$@"
