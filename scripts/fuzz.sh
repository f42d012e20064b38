#!/usr/bin/env bash
# Runs each libFuzzer target of build-asan/ (scripts/asan-tests.sh builds them) for a bounded
# time, starting from its committed seed corpus in fuzz/corpus/<target>. New interesting inputs
# go to a scratch folder, so the committed corpus stays as it is. A crash, a sanitizer report,
# a leak of time (-timeout) or memory (-rss_limit_mb) fails the run and leaves the input in
# build-asan/fuzz-findings/ to become a regression test.
set -euo pipefail
cd "$(dirname "$0")/.."

KYREL_BUILD_DIR=${KYREL_ASAN_BUILD_DIR:-build-asan}
seconds=${KYREL_FUZZ_SECONDS:-45}
findings="$KYREL_BUILD_DIR/fuzz-findings"
mkdir -p "$findings"

# Readable stacks in a report (llvm-14 from scripts/install-deps.sh).
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export ASAN_OPTIONS="detect_leaks=0 abort_on_error=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 suppressions=$PWD/tests/ubsan.supp ${UBSAN_OPTIONS:-}"

for target in AudioFileFuzzer StateFuzzer ReferenceFileFuzzer; do
    echo "== fuzzing $target for ${seconds} s"
    scratch=$(mktemp -d)
    # The fuzzer's status, not tail's, and without -e ending the script before it is reported.
    set +e
    "$KYREL_BUILD_DIR/fuzz/$target" "$scratch" "fuzz/corpus/$target" \
        -max_total_time="$seconds" -seed="${KYREL_FUZZ_SEED:-1}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -artifact_prefix="$findings/$target-" -print_final_stats=1 2>&1 | tail -n 40
    status=${PIPESTATUS[0]}
    set -e
    rm -rf "$scratch"
    if [ "$status" -ne 0 ]; then
        echo "$target failed; the input is in $findings" >&2
        exit "$status"
    fi
done
