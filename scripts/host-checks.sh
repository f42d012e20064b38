#!/usr/bin/env bash
# Checks the built LV2 bundle the way LV2 hosts read it: sord_validate against the LV2 schemas
# (lv2-dev) and lilv's lv2info. The plug-ins in JUCE's own hosts are tested by KyrelHostTests
# in the unit test suite. Usage: scripts/host-checks.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== LV2 bundle checks"
BUILD_DIR=${1:-build}
BUNDLE="$BUILD_DIR/KyrelEQ_artefacts/Release/LV2/Kyrel EQ.lv2"
URI="https://veskproduction.com/plugins/kyrel-eq"
[ -f "$BUNDLE/dsp.ttl" ] || { echo "error: no LV2 bundle at $BUNDLE" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every schema that lv2-dev installs, the examples left out.
mapfile -t schemas < <(dpkg -L lv2-dev | grep '\.ttl$' | grep -v -e '/eg-' -e 'examples')

echo "-- sord_validate"
# Parameters carry lv2:portProperty (enumeration, toggled) although the schema gives that
# property the domain lv2:Port: JUCE's LV2 host, jalv and Ardour read choices and switches of
# patch parameters from it. Those are the only findings allowed; anything else fails.
sord_validate "${schemas[@]}" "$BUNDLE"/manifest.ttl "$BUNDLE"/dsp.ttl "$BUNDLE"/ui.ttl > "$work/validate.txt" 2>&1 || true
# One line per finding (a finding spans several lines); the closing summary is not one.
{ grep -v -E '^Found [0-9]+ errors? among' "$work/validate.txt" || true; } |
    awk '/^error:/ { if (msg) print msg; msg = $0; next } { msg = msg " | " $0 } END { if (msg) print msg }' \
    > "$work/findings.txt"
grep -v -E '^error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port> \| +https://veskproduction.com/plugins/kyrel-eq:[A-Za-z]+[0-9]* \| +http://lv2plug.in/ns/lv2core#portProperty \| +http://lv2plug.in/ns/lv2core#(enumeration|toggled)' \
    "$work/findings.txt" > "$work/unexpected.txt" || true
if [ -s "$work/unexpected.txt" ]; then
    echo "sord_validate found problems in the bundle:" >&2
    cat "$work/unexpected.txt" >&2
    exit 1
fi
echo "clean except $(wc -l < "$work/findings.txt") parameter port properties"

echo "-- lv2info"
# The system bundles bring lv2core's class names.
LV2_PATH="$(cd "$BUNDLE/.." && pwd):/usr/lib/lv2" lv2info "$URI" > "$work/info.txt"
expect() {
    grep -q -E "$1" "$work/info.txt" || { echo "lv2info: expected /$1/" >&2; cat "$work/info.txt" >&2; exit 1; }
}
reject() {
    if grep -q -E "$1" "$work/info.txt"; then echo "lv2info: unexpected /$1/" >&2; exit 1; fi
}
expect '^[[:space:]]*Name:[[:space:]]+Kyrel EQ$'
expect '^[[:space:]]*Class:[[:space:]]+Equaliser'
expect '^[[:space:]]*Author:[[:space:]]+Vesk Production'
reject 'Author Email:[[:space:]]+file:'
reject 'kyrel-eq:preset'
expect 'Required Features:'
echo "ok"
