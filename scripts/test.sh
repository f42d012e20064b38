#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the unit tests (CTest), the threaded tests
# again under ThreadSanitizer, the whole unit suite under AddressSanitizer + UndefinedBehavior-
# Sanitizer, each fuzz target for a bounded time, the LV2 bundle checks, and the standalone app
# end to end (Xvfb + JACK dummy driver).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

echo "== Release build"
./scripts/build.sh

echo "== Unit tests"
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"

echo "== Threaded tests under ThreadSanitizer"
./scripts/tsan-tests.sh

echo "== Unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
./scripts/asan-tests.sh

echo "== Fuzz targets"
./scripts/fuzz.sh

./scripts/host-checks.sh build

for t in tests/e2e/*.sh; do
    [ -e "$t" ] || continue
    echo "== $t"
    "$t" build
done

echo "All tests passed."
