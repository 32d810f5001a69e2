#!/usr/bin/env bash
# Benchmark of the whole update road (not a timed test): the shipped package runs a silent update
# against the controller emulator in the hermetic runner, side by side with the controller's waits
# scaled by two factors (KQT_EMU_TIMESCALE; a factor of 0 would also expire the emulated storage
# session at once). Every process records its wall time, CPU time and peak resident memory through
# a preloaded library. Wall time grows linearly with the factor, so the two runs split it into the
# package's own work (the part that does not scale) and the time spent waiting on the controller;
# the engine's processes are split the same way, the rest of the own work is the front end's.
# Host tools that the package starts (here the runner's recording stand-ins, shell scripts), however
# it starts them (system(), popen(), fork() or posix_spawn() up to the reap), are shown apart and
# not counted as its own work; the engine, which the front end starts the same way, is the
# package's own program (KQT_PROCSTATS_OWN) and counted in full.
# The scales keep the run's time-outs, which scale with the waits, as roomy as at full scale: at
# a much smaller factor the front end's inventory time-out (1,200 s) would be shorter than the
# package's own work on a busy machine.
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
low=${KQT_BENCH_LOW_TIMESCALE:-0.02}
high=${KQT_BENCH_HIGH_TIMESCALE:-0.1}
runs=${KQT_BENCH_RUNS:-3}
procstats=$(realpath "$build/tools/emulator/libkqt_procstats.so")

# One silent run; prints "<status> <state folder>".
road_run() {
  local timescale=$1 state status=0
  state=$(mktemp -d /var/tmp/kqt-bench.XXXXXX)
  mkdir -p "$state/pkg"
  cp "$build/packaging/Tarnwick.BIN" "$state/pkg/"
  KQT_EMU_TIMESCALE=$timescale KQT_PROCSTATS_FILE=/var/log/.hermetic/procstats.txt KQT_PROCSTATS_OWN=Halvex.bin \
    LD_PRELOAD=$procstats \
    "$build/tools/emulator/hermetic-run" --state "$state" --scenario tools/emulator/scenarios/default.scenario \
    -- /var/log/.hermetic/pkg/Tarnwick.BIN -q >"$state/run.out" 2>&1 || status=$?
  echo "$status $state"
}

# Figures of one run from the processes' records: the wall time of the front end and of the engine
# runs, the time each of them spent running host commands (however started; on this machine the
# runner's recording stand-ins), and the peak memory of each.
figures() {
  awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] } }
    $1 == "Tarnwick.BIN" || $1 == "Halvex.bin" { n += f["tools_count"] }
    $1 == "Tarnwick.BIN" { fw += f["wall_ms"]; ft += f["tools_ms"]; if (f["peak_rss_kib"] > fp) fp = f["peak_rss_kib"] }
    $1 == "Halvex.bin" { ew += f["wall_ms"]; et += f["tools_ms"]; if (f["peak_rss_kib"] > ep) ep = f["peak_rss_kib"] }
    END { printf "%d %d %d %d %d %d %d\n", fw, ew, ft, et, fp, ep, n }' "$1"
}
min() { if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }

own_low=; own_high=; engine_low=; engine_high=; tools=; commands=0; peak_fe=0; peak_engine=0
for _ in $(seq 1 "$runs"); do
  for scale in "$low" "$high"; do
    read -r status state < <(road_run "$scale")
    if [ "$status" != 0 ]; then
      echo "the silent update ended with exit code $status (state left in $state):"
      cat "$state/run.out"
      echo "VERDICT: FAIL (the road did not complete)"
      exit 1
    fi
    read -r fw ew ft et fp ep n < <(figures "$state/procstats.txt")
    # The package's own wall time: its processes less the host tools they ran.
    own=$((fw - ft - et)); engine=$((ew - et))
    if [ "$scale" = "$low" ]; then
      own_low=$(min "$own_low" "$own"); engine_low=$(min "$engine_low" "$engine")
      if [ -z "$tools" ] || [ $((ft + et)) -lt "$tools" ]; then tools=$((ft + et)); commands=$n; fi
    else
      own_high=$(min "$own_high" "$own"); engine_high=$(min "$engine_high" "$engine")
    fi
    [ "$fp" -gt "$peak_fe" ] && peak_fe=$fp
    [ "$ep" -gt "$peak_engine" ] && peak_engine=$ep
    rm -rf "$state"
  done
done

# wall = own + waits * scale, from the best run at each scale.
read -r own waits engine_own < <(awk -v fl="$own_low" -v fh="$own_high" -v el="$engine_low" \
  -v eh="$engine_high" -v l="$low" -v h="$high" 'BEGIN {
    w = (fh - fl) / (h - l); o = fl - w * l; if (o < 0) o = 0
    we = (eh - el) / (h - l); e = el - we * l; if (e < 0) e = 0; if (e > o) e = o
    printf "%d %d %d\n", o, w, e }')
front_own=$((own - engine_own))

echo "silent update of the shipped package, best of $runs runs at each of the scales $low and $high:"
printf '  front end, own work:             %6d ms\n' "$front_own"
printf '  engine and plug-ins, own work:   %6d ms\n' "$engine_own"
printf '  waiting on the controller:       %6d ms unscaled (%d ms at scale %s)\n' "$waits" \
  "$(awk -v w="$waits" -v h="$high" 'BEGIN { printf "%d", w * h }')" "$high"
printf '  package own work in total:       %6d ms (limit %d ms)\n' "$own" "$own_limit_ms"
printf '  host tools the package ran:      %6d ms (the runner'"'"'s recording stand-ins, not counted above)\n' "$tools"
printf '  host commands:                   %6d, %s ms each on average\n' "$commands" \
  "$(awk -v t="$tools" -v n="$commands" 'BEGIN { printf "%.1f", (n > 0 ? t / n : 0) }')"
printf '  peak resident memory: Tarnwick %d KiB, Halvex.bin with plug-ins %d KiB (limit %d KiB)\n' \
  "$peak_fe" "$peak_engine" "$rss_limit_kib"

verdict=PASS
[ "$own" -lt "$own_limit_ms" ] || verdict=FAIL
{ [ "$peak_fe" -le "$rss_limit_kib" ] && [ "$peak_engine" -le "$rss_limit_kib" ]; } || verdict=FAIL
if [ "$verdict" = PASS ]; then
  echo "VERDICT: PASS (own work ${own} ms < ${own_limit_ms} ms, every process <= $((rss_limit_kib / 1024)) MiB)"
else
  echo "VERDICT: FAIL (own work ${own} ms, limit ${own_limit_ms} ms; peaks ${peak_fe}/${peak_engine} KiB, limit ${rss_limit_kib} KiB)"
  exit 1
fi
