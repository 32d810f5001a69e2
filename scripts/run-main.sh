#!/usr/bin/env bash
# Sets up, builds the package file and runs it the way an administrator would, as root in a
# private mount namespace against the controller emulator (nothing reaches the host's /tmp,
# /var/log or /opt, and no host tool acts for real).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${KQT_SKIP_SETUP:-0}" != 1 ]; then scripts/setup.sh; fi
build=${KQT_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target package_file kqt-emulatord kqt_ipmishim kqt_hermetic_run

state=$(mktemp -d /var/tmp/kqt-run.XXXXXX)
mkdir -p "$state/pkg"
cp "$build/packaging/Tarnwick.BIN" "$state/pkg/"
run() {
  echo "== Tarnwick.BIN $*"
  local status=0
  "$build/tools/emulator/hermetic-run" --state "$state" --scenario tools/emulator/scenarios/default.scenario \
    -- /var/log/.hermetic/pkg/Tarnwick.BIN "$@" || status=$?
  echo "== exit code $status"
}
run --list
run --extract /tmp/extracted
ls -l "$state/tmp/extracted" 2>/dev/null || true
echo "== package log"
cat "$state"/var_log_vorn/updatepackage/log/*.txt 2>/dev/null || true
echo "== everything the run left is in $state"
