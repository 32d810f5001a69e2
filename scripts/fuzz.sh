#!/usr/bin/env bash
# Runs one fuzz target of tests/fuzz for a while: scripts/fuzz.sh NAME [SECONDS]
# NAME is any target that tests/fuzz/CMakeLists.txt names with kqt_add_fuzzer (the one list of
# targets; run without arguments to see it); SECONDS defaults to 900. Builds the clang fuzz
# configuration in build/fuzz (KQT_FUZZ_BUILD_DIR) first. A crashing input is left as crash-* in
# the target's build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=$(sed -n 's/^kqt_add_fuzzer(\([a-z0-9_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
name=${1:-}
if [ -z "$name" ] || ! grep -qx "$name" <<<"$targets"; then
  echo "usage: scripts/fuzz.sh NAME [SECONDS]; NAME is one of:" >&2
  echo "$targets" | sed 's/^/  /' >&2
  exit 2
fi
seconds=${2:-900}
build=${KQT_FUZZ_BUILD_DIR:-build/fuzz}
seeds=tests/fuzz/seeds/$name
dictionary=()
[ -f "$seeds.dict" ] && dictionary=(-dict="$seeds.dict")

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKQT_SANITIZE=ON -DKQT_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "${name}_fuzzer"

out=$build/tests/fuzz
mkdir -p "$out/corpus/$name"
exec "$out/${name}_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -close_fd_mask=1 \
  -artifact_prefix="$out/" "${dictionary[@]}" "$out/corpus/$name" "$seeds"
