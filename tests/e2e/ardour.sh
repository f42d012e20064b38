#!/usr/bin/env bash
# End to end in a real DAW: Ardour 7 headless (ardour7-lua) on its dummy audio backend, whose
# input plays a sine, with a HOME of its own. For the built LV2 and VST3 in turn, a track
# monitoring that input gets the plug-in, and Ardour must see every parameter by name (with
# Ardour's limit on automatable parameters raised, as the README tells users to); choosing
# oversampling 2x and 8x must report a growing latency; a band at the top of the range switched
# from Bell (0 dB) to High Pass must silence the track; and the session, exported with the band
# back at Bell, must hold the sine.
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
cat >"$work/session.lua" <<LUA
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
assert (backend:set_device_name ("Sine Wave") == 0, "the dummy backend has no sine input")
local session = create_session ("$work/session", "session", 48000)
assert (session, "no session")

local names = {}
for line in io.lines ("$work/names.txt") do names[line] = true end

local function result (key, value) print ("RESULT " .. key .. " " .. tostring (value)) end

local formats = { { "lv2", "$lv2_uri", ARDOUR.PluginType.LV2 }, { "vst3", "Kyrel EQ", ARDOUR.PluginType.VST3 } }
local previous = nil
for _, format in ipairs (formats) do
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

  local function set (name, value)
    assert (controls[name], tag .. ": no parameter " .. name)
    controls[name]:set_value (value, PBD.GroupControlDisposition.NoGroup)
  end
  -- Ardour 7.3 offers neither format's choice labels here: as a host's control does, the choice
  -- is the value at its place in the declared range (LV2: the index; VST3: 0 to 1).
  local function choose (name, index, count)
    assert (controls[name], tag .. ": no parameter " .. name)
    local d = controls[name]:desc ()
    set (name, d.lower + index * (d.upper - d.lower) / (count - 1))
  end

  choose ("Oversampling", 1, 4)
  level ()
  result (tag .. ".latency2x", insert:signal_latency ())
  choose ("Oversampling", 3, 4)
  level ()
  result (tag .. ".latency8x", insert:signal_latency ())

  set ("Active 1", controls["Active 1"]:desc ().upper)
  set ("Frequency 1", controls["Frequency 1"]:desc ().upper)
  choose ("Filter slope 1", 3, 4)
  result (tag .. ".bell", level ())
  choose ("Filter type 1", 3, 5)
  result (tag .. ".highpass", level ())
  choose ("Filter type 1", 0, 5)
  result (tag .. ".bellagain", level ())

  local export = session:simple_export ()
  export:set_range (0, 48000)
  export:set_folder ("$work/export")
  export:set_name (tag)
  assert (export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset") -- "WAV @ session-rate"
  assert (export:check_outputs (), tag .. ": nothing to export")
  assert (export:run_export (), tag .. ": the export failed")
end
close_session ()
print ("RESULT done 1")
LUA

note "running Ardour headless"
timeout 120 ardour7-lua "$work/session.lua" >"$work/ardour.log" 2>&1 || fail "ardour7-lua failed or timed out"
grep -q '^RESULT done 1$' "$work/ardour.log" || fail "the session script did not finish"

value() {
    local v
    v=$(awk -v key="$1" '$1 == "RESULT" && $2 == key { print $3 }' "$work/ardour.log")
    [ -n "$v" ] || fail "Ardour gave no result $1"
    echo "$v"
}
# above A B: whether number A is greater than number B.
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 > b + 0) }'; }

# Peak of an exported 16-bit WAV as a fraction of full scale.
peak_of() {
    local offset
    offset=$(grep -obUa data "$1" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || return 1
    od -A n -t d2 -v -j $((offset + 8)) "$1" |
        awk '{ for (i = 1; i <= NF; i++) { v = $i < 0 ? -$i : $i; if (v > m) m = v } } END { printf "%.4f\n", m / 32768 }'
}

for f in lv2 vst3; do
    parameters=$(value $f.parameters)
    latency2x=$(value $f.latency2x)
    latency8x=$(value $f.latency8x)
    dry=$(value $f.dry)
    bell=$(value $f.bell)
    highpass=$(value $f.highpass)
    bellagain=$(value $f.bellagain)
    note "$f: $parameters parameters; latency $latency2x at 2x, $latency8x at 8x; sine $dry dB dry," \
        "$bell dB through a 0 dB Bell, $highpass dB through High Pass, $bellagain dB back at Bell"
    [ "$parameters" = "$expected_parameters" ] ||
        fail "$f: Ardour sees $parameters of the $expected_parameters parameters by name"
    above "$dry" -40 || fail "$f: the dummy backend's sine did not reach the track"
    above "$latency2x" 0 && above "$latency8x" "$latency2x" ||
        fail "$f: oversampling 2x and 8x do not report their latency ($latency2x, $latency8x)"
    awk -v b="$bell" -v d="$dry" 'BEGIN { exit !(b > d - 1 && b < d + 1) }' || fail "$f: a 0 dB Bell changed the level"
    awk -v h="$highpass" -v d="$dry" 'BEGIN { exit !(h < d - 60) }' || fail "$f: choosing High Pass did not cut the sine"
    awk -v b="$bellagain" -v d="$dry" 'BEGIN { exit !(b > d - 1) }' || fail "$f: back at Bell the sine did not return"

    [ -f "$work/export/$f.wav" ] || fail "$f: Ardour exported no WAV file"
    peak=$(peak_of "$work/export/$f.wav") || fail "$f: the export is not a WAV file"
    note "$f: exported peak $peak"
    above "$peak" 0.02 || fail "$f: the exported session is silent"
done
[ "$(value lv2.latency2x) $(value lv2.latency8x)" = "$(value vst3.latency2x) $(value vst3.latency8x)" ] ||
    fail "LV2 and VST3 report different latencies"

note "passed"
