#!/usr/bin/env bash
# Runs a command beside CPU-bound load: twice as many busy processes as the machine has cores
# (KQT_LOAD_PROCESSES sets another number), so that a test that only passes on an idle machine
# shows itself. The load always ends with the command, and the script exits with its status.
#
#   scripts/cpu-load.sh scripts/test.sh
#   KQT_LOAD_PROCESSES=4 scripts/cpu-load.sh ctest --test-dir build/asan -L e2e
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGUMENT...]" >&2
  exit 2
fi

count=${KQT_LOAD_PROCESSES:-$(($(nproc) * 2))}
case "$count" in
  '' | *[!0-9]*)
    echo "$0: KQT_LOAD_PROCESSES must be a number, not '$count'" >&2
    exit 2
    ;;
esac

busy=()
command_pid=
stop_load() {
  if [ ${#busy[@]} -gt 0 ]; then
    kill "${busy[@]}" 2>/dev/null || true
    wait "${busy[@]}" 2>/dev/null || true
  fi
  busy=()
}
# A signal to this script ends the command too (it waits in the background so that the trap runs
# at once), then the load.
stop_all() {
  if [ -n "$command_pid" ]; then kill -"$1" "$command_pid" 2>/dev/null || true; fi
  stop_load
  exit "$2"
}
trap stop_load EXIT
trap 'stop_all INT 130' INT
trap 'stop_all TERM 143' TERM
trap 'stop_all HUP 129' HUP

for ((i = 0; i < count; i++)); do
  # A subshell that only spins: no output, no files, ended by the trap.
  (
    trap - INT TERM HUP EXIT
    while :; do :; done
  ) &
  busy+=("$!")
done
echo "cpu-load: $count CPU-bound processes beside: $*" >&2

"$@" <&0 &  # keeps standard input, which a background command would lose
command_pid=$!
status=0
wait "$command_pid" || status=$?
command_pid=
stop_load
exit "$status"
