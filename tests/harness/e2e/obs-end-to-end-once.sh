#!/usr/bin/env bash
# Starts Debian's OBS under a private Xvfb with a private profile holding the
# built module (and the test probe module), waits until the module has loaded
# and JUCE's messages run inside OBS, then stops OBS with SIGINT and checks
# that it unloaded the module and exited cleanly. Exit status 3: OBS itself
# crashed (it does so now and then at shut-down under Xvfb when a collection
# holds audio sources, with or without this module); 4: OBS did not exit
# within 30 s of SIGINT (its threads' stacks are printed).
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

fail() { echo "FAIL: $*"; [ -n "${log:-}" ] && [ -f "$log" ] && grep -E "Mirovane|mirovane|probe" "$log" | grep -v scanDeviceCatalog | tail -40; cleanup; exit 1; }
crashed() { echo "OBS CRASHED: $*"; tail -20 "$work/obs.out"; cleanup; exit 3; }
cleanup() {
    [ -n "${obs_pid:-}" ] && kill -KILL "$obs_pid" 2>/dev/null
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
}

display=$(start_private_xvfb "$work") || fail "Xvfb did not start"
xvfb_pid=$(cat "$work/xvfb.pid")

HOME="$home" DISPLAY="$display" obs --multi --disable-missing-files-check >"$work/obs.out" 2>&1 &
obs_pid=$!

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

wait_for 90 "[Mirovane][OBS_API] obs_module_load completed" || fail "module did not load"
wait_for 30 "[Mirovane][LIFECYCLE] JUCE messages are delivered on the Qt main thread" || fail "JUCE messages not delivered"
wait_for 30 "[stagelink-e2e-probe] tools menu entry 'Mirovane Plugin'" || fail "probe did not report"
grep -qF "tools menu entry 'Mirovane Plugin': present" "$log" || fail "no Mirovane Plugin entry in the Tools menu"
for id in mirovane_delay mirovane_source_mixer; do
    grep -qF "source type $id: listed" "$log" || fail "$id is not in OBS's lists"
done

kill -INT "$obs_pid"
for _ in $(seq 1 60); do kill -0 "$obs_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$obs_pid" 2>/dev/null; then
    echo "OBS HUNG: it did not exit within 30 s of SIGINT; its threads:"
    command -v gdb >/dev/null && timeout 60 gdb -p "$obs_pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E "^Thread|^#" | head -200
    [ -n "${log:-}" ] && [ -f "$log" ] && tail -15 "$log"
    cleanup
    exit 4
fi
wait "$obs_pid"; status=$?
obs_pid=""
[ "$status" -lt 128 ] || crashed "OBS ended by signal $((status - 128))"
[ "$status" -eq 0 ] || fail "OBS exited with status $status"
grep -qF "[Mirovane][OBS_API] obs_module_unload called" "$log" || fail "no unload line"
grep -qF "[mirovane-stagelink] plugin unloaded" "$log" || fail "no unloaded line"
grep -qiE "segmentation fault|crash handler" "$work/obs.out" "$log" && crashed "OBS reported a crash"
python3 - "$(dirname "$0")/scene-collection.json" "$scenes/StagelinkE2E.json" <<'PY' || fail "the saved scene collection changed the module's settings"
import json, sys
original, saved = (json.load(open(p)) for p in sys.argv[1:3])
def by_name(collection):
    found = {}
    for source in collection["sources"]:
        found[source["name"]] = source
        for f in source.get("filters", []):
            found[f["name"]] = f
    return found
before, after = by_name(original), by_name(saved)
for name in ("Stagelink Mixer", "Stagelink Delay"):
    if name not in after:
        sys.exit(f"{name} missing from the saved collection")
    if after[name]["id"] != before[name]["id"] or after[name]["settings"] != before[name]["settings"]:
        sys.exit(f"{name}: {before[name]['settings']} became {after[name]['settings']}")
PY
echo "OBS loaded, ran and unloaded mirovane-stagelink cleanly"
cleanup
exit 0
