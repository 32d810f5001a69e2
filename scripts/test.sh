#!/usr/bin/env bash
# Sets up, builds the Release package file that ships, then builds (AddressSanitizer + UBSan
# configuration, warnings as errors) and runs every test, the shipped payload test reading that
# Release package file too.
#
# KQT_JOBS sets build and test parallelism together (default: the machine's cores, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${KQT_SKIP_SETUP:-0}" != 1 ]; then scripts/setup.sh; fi

# Every tracked C/C++ file as the tree's .clang-format has it (include blocks grouped and sorted
# too), checked before the long builds so a format fault fails fast.
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run -Werror

cores=$(nproc)
jobs=${KQT_JOBS:-$((cores < 8 ? cores : 8))}

# The hermetic runner lays a fresh /tmp over the host's, so programs under test must not live
# below /tmp: a checkout there builds outside it.
build=${KQT_BUILD_DIR:-build/asan}
package_build=${KQT_PACKAGE_BUILD_DIR:-build/package}
case "$(pwd -P)/" in
  /tmp/*)
    outside=/var/tmp/kqt-build-$(pwd -P | cksum | cut -d' ' -f1)
    build=${KQT_BUILD_DIR:-$outside}
    package_build=${KQT_PACKAGE_BUILD_DIR:-$outside-package}
    ;;
esac

# The rules the formatter does not check (function length, the front end's layers), also before
# the long builds; the checker's own fixtures are findings on purpose.
mkdir -p "$build"
c++ -std=c++20 -O2 -o "$build/checksrc" tools/checksrc/checksrc.cpp
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' ':!:tools/checksrc/tests/' |
  xargs -0 "$build/checksrc" --exemptions tools/checksrc/long-functions.txt

# The package file as it ships: Release, without the tests.
cmake -S . -B "$package_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQT_BUILD_TESTS=OFF \
  -DKQT_WERROR=ON
cmake --build "$package_build" -j "$jobs" --target package_file
release_package=$(cd "$package_build" && pwd -P)/packaging/Tarnwick.BIN

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKQT_SANITIZE=ON -DKQT_WERROR=ON \
  -DKQT_RELEASE_PACKAGE_FILE="$release_package"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# Short runs of the fuzz targets (tests/fuzz) in a clang build of their own (warnings as errors),
# when clang can link libFuzzer. KQT_SKIP_FUZZ=1 leaves them out.
if [ "${KQT_SKIP_FUZZ:-0}" != 1 ] && command -v clang++ >/dev/null; then
  fuzz_build=${KQT_FUZZ_BUILD_DIR:-$build-fuzz}
  cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKQT_SANITIZE=ON -DKQT_FUZZ=ON \
    -DKQT_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build "$fuzz_build" -j "$jobs" --target kqt_fuzzers
  ctest --test-dir "$fuzz_build" --output-on-failure -L fuzz -j "$jobs"
fi
