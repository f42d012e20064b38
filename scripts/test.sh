#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the unit tests (CTest), the threaded tests
# again under ThreadSanitizer, and the standalone app end to end (Xvfb + JACK dummy driver).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

echo "== Release build"
./scripts/build.sh

echo "== Unit tests"
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"

echo "== Threaded tests under ThreadSanitizer"
./scripts/tsan-tests.sh

for t in tests/e2e/*.sh; do
    [ -e "$t" ] || continue
    echo "== $t"
    "$t" build
done

echo "All tests passed."
