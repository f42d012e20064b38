#!/usr/bin/env bash
# Configures and builds everything (Standalone, VST3, LV2, kyrel-eq, tests, benchmark) in
# build/ (Release). Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${KYREL_BUILD_DIR:-build}
launcher=()
if command -v ccache >/dev/null 2>&1; then
    # JUCE stamps __DATE__/__TIME__ into juce_core; without this ccache never hits on it.
    export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros}
    # Paths relative to the checkout, so clones and worktrees share one cache.
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)"
