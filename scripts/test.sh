#!/usr/bin/env bash
# Sets up, builds (AddressSanitizer + UBSan configuration) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${KQT_SKIP_SETUP:-0}" != 1 ]; then scripts/setup.sh; fi
cmake --preset asan
cmake --build --preset asan
ctest --preset asan -j "$(nproc)" "$@"
