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
    python3 - "$scenes/StagelinkE2E.json" "$(dirname "$STAGELINK_E2E_SCENARIO")/graph-obs-nodes-state.txt" <<'PY'
import json, os, sys
collection_path, state_path = sys.argv[1:3]
collection = json.load(open(collection_path))
state = open(state_path, encoding="utf-8", newline="").read().replace("@MODULE_VERSION@", os.environ["STAGELINK_MODULE_VERSION"])
for source in collection["sources"]:
    if source["name"] == "Stagelink Mixer":
        source.setdefault("filters", []).append({
            "id": "mirovane_plugin_host2", "versioned_id": "mirovane_plugin_host2",
            "name": "Stagelink Nodes", "settings": {"mirovane_plugin_host2": state},
        })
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
    sleep 3
    if grep -qF "[Mirovane][ObsOutputAudioProcessor] created the helper source" "$log"; then
        echo "the OBS Output node created a helper beside the saved one"; return 1
    fi
    echo "the graph ran with its OBS nodes; OBS now quits"
}

scenario_after_exit() {
    python3 - "$scenes/StagelinkE2E.json" "$(dirname "$STAGELINK_E2E_SCENARIO")/graph-obs-nodes-state.txt" <<'PY'
import json, os, sys
collection_path, state_path = sys.argv[1:3]
state = open(state_path, encoding="utf-8", newline="").read().replace("@MODULE_VERSION@", os.environ["STAGELINK_MODULE_VERSION"])
collection = json.load(open(collection_path))
helpers = [s for s in collection["sources"] if s["id"] == "mirovane_ph2helper"]
if len(helpers) != 1:
    sys.exit("%d helper sources saved, not one: %s" % (len(helpers), [h["name"] for h in helpers]))
if helpers[0].get("private_settings", {}).get("mirovane_source_uuid") != "e2e-helper-1":
    sys.exit("the saved helper is not the one the collection brought: %s" % helpers[0])
shown = [i for s in collection["sources"] if s["id"] == "scene" for i in s["settings"]["items"] if i["name"] == "Ph2Out"]
if len(shown) != 1:
    sys.exit("the helper is in the scene %d times" % len(shown))
for source in collection["sources"]:
    for f in source.get("filters", []):
        if f["name"] == "Stagelink Nodes":
            saved = f["settings"].get("mirovane_plugin_host2")
            if saved != state:
                sys.exit("the PluginHost2 state changed on load and save:\n--- loaded\n%s\n--- saved\n%s" % (state, saved))
            sys.exit(0)
sys.exit("the PluginHost2 filter is missing from the saved collection")
PY
}
