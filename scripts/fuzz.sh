#!/usr/bin/env bash
# Runs one fuzz target of tests/fuzz for a while: scripts/fuzz.sh NAME [SECONDS]
# NAME is payload_reader, package_xml, hvxconfig, inventory_xml, execution_xml, smbios_xml or os_release;
# SECONDS defaults to 900. Builds the clang fuzz configuration in build/fuzz (KQT_FUZZ_BUILD_DIR)
# first. A crashing input is left as crash-* in the target's build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

name=${1:?usage: scripts/fuzz.sh NAME [SECONDS]}
seconds=${2:-900}
build=${KQT_FUZZ_BUILD_DIR:-build/fuzz}
seeds=tests/fuzz/seeds/$name
[ -d "$seeds" ] || { echo "no fuzz target named $name (see tests/fuzz/README.md)" >&2; exit 2; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKQT_SANITIZE=ON -DKQT_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target "${name}_fuzzer"

out=$build/tests/fuzz
mkdir -p "$out/corpus/$name"
exec "$out/${name}_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -close_fd_mask=1 \
  -artifact_prefix="$out/" "$out/corpus/$name" "$seeds"
