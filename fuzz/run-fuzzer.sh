#!/usr/bin/env bash
# Runs one fuzz target: first every seed of its committed corpus, then new inputs for
# SECONDS. New inputs go to WORK (a temporary directory when none is given), never into the
# committed seeds; a crashing input is kept in ARTIFACTS (default: WORK/../artifacts, or
# the temporary directory's) and the run fails. FUZZ_RUNS, when set, also ends the run after
# that many executions, whichever limit comes first.
#   run-fuzzer.sh BINARY SEEDS SECONDS [WORK] [ARTIFACTS]
set -euo pipefail
binary=$1 seeds=$2 seconds=$3 work=${4:-} artifacts=${5:-}
cleanup=
if [[ -z $work ]]; then
  cleanup=$(mktemp -d)
  trap 'rm -rf "$cleanup"' EXIT
  work=$cleanup/corpus
fi
artifacts=${artifacts:-$(dirname "$work")/artifacts}
mkdir -p "$work" "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# -timeout: one input that takes longer is a hang and counts as a finding.
runs=()
[[ -n ${FUZZ_RUNS:-} ]] && runs=(-runs="$FUZZ_RUNS")
exec "$binary" "${runs[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work" "$seeds"
