# Sourced by obs-end-to-end-once.sh (STAGELINK_E2E_SCENARIO) for the PluginHost
# dock runs (obs-pluginhost-dock.sh runs OBS twice on one scene collection):
#   phase 1: the Mixer gets a PluginHost filter hosting the gain test plug-in
#     (320 x 200 of one colour) and an empty one; "Open Plugin Settings" opens
#     each one's dock, the gain's solid colour fills its editor's area in the
#     dock floating, docked and floating again; "Close Plugin Settings" removes
#     the empty one's; OBS quits with the gain's dock open, and the saved
#     collection is carried to phase 2.
#   phase 2: OBS starts on the carried collection: the dock opens by itself at
#     the saved place with the colour in it; the empty host's loader is shown
#     again (its list now holds the scanned gain plug-in).
# Screenshots go to $STAGELINK_E2E_ARTEFACTS. Needs STAGELINK_E2E_PHASE,
# STAGELINK_E2E_CARRY (the carried collection), STAGELINK_TEST_PLUGINS_DIR and
# STAGELINK_SCANNER.

gain_colour=2b6cb0
gain_pixels=$((320 * 200))

scenario_prepare() {
    export STAGELINK_E2E_PROBE_COMMANDS="$work/probe-commands.txt"
    : >"$STAGELINK_E2E_PROBE_COMMANDS"
    mkdir -p "$STAGELINK_E2E_ARTEFACTS"
    if [ "$STAGELINK_E2E_PHASE" = 2 ]; then
        cp "$STAGELINK_E2E_CARRY" "$scenes/StagelinkE2E.json"
        return
    fi
    "$STAGELINK_SCANNER" "$STAGELINK_TEST_PLUGINS_DIR/StagelinkTestGain.vst3" >"$work/scan.xml" 2>/dev/null
    python3 - "$scenes/StagelinkE2E.json" "$work/scan.xml" <<'PY'
import json, re, sys
collection_path, scan_path = sys.argv[1:3]
element = re.search(r"<PLUGIN .*?/>", open(scan_path).read(), re.S).group(0)
collection = json.load(open(collection_path))
state = "MULTICORE:0\nDOCKVISIBLE:0\nDOCKFLOATING:1\nDOCKAREA:0\nDOCKGEOM:0,0,0,0\n<state>" + element + "</state>"
for source in collection["sources"]:
    if source["name"] == "Stagelink Mixer":
        source["filters"] += [
            {"id": "mirovane_plugin_host", "versioned_id": "mirovane_plugin_host", "name": "HostGain",
             "settings": {"mirovane_plugin_host": state}},
            {"id": "mirovane_plugin_host", "versioned_id": "mirovane_plugin_host", "name": "HostEmpty",
             "settings": {}},
        ]
json.dump(collection, open(collection_path, "w"), indent=4)
PY
}

# probe <command...>: runs one probe command and prints its result (it runs
# in a subshell: the command's number is the line count of the file).
probe() {
    local IFS='|' n
    echo "$*" >>"$STAGELINK_E2E_PROBE_COMMANDS"
    n=$(wc -l <"$STAGELINK_E2E_PROBE_COMMANDS")
    wait_for 20 "[stagelink-e2e-probe] done $n: " || { echo "probe command $n ($*) did not run"; return 1; }
    grep -F "[stagelink-e2e-probe] done $n: " "$log" | tail -1 | sed 's/.*-> //'
}

# dock_shows <dock> <text>: the probe's report of the dock holds the text.
dock_shows() { grep -qF -- "$2" <<<"$(probe dock "$1")"; }

# coloured <result of shot>: the gain editor's whole area shows its colour.
coloured() {
    local n
    n=$(sed -n 's/^colour=\([0-9]*\) .*/\1/p' <<<"$1")
    [ -n "$n" ] && [ "$n" -ge $((gain_pixels * 9 / 10)) ]
}

# shot_until <name> <what>: a screenshot of the gain dock once its colour shows
# (30 s at most: the first time, the plug-in is scanned out of process first).
shot_until() {
    local result
    for _ in $(seq 1 60); do
        result=$(probe shot HostGain "$STAGELINK_E2E_ARTEFACTS/$1.png" $gain_colour) || return 1
        coloured "$result" && { echo "$2: $result"; return 0; }
        sleep 0.5
    done
    echo "$2: the gain plug-in's colour is not in the dock ($result)"
    return 1
}

scenario_run() {
    # The probe opened the MIDI control window over OBS's; a user closes it first.
    probe close "Mirovane MIDI Control" >/dev/null || return 1
    if [ "$STAGELINK_E2E_PHASE" = 2 ]; then
        shot_until restarted "after the restart" || return 1
        local placed
        placed=$(grep -oE 'floating=1 geometry=[-0-9,]+' <<<"$(probe dock HostGain)")
        [ "$placed" = "$(cat "$STAGELINK_E2E_CARRY.geometry")" ] || { echo "placed $placed, saved $(cat "$STAGELINK_E2E_CARRY.geometry")"; return 1; }
        echo "the dock came back at the saved place: $placed"
        # The empty host's loader lists the gain plug-in scanned in phase 1
        # (a screenshot for the reviewer: loader-after-restart.png).
        [ "$(probe button "Stagelink Mixer" HostEmpty open_plugin_settings)" = pressed ] || return 1
        wait_until 20 dock_shows HostEmpty "visible=1" || { echo "the empty host's dock did not open"; return 1; }
        echo "the empty host's loader after the restart: $(probe shot HostEmpty "$STAGELINK_E2E_ARTEFACTS/loader-after-restart.png" $gain_colour)"
        return 0
    fi
    [ "$(probe button "Stagelink Mixer" HostGain open_plugin_settings)" = pressed ] || { echo "no Open Plugin Settings"; return 1; }
    shot_until floating "floating" || return 1
    [ "$(probe float HostGain 0)" = ok ] || return 1
    shot_until docked "docked" || return 1
    [ "$(probe float HostGain 1)" = ok ] || return 1
    shot_until floating-again "floating again" || return 1

    # The empty host shows the loader and its list of known plug-ins (the
    # gain's scan put it there); "Close Plugin Settings" closes only its dock.
    local empty
    [ "$(probe button "Stagelink Mixer" HostEmpty open_plugin_settings)" = pressed ] || return 1
    wait_until 20 dock_shows HostEmpty "visible=1" || { echo "the empty host's dock did not open"; return 1; }
    empty=$(probe shot HostEmpty "$STAGELINK_E2E_ARTEFACTS/loader.png" $gain_colour)
    echo "the empty host's dock with the loader: $empty"
    [ "$(probe button "Stagelink Mixer" HostEmpty close_plugin_settings)" = pressed ] || return 1
    wait_until 20 dock_shows HostEmpty "visible=0" || { echo "Close Plugin Settings left the dock open"; return 1; }
    grep -q "visible=1" <<<"$(probe dock HostGain)" || { echo "the gain dock closed too"; return 1; }

    # Somewhere of its own, so that the restart shows it was put back there.
    [ "$(probe move HostGain 700 320)" = ok ] || return 1
    wait_until 20 dock_shows HostGain "geometry=700,320," || { echo "the dock did not move: $(probe dock HostGain)"; return 1; }
    probe dock HostGain | grep -oE 'floating=1 geometry=[-0-9,]+' >"$STAGELINK_E2E_CARRY.geometry"
    grep -q "geometry=700,320," "$STAGELINK_E2E_CARRY.geometry" || { echo "the dock did not move: $(cat "$STAGELINK_E2E_CARRY.geometry")"; return 1; }
    echo "quitting with the gain dock open"
    return 0
}

# After a clean exit: the collection OBS saved goes to phase 2.
scenario_after_exit() {
    [ "$STAGELINK_E2E_PHASE" = 1 ] && cp "$scenes/StagelinkE2E.json" "$STAGELINK_E2E_CARRY"
    return 0
}
