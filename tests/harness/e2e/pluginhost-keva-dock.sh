# Sourced by obs-end-to-end-once.sh (STAGELINK_E2E_SCENARIO) for the KEVA dock
# run: the media source of pluginhost-keva.sh (phase 1) plays through two
# PluginHost filters hosting KEVA.vst3. Both docks are opened and the second
# is closed: the first keeps drawing. The first is then closed with its
# close button and opened again three times, KEVA drawing in it each time it
# is open (two screenshots of its content differ while the audio plays); it
# is then docked, floated and docked again, and OBS is quit as a user quits
# it, with the dock open and docked. No "X Error" line may reach OBS's log,
# neither at a close, a change between docked and floating, nor at the exit. Screenshots go to
# $STAGELINK_E2E_ARTEFACTS. Needs STAGELINK_E2E_KEEP and STAGELINK_E2E_KEVA_BUNDLE.

here_keva_dock=$(dirname "${BASH_SOURCE[0]}")
# probe (pluginhost-dock.sh) and KEVA's collection and audio check (pluginhost-keva.sh).
source "$here_keva_dock/pluginhost-dock.sh"
source "$here_keva_dock/pluginhost-keva.sh"
eval "keva_$(declare -f scenario_prepare)"
eval "keva_$(declare -f scenario_run)"
unset -f scenario_after_exit

scenario_prepare() {
    export STAGELINK_E2E_PHASE=1 STAGELINK_E2E_PROBE_COMMANDS="$work/probe-commands.txt"
    : >"$STAGELINK_E2E_PROBE_COMMANDS"
    mkdir -p "$STAGELINK_E2E_ARTEFACTS"
    keva_scenario_prepare
    # A second PluginHost with KEVA after the first, for two KEVA docks at once.
    python3 - "$scenes/StagelinkE2E.json" <<'PY' || { echo "FAIL: could not add the second KEVA host"; exit 1; }
import copy, json, sys
path = sys.argv[1]
collection = json.load(open(path))
for source in collection["sources"]:
    if source["name"] == "KEVA Voice":
        second = copy.deepcopy(source["filters"][0])
        second["name"] = "KEVA Host 2"
        source["filters"].append(second)
json.dump(collection, open(path, "w"), indent=4)
PY
}

x_errors() { grep -c "X Error" "$log"; }

# drawing <name> [dock]: KEVA's editor draws in the open dock (KEVA Host by
# default): three screenshots of its content's top 400 rows (KEVA's editor,
# not the host's footer below it) in a row each differ from the
# one before (20 s at most: the first open loads KEVA first); one change alone
# could be the screen settling after a window went. The last is kept as <name>.png.
drawing() {
    local first="" next="" hash="" changes=0
    for _ in $(seq 1 40); do
        next=$(probe shot "${2:-KEVA Host}" "$STAGELINK_E2E_ARTEFACTS/$1.png" 000000 400) || return 1
        hash=$(sed -n 's/.* hash=\([0-9a-f]*\).*/\1/p' <<<"$next")
        grep -q "visible=1" <<<"$next" && grep -qE "content=[0-9]{3,}x[0-9]{3,}" <<<"$next" || { sleep 0.5; continue; }
        if [ -n "$first" ] && [ "$hash" != "$first" ]; then
            changes=$((changes + 1))
        else
            changes=0
        fi
        if [ "$changes" -ge 2 ]; then
            echo "$1: KEVA draws in ${2:-KEVA Host}'s dock ($next)"
            return 0
        fi
        first=$hash
        sleep 0.5
    done
    echo "$1: KEVA's editor did not draw in ${2:-KEVA Host}'s dock (last: $next)"
    return 1
}

scenario_run() {
    probe close "Mirovane MIDI Control" >/dev/null || return 1
    keva_scenario_run || return 1
    [ "$(probe button "KEVA Voice" "KEVA Host" open_plugin_settings)" = pressed ] || { echo "no Open Plugin Settings"; return 1; }
    drawing opened || return 1
    # Two KEVA docks: closing one leaves the other drawing.
    [ "$(probe button "KEVA Voice" "KEVA Host 2" open_plugin_settings)" = pressed ] || return 1
    drawing second-opened "KEVA Host 2" || return 1
    [ "$(probe move "KEVA Host 2" 650 340)" = ok ] || return 1
    drawing both-open || return 1
    [ "$(probe close "KEVA Host 2")" = "closed 1" ] || { echo "the second dock did not close"; return 1; }
    drawing second-closed || return 1
    local round errors
    for round in 1 2 3; do
        drawing "before-close-$round" || return 1
        [ "$(probe close "KEVA Host")" = "closed 1" ] || { echo "round $round: the dock did not close"; return 1; }
        grep -q "visible=0" <<<"$(probe dock "KEVA Host")" || { echo "round $round: the dock is still shown"; return 1; }
        errors=$(x_errors)
        [ "$errors" -eq 0 ] || { echo "round $round: $errors X Error lines after the close"; grep "X Error" "$log" | head -5; return 1; }
        [ "$(probe button "KEVA Voice" "KEVA Host" open_plugin_settings)" = pressed ] || return 1
        drawing "reopened-$round" || return 1
        echo "round $round: closed with its close button and opened again, no X error"
    done
    # Docked into OBS's window and floating again: Qt makes the widget a new
    # native window each time, and KEVA follows it there.
    [ "$(probe float "KEVA Host" 0)" = ok ] || return 1
    drawing docked || return 1
    [ "$(probe float "KEVA Host" 1)" = ok ] || return 1
    drawing floating-again || return 1
    [ "$(probe float "KEVA Host" 0)" = ok ] || return 1
    drawing docked-again || return 1
    errors=$(x_errors)
    [ "$errors" -eq 0 ] || { echo "$errors X Error lines after docking and floating"; grep "X Error" "$log" | head -5; return 1; }
    echo "quitting with KEVA's dock open and docked"
}

scenario_after_exit() {
    local errors
    errors=$(x_errors)
    [ "$errors" -eq 0 ] || { echo "$errors X Error lines at OBS's exit"; grep "X Error" "$log" | head -5; return 1; }
    echo "no X Error line in OBS's log, at the closes or at the exit"
}
