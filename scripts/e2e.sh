#!/usr/bin/env bash
# Runs one end-to-end file, or the tests in it that match a pattern, with the
# environment CTest gives it (the engine, the test device, the emulator …):
#
#     bash scripts/e2e.sh test_samples                 # the whole file
#     bash scripts/e2e.sh test_samples Platformer      # tests matching a pattern
#     ORV_BUILD=build/armhf bash scripts/e2e.sh test_armhf platformer
#
# The build (build/test unless ORV_BUILD names another) must be configured and
# built, as after one `bash scripts/test.sh`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD:-build/test}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
file=${1:?"usage: scripts/e2e.sh test_FILE [PATTERN]"}
file=${file%.py}
file=${file##*/}
pattern=${2:-}

env_file=$(mktemp)
trap 'rm -f "$env_file"' EXIT
ctest --test-dir "$build" -R "^e2e[.]${file}\$" --show-only=json-v1 | python3 -c '
import json, shlex, sys
tests = json.load(sys.stdin)["tests"]
if not tests:
    sys.exit("no end-to-end test named e2e.%s in this build" % sys.argv[1])
for prop in tests[0]["properties"]:
    if prop["name"] == "ENVIRONMENT":
        for item in prop["value"]:
            print("export " + shlex.quote(item))
' "$file" >"$env_file"
# shellcheck disable=SC1090
source "$env_file"
mkdir -p "${ORV_TEST_TMPDIR:-/tmp}"
cd "$root/tests/e2e"
if [ -n "$pattern" ]; then
  exec python3 -m unittest -v -k "$pattern" "$file"
fi
exec python3 -m unittest -v "$file"
