#!/usr/bin/env bash
# Bounded fuzz runs, e.g. for CI:  tests/fuzz/run.sh [seconds] [fuzzer-dir]
# Each target first replays tests/fuzz/regressions/<target>/, then fuzzes for
# the given time (default 30 s) from its seed corpus, one target at a time and
# at low priority, since the machine is shared. Exits non-zero on any crash,
# sanitizer report or broken invariant. fuzzer-dir defaults to
# $ORNIKA_FUZZ_BIN or build-fuzz/fuzz; logs, new inputs and crashing inputs go
# to $ORNIKA_FUZZ_OUT (default: a fresh temporary folder), never to the seeds.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-30}"
bin="${2:-${ORNIKA_FUZZ_BIN:-$here/../../build-fuzz/fuzz}}"
out="${ORNIKA_FUZZ_OUT:-$(mktemp -d -t ornika-fuzz.XXXXXX)}"
targets=(fuzz_reply fuzz_body fuzz_charset fuzz_ini fuzz_address)

status=0
for target in "${targets[@]}"; do
    exe="$bin/$target"
    if [[ ! -x $exe ]]; then
        echo "FAIL $target: $exe not built (see Build in tests/fuzz/README.md)"
        status=1
        continue
    fi
    work="$out/$target"
    mkdir -p "$work/corpus" "$work/artifacts"

    shopt -s nullglob
    saved=("$here/regressions/$target"/*)
    shopt -u nullglob
    if ((${#saved[@]})) && ! nice -n 10 "$exe" "${saved[@]}" >"$work/regressions.log" 2>&1; then
        echo "FAIL $target: a saved regression input still fails (log: $work/regressions.log)"
        grep -m5 -E 'invariant broken|ERROR|runtime error' "$work/regressions.log"
        status=1
    fi

    nice -n 10 "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
        "$work/corpus" "$here/corpus/$target" >"$work/fuzz.log" 2>&1
    rc=$?
    runs=$(grep -o 'number_of_executed_units: *[0-9]*' "$work/fuzz.log" | grep -o '[0-9]*$' | tail -n1)
    if ((rc != 0)); then
        echo "FAIL $target (exit $rc, ${runs:-?} runs; log: $work/fuzz.log)"
        grep -m5 -E 'invariant broken|ERROR|runtime error|SUMMARY' "$work/fuzz.log"
        ls "$work/artifacts"
        status=1
    else
        echo "ok   $target: ${runs:-?} runs in ${seconds}s"
    fi
done
exit $status
