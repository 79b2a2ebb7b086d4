# Sourced by obs-end-to-end-once.sh (STAGELINK_E2E_SCENARIO) for the MIDI
# control run: the module's settings hold one mapping (note 60 on any channel
# switches the program scene to "Scene B") and subscribe the controller to the
# test build's virtual input; the run sends the note and waits until OBS's
# front end reports "Scene B" as the program scene. Before, the mapping's
# Target editor must offer OBS's own scenes and select "Scene B".

scenario_prepare() {
    export STAGELINK_E2E_MIDI_FILE="$work/midi-in.txt"
    : >"$STAGELINK_E2E_MIDI_FILE"
    python3 - "$scenes/StagelinkE2E.json" \
        "$home/.config/obs-studio/plugin_config/mirovane-stagelink/Mirovane Plugin for OBS.settings" <<'PY'
import json, sys
from xml.sax.saxutils import quoteattr
collection_path, settings_path = sys.argv[1:3]
collection = json.load(open(collection_path))
# The target carries the module's own identifier, as a saved collection does.
collection["sources"].append({
    "id": "scene", "versioned_id": "scene", "name": "Scene B",
    "settings": {"id_counter": 0, "items": []},
    "private_settings": {"mirovane_source_uuid": "e2e-scene-b"},
})
collection["scene_order"].append({"name": "Scene B"})
json.dump(collection, open(collection_path, "w"), indent=4)
mapping = {
    "mappingId": "e2e0000000000000000000000000000a", "label": "E2E to Scene B",
    "inputDeviceName": "", "outputMode": 0, "outputDeviceName": "",
    "messageType": 1, "interactionMode": 1, "channel": 0, "data1": 60,
    "actionType": 3, "targetUuid": "e2e-scene-b", "targetName": "Scene B",
    "targetLayerToken": "", "targetLayerName": "", "targetParameterToken": "", "targetParameterName": "",
    "bank": 0, "preset": 0, "scope": 0, "enabled": True, "valueInverted": False,
    "minValue": 0.0, "maxValue": 1.0, "scale": 1.0,
}
devices = '<MidiClientState><InputDevice name="Stagelink E2E Pads" identifier="e2e:0"/></MidiClientState>'
values = {
    "global.logging.enabled": "1",
    "global.midi_control.mappings": json.dumps([mapping]),
    "global.midi_control.io_subscriptions": devices,
}
with open(settings_path, "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n')
    for name, val in values.items():
        out.write('  <VALUE name=%s val=%s/>\n' % (quoteattr(name), quoteattr(val)))
    out.write('</PROPERTIES>\n')
PY
}

scenario_run() {
    wait_for 30 "[stagelink-e2e-probe] program scene: Scene" || { echo "no program scene reported"; return 1; }
    grep -qF "[stagelink-e2e-probe] program scene: Scene B" "$log" && { echo "Scene B was program before the note"; return 1; }
    wait_for 30 "[stagelink-e2e-probe] target editor:" || { echo "the Target editor was not reported"; return 1; }
    grep -qF "[stagelink-e2e-probe] target editor: Scene B of Next Scene|Previous Scene|Scene|Scene B" "$log" \
        || { grep -F "target editor:" "$log"; echo "the Target editor does not offer OBS's scenes with Scene B selected"; return 1; }
    echo "90 3c 7f" >>"$STAGELINK_E2E_MIDI_FILE"
    echo "80 3c 00" >>"$STAGELINK_E2E_MIDI_FILE"
    wait_for 30 "[stagelink-e2e-midi] delivered line 1" || { echo "the virtual input never delivered the note"; return 1; }
    wait_for 30 "[stagelink-e2e-probe] program scene: Scene B" || { echo "the note did not switch the program scene"; return 1; }
    echo "a MIDI note switched the program scene to Scene B"
}
