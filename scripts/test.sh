#!/usr/bin/env bash
# Sets up, builds (AddressSanitizer + UBSan configuration) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${KQT_SKIP_SETUP:-0}" != 1 ]; then scripts/setup.sh; fi

# The hermetic runner lays a fresh /tmp over the host's, so programs under test must not live
# below /tmp: a checkout there builds outside it.
build=${KQT_BUILD_DIR:-build/asan}
case "$(pwd -P)/" in
  /tmp/*) build=${KQT_BUILD_DIR:-/var/tmp/kqt-build-$(pwd -P | cksum | cut -d' ' -f1)} ;;
esac

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKQT_SANITIZE=ON
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"

# Short runs of the fuzz targets (tests/fuzz) in a clang build of their own, when clang can link
# libFuzzer. KQT_SKIP_FUZZ=1 leaves them out.
if [ "${KQT_SKIP_FUZZ:-0}" != 1 ] && command -v clang++ >/dev/null; then
  fuzz_build=${KQT_FUZZ_BUILD_DIR:-$build-fuzz}
  cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKQT_SANITIZE=ON -DKQT_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build "$fuzz_build" --target kqt_fuzzers
  ctest --test-dir "$fuzz_build" --output-on-failure -L fuzz -j "$(nproc)"
fi
