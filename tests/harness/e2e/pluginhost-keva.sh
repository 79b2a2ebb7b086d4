# Sourced by obs-end-to-end-once.sh (STAGELINK_E2E_SCENARIO) for the PluginHost
# run: a media source plays a quiet speech-like file through a PluginHost
# filter hosting KEVA.vst3 (STAGELINK_E2E_KEVA_BUNDLE). KEVA is not in the
# module's known-plug-in list, so the module scans the bundle with its scanner
# program first. The probe reports what leaves the source's filters; KEVA must
# have raised it towards its loudness target, with nothing non-finite.
# Two phases (STAGELINK_E2E_PHASE, the collections kept in STAGELINK_E2E_KEEP):
#   1: the filter's state names KEVA only; the saved state keeps the lines and
#      the plug-in element as they were and adds KEVA's own state;
#   2: the collection phase 1 saved is loaded, run and saved again unchanged.

scenario_prepare() {
    export STAGELINK_E2E_WATCH_AUDIO="KEVA Voice"
    local scanner
    scanner="$(dirname "$module")/mirovane-stagelink_scanner"
    [ -x "$scanner" ] || { echo "FAIL: no scanner program beside $module"; exit 1; }
    "$scanner" "$STAGELINK_E2E_KEVA_BUNDLE" >"$work/keva-scan.txt" 2>&1
    python3 - "$scenes/StagelinkE2E.json" "$work/keva-scan.txt" "$work/voice.wav" "$STAGELINK_E2E_PHASE" \
        "$STAGELINK_E2E_KEEP" <<'PY' || { echo "FAIL: could not prepare the PluginHost collection"; exit 1; }
import json, math, random, struct, sys, wave
import xml.etree.ElementTree as ET
collection_path, scan_path, wav_path, phase, keep = sys.argv[1:6]

# Ten seconds of quiet speech-like sound (voiced syllables in phrases, pauses), looped by the source.
rate, rng, frames = 48000, random.Random(7), []
while len(frames) < 10 * rate:
    for _ in range(rng.randint(3, 7)):
        length, f0, level = int(rng.uniform(0.12, 0.3) * rate), rng.uniform(100, 200), rng.uniform(0.4, 1.0)
        for i in range(length):
            envelope = math.sin(math.pi * i / length) ** 2
            t = len(frames) / rate
            v = sum(math.sin(2 * math.pi * h * f0 * t) / h for h in range(1, 9))
            frames.append(0.02 * level * envelope * v)
    frames.extend([0.0] * int(rng.uniform(0.2, 0.6) * rate))
with wave.open(wav_path, "wb") as out:
    out.setnchannels(2); out.setsampwidth(2); out.setframerate(rate)
    out.writeframes(b"".join(struct.pack("<hh", int(x * 32767), int(x * 32767)) for x in frames))
# The loudest second of the file: what an unprocessed second could at most show.
loudest = max(sum(x * x for x in frames[i:i + rate]) / rate for i in range(0, len(frames) - rate + 1, rate // 10))
open(wav_path + ".rms", "w").write("%.2f\n" % (10 * math.log10(loudest)))

collection = json.load(open(collection_path))
if phase == "2":
    collection = json.load(open(keep + "/phase1.json"))
else:
    scan = open(scan_path, encoding="utf-8").read()
    plugin = ET.fromstring(scan[scan.index("<SCANRESULT"):]).find("PLUGIN")
    if plugin is None:
        sys.exit("the scanner program did not describe KEVA: " + scan[-400:])
    state = ("MULTICORE:0\nDOCKVISIBLE:0\nDOCKFLOATING:1\nDOCKAREA:0\nDOCKGEOM:0,0,0,0\n"
             '<?xml version="1.0" encoding="UTF-8"?>\n<state>' + ET.tostring(plugin, encoding="unicode") + "</state>\n")
    collection["sources"][0]["settings"]["items"].append({"name": "KEVA Voice", "id": 2, "visible": True})
    collection["sources"][0]["settings"]["id_counter"] = 2
    collection["sources"].append({
        "id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "KEVA Voice",
        "settings": {"is_local_file": True, "local_file": wav_path, "looping": True},
        "filters": [{"id": "mirovane_plugin_host", "versioned_id": "mirovane_plugin_host", "name": "KEVA Host",
                     "settings": {"mirovane_plugin_host": state}}],
    })
    json.dump(collection, open(keep + "/phase1-loaded.json", "w"), indent=4)
# The file of this run (the work folder differs between runs).
for source in collection["sources"]:
    if source["name"] == "KEVA Voice":
        source["settings"]["local_file"] = wav_path
json.dump(collection, open(collection_path, "w"), indent=4)
PY
}

# The probe's last report on the watched source: "<frames> <rms dB> <non-finite>".
probe_audio() {
    grep -F "[stagelink-e2e-probe] audio of 'KEVA Voice':" "$log" | tail -1 \
        | sed -E 's/.*frames=([0-9]+) rms=(-?[0-9.inf]+) dBFS nonfinite=([0-9]+).*/\1 \2 \3/'
}

scenario_run() {
    local input report frames rms bad
    input=$(cat "$work/voice.wav.rms")
    # Scanned, loaded, and past KEVA's settling: wait until the level is well
    # above the file's loudest second.
    local end=$((SECONDS + 60))
    while [ $SECONDS -lt $end ]; do
        report=$(probe_audio)
        if [ -n "$report" ]; then
            read -r frames rms bad <<<"$report"
            [ "$bad" -eq 0 ] || { echo "non-finite samples left the filter: $report"; return 1; }
            if python3 -c "import sys; sys.exit(0 if $frames > 5 * 48000 and $rms > $input + 6 else 1)" 2>/dev/null; then
                echo "KEVA in the PluginHost filter raised the media source from $input dBFS (the file's loudest second) to $rms dBFS (the last second's RMS; $frames frames seen)"
                return 0
            fi
        fi
        kill -0 "$obs_pid" 2>/dev/null || { echo "OBS went away"; return 1; }
        sleep 1
    done
    echo "the filter's output never rose 6 dB above the file's loudest second ($input dBFS): last report '$report'"
    grep -E "PluginHost|HostAudioProcessor|scan" "$log" | tail -20
    return 1
}

# After OBS saved and quit: the filter's saved settings, against what was loaded.
scenario_after_exit() {
    python3 - "$scenes/StagelinkE2E.json" "$STAGELINK_E2E_PHASE" "$STAGELINK_E2E_KEEP" <<'PY'
import json, sys
import xml.etree.ElementTree as ET
saved_path, phase, keep = sys.argv[1:4]
saved = json.load(open(saved_path))
loaded = json.load(open(keep + ("/phase1-loaded.json" if phase == "1" else "/phase1.json")))
def filter_settings(collection):
    for source in collection["sources"]:
        if source["name"] == "KEVA Voice":
            for f in source.get("filters", []):
                if f["name"] == "KEVA Host" and f["id"] == "mirovane_plugin_host":
                    return f["settings"]
    sys.exit("the KEVA Host filter is missing")
before, after = filter_settings(loaded)["mirovane_plugin_host"], filter_settings(saved)["mirovane_plugin_host"]
if phase == "2":
    if after != before:
        sys.exit("the saved state changed:\n--- loaded\n%s\n--- saved\n%s" % (before, after))
    print("the state phase 1 saved was loaded and saved again unchanged (%d bytes)" % len(after))
    sys.exit(0)
lines = lambda text: text[:text.index("<?xml")]
if lines(after) != lines(before):
    sys.exit("the state's lines changed: %r became %r" % (lines(before), lines(after)))
xml = lambda text: ET.fromstring(text[text.index("<state"):])
plugin_before, plugin_after = xml(before).find("PLUGIN"), xml(after).find("PLUGIN")
if plugin_after is None or plugin_after.attrib != plugin_before.attrib:
    sys.exit("the plug-in element changed: %s became %s" % (plugin_before.attrib, None if plugin_after is None else plugin_after.attrib))
inner = xml(after).find("inner_state")
if inner is None or not (inner.text or "").strip():
    sys.exit("KEVA's own state was not saved")
json.dump(saved, open(keep + "/phase1.json", "w"), indent=4)
print("the saved state keeps its lines and KEVA's plug-in element and adds KEVA's state (%d bytes)" % len(after))
PY
}
