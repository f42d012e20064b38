#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Kyrel EQ needs.
# Only missing packages are installed; nothing happens when all are present.
set -euo pipefail

packages=(
    # build
    g++ cmake ninja-build pkg-config ccache
    # applying the JUCE wrapper patches (cmake/juce-patches/) at configure time
    patch
    juce-modules-source libjack-jackd2-dev libflac-dev
    libgtest-dev libbenchmark-dev libeigen3-dev
    # the sanitized unit tests and the fuzz targets: clang, its sanitizer and libFuzzer
    # runtimes, and llvm-symbolizer for readable reports
    clang-14 libclang-rt-14-dev llvm-14
    libhwy-dev
    # running and testing headless: fonts, X virtual framebuffer, JACK with its dummy driver
    fonts-dejavu-core xvfb xauth x11-utils jackd2
    # driving the standalone window in the end-to-end test: keys and clicks
    xdotool
    # checking the LV2 bundle: sord_validate, the LV2 schemas, lv2info
    sordi lv2-dev lilv-utils
    # the Ardour session end-to-end test: ardour7-lua and Ardour's VST3 scanner
    ardour
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        sudo_cmd=(sudo)
    else
        echo "error: need root or sudo to install: ${missing[*]}" >&2
        exit 1
    fi
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
