#!/usr/bin/env bash
# Extraction speed of the front end's "--extract" against bsdtar, side by side on the same package
# files: one firmware-like member per compression method (stored 256 MiB, zstd 128 MiB, deflate
# and bzip2 64 MiB). Prints the median times of both, their ratio and the front end's peak memory.
# The front end must be at least as fast as bsdtar for every method and stay under 32 MiB.
# The verdict is the last line; the exit status is 1 when a figure falls short.
#
# A benchmark, not a test: run it on a quiet machine. Needs root (the front end's start-up checks)
# and bsdtar (libarchive-tools, installed by scripts/setup.sh).
#
#   KQT_BENCH_BUILD_DIR  release build folder (default build/release)
#   KQT_BENCH_RUNS       runs per method and program (default 5)
#   KQT_BENCH_SCALE      divides every member size (default 1; 8 for a quick look)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KQT_BENCH_BUILD_DIR:-build/release}
runs=${KQT_BENCH_RUNS:-5}
scale=${KQT_BENCH_SCALE:-1}
command -v bsdtar >/dev/null || { echo "bsdtar not found (libarchive-tools)"; exit 2; }
[ "$(id -u)" = 0 ] || { echo "run as root: the front end refuses to start otherwise"; exit 2; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQT_SANITIZE=OFF >/dev/null
cmake --build "$build" --target Tarnwick kqt_package_assembler >/dev/null

# The hermetic runner lays a fresh /tmp over the host's, so the work folder lives elsewhere.
work=$(mktemp -d /var/tmp/kqt-bench-extract.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Firmware-like content: blocks of erased flash (0xFF), code-like words from a small vocabulary,
# tables of counting numbers and incompressible (already compressed) regions, ending, as signed
# images do, with 256 KiB of signature and certificates. (bsdtar 3.6 stops with "Truncated zstd
# file body" on a zstd member whose last compressed bytes still hold output to flush.)
python3 - "$work" "$scale" <<'EOF'
import os, random, struct, sys
work, scale = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261217)
vocab = [struct.pack("<I", rng.getrandbits(32)) for _ in range(512)]
def block(kind, size):
    if kind == 0:
        return b"\xff" * size
    if kind == 1:
        return b"".join(rng.choice(vocab) for _ in range(size // 4))
    if kind == 2:
        start = rng.getrandbits(16)
        return b"".join(struct.pack("<I", start + i) for i in range(size // 4))
    return os.urandom(size)
for name, mib in (("stored", 256), ("zstd", 128), ("deflate", 64), ("bzip2", 64)):
    size = mib * 1024 * 1024 // scale
    with open(os.path.join(work, name + ".img"), "wb") as out:
        signature = 256 * 1024
        left = size - signature
        while left:
            n = min(left, 64 * 1024 * rng.randint(1, 8))
            out.write(block(rng.choice((0, 1, 1, 1, 2, 3, 3)), n))
            left -= n
        out.write(os.urandom(signature))
EOF

for method in stored zstd deflate bzip2; do
    "$build/packaging/kqt_package_assembler" --output "$work/$method.BIN" \
        --program "$build/kqt/kqt_frw/Tarnwick/Tarnwick" --method "$method" \
        --file "payload/firmware.img=$work/$method.img"
    rm "$work/$method.img"
done

cat > "$work/measure.py" <<'EOF'
import os, shutil, statistics, subprocess, sys, time
work, runs = sys.argv[1], int(sys.argv[2])

def timed(argv):
    """Wall time in seconds and peak resident memory in KiB of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return elapsed, usage.ru_maxrss

def one(program, package, out):
    if program == "front end":
        return timed([package, "--extract", out])
    os.mkdir(out)
    return timed(["bsdtar", "-xf", package, "-C", out])

for method in ("stored", "zstd", "deflate", "bzip2"):
    package = os.path.join(work, method + ".BIN")
    times = {"front end": [], "bsdtar": []}
    memory = 0
    for run in range(runs):
        # Alternate who goes first, so neither always meets a warmer cache.
        order = ("front end", "bsdtar") if run % 2 == 0 else ("bsdtar", "front end")
        for program in order:
            out = os.path.join(work, "out")
            seconds, kib = one(program, package, out)
            size = os.path.getsize(os.path.join(out, "payload", "firmware.img"))
            shutil.rmtree(out)
            times[program].append(seconds)
            if program == "front end":
                memory = max(memory, kib)
    ours, theirs = statistics.median(times["front end"]), statistics.median(times["bsdtar"])
    print(f"{method} {size // (1024 * 1024)} {ours * 1000:.0f} {theirs * 1000:.0f} {theirs / ours:.3f} "
          f"{memory / 1024:.1f}")
EOF

# Inside the hermetic runner the front end's logs and working folders stay off the host; a network
# namespace of its own keeps its single-instance name apart from other package runs.
results=$(tools/emulator/hermetic-run -- unshare --net python3 "$work/measure.py" "$work" "$runs")

printf '%-8s %8s %14s %11s %7s %12s\n' method MiB "front end ms" "bsdtar ms" ratio "peak MiB"
short=()
while read -r method mib ours theirs ratio memory; do
    printf '%-8s %8s %14s %11s %6sx %12s\n' "$method" "$mib" "$ours" "$theirs" "$ratio" "$memory"
    if ! awk -v r="$ratio" 'BEGIN { exit !(r >= 1.0) }'; then short+=("$method ${ratio}x bsdtar's speed"); fi
    if ! awk -v m="$memory" 'BEGIN { exit !(m < 32) }'; then short+=("$method peak ${memory} MiB"); fi
done <<<"$results"
if [ ${#short[@]} -gt 0 ]; then
    echo "FAIL: $(IFS=';'; echo "${short[*]}")"
    exit 1
fi
echo "PASS: at least bsdtar's speed for every method, peak memory under 32 MiB"
