#!/usr/bin/env bash
# Sets up, builds the package file and runs it the way an administrator would: a silent update
# (`-q`), as root in a private mount namespace against the controller emulator (nothing reaches
# the host's /tmp, /var/log or /opt, and no host tool acts for real). The emulated T3 controller
# of tools/emulator/scenarios/default.scenario holds an older version of the component; the run
# inventories it through the KVL query, validates, stages and applies the package's image, and
# ends with exit code 0. The emulator's record of what was staged and of the new installed
# version is printed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${KQT_SKIP_SETUP:-0}" != 1 ]; then scripts/setup.sh; fi
build=${KQT_BUILD_DIR:-build/release}
case "$(pwd -P)/" in
  /tmp/*) build=${KQT_BUILD_DIR:-/var/tmp/kqt-release-$(pwd -P | cksum | cut -d' ' -f1)} ;;
esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target package_file kqt-emulatord kqt_ipmishim kqt_hermetic_run

# The controller's waits (polls, the pause after a mount) run fifty times faster; the phase
# time-outs of HVXConfig.xml (1200 and 3600 s), which the shim scales too, still leave 24 s for
# the inventory and 72 s for the update.
export KQT_EMU_TIMESCALE=${KQT_EMU_TIMESCALE:-0.02}

state=$(mktemp -d /var/tmp/kqt-run.XXXXXX)
mkdir -p "$state/pkg"
cp "$build/packaging/Tarnwick.BIN" "$state/pkg/"
echo "== Tarnwick.BIN -q"
status=0
"$build/tools/emulator/hermetic-run" --state "$state" --scenario tools/emulator/scenarios/default.scenario \
  -- /var/log/.hermetic/pkg/Tarnwick.BIN -q || status=$?
echo "== exit code $status"
echo "== package log"
cat "$state"/var_log_vorn/updatepackage/log/*.txt 2>/dev/null || true
echo "== the emulated controller's record"
grep -E 'staged|installed|kvl' "$state/events.log" 2>/dev/null || true
echo "== everything the run left is in $state"
exit "$status"
