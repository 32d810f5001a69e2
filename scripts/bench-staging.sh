#!/bin/bash
# Benchmark of the staging code, not a test: the storage client's MD5 and
# SHA-256 against md5sum and sha256sum, staging an image into the emulator's
# drop box (split into pieces, digests and hand-over included) against cp plus
# sha256sum of the same file, and the staging process's peak resident memory
# for a 16 MiB and a 256 MiB image. Figures are measured side by side in this
# one run (best of three); the last line is the verdict, and the exit status is
# non-zero when a figure falls short. Needs root (the hermetic runner) and a
# release build (made here unless KQT_SKIP_BUILD=1).
#
# Staging is judged by the package's own work, split out as bench-road.sh does:
# a preloaded library records each process's wall time, the time it spent in
# the host programs it ran and its CPU time. Runs at two scales of the
# controller's waits (KQT_EMU_TIMESCALE) take the waits out (wall time grows
# linearly with the scale); the host programs that the storage client must run
# for every attach (module and disk checks, mount: about 150 a run, each a few
# milliseconds on a virtual machine; each counted from its start to its reap,
# however it is started) and the emulated controller's own work (its
# digest check and assembly of each piece: the CPU time of the emulator's
# answering thread, which the staging process spends waiting for the answers)
# are shown apart. The plain wall-time ratio is printed as well, not judged.
# What one host command costs through the base utilities (Run and Read of
# HostProcess, on the host's own clock, outside the runner) is measured beside
# system(), so that the wait for a command's end stays an event, not naps.
# The scales keep the controller's session watchdog, which scales with the
# waits, roomy enough for the digests of a 29 MiB piece on a busy machine.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KQT_BENCH_BUILD:-$root/build/release}
if [ "${KQT_SKIP_BUILD:-}" != 1 ]; then
    cmake --preset release >/dev/null
    cmake --build "$build" -j3 --target stage_drive digest_bench host_command_bench kqt_hermetic_run kqt_procstats >/dev/null
fi
drive=$build/kqt/kqt_kqie/kq_ZARN/common/stage_drive
digest=$build/kqt/kqt_kqie/kq_ZARN/common/digest_bench
command_bench=$build/tools/emulator/host_command_bench
runner=$build/tools/emulator/hermetic-run
procstats=$(realpath "$build/tools/emulator/libkqt_procstats.so")
low=${KQT_BENCH_LOW_TIMESCALE:-0.02}
high=${KQT_BENCH_HIGH_TIMESCALE:-0.1}

work=$(mktemp -d /var/tmp/kqt-bench-staging.XXXXXX)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# Seconds a command takes (its output discarded).
took() {
    local start end
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }'
}
min() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }

head -c $((256 << 20)) /dev/urandom >"$work/img256"
head -c $((16 << 20)) /dev/urandom >"$work/img16"
short=0

# --- digests ------------------------------------------------------------------
md5_tool=() md5_ours=() sha_tool=() sha_ours=()
for _ in 1 2 3; do
    md5_tool+=("$(took md5sum "$work/img256")")
    md5_ours+=("$("$digest" md5 "$work/img256" | awk '{ print $2 }')")
    sha_tool+=("$(took sha256sum "$work/img256")")
    sha_ours+=("$("$digest" sha256 "$work/img256" | awk '{ print $2 }')")
done
[ "$("$digest" md5 "$work/img256" | cut -d' ' -f1)" = "$(md5sum "$work/img256" | cut -d' ' -f1)" ] || short=1
[ "$("$digest" sha256 "$work/img256" | cut -d' ' -f1)" = "$(sha256sum "$work/img256" | cut -d' ' -f1)" ] || short=1
md5_speed=$(ratio "$(min "${md5_tool[@]}")" "$(min "${md5_ours[@]}")")
sha_speed=$(ratio "$(min "${sha_tool[@]}")" "$(min "${sha_ours[@]}")")
echo "md5wrapper speed / md5sum speed (256 MiB): $md5_speed (need >= 0.80)"
echo "CSHA speed / sha256sum speed (256 MiB): $sha_speed (need >= 0.80)"
at_least "$md5_speed" 0.8 || short=1
at_least "$sha_speed" 0.8 || short=1

# --- host commands ---------------------------------------------------------------
command_costs=$("$command_bench")
cost() { awk -v w="$1" '$1 == w { print $2 }' <<<"$command_costs"; }
for way in run read; do
    cost_ratio=$(ratio "$(cost "$way")" "$(cost system)")
    echo "host command ($way) cost / system() cost: $cost_ratio ($(cost "$way") ms against $(cost system) ms; need <= 3.00)"
    at_least 3 "$cost_ratio" || short=1
done

# --- staging --------------------------------------------------------------------
# A controller whose copy limit is 29 MiB, so the 256 MiB image goes in pieces.
stage() { # SIZE SCALE -> "wall_ms programs_ms controller_ms programs rss_kib" of the staging process
    local size=$1 scale=$2 state=$work/state$1
    rm -rf "$state"
    mkdir -p "$state/work/payload" "$work/scenario"
    cp "$root/packaging/payload/98-secupdusb.rules" "$root/packaging/payload/00-secupd-vorn.rules" "$state/work/"
    printf '<SoftwareComponent vendorVersion="1"><SupportedDevices><Device componentID="1"/></SupportedDevices></SoftwareComponent>' \
        >"$state/work/package.xml"
    cp "$state/work/package.xml" "$state/work/payload/package.xml"
    ln "$work/img$size" "$state/work/payload/diag.img" 2>/dev/null || cp "$work/img$size" "$state/work/payload/diag.img"
    printf 'generation = 14\nsingle_ipmi = yes\nstage_polls = 0\n' >"$work/scenario/s.scenario"
    KQT_EMU_TIMESCALE=$scale KQT_PROCSTATS_FILE=/var/log/.hermetic/procstats.txt LD_PRELOAD=$procstats \
        "$runner" --state "$state" --scenario "$work/scenario/s.scenario" -- sh -c \
        "cd \"\$HERMETIC_STATE/work\" && '$drive' update \"\$PWD/package.xml\" \"\$PWD/payload/diag.img\" -- rss" \
        >"$work/out$size" 2>&1 || true
    if ! grep -q 'update result=0 ' "$work/out$size" || ! cmp -s "$work/img$size" "$state/staged/payload/diag.img"; then
        echo "staging of $size MiB failed:" >&2
        cat "$work/out$size" >&2
        echo "-1 0 0 0 999999"
        return
    fi
    awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] } }
        $1 == "stage_drive" { w = f["wall_ms"]; t = f["tools_ms"]; n = f["tools_count"] }
        $1 == "kqt-emulatord" { c = f["thread_cpu_ms"] }
        END { printf "%d %d %d %d ", w, t, c, n }' "$state/procstats.txt"
    sed -n 's/^rss kib=//p' "$work/out$size"
}
reference() { # cp plus sha256sum of the same file, in seconds
    local a b
    a=$(took cp "$work/img256" "$work/copy256")
    b=$(took sha256sum "$work/img256")
    rm -f "$work/copy256"
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a + b }'
}
own_low=() own_high=() wall_low=() programs=() controller=() ref_times=() rss256=0 commands=0
for _ in 1 2 3; do
    ref_times+=("$(reference)")
    read -r wall tools emu count kib < <(stage 256 "$low")
    [ "$wall" -ge 0 ] || short=1
    wall_low+=("$wall") programs+=("$tools") controller+=("$emu") own_low+=("$((wall - tools - emu))")
    rss256=$kib
    [ "$tools" -gt "$(min "${programs[@]}")" ] || commands=$count
    read -r wall tools emu _ _ < <(stage 256 "$high")
    [ "$wall" -ge 0 ] || short=1
    own_high+=("$((wall - tools - emu))")
done
read -r wall _ _ _ rss16 < <(stage 16 "$low")
[ "$wall" -ge 0 ] || short=1
reference_s=$(min "${ref_times[@]}")
# own + waits * scale, from the best run at each scale; the figures in seconds.
read -r own waits < <(awk -v ol="$(min "${own_low[@]}")" -v oh="$(min "${own_high[@]}")" \
    -v l="$low" -v h="$high" 'BEGIN {
    w = (oh - ol) / (h - l); o = ol - w * l; if (o < 0) o = 0
    printf "%.3f %.3f\n", o / 1000, w * l / 1000 }')
wall_s=$(awk -v w="$(min "${wall_low[@]}")" 'BEGIN { printf "%.3f", w / 1000 }')
programs_s=$(awk -v t="$(min "${programs[@]}")" 'BEGIN { printf "%.3f", t / 1000 }')
controller_s=$(awk -v c="$(min "${controller[@]}")" 'BEGIN { printf "%.3f", c / 1000 }')
stage_ratio=$(ratio "$own" "$reference_s")
echo "staging 256 MiB at scale $low: $wall_s s in all: waits $waits s, host programs $programs_s s, emulated controller's checks $controller_s s"
echo "host programs of the staging: $commands, $(awk -v t="$(min "${programs[@]}")" -v n="$commands" \
    'BEGIN { printf "%.1f", (n > 0 ? t / n : 0) }') ms each on average"
echo "staging 256 MiB, wall time / (cp + sha256sum): $(ratio "$wall_s" "$reference_s") (shown, not judged)"
echo "staging 256 MiB, own work / (cp + sha256sum): $stage_ratio (need <= 2.00; own work $own s, reference $reference_s s)"
echo "peak resident memory of the staging process: 16 MiB image ${rss16} KiB, 256 MiB image ${rss256} KiB (need < 32768 KiB)"
at_least 2 "$stage_ratio" || short=1
[ "$rss16" -lt 32768 ] && [ "$rss256" -lt 32768 ] || short=1

if [ "$short" = 0 ]; then
    echo "verdict: PASS"
else
    echo "verdict: FAIL"
    exit 1
fi
