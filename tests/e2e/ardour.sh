#!/usr/bin/env bash
# End to end in a real DAW: Ardour 7 headless (ardour7-lua) on its dummy audio backend, whose
# input plays a sine, with a HOME of its own. For the built LV2 and VST3 in turn, a track
# monitoring that input gets the plug-in, and Ardour must see every parameter by name (with
# Ardour's limit on automatable parameters raised, as the README tells users to); choosing
# oversampling 2x, 8x and off must report their latency; a band at the top of the range switched
# from Bell (0 dB) to High Pass must silence the track. Then each format renders: a session
# with the band made a -12 dB low shelf is exported, and the file must hold the sine 12 dB down.
#
# Ardour 7.3's export itself crashes now and then (a double free when it finishes: 2 runs in 12
# exporting a bare track with no plug-in at all, in the export or when it tears the export's
# channels down; more often with several exports or a latent route in one session). So the checks
# that need no export run in one session, each export runs alone in a session of its own, an
# export Ardour crashed after writing completely is judged all the same, and one it crashed in
# before is tried again, twice at most.
#
# Usage: tests/e2e/ardour.sh BUILD_DIR
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build_dir=$1

note() { echo "ardour e2e: $*"; }
fail() {
    echo "ardour e2e: FAILED: $*" >&2
    exit 1
}

artefacts="$build_dir/KyrelEQ_artefacts/Release"
lv2_bundle="$artefacts/LV2/Kyrel EQ.lv2"
vst3_bundle="$artefacts/VST3/Kyrel EQ.vst3"
cli="$build_dir/kyrel-eq"
vst3_scanner=/usr/lib/ardour7/ardour-vst3-scanner
lv2_uri="https://veskproduction.com/plugins/kyrel-eq"

[ -f "$lv2_bundle/dsp.ttl" ] || fail "no LV2 bundle at $lv2_bundle (build KyrelEQ_LV2)"
[ -d "$vst3_bundle" ] || fail "no VST3 bundle at $vst3_bundle (build KyrelEQ_VST3)"
[ -x "$cli" ] || fail "no $cli (build kyrel-eq)"
for tool in ardour7-lua "$vst3_scanner" od awk grep realpath timeout; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=""
cleanup() {
    local status=$?
    if [ "$status" -ne 0 ] && [ -n "$work" ] && [ -s "$work/ardour.log" ]; then
        echo "--- ardour.log (last lines)" >&2
        tail -n 25 "$work/ardour.log" >&2
    fi
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/kyrel-ardour.XXXXXX")")

# No display: the plug-ins' framework falls back to ":0" when DISPLAY is unset, and would tie the
# run to whatever X server happens to be there (and die with it). A display number without a
# server makes every X connection fail at once, as on a machine without X.
display=9000
while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
export DISPLAY=":$display"
export HOME="$work/home"
mkdir -p "$HOME/.config/ardour7" "$HOME/.lv2" "$HOME/.vst3"
# Debian's Ardour hides its dummy backend by default; the limit is the one the README documents.
cat >"$HOME/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="limit-n-automatables" value="2048"/>
  </Config>
</Ardour>
XML
ln -s "$(realpath "$lv2_bundle")" "$HOME/.lv2/"
ln -s "$(realpath "$vst3_bundle")" "$HOME/.vst3/"

# Ardour finds VST3 plug-ins only through its scanner's cache.
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$vst3_scanner" -f "$HOME/.vst3/Kyrel EQ.vst3" >"$work/scan.log" 2>&1 ||
    fail "Ardour's VST3 scanner failed on the bundle: $(tail -n 3 "$work/scan.log")"

# The parameter names in host order, one a line, for Ardour's list to be checked against.
"$cli" params | cut -f 3 >"$work/names.txt"
expected_parameters=$(wc -l <"$work/names.txt")

mkdir "$work/export"

# write_session FILE EXPORT FORMAT...: a session script for the formats given (lv2, vst3), which
# checks them live (EXPORT false) or renders each to $work/export/FORMAT.wav (EXPORT true).
write_session() {
    local file=$1 export=$2 formats="" f
    shift 2
    for f in "$@"; do
        case $f in
            lv2) formats+="{ \"lv2\", \"$lv2_uri\", ARDOUR.PluginType.LV2 }, " ;;
            vst3) formats+='{ "vst3", "Kyrel EQ", ARDOUR.PluginType.VST3 }, ' ;;
        esac
    done
    cat >"$file" <<LUA
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
assert (backend:set_device_name ("Sine Wave") == 0, "the dummy backend has no sine input")
local session = create_session ("$work/session-$(basename "$file" .lua)", "session", 48000)
assert (session, "no session")

local names = {}
for line in io.lines ("$work/names.txt") do names[line] = true end

local function result (key, value) print ("RESULT " .. key .. " " .. tostring (value)) end

local previous = nil
for _, format in ipairs ({ $formats }) do
  local tag = format[1]
  if previous then previous:set_active (false, nil) end -- one track at a time on the master bus
  local track = session:new_audio_track (1, 2, nil, 1, tag, ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true):front ()
  previous = track
  track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

  -- The loudest peak over a short while, after changes have settled.
  local function level ()
    ARDOUR.LuaAPI.usleep (300000)
    local meter = track:peak_meter ()
    meter:reset_max ()
    ARDOUR.LuaAPI.usleep (300000)
    return meter:meter_level (0, ARDOUR.MeterType.MeterMaxPeak)
  end

  result (tag .. ".dry", level ())
  local plugin = ARDOUR.LuaAPI.new_plugin (session, format[2], format[3], "")
  assert (not plugin:isnil (), tag .. ": Ardour could not load the plug-in")
  assert (track:add_processor_by_index (plugin, 0, nil, true) == 0, tag .. ": Ardour could not insert the plug-in")
  local insert = plugin:to_insert ()
  local automatable = insert:to_automatable ()

  local controls, known = {}, 0
  for parameter in automatable:all_automatable_params ():iter () do
    local control = automatable:automation_control (parameter, false)
    local label = control:desc ().label
    if names[label] and not controls[label] then known = known + 1 end
    controls[label] = control
  end
  result (tag .. ".parameters", known)

  -- set NAME FRACTION: the value at that fraction of the parameter's declared range (LV2: plain
  -- values; VST3: 0 to 1). Ardour 7.3 offers neither format's choice labels to scripts, so a
  -- choice is set by its place in the range, as a host's own control does.
  local function set (name, fraction)
    assert (controls[name], tag .. ": no parameter " .. name)
    local d = controls[name]:desc ()
    controls[name]:set_value (d.lower + fraction * (d.upper - d.lower), PBD.GroupControlDisposition.NoGroup)
  end
  local function choose (name, index, count) set (name, index / (count - 1)) end

  set ("Active 1", 1)
  set ("Frequency 1", 1)
  if not $export then
    choose ("Oversampling", 1, 4)
    level ()
    result (tag .. ".latency2x", insert:signal_latency ())
    choose ("Oversampling", 3, 4)
    level ()
    result (tag .. ".latency8x", insert:signal_latency ())
    choose ("Oversampling", 0, 4)
    level ()
    result (tag .. ".latencyoff", insert:signal_latency ())

    choose ("Filter slope 1", 3, 4)
    result (tag .. ".bell", level ())
    choose ("Filter type 1", 3, 5)
    result (tag .. ".highpass", level ())
    choose ("Filter type 1", 0, 5)
    result (tag .. ".bellagain", level ())
  else
    set ("Gain 1", (-12 - -24) / 48) -- -12 dB of -24 to +24
    choose ("Filter type 1", 1, 5) -- Low Shelf
    result (tag .. ".shelf", level ())
    local export = session:simple_export ()
    export:set_range (0, 48000)
    export:set_folder ("$work/export")
    export:set_name (tag)
    assert (export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset") -- "WAV @ session-rate"
    assert (export:check_outputs (), tag .. ": nothing to export")
    assert (export:run_export (), tag .. ": the export failed")
    result (tag .. ".exported", 1)
  end
end
close_session ()
print ("RESULT done 1")
LUA
}

# run_session NAME: runs $work/NAME.lua, its output appended to $work/ardour.log; the status of
# ardour7-lua is returned.
run_session() {
    local status=0
    echo "=== $1" >>"$work/ardour.log"
    timeout 120 ardour7-lua "$work/$1.lua" >"$work/$1.log" 2>&1 || status=$?
    cat "$work/$1.log" >>"$work/ardour.log"
    grep -q '^RESULT done 1$' "$work/$1.log" || [ "$status" -ne 0 ] || status=1
    return "$status"
}

note "Ardour headless: both formats live"
write_session "$work/live.lua" false lv2 vst3
run_session live || fail "ardour7-lua failed or timed out in the live session"

# complete_export FILE: whether FILE is a 16-bit stereo WAV holding the whole second exported.
complete_export() {
    local offset size
    [ -f "$1" ] || return 1
    offset=$(grep -obUa data "$1" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || return 1
    size=$(od -A n -t u4 -j $((offset + 4)) -N 4 "$1" | tr -d ' ')
    [ "$size" = $((48000 * 2 * 2)) ] && [ "$(wc -c <"$1")" -ge $((offset + 8 + size)) ]
}

for f in lv2 vst3; do
    write_session "$work/render-$f.lua" true "$f"
    for attempt in 1 2 3; do
        status=0
        run_session "render-$f" || status=$?
        [ "$status" -ne 0 ] || break
        # 134 and 139: Ardour aborted or crashed, its own export fault (see above). When it had
        # written the whole file first, the file is judged like any other; else try again.
        [ "$status" -eq 134 ] || [ "$status" -eq 139 ] ||
            fail "$f: ardour7-lua failed or timed out in the export session (status $status)"
        if grep -q "^RESULT $f.exported 1$" "$work/render-$f.log" && complete_export "$work/export/$f.wav"; then
            note "$f: Ardour crashed after writing its export (status $status); the file is complete"
            break
        fi
        [ "$attempt" -lt 3 ] || fail "$f: Ardour crashed in all three exports"
        note "$f: Ardour crashed in its export (status $status); trying again"
        rm -rf "$work/session-render-$f" "$work/export/$f.wav"
    done
done

value() {
    local v
    v=$(awk -v key="$1" '$1 == "RESULT" && $2 == key { v = $3 } END { print v }' "$work/ardour.log")
    [ -n "$v" ] || fail "Ardour gave no result $1"
    echo "$v"
}
# above A B: whether number A is greater than number B.
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 > b + 0) }'; }

# Typical peak of an exported 16-bit WAV as a fraction of full scale: the median over windows of
# 0.1 s of each window's peak. The first samples of an export may ring for a moment (the filters
# start from rest when Ardour starts rendering, in the middle of the sine); the median keeps that
# from deciding the run.
peak_of() {
    local offset
    offset=$(grep -obUa data "$1" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || return 1
    od -A n -t d2 -v -j $((offset + 8)) "$1" |
        awk -v window=9600 '
            { for (i = 1; i <= NF; i++) { v = $i < 0 ? -$i : $i; if (v > m) m = v; if (++n == window) { peaks[k++] = m; m = 0; n = 0 } } }
            END {
                if (k == 0) { print "0.0000"; exit }
                for (i = 1; i < k; i++) for (j = i; j > 0 && peaks[j - 1] > peaks[j]; j--) { t = peaks[j]; peaks[j] = peaks[j - 1]; peaks[j - 1] = t }
                printf "%.4f\n", peaks[int(k / 2)] / 32768
            }'
}

for f in lv2 vst3; do
    parameters=$(value $f.parameters)
    latency2x=$(value $f.latency2x)
    latency8x=$(value $f.latency8x)
    latencyoff=$(value $f.latencyoff)
    dry=$(value $f.dry)
    bell=$(value $f.bell)
    highpass=$(value $f.highpass)
    bellagain=$(value $f.bellagain)
    shelf=$(value $f.shelf)
    note "$f: $parameters parameters; latency $latency2x at 2x, $latency8x at 8x, $latencyoff off; sine $dry dB dry," \
        "$bell dB through a 0 dB Bell, $highpass dB through High Pass, $bellagain dB back at Bell, $shelf dB through a -12 dB Low Shelf"
    [ "$parameters" = "$expected_parameters" ] ||
        fail "$f: Ardour sees $parameters of the $expected_parameters parameters by name"
    above "$dry" -40 || fail "$f: the dummy backend's sine did not reach the track"
    above "$latency2x" 0 && above "$latency8x" "$latency2x" && [ "$latencyoff" = 0 ] ||
        fail "$f: oversampling 2x, 8x and off do not report their latency ($latency2x, $latency8x, $latencyoff)"
    awk -v b="$bell" -v d="$dry" 'BEGIN { exit !(b > d - 1 && b < d + 1) }' || fail "$f: a 0 dB Bell changed the level"
    awk -v h="$highpass" -v d="$dry" 'BEGIN { exit !(h < d - 60) }' || fail "$f: choosing High Pass did not cut the sine"
    awk -v b="$bellagain" -v d="$dry" 'BEGIN { exit !(b > d - 1) }' || fail "$f: back at Bell the sine did not return"
    awk -v s="$shelf" -v d="$dry" 'BEGIN { exit !(s > d - 13 && s < d - 11) }' || fail "$f: the -12 dB Low Shelf did not cut by 12 dB"

    [ -f "$work/export/$f.wav" ] || fail "$f: Ardour exported no WAV file"
    peak=$(peak_of "$work/export/$f.wav") || fail "$f: the export is not a WAV file"
    dry_peak=$(awk -v d="$dry" 'BEGIN { printf "%.4f", 10 ^ (d / 20) }')
    note "$f: exported peak $peak (the dry sine peaks at $dry_peak)"
    awk -v p="$peak" -v d="$dry_peak" 'BEGIN { exit !(p > d * 0.22 && p < d * 0.28) }' ||
        fail "$f: the export does not hold the sine 12 dB down (peak $peak)"
done
[ "$(value lv2.latency2x) $(value lv2.latency8x)" = "$(value vst3.latency2x) $(value vst3.latency8x)" ] ||
    fail "LV2 and VST3 report different latencies"

note "passed"
