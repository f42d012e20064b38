#!/usr/bin/env bash
# Builds the unit tests and the fuzz targets in one clang tree (build-asan/) with
# AddressSanitizer + UndefinedBehaviorSanitizer (and libFuzzer's coverage, so JUCE is compiled
# once for both), then runs the whole unit suite there. Any sanitizer report fails the run.
# scripts/fuzz.sh runs the fuzz targets of the same tree.
set -euo pipefail
cd "$(dirname "$0")/.."

KYREL_BUILD_DIR=${KYREL_ASAN_BUILD_DIR:-build-asan}
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros}
    # Paths relative to the checkout, so clones and worktrees share one cache.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Only the test binary, kyrel-eq (the tests run it) and the fuzzers: no plug-in wrappers.
# Warnings stay errors in the gcc build, which the code is kept clean for.
cmake -S . -B "$KYREL_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DKYREL_SANITIZE=address,undefined -DKYREL_FUZZ=ON -DKYREL_WARNINGS_AS_ERRORS=OFF \
      -DKYREL_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build "$KYREL_BUILD_DIR" -j "$(nproc)" \
      --target KyrelEQTests kyrel-eq AudioFileFuzzer StateFuzzer ReferenceFileFuzzer

# Readable stacks in a report (llvm-14 from scripts/install-deps.sh).
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export ASAN_OPTIONS="detect_leaks=0 abort_on_error=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 suppressions=$PWD/tests/ubsan.supp ${UBSAN_OPTIONS:-}"
"$KYREL_BUILD_DIR/tests/KyrelEQTests"
