#!/usr/bin/env bash
# End to end: the standalone app on JACK's dummy driver (real audio callbacks, no sound card)
# under Xvfb (a display for its window), with a HOME of its own.
#
# The app's settings are seeded with a saved state holding one band, a -12 dB bell at 880 Hz.
# A metronome beeping at 880 Hz is played into "Kyrel EQ:in_1" and "Kyrel EQ:out_1" is recorded:
# the beeps must come out, cut by the band (so the processor was prepared, processes blocks and
# restored the state). The app is then quit with SIGINT, must exit cleanly and save its settings
# and its state, and is started again: the band must still be at work. The same for SIGTERM.
#
# Usage: tests/e2e/standalone.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build_dir=$1

beep_hz=880
beep_amplitude=0.5
beats_per_minute=300
band_gain_db=-12
sample_rate=48000

work=""
pids=() # every process this script started and has not reaped yet

note() { echo "standalone e2e: $*"; }
fail() {
    echo "standalone e2e: FAILED: $*" >&2
    exit 1
}

# poll SECONDS COMMAND...: runs the command every 0.1 s until it succeeds; fails after SECONDS.
poll() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

running() { kill -0 "$1" 2>/dev/null; }
not_running() { ! running "$1"; }

forget() {
    local kept=() p
    for p in "${pids[@]}"; do
        [ "$p" = "$1" ] || kept+=("$p")
    done
    pids=("${kept[@]+"${kept[@]}"}")
}

# stop PID [SIGNAL]: signals one of our processes, waits up to 10 s, then kills it.
stop() {
    local pid=$1 signal=${2:-TERM}
    if running "$pid"; then
        kill -"$signal" "$pid" 2>/dev/null || true
        poll 10 not_running "$pid" || kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
    forget "$pid"
}

cleanup() {
    local status=$? i
    trap - EXIT INT TERM
    [ "$status" -ne 130 ] || echo "standalone e2e: interrupted" >&2
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop "${pids[i]}"
    done
    if [ "$status" -ne 0 ] && [ -n "$work" ]; then
        for log in "$work"/*.log; do
            [ -s "$log" ] || continue
            echo "--- $(basename "$log") (last lines)" >&2
            tail -n 15 "$log" >&2
        done
    fi
    [ -z "$work" ] || rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

app=$(find "$build_dir/KyrelEQ_artefacts" -type f -path '*/Standalone/Kyrel EQ' 2>/dev/null | head -n 1)
[ -n "$app" ] && [ -x "$app" ] || fail "no standalone app under $build_dir/KyrelEQ_artefacts (build KyrelEQ_Standalone)"
for tool in jackd jack_wait jack_lsp jack_connect jack_metro jack_rec Xvfb od awk grep; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kyrel-e2e.XXXXXX")

#---------------------------------------------------------------------------------------------
# The seeded state: the processor's parameter tree as XML in the framework's binary wrapper
# (magic, little-endian text length, text, NUL), then in the framework's own base64 form
# ("<size>." and 6 bits per character, least significant bit first) as the wrapper stores it.

state_xml="<PARAMETERS><PARAM id=\"active0\" value=\"1.0\"/><PARAM id=\"filterType0\" value=\"0.0\"/>\
<PARAM id=\"frequency0\" value=\"$beep_hz.0\"/><PARAM id=\"gain0\" value=\"$band_gain_db.0\"/>\
<PARAM id=\"q0\" value=\"1.0\"/></PARAMETERS>"

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
{
    le32 $((0x21324356))
    le32 ${#state_xml}
    printf '%s' "$state_xml"
    printf '\0'
} >"$work/state.bin"

juce_base64() {
    od -A n -t u1 -v "$1" | awk -v size="$(wc -c <"$1")" '
        BEGIN { table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"; out = size "." }
        {
            for (i = 1; i <= NF; i++) {
                acc += $i * 2 ^ bits; bits += 8
                while (bits >= 6) { out = out substr(table, acc % 64 + 1, 1); acc = int(acc / 64); bits -= 6 }
            }
        }
        END { if (bits > 0) out = out substr(table, acc % 64 + 1, 1); print out }'
}
filter_state=$(juce_base64 "$work/state.bin")

export HOME="$work/home"
mkdir -p "$HOME/.config"
settings="$HOME/.config/Kyrel EQ.settings"
cat >"$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="$sample_rate" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="filterState" val="$filter_state"/>
</PROPERTIES>
XML

#---------------------------------------------------------------------------------------------
# A JACK server of our own (its own name, so other servers on the machine are left alone), a
# display of our own, and the metronome.

export JACK_DEFAULT_SERVER="kyrel-e2e-$$"
export JACK_NO_START_SERVER=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r "$sample_rate" -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 15 >/dev/null 2>&1 || fail "the JACK server did not start"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
poll 15 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

metro=e2e_metro
jack_metro -n "$metro" -b "$beats_per_minute" -f "$beep_hz" -A "$beep_amplitude" -D 100 -a 30 -d 30 >"$work/metro.log" 2>&1 &
pids+=($!)
poll 10 eval 'jack_lsp 2>/dev/null | grep -q "^$metro:"' || fail "the metronome did not register with JACK"
metro_port=$(jack_lsp | grep "^$metro:" | head -n 1)

#---------------------------------------------------------------------------------------------
app_pid=""

start_app() {
    "$app" >"$work/app$1.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    poll 30 eval 'jack_lsp 2>/dev/null | grep -qx "Kyrel EQ:out_1"' ||
        fail "run $1: the app did not open its JACK ports (Kyrel EQ:in_1/out_1)"
    running "$app_pid" || fail "run $1: the app exited at start"
}

# Typical beep peak of a 16-bit WAV recording after its first half second, as a fraction of full
# scale: the median over one-beep-period windows of each window's peak. On a loaded machine the
# dummy driver drops cycles, and the jump in the input rings through any filter for a moment; a
# median keeps one such glitch from deciding the run.
peak_of() {
    local offset
    offset=$(grep -obUa data "$1" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || return 1
    od -A n -t d2 -v -j $((offset + 8 + sample_rate)) "$1" |
        awk -v window=$((sample_rate * 60 / beats_per_minute)) '
            { for (i = 1; i <= NF; i++) { v = $i < 0 ? -$i : $i; if (v > m) m = v; if (++n == window) { peaks[k++] = m; m = 0; n = 0 } } }
            END {
                if (k == 0) { print "0.0000"; exit }
                for (i = 1; i < k; i++) for (j = i; j > 0 && peaks[j - 1] > peaks[j]; j--) { t = peaks[j]; peaks[j] = peaks[j - 1]; peaks[j - 1] = t }
                printf "%.4f\n", peaks[int(k / 2)] / 32768
            }'
}

# Plays the beeps into the app, records its first output and checks the band's cut.
check_band_at_work() {
    local run=$1 recording="$work/out$1.wav" rec_pid peak
    jack_connect "$metro_port" "Kyrel EQ:in_1" || fail "run $run: could not connect the metronome"
    jack_rec -f "$recording" -d 3 -b 16 "Kyrel EQ:out_1" >"$work/rec$run.log" 2>&1 &
    rec_pid=$!
    pids+=("$rec_pid")
    poll 20 not_running "$rec_pid" || fail "run $run: recording did not finish"
    wait "$rec_pid" || fail "run $run: jack_rec failed"
    forget "$rec_pid"

    peak=$(peak_of "$recording") || fail "run $run: the recording is not a WAV file"
    note "run $run: beeps of $beep_amplitude came out at a typical peak of $peak"
    # Unprocessed they would peak at 0.5; cut by 12 dB at about 0.126; silence means no callbacks.
    awk -v p="$peak" 'BEGIN { exit !(p > 0.02) }' ||
        fail "run $run: the output is silent: the app does not process audio"
    awk -v p="$peak" 'BEGIN { exit !(p > 0.07 && p < 0.2) }' ||
        fail "run $run: the beeps were not cut by the saved band (peak $peak, expected about 0.126)"
}

# quit_app RUN SIGNAL: Ctrl+C in a terminal is SIGINT, a session manager's request SIGTERM.
quit_app() {
    local run=$1 signal=$2 status=0
    kill -"$signal" "$app_pid"
    poll 20 not_running "$app_pid" || fail "run $run: the app did not quit on SIG$signal"
    wait "$app_pid" || status=$?
    forget "$app_pid"
    [ "$status" -eq 0 ] || fail "run $run: the app exited with status $status on SIG$signal"
}

saved_state() { sed -n 's/.*name="filterState" val="\([^"]*\)".*/\1/p' "$settings"; }

note "app: $app"
start_app 1
check_band_at_work 1
quit_app 1 INT

# The app writes its own complete state on the way out (the seed held only five parameters).
grep -q 'name="windowX"' "$settings" || fail "the app did not save its settings when it quit"
state_after_run1=$(saved_state)
[ -n "$state_after_run1" ] || fail "the state was lost from the settings when the app quit"
[ "$state_after_run1" != "$filter_state" ] || fail "the app did not save its state when it quit on SIGINT"

# Seed again, so that only a save on SIGTERM can bring the complete state back.
sed -i "s/name=\"filterState\" val=\"[^\"]*\"/name=\"filterState\" val=\"$filter_state\"/" "$settings"
[ "$(saved_state)" = "$filter_state" ] || fail "could not seed the state again"
start_app 2
check_band_at_work 2
quit_app 2 TERM
[ "$(saved_state)" = "$state_after_run1" ] || fail "the app did not save its state when it quit on SIGTERM"

start_app 3
check_band_at_work 3
quit_app 3 INT

note "passed"
