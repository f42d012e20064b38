#!/usr/bin/env bash
# Remakes the committed seed corpora in fuzz/corpus/ (run by hand; CI uses the committed ones).
# The audio seeds are tiny files of every layout the readers take, written by sox and by
# kyrel-eq render itself; the state and reference seeds are what kyrel-eq match and learn write.
# usage: fuzz/make-corpus.sh [path/to/kyrel-eq]
set -euo pipefail
cd "$(dirname "$0")"
cli=$(realpath "${1:-../build/kyrel-eq}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

audio=corpus/AudioFileFuzzer state=corpus/StateFuzzer reference=corpus/ReferenceFileFuzzer
rm -rf "$audio" "$state" "$reference"
mkdir -p "$audio" "$state" "$reference"

tone=(synth 0.01 sine 1000 gain -6)
sox -n -r 48000 -c 1 -b 8 "$audio/mono-8.wav" "${tone[@]}"
sox -n -r 44100 -c 2 -b 16 "$audio/stereo-16.wav" "${tone[@]}"
sox -n -r 96000 -c 2 -b 24 "$audio/stereo-24.wav" "${tone[@]}"
sox -n -r 48000 -c 1 -e floating-point -b 32 "$audio/mono-float.wav" "${tone[@]}"
sox -n -r 48000 -c 2 -b 16 "$audio/stereo-16.aiff" "${tone[@]}"
sox -n -r 48000 -c 1 -b 16 -t aifc "$audio/mono-16.aifc" "${tone[@]}"
sox -n -r 48000 -c 2 -b 16 "$audio/stereo-16.flac" "${tone[@]}"
sox -n -r 8000 -c 1 -b 24 "$audio/mono-24.flac" "${tone[@]}"
for bits in 16 24 32; do
    "$cli" render "$audio/stereo-16.wav" "$audio/rendered-$bits.wav" --bits "$bits" --set active0=1 --set gain0=6
done

sox -n -r 48000 -c 2 -b 16 "$work/noise.wav" synth 2 pinknoise gain -10
sox "$work/noise.wav" "$work/bright.wav" treble 6
"$cli" learn "$work/noise.wav" --out "$reference/learned.kyeqref" > /dev/null
"$cli" match --reference "$work/noise.wav" --target "$work/bright.wav" --save-state "$state/matched.state" > /dev/null
ls -l "$audio" "$state" "$reference"
