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
# In the third run the window is driven with xdotool as a user would: switch to B, select the band
# and delete it, undo and redo with Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y, switch back to A and undo the
# switch; each step is checked by ear (beeps cut or not). Then Load Ref... learns a reference from
# a WAV file picked in its dialog, and the saved state must hold the learned reference, slot B
# active with the band removed, and slot A still holding it.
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
# The app runs in a folder of its own (its file dialog opens there), so its path must not be relative.
app=$(realpath "$app")
for tool in jackd jack_wait jack_lsp jack_connect jack_metro jack_rec Xvfb xdotool od awk grep realpath; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/kyrel-e2e.XXXXXX")")
mkdir "$work/files" "$work/no-programs" # the app's working folder (its file dialog opens there)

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
    # An empty PATH hides zenity and kdialog, so the app shows its own file dialog on any machine.
    (cd "$work/files" && PATH="$work/no-programs" exec "$app") >"$work/app$1.log" 2>&1 &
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

# record NAME SECONDS: records the app's first output into $work/NAME.wav.
record() {
    local rec_pid
    jack_rec -f "$work/$1.wav" -d "$2" -b 16 "Kyrel EQ:out_1" >"$work/rec-$1.log" 2>&1 &
    rec_pid=$!
    pids+=("$rec_pid")
    poll 20 not_running "$rec_pid" || fail "$1: recording did not finish"
    wait "$rec_pid" || fail "$1: jack_rec failed"
    forget "$rec_pid"
}

# Plays the beeps into the app, records its first output and checks the band's cut.
check_band_at_work() {
    local run=$1 recording="$work/out$1.wav" peak
    jack_connect "$metro_port" "Kyrel EQ:in_1" || fail "run $run: could not connect the metronome"
    record "out$run" 3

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

# The saved state's XML: the framework's base64 undone, the binary wrapper's 8 header bytes and
# its NUL dropped.
saved_state_xml() {
    saved_state | awk '
        BEGIN {
            table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
            for (i = 0; i < 64; i++) digit[substr(table, i + 1, 1)] = i
            for (i = 32; i < 127; i++) char[i] = sprintf("%c", i)
            char[9] = "\t"; char[10] = "\n"
        }
        {
            dot = index($0, "."); size = substr($0, 1, dot - 1) + 0; text = substr($0, dot + 1)
            acc = 0; bits = 0; n = 0
            for (i = 1; i <= length(text) && n < size; i++) {
                acc += digit[substr(text, i, 1)] * 2 ^ bits; bits += 6
                while (bits >= 8 && n < size) {
                    b = acc % 256; acc = int(acc / 256); bits -= 8
                    if (n++ >= 8 && (b in char)) printf "%s", char[b]
                }
            }
        }'
}

#---------------------------------------------------------------------------------------------
# Driving the window. Without a window manager the app draws its own title bar (26 pixels) and
# border (4); the editor inside scales from a design canvas of 1180 x 715.

main_window() { xdotool search --onlyvisible --name '^Kyrel EQ$' 2>/dev/null | head -n 1; }

# click_editor X Y: clicks the editor at a point of its design canvas.
click_editor() {
    local window WINDOW X Y WIDTH HEIGHT SCREEN
    window=$(main_window)
    [ -n "$window" ] || fail "the app's window is not on the display"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove "$(awk -v x="$1" -v o="$X" -v w="$WIDTH" 'BEGIN { printf "%d", o + 4 + x * (w - 8) / 1180 }')" \
        "$(awk -v y="$2" -v o="$Y" -v h="$HEIGHT" 'BEGIN { printf "%d", o + 30 + y * (h - 34) / 715 }')" click 1
}

# press KEYS: a key press for the app's window (it takes the keyboard focus when shown).
press() { xdotool key "$1"; }

# expect STEP cut|uncut: records the beeps after a step and checks whether the band cuts them.
steps=0
expect() {
    local step=$1 want=$2 peak
    steps=$((steps + 1))
    sleep 0.3 # the step reaches the audio within the bands' 20 ms smoothing; leave a margin
    record "step$steps" 2
    peak=$(peak_of "$work/step$steps.wav") || fail "$step: the recording is not a WAV file"
    note "$step: typical peak $peak (expected $want)"
    if [ "$want" = cut ]; then
        awk -v p="$peak" 'BEGIN { exit !(p > 0.07 && p < 0.2) }' || fail "$step: the band does not cut the beeps (peak $peak)"
    else
        awk -v p="$peak" 'BEGIN { exit !(p > 0.35) }' || fail "$step: the beeps are still cut (peak $peak)"
    fi
}

exercise_workflow() {
    click_editor 672 48  # B: a copy of A at the first switch, so the band is still there
    expect "switch to B" cut
    click_editor 72 433  # the band's tab in the strip selects it
    press Delete
    expect "delete the band in B" uncut
    press ctrl+z
    expect "Ctrl+Z" cut
    press ctrl+shift+z
    expect "Ctrl+Shift+Z" uncut
    press ctrl+z
    expect "Ctrl+Z again" cut
    press ctrl+y
    expect "Ctrl+Y" uncut
    click_editor 642 48  # A still holds the band
    expect "switch to A" cut
    press ctrl+z
    expect "Ctrl+Z undoes the switch" uncut

    # Load Ref... opens the app's own file dialog (600 x 500, in the app's working folder, which
    # holds only the WAV file); a double click on the first row picks it.
    local dialog WINDOW X Y WIDTH HEIGHT SCREEN
    click_editor 934 97
    poll 10 eval 'dialog=$(xdotool search --onlyvisible --name "^Load a Match EQ reference" 2>/dev/null | head -n 1); [ -n "$dialog" ]' ||
        fail "Load Ref... opened no file dialog"
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove $((X + 100)) $((Y + 94)) click --repeat 2 --delay 80 1
    poll 10 eval '[ -z "$(xdotool search --onlyvisible --name "^Load a Match EQ reference" 2>/dev/null)" ]' ||
        fail "the file dialog did not take the WAV file"
    # Learning runs in the background; the app saves a changed state every few seconds.
    poll 30 eval '[[ $(saved_state_xml) == *"<Reference version="* ]]' ||
        fail "no reference learned from the WAV file reached the saved state"
    note "a reference was learned from the WAV file picked in Load Ref's dialog"
}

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

cp "$work/out1.wav" "$work/files/reference.wav"
start_app 3
check_band_at_work 3
exercise_workflow
quit_app 3 INT

state_xml=$(saved_state_xml)
grep -q '<ABCOMPARE active="B"' <<<"$state_xml" || fail "slot B was not active in the saved state"
grep -q '<PARAM id="active0" value="0.0"/>' <<<"$state_xml" || fail "the band deleted in B is back in the saved state"
grep -q '<VALUE id="active0" value="1.0"/>' <<<"$state_xml" || fail "slot A lost its band in the saved state"
grep -Eq '<Reference version="1" sampleRate="48000(\.0)?" seconds="[1-9]' <<<"$state_xml" ||
    fail "the saved reference is not one learned from the WAV file"

note "passed"
