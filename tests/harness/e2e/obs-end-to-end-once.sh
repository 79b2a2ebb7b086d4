#!/usr/bin/env bash
# Starts Debian's OBS under a private Xvfb (with a window manager) with a
# private profile holding the built module (and the test probe module), waits
# until the module has loaded and JUCE's messages run inside OBS, then quits
# OBS the way a user does (the probe closes its main window from OBS's event
# loop, as File -> Exit does) and checks that it unloaded the module and exited
# cleanly. OBS runs under gdb, so a crash or a hang comes with its stacks; any
# crash or hang fails the run.
#   obs-end-to-end-once.sh <module .so> <module data dir> <probe .so> <work dir>
set -u
module=$1 data=$2 probe=$3 work=$4
rm -rf "$work"; mkdir -p "$work"
home="$work/home"
source "$(dirname "$0")/../../../scripts/obs-profile.sh"
prepare_obs_profile "$home" "$module" "$data"
install_obs_plugin "$home" stagelink-e2e-probe "$probe" ""
# Logging on, so the module's info lines reach the OBS log.
enable_module_logging "$home"
# A scene collection that uses the module's sources, to be loaded and saved.
scenes="$home/.config/obs-studio/basic/scenes"
mkdir -p "$scenes"
cp "$(dirname "$0")/scene-collection.json" "$scenes/StagelinkE2E.json"
printf '[General]\nFirstRun=true\n\n[Basic]\nSceneCollection=StagelinkE2E\nSceneCollectionFile=StagelinkE2E\n' \
    >"$home/.config/obs-studio/global.ini"
# The probe's command file: the quit goes through it, after whatever a
# scenario sends (a scenario may name a file of its own in scenario_prepare).
export STAGELINK_E2E_PROBE_COMMANDS="$work/probe-commands.txt"
: >"$STAGELINK_E2E_PROBE_COMMANDS"
# A scenario (STAGELINK_E2E_SCENARIO, a file sourced here) may change the
# profile before OBS starts (scenario_prepare), act on the running OBS once
# the probe reported (scenario_run: non-zero fails the run), check what OBS
# left after a clean exit (scenario_after_exit, if it defines one) and stop
# what it started once OBS is gone (scenario_cleanup, if it defines one).
if [ -n "${STAGELINK_E2E_SCENARIO:-}" ]; then
    source "$STAGELINK_E2E_SCENARIO"
    scenario_prepare
fi
# What the saved collection is compared with at the end: as OBS was given it.
cp "$scenes/StagelinkE2E.json" "$work/prepared-collection.json"

fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && [ -f "$log" ] && grep -E "Mirovane|mirovane|probe" "$log" | grep -v scanDeviceCatalog | tail -40; cleanup; exit 1; }
cleanup() {
    [ -n "${obs_pid:-}" ] && kill -KILL "$obs_pid" 2>/dev/null
    [ -n "${gdb_pid:-}" ] && kill -KILL "$gdb_pid" 2>/dev/null
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
    declare -F scenario_cleanup >/dev/null && scenario_cleanup
}
print_stacks() { sed -n '/^==stopped-thread==$/,$p' "$work/obs.out" | grep -E "^Thread|^#|received signal" | head -150; }

display=$(start_private_xvfb "$work") || fail "Xvfb did not start"
xvfb_pid=$(cat "$work/xvfb.pid")
start_window_manager "$display" "$work" || fail "the window manager did not start"
wm_pid=$(cat "$work/wm.pid")

command -v gdb >/dev/null || fail "gdb is missing (scripts/deps installs it)"
HOME="$home" DISPLAY="$display" gdb -q -nx -batch -ex 'set startup-with-shell off' -ex 'set pagination off' \
    -ex 'set debuginfod enabled off' -ex 'handle SIGINT SIGPIPE SIGUSR1 SIGUSR2 SIGCHLD SIGALRM nostop noprint pass' \
    -ex run -ex 'echo ==stopped-thread==\n' -ex bt -ex 'echo ==all-threads==\n' -ex 'thread apply all bt 30' \
    --args obs --multi --disable-missing-files-check >"$work/obs.out" 2>&1 &
gdb_pid=$!
obs_pid=""
for _ in $(seq 1 100); do obs_pid=$(pgrep -P "$gdb_pid" -x obs | head -1); [ -n "$obs_pid" ] && break; sleep 0.1; done
[ -n "$obs_pid" ] || fail "OBS did not start under gdb"

wait_for() { # <seconds> <fixed text>
    local end=$((SECONDS + $1))
    while [ $SECONDS -lt $end ]; do
        log=$(ls -t "$home"/.config/obs-studio/logs/*.txt 2>/dev/null | head -n 1)
        [ -n "$log" ] && grep -qF -- "$2" "$log" && return 0
        kill -0 "$obs_pid" 2>/dev/null || return 1
        sleep 0.5
    done
    return 1
}

wait_until() { # <seconds> <command...>: the command run until it succeeds, within the bound
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        kill -0 "$obs_pid" 2>/dev/null || return 1
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}

wait_for 90 "[Mirovane][OBS_API] obs_module_load completed" || fail "module did not load"
wait_for 30 "[Mirovane][LIFECYCLE] JUCE messages are delivered on the Qt main thread" || fail "JUCE messages not delivered"
wait_for 30 "[stagelink-e2e-probe] tools menu entry 'Mirovane Plugin'" || fail "probe did not report"
grep -qF "tools menu entry 'Mirovane Plugin': present" "$log" || fail "no Mirovane Plugin entry in the Tools menu"
wait_for 30 "[stagelink-e2e-probe] window 'Mirovane MIDI Control' shown" || fail "the MIDI control window was not reported"
grep -qF "tools menu entry 'Mirovane MIDI Control': present" "$log" || fail "no Mirovane MIDI Control entry in the Tools menu"
grep -qF "window 'Mirovane MIDI Control' shown: 1" "$log" || fail "the Tools-menu entry did not show exactly one MIDI control window"
wait_for 30 "[stagelink-e2e-probe] dock 'mirovane_midiobs_last_touched_dock': " || fail "the window's docks were not reported"
grep -qF "dock 'mirovane_midiobs_active_context_dock': 1 " "$log" || fail "the active bank/preset dock is not there exactly once"
grep -qF "dock 'mirovane_midiobs_last_touched_dock': 1 " "$log" || fail "the last-touched dock is not there exactly once"
# The window as the user sees it, kept as an artefact.
if [ -n "${STAGELINK_E2E_ARTEFACTS:-}" ] && command -v ffmpeg >/dev/null; then
    mkdir -p "$STAGELINK_E2E_ARTEFACTS"
    ffmpeg -loglevel error -y -f x11grab -video_size 1600x1000 -i "$display" -frames:v 1 \
        "$STAGELINK_E2E_ARTEFACTS/midi-control-dialog.png" </dev/null || echo "no screenshot taken"
fi
for id in mirovane_delay mirovane_source_mixer; do
    grep -qF "source type $id: listed" "$log" || fail "$id is not in OBS's lists"
done

if [ -n "${STAGELINK_E2E_SCENARIO:-}" ]; then
    scenario_run || fail "scenario $(basename "$STAGELINK_E2E_SCENARIO") failed"
fi

# The quit: OBS's main window closed from its own event loop, as File -> Exit
# does. The probe answers in "<commands>.done" before the close runs.
echo quit >>"$STAGELINK_E2E_PROBE_COMMANDS"
quit_line=$(wc -l <"$STAGELINK_E2E_PROBE_COMMANDS")
end=$((SECONDS + 30))
until grep -q "^done $quit_line: quit -> closing" "$STAGELINK_E2E_PROBE_COMMANDS.done" 2>/dev/null; do
    kill -0 "$obs_pid" 2>/dev/null || break
    [ $SECONDS -lt $end ] || fail "the probe did not take the quit command"
    sleep 0.2
done
for _ in $(seq 1 60); do kill -0 "$obs_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$obs_pid" 2>/dev/null; then
    echo "OBS HUNG: it did not exit within 30 s of its main window's close; its threads:"
    kill -ABRT "$obs_pid"
    for _ in $(seq 1 120); do kill -0 "$gdb_pid" 2>/dev/null || break; sleep 0.5; done
    print_stacks
    tail -15 "$log"
    fail "OBS hung at shut-down"
fi
wait "$gdb_pid"
gdb_pid="" obs_pid=""
outcome=$(grep -oE 'exited normally|exited with code [0-9]+|received signal [A-Z]+' "$work/obs.out" | tail -1)
case $outcome in
    "exited normally") ;;
    "received signal "*)
        echo "OBS CRASHED: $outcome"
        print_stacks
        fail "OBS crashed ($outcome)" ;;
    *) fail "OBS $outcome" ;;
esac
grep -qF "[Mirovane][OBS_API] obs_module_unload called" "$log" || fail "no unload line"
grep -qF "[mirovane-stagelink] plugin unloaded" "$log" || fail "no unloaded line"
# The docks were open at the quit: the module asks for them again at the next start.
for id in active_context last_touched; do
    grep -qF "name=\"global.midi_control.docks.$id.restore\" val=\"1\"" \
        "$home/.config/obs-studio/plugin_config/mirovane-stagelink/Mirovane Plugin for OBS.settings" \
        || fail "the $id dock's restore setting was not kept"
done
grep -qiE "segmentation fault|crash handler" "$log" && fail "OBS reported a crash"
python3 - "$work/prepared-collection.json" "$scenes/StagelinkE2E.json" <<'PY' || fail "the saved scene collection changed the module's settings"
import json, os, sys
original, saved = (json.load(open(p)) for p in sys.argv[1:3])
def by_name(collection):
    found = {}
    for source in collection["sources"]:
        found[source["name"]] = source
        for f in source.get("filters", []):
            found[f["name"]] = f
    return found
before, after = by_name(original), by_name(saved)
# A scenario names further sources and filters of its own (STAGELINK_E2E_UNCHANGED, ";"-separated).
extra = [n for n in os.environ.get("STAGELINK_E2E_UNCHANGED", "").split(";") if n]
for name in ["Stagelink Mixer", "Stagelink Delay"] + extra:
    if name not in after:
        sys.exit(f"{name} missing from the saved collection")
    if after[name]["id"] != before[name]["id"] or after[name]["settings"] != before[name]["settings"]:
        sys.exit(f"{name}: {before[name]['settings']} became {after[name]['settings']}")
PY
if [ -n "${STAGELINK_E2E_SCENARIO:-}" ] && declare -F scenario_after_exit >/dev/null; then
    scenario_after_exit || fail "scenario $(basename "$STAGELINK_E2E_SCENARIO"): what OBS saved is wrong"
fi
echo "OBS loaded, ran and unloaded mirovane-stagelink cleanly"
cleanup
exit 0
