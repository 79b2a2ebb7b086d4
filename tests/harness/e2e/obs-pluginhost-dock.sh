#!/usr/bin/env bash
# The PluginHost dock in real OBS, twice on one scene collection (see
# pluginhost-dock.sh): the dock with the gain plug-in floating, docked and
# floating again, then OBS restarted on what it saved. Each run is the
# end-to-end run (with its retries for OBS's own shut-down failures).
#   obs-pluginhost-dock.sh <module .so> <module data dir> <probe .so> <work dir> <artefacts dir>
set -u
here=$(dirname "$0")
mkdir -p "$4" "$5"
export STAGELINK_E2E_SCENARIO="$here/pluginhost-dock.sh" STAGELINK_E2E_ARTEFACTS="$5"
export STAGELINK_E2E_CARRY="$4/carried-collection.json"
rm -f "$STAGELINK_E2E_CARRY" "$STAGELINK_E2E_CARRY.geometry"
STAGELINK_E2E_PHASE=1 "$here/obs-end-to-end.sh" "$1" "$2" "$3" "$4/phase-1" || exit 1
[ -s "$STAGELINK_E2E_CARRY" ] || { echo "FAIL: phase 1 left no saved collection"; exit 1; }
grep -q 'DOCKVISIBLE:1' "$STAGELINK_E2E_CARRY" || { echo "FAIL: the saved collection does not keep the dock open"; exit 1; }
STAGELINK_E2E_PHASE=2 "$here/obs-end-to-end.sh" "$1" "$2" "$3" "$4/phase-2"
