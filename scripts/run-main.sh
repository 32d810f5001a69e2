#!/usr/bin/env bash
# Sets up, builds the package file and runs it the way an administrator would.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${KQT_SKIP_SETUP:-0}" != 1 ]; then scripts/setup.sh; fi
cmake --preset release
cmake --build --preset release --target package_file

package=build/release/packaging/Tarnwick.BIN
echo "== $package --list"
status=0; "$package" --list || status=$?
echo "== exit code $status"
out=$(mktemp -d)/extracted
echo "== $package --extract $out"
status=0; "$package" --extract "$out" || status=$?
echo "== exit code $status"
ls -l "$out" 2>/dev/null || true
