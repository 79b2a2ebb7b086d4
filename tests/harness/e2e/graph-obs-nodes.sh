# Sourced by obs-end-to-end-once.sh (STAGELINK_E2E_SCENARIO) for the graph
# host's OBS nodes: the scene collection's mixer carries a PluginHost2 filter
# whose saved graph (graph-obs-nodes-state.txt, as the module saves it; the
# built-in nodes' descriptions carry the module's version,
# STAGELINK_MODULE_VERSION) holds all three OBS-facing node kinds: an OBS
# Source node listening to a second mixer ("Stagelink Side") and feeding an OBS
# Output node whose helper source ("Ph2Out", saved in the collection and in the
# scene) it names, and a DeviceIo2 node between the graph's input and output
# (no device chosen). The run lets
# the nodes connect, quits OBS, and then the saved collection must hold the
# filter's state unchanged and the helper source exactly once, in the scene
# once: the helper was adopted, not duplicated.

scenario_prepare() {
    export STAGELINK_E2E_UNCHANGED="Stagelink Side;Ph2Out"
    local here; here=$(dirname "$STAGELINK_E2E_SCENARIO")
    python3 "$here/graph-filter-state.py" add "$scenes/StagelinkE2E.json" "$here/graph-obs-nodes-state.txt" "Stagelink Nodes" \
        || return 1
    python3 - "$scenes/StagelinkE2E.json" <<'PY'
import json, sys
collection_path = sys.argv[1]
collection = json.load(open(collection_path))
for source in collection["sources"]:
    if source["id"] == "scene":
        items = source["settings"]["items"]
        # A source no scene holds does not survive OBS's load.
        for name in ("Stagelink Side", "Ph2Out"):
            items.append({"name": name, "id": len(items) + 1, "visible": True})
        source["settings"]["id_counter"] = len(items)
# The module's source identifiers live in the sources' private settings.
collection["sources"].append({"id": "mirovane_source_mixer", "versioned_id": "mirovane_source_mixer",
    "name": "Stagelink Side", "settings": {"layout": 2}, "private_settings": {"mirovane_source_uuid": "e2e-side-1"}})
collection["sources"].append({"id": "mirovane_ph2helper", "versioned_id": "mirovane_ph2helper",
    "name": "Ph2Out", "settings": {}, "private_settings": {"mirovane_source_uuid": "e2e-helper-1"}})
json.dump(collection, open(collection_path, "w"), indent=4)
PY
}

scenario_run() {
    # The nodes ask for their source and helper with their first blocks and
    # connect 2 s later; a few more seconds of audio go through them.
    wait_for 30 "[Mirovane][ObsSourceAudioProcessor] listening to 'Stagelink Side' (e2e-side-1)" \
        || { echo "the OBS Source node did not connect to its source"; return 1; }
    wait_for 30 "[Mirovane][ObsOutputAudioProcessor] adopted the helper source 'Ph2Out' (e2e-helper-1)" \
        || { echo "the OBS Output node did not adopt the saved helper"; return 1; }
    sleep 3 # a window of audio in which no second helper may be created
    if grep -qF "[Mirovane][ObsOutputAudioProcessor] created the helper source" "$log"; then
        echo "the OBS Output node created a helper beside the saved one"; return 1
    fi
    echo "the graph ran with its OBS nodes; OBS now quits"
}

scenario_after_exit() {
    local here; here=$(dirname "$STAGELINK_E2E_SCENARIO")
    python3 - "$scenes/StagelinkE2E.json" <<'PY' || return 1
import json, sys
collection = json.load(open(sys.argv[1]))
helpers = [s for s in collection["sources"] if s["id"] == "mirovane_ph2helper"]
if len(helpers) != 1:
    sys.exit("%d helper sources saved, not one: %s" % (len(helpers), [h["name"] for h in helpers]))
if helpers[0].get("private_settings", {}).get("mirovane_source_uuid") != "e2e-helper-1":
    sys.exit("the saved helper is not the one the collection brought: %s" % helpers[0])
shown = [i for s in collection["sources"] if s["id"] == "scene" for i in s["settings"]["items"] if i["name"] == "Ph2Out"]
if len(shown) != 1:
    sys.exit("the helper is in the scene %d times" % len(shown))
PY
    python3 "$here/graph-filter-state.py" check "$scenes/StagelinkE2E.json" "$here/graph-obs-nodes-state.txt" "Stagelink Nodes"
}
