#!/usr/bin/env bash
# Benchmark of the whole update road (not a timed test): the shipped package runs a silent update
# against the controller emulator in the hermetic runner, twice side by side: once with the
# controller's waits skipped (KQT_EMU_TIMESCALE=0: everything left is the package's own work) and
# once with them scaled (the difference is time spent waiting on the controller). Every process
# records its wall time, CPU time and peak resident memory through a preloaded library.
# Targets: the package's own work stays under 1 s, no process of the package exceeds 64 MiB.
# The last line is the verdict; the exit status is non-zero when a figure falls short.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${KQT_SKIP_SETUP:-0}" != 1 ]; then scripts/setup.sh; fi
build=${KQT_BUILD_DIR:-build/release}
case "$(pwd -P)/" in
  /tmp/*) build=${KQT_BUILD_DIR:-/var/tmp/kqt-bench-$(pwd -P | cksum | cut -d' ' -f1)} ;;
esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target package_file kqt-emulatord kqt_ipmishim kqt_hermetic_run kqt_procstats >/dev/null

own_limit_ms=${KQT_BENCH_OWN_LIMIT_MS:-1000}
rss_limit_kib=${KQT_BENCH_RSS_LIMIT_KIB:-65536}
scale=${KQT_BENCH_TIMESCALE:-0.02}
runs=${KQT_BENCH_RUNS:-3}
procstats=$(realpath "$build/tools/emulator/libkqt_procstats.so")

# One silent run; prints "<status> <wall ms of the runner> <stats file>".
road_run() {
  local timescale=$1 state
  state=$(mktemp -d /var/tmp/kqt-bench.XXXXXX)
  mkdir -p "$state/pkg"
  cp "$build/packaging/Tarnwick.BIN" "$state/pkg/"
  local status=0 start end
  start=$(date +%s%N)
  KQT_EMU_TIMESCALE=$timescale KQT_PROCSTATS_FILE=/var/log/.hermetic/procstats.txt LD_PRELOAD=$procstats \
    "$build/tools/emulator/hermetic-run" --state "$state" --scenario tools/emulator/scenarios/default.scenario \
    -- /var/log/.hermetic/pkg/Tarnwick.BIN -q >"$state/run.out" 2>&1 || status=$?
  end=$(date +%s%N)
  echo "$status $(((end - start) / 1000000)) $state"
}

# Sums "wall_ms" and "cpu_ms" of the lines for one program, and the largest peak.
sum_of() { awk -v name="$1" -v key="$2" '$1 == name { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) s += kv[2] } } END { print s + 0 }' "$3"; }
max_of() { awk -v name="$1" '$1 == name { for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == "peak_rss_kib" && kv[2] > m) m = kv[2] } } END { print m + 0 }' "$2"; }

best_own=; best_wait=; fe_own=; engine_own=; peak_fe=0; peak_engine=0; failed=0
for _ in $(seq 1 "$runs"); do
  read -r s0 runner0 state0 < <(road_run 0)
  read -r s1 runner1 state1 < <(road_run "$scale")
  for pair in "$s0 $state0" "$s1 $state1"; do
    set -- $pair
    if [ "$1" != 0 ]; then
      echo "the silent update ended with exit code $1 (state left in $2):"; cat "$2/run.out"; failed=1
    fi
  done
  [ "$failed" = 0 ] || break
  stats0=$state0/procstats.txt; stats1=$state1/procstats.txt
  front0=$(sum_of Tarnwick.BIN wall_ms "$stats0"); engine0=$(sum_of Halvex.bin wall_ms "$stats0")
  front1=$(sum_of Tarnwick.BIN wall_ms "$stats1")
  own=$front0; wait=$((front1 - front0))
  if [ -z "$best_own" ] || [ "$own" -lt "$best_own" ]; then
    best_own=$own; best_wait=$wait; fe_own=$((front0 - engine0)); engine_own=$engine0
  fi
  for stats in "$stats0" "$stats1"; do
    p=$(max_of Tarnwick.BIN "$stats"); [ "$p" -gt "$peak_fe" ] && peak_fe=$p
    p=$(max_of Halvex.bin "$stats"); [ "$p" -gt "$peak_engine" ] && peak_engine=$p
  done
  rm -rf "$state0" "$state1"
done
if [ "$failed" != 0 ]; then
  echo "VERDICT: FAIL (the road did not complete)"
  exit 1
fi

echo "silent update of the shipped package, best of $runs (controller waits scaled by $scale):"
printf '  front end, own work:           %6d ms\n' "$fe_own"
printf '  engine and plug-ins, own work: %6d ms\n' "$engine_own"
printf '  waiting on the controller:     %6d ms (at scale %s)\n' "$best_wait" "$scale"
printf '  package own work in total:     %6d ms (limit %d ms)\n' "$best_own" "$own_limit_ms"
printf '  peak resident memory: Tarnwick %d KiB, Halvex.bin with plug-ins %d KiB (limit %d KiB)\n' \
  "$peak_fe" "$peak_engine" "$rss_limit_kib"

verdict=PASS
[ "$best_own" -lt "$own_limit_ms" ] || verdict=FAIL
[ "$peak_fe" -le "$rss_limit_kib" ] && [ "$peak_engine" -le "$rss_limit_kib" ] || verdict=FAIL
if [ "$verdict" = PASS ]; then
  echo "VERDICT: PASS (own work ${best_own} ms < ${own_limit_ms} ms, every process <= $((rss_limit_kib / 1024)) MiB)"
else
  echo "VERDICT: FAIL (own work ${best_own} ms, limit ${own_limit_ms} ms; peaks ${peak_fe}/${peak_engine} KiB, limit ${rss_limit_kib} KiB)"
  exit 1
fi
