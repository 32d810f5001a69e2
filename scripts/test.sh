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
