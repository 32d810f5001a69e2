#!/usr/bin/env bash
# Runs the checker over the fixture tree and compares every byte of its findings with those
# expected, once without and once with the fixture's exemption list (one file checked).
set -euo pipefail
checksrc=$1
cd "$(dirname "$0")/tree"
files=$(find . -name '*.cpp' | sed 's|^\./||' | LC_ALL=C sort)
status=0
# shellcheck disable=SC2086
out=$("$checksrc" $files) || status=$?
[ "$status" = 1 ] || { echo "expected exit status 1, got $status"; exit 1; }
diff -u expected.txt <(printf '%s\n' "$out")
status=0
out=$("$checksrc" --exemptions exemptions.txt packaging/lengths.cpp) || status=$?
[ "$status" = 1 ] || { echo "expected exit status 1 with exemptions, got $status"; exit 1; }
# The exempted test goes quiet; the lines that exempt nothing in a checked or a missing file are
# reported, the line of a file not checked in this run is not judged.
diff -u <(grep -v Suite.LongTest expected.txt | grep '^packaging/lengths.cpp:'; cat expected-stale.txt) \
  <(printf '%s\n' "$out")
echo "checksrc fixtures: all findings as expected"
