#!/usr/bin/env bash
# Fuzzes the save-text reader (Zel::Codegen.eval_hash) with libFuzzer (clang;
# CI uses gcc and only replays the corpus). New inputs that reach new code go
# to tests/fuzz/eval_hash_corpus.
#   bash scripts/fuzz_eval_hash.sh [SECONDS]   default 600
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
out=$root/build/fuzz
mkdir -p "$out/eval_hash_new"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/engine" $(pkg-config --cflags sdl2) \
  "$root/tests/fuzz/eval_hash_fuzz.cpp" "$root/engine/natives/eval_hash_natives.cpp" \
  -o "$out/eval_hash_fuzz" -lmruby -lm
"$out/eval_hash_fuzz" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=4096 \
  "$out/eval_hash_new" "$root/tests/fuzz/eval_hash_corpus"
