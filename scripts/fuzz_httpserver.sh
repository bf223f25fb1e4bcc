#!/usr/bin/env bash
# Fuzzes the web server's request reading with libFuzzer (clang; CI uses gcc
# and only replays the corpus). New inputs that reach new code go to
# tests/fuzz/corpus.
#   bash scripts/fuzz_httpserver.sh [SECONDS]   default 600
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
out=$root/build/fuzz
mkdir -p "$out/new"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/engine" $(pkg-config --cflags sdl2) \
  "$root/tests/fuzz/httpserver_fuzz.cpp" "$root/engine/net/httpserver.cpp" \
  "$root/tests/fuzz/fuzz_stubs.cpp" -o "$out/httpserver_fuzz" \
  -I"$root/build/test/generated" $(pkg-config --libs sdl2)
"$out/httpserver_fuzz" -max_total_time="$seconds" -dict="$root/tests/fuzz/http.dict" \
  -max_len=4096 "$out/new" "$root/tests/fuzz/corpus"
