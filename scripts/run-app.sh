#!/usr/bin/env bash
# Quick start: installs what is missing, builds, and starts the standalone app.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
./scripts/build.sh

app="build/KyrelEQ_artefacts/Release/Standalone/Kyrel EQ"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Built, but there is no display to open the window on: run it as 'xvfb-run -a \"$app\"' (or from a desktop session)." >&2
    exit 1
fi
exec "$app" "$@"
