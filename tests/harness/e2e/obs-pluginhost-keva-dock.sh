#!/usr/bin/env bash
# KEVA's PluginHost dock in real OBS (scenario pluginhost-keva-dock.sh), with
# a work folder of its own, as obs-end-to-end.sh gives it.
#   obs-pluginhost-keva-dock.sh <module .so> <module data dir> <probe .so> <work dir> <KEVA.vst3's library> <artefacts dir>
set -u
mkdir -p "$4" "$6"
keep=$(mktemp -d "$4/keep-XXXXXX") || exit 1
# .../KEVA.vst3/Contents/x86_64-linux/KEVA.so
bundle=$(cd "$(dirname "$5")/../.." && pwd)
export STAGELINK_E2E_SCENARIO="$(dirname "$0")/pluginhost-keva-dock.sh" STAGELINK_E2E_KEEP="$keep" \
    STAGELINK_E2E_KEVA_BUNDLE="$bundle" STAGELINK_E2E_ARTEFACTS="$6"
"$(dirname "$0")/obs-end-to-end.sh" "$1" "$2" "$3" "$4/run"
status=$?
rm -rf "$keep"
exit $status
