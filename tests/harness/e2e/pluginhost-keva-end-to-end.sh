#!/usr/bin/env bash
# The PluginHost end-to-end run in real OBS (scenario pluginhost-keva.sh): the
# first run loads a collection whose filter names KEVA.vst3, shows KEVA
# processing the media source and saves KEVA's state; the second loads that
# saved collection and must save it again unchanged. Each run has a work
# folder of its own, as obs-end-to-end.sh gives it.
#   pluginhost-keva-end-to-end.sh <module .so> <module data dir> <probe .so> <work dir> <KEVA.vst3's library>
set -u
mkdir -p "$4"
keep=$(mktemp -d "$4/keep-XXXXXX") || exit 1
# .../KEVA.vst3/Contents/x86_64-linux/KEVA.so
bundle=$(cd "$(dirname "$5")/../.." && pwd)
export STAGELINK_E2E_SCENARIO="$(dirname "$0")/pluginhost-keva.sh" STAGELINK_E2E_KEEP="$keep" STAGELINK_E2E_KEVA_BUNDLE="$bundle"
for phase in 1 2; do
    echo "== phase $phase"
    STAGELINK_E2E_PHASE=$phase "$(dirname "$0")/obs-end-to-end.sh" "$1" "$2" "$3" "$4/phase-$phase" || exit 1
done
rm -rf "$keep"
