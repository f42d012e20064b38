#!/usr/bin/env bash
# Builds the test binary with ThreadSanitizer in build-tsan/ and runs the tests whose names
# contain "Threaded" (the ones that run the audio thread against the message thread).
set -euo pipefail
cd "$(dirname "$0")/.."

KYREL_BUILD_DIR=build-tsan
launcher=()
if command -v ccache >/dev/null 2>&1; then
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros}
    # Paths relative to the checkout, so clones and worktrees share one cache.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$KYREL_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYREL_SANITIZE=thread \
      -DKYREL_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build "$KYREL_BUILD_DIR" -j "$(nproc)" --target KyrelEQTests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
"$KYREL_BUILD_DIR/tests/KyrelEQTests" --gtest_filter='*Threaded*'
