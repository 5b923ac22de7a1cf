#!/usr/bin/env bash
# Runs the whole suite several times while the machine is busy with other
# work, as a person's machine or a shared CI machine is, and says which tests
# failed in which run. Not part of CI: a trial to repeat after a change to a
# test's waits or a program's start-up and end.
#
#   scripts/test-under-load.sh [runs] [load]
#
# runs  how many full runs of the suite (default 3)
# load  what runs beside each of them (default "both"):
#         cpu    one busy loop per core and a writer that syncs to the disk
#         suite  a second copy of the suite, in the same build, at once
#         both   the two together
#
# Every load ends with its run (and at the latest after two hours); nothing
# it starts sends anything beyond loopback. The summary and each run's
# failures are in build/load-trial/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/test-environment.sh
runs=${1:-3}
load=${2:-both}
case "$load" in cpu | suite | both) ;; *) echo "load: cpu, suite or both" >&2; exit 2 ;; esac

./scripts/setup.sh
./scripts/build.sh
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
build=${NUMORA_BUILD_DIR:-build}
out="$(realpath -m "$build")/load-trial"
mkdir -p "$out"
summary="$out/summary.txt"
: > "$summary"

load_pids=()
start_load() {
  local limit=7200
  if [ "$load" != suite ]; then
    for _ in $(seq "$(nproc)"); do
      setsid timeout "$limit" sh -c 'while :; do :; done' &
      load_pids+=($!)
    done
    # A writer that forces its data to the disk, as a build or a browser's
    # cache does: file system waits for every program that saves a file.
    setsid timeout "$limit" sh -c "while :; do dd if=/dev/zero of='$out/disk-load' bs=1M count=64 conv=fsync status=none; done" &
    load_pids+=($!)
  fi
  if [ "$load" != cpu ]; then
    # The second copy runs whole passes of the suite one after another, each
    # test once a pass, for as long as the run lasts; its failures are in its
    # log, as findings of their own.
    (cd "$build" && exec setsid timeout "$limit" sh -c \
      'while :; do ctest --output-on-failure -j"$(nproc)" --timeout 300; done' > "$out/second-suite-$1.log" 2>&1) &
    load_pids+=($!)
  fi
}
stop_load() {
  # Each load leads a process group of its own: the second suite's tests,
  # with the programs and displays they started, end with it.
  for pid in "${load_pids[@]}"; do
    kill -TERM -- "-$pid" 2> /dev/null || true
  done
  wait "${load_pids[@]}" 2> /dev/null || true
  load_pids=()
  rm -f "$out/disk-load"
}
trap stop_load EXIT

failed_runs=0
for run in $(seq "$runs"); do
  start_load "$run"
  started=$(date +%s)
  log="$out/run-$run.log"
  if (cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300 > "$log" 2>&1); then
    result="all passed"
  else
    result="FAILED"
    failed_runs=$((failed_runs + 1))
  fi
  stop_load
  line=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary")
  echo "run $run ($load load, $(($(date +%s) - started)) s): $result; $line" | tee -a "$summary"
  sed -n '/The following tests FAILED/,$p' "$log" | tee -a "$summary"
done
echo "$failed_runs of $runs runs had a failure" | tee -a "$summary"
[ "$failed_runs" -eq 0 ]
