#!/usr/bin/env bash
# Sets up the machine, checks the format of the sources, builds the engine and
# runs the whole test suite: the normal build first; then the 32-bit ARM cross
# build, whose unit tests, framework tests and chosen engine runs (the files
# marked armhf in tests/e2e) run under the user-mode emulator; then the same
# suite under AddressSanitizer+UBSan, and the threaded unit tests and the
# engine runs labelled tsan under ThreadSanitizer.
# ORV_ARMHF=0 skips the cross build (and its set-up), ORV_SANITIZERS=0 the
# sanitizer runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

# Every C and C++ source of the repository (the engine, its public header,
# tests and benches) keeps the repository's .clang-format layout.
echo "== format check"
git ls-files -z '*.cpp' '*.c' '*.h' | xargs -0 clang-format --dry-run --Werror

jobs=$(nproc 2>/dev/null || echo 2)

cmake_args=()

run_suite() {
  local dir=$1 type=$2; shift 2
  echo "== ${type} build in ${dir}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DORV_WERROR=ON "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== ${type} tests"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

run_suite build/test RelWithDebInfo
if [ "${ORV_ARMHF:-1}" != "0" ]; then
  cmake_args=(-DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake)
  run_suite build/armhf RelWithDebInfo
  cmake_args=()
fi
if [ "${ORV_SANITIZERS:-1}" != "0" ]; then
  run_suite build/asan Asan
  # The scene builder's suite runs the interpreter on one thread only: the
  # ThreadSanitizer pass covers the threaded modules and the engine runs.
  run_suite build/tsan Tsan -L 'unit|tsan' -E '^pack[.]'
fi
