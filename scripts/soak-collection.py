#!/usr/bin/env python3
"""Writes what scripts/soak starts OBS on: the tone file, the scene collections
("Soak" with all seven of the module's sources, "Soak Other" with a little) and
the module's settings (logging on, the MIDI mappings, the virtual input).

  soak-collection.py <work dir> <scenes dir> <module settings file> <gain scan xml>
                     <KEVA scan xml or ""> <graph state template> <module version>
                     <misbehaving plug-ins dir> <seconds of tone>
"""
import json
import math
import re
import struct
import subprocess
import sys
import wave
import zlib
from xml.sax.saxutils import quoteattr

(work, scenes, settings_path, gain_scan, keva_scan, graph_template, version,
 misbehaving, tone_seconds) = sys.argv[1:10]
tone_seconds = int(tone_seconds)

RATE, TONE_HZ = 48000, 480

# The monitored tone: 480 Hz, longer than the run, so that no loop of the
# media source (whose restart OBS does not join seamlessly) falls inside it.
subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "sine=frequency=%d:sample_rate=%d:duration=%d" % (TONE_HZ, RATE, tone_seconds),
                "-ac", "1", "-c:a", "flac", work + "/tone.flac"], check=True, stdin=subprocess.DEVNULL)
# A second, quieter voice-band file for the other sources (two tones, 7 s).
with wave.open(work + "/voice.wav", "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(b"".join(struct.pack("<hh", v, v) for v in (
        int(32767 * 0.05 * (math.sin(2 * math.pi * 210 * n / RATE) + math.sin(2 * math.pi * 1330 * n / RATE)))
        for n in range(7 * RATE))))


def plugin_element(scan_path):
    text = open(scan_path, encoding="utf-8", errors="replace").read()
    found = re.search(r"<PLUGIN .*?/>", text, re.S)
    if found is None:
        sys.exit("no plug-in description in " + scan_path + ": " + text[-300:])
    return found.group(0)


def host_state(element):
    return ("MULTICORE:0\nDOCKVISIBLE:0\nDOCKFLOATING:1\nDOCKAREA:0\nDOCKGEOM:0,0,0,0\n"
            '<?xml version="1.0" encoding="UTF-8"?>\n<state>' + element + "</state>\n")


gain = plugin_element(gain_scan)
gain_file = re.search(r'file="([^"]*)"', gain).group(1)


def misbehaving_state(name):
    # The gain plug-in's description moved to a bundle that crashes or hangs
    # when it is scanned: the host asks its scanner program about it.
    path = misbehaving + "/" + name + ".vst3"
    element = gain.replace('file="%s"' % gain_file, 'file="%s"' % path)
    element = re.sub(r'uniqueId="[0-9a-f]+"', 'uniqueId="%08x"' % zlib.crc32(name.encode()), element)
    return host_state(element)


open(work + "/crash-host-state.txt", "w").write(misbehaving_state("StagelinkTestCrash"))
open(work + "/hang-host-state.txt", "w").write(misbehaving_state("StagelinkTestHang"))

# The graph: Audio Input -> the gain test plug-in -> the built-in Gain ->
# a DeviceIo2 node (below) -> Audio Output, and the OBS nodes (below).
graph = open(graph_template, encoding="utf-8", newline="").read().replace("@MODULE_VERSION@", version)
vst_node = ('    <FILTER uid="6" x="0.4" y="0.35" useARA="0">\n      ' + gain + "\n"
            '      <LAYOUT>\n        <INPUTS>\n          <BUS index="0" layout="L R"/>\n'
            '        </INPUTS>\n        <OUTPUTS>\n          <BUS index="0" layout="L R"/>\n'
            "        </OUTPUTS>\n      </LAYOUT>\n    </FILTER>\n")
graph = graph.replace("    <CONNECTION", vst_node + "    <CONNECTION", 1)
graph = graph.replace('<CONNECTION srcFilter="1" srcChannel="0" dstFilter="5" dstChannel="0"/>',
                      '<CONNECTION srcFilter="1" srcChannel="0" dstFilter="6" dstChannel="0"/>\n'
                      '    <CONNECTION srcFilter="6" srcChannel="0" dstFilter="5" dstChannel="0"/>')
graph = graph.replace('<CONNECTION srcFilter="1" srcChannel="1" dstFilter="5" dstChannel="1"/>',
                      '<CONNECTION srcFilter="1" srcChannel="1" dstFilter="6" dstChannel="1"/>\n'
                      '    <CONNECTION srcFilter="6" srcChannel="1" dstFilter="5" dstChannel="1"/>')

crlf = "\r\n"


def juce_base64(data):
    """A memory block in JUCE's base-64 text: "<size>.<digits>", six bits at a time from the lowest."""
    digits = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    value, count = int.from_bytes(data, "little"), (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(digits[(value >> (6 * i)) & 63] for i in range(count)))


io2 = crlf.join([
    '<?xml version="1.0" encoding="UTF-8"?>', '',
    '<DeviceIo2State outputDelayMs="0.0">',
    '  <InputMapping>', '    <Row data="10"/>', '    <Row data="01"/>', '  </InputMapping>',
    '  <OutputMapping>', '    <Row data="10"/>', '    <Row data="01"/>', '    <Row data="10"/>', '  </OutputMapping>',
    '  <Subscriptions>', '    <OutputSub device="system" deviceType="JACK" channel="0"/>', '  </Subscriptions>',
    '</DeviceIo2State>', ''])
# The graph's DeviceIo2 node, sending the graph's output to JACK's second channel.
io2_node_module = io2.replace('channel="0"', 'channel="1"')
io2_node_state = ('<DeviceIo2PluginState followScene="0" followSourceVolume="0" deviceIo2StateBase64="%s"/>'
                  % juce_base64(io2_node_module.encode()))
io2_node = ('    <FILTER uid="8" x="0.6" y="0.6" useARA="0">\n'
            '      <PLUGIN name="DeviceIo2" format="Internal" category="I/O devices" manufacturer="Mirovane"\n'
            '              version="%s" file="DeviceIo2" isInstrument="0" numInputs="2" numOutputs="2"/>\n'
            '      <STATE>%s</STATE>\n    </FILTER>\n' % (version, juce_base64(io2_node_state.encode())))
graph = graph.replace("    <CONNECTION", io2_node + "    <CONNECTION", 1)
# The OBS nodes: the Soak Tone's audio into the graph, mixed into its output,
# and the graph's output back into OBS through the output node's helper source.
obs_nodes = "".join(
    '    <FILTER uid="%d" x="%s" y="0.8" useARA="0">\n'
    '      <PLUGIN name="%s" format="Internal" category="I/O devices" manufacturer="Mirovane"\n'
    '              version="%s" file="%s" isInstrument="0" numInputs="%d" numOutputs="%d"/>\n'
    '    </FILTER>\n' % (uid, x, name, version, name, ins, outs)
    for uid, x, name, ins, outs in ((9, "0.1", "OBS Source", 0, 2), (10, "0.9", "OBS Output", 2, 0)))
graph = graph.replace("    <CONNECTION", obs_nodes + "    <CONNECTION", 1)
graph = graph.replace("  </FILTERGRAPH>",
                      '    <CONNECTION srcFilter="9" srcChannel="0" dstFilter="5" dstChannel="0"/>\n'
                      '    <CONNECTION srcFilter="9" srcChannel="1" dstFilter="5" dstChannel="1"/>\n'
                      '    <CONNECTION srcFilter="5" srcChannel="0" dstFilter="10" dstChannel="0"/>\n'
                      '    <CONNECTION srcFilter="5" srcChannel="1" dstFilter="10" dstChannel="1"/>\n'
                      "  </FILTERGRAPH>", 1)
graph = graph.replace('<CONNECTION srcFilter="5" srcChannel="0" dstFilter="3" dstChannel="0"/>',
                      '<CONNECTION srcFilter="5" srcChannel="0" dstFilter="8" dstChannel="0"/>\n'
                      '    <CONNECTION srcFilter="8" srcChannel="0" dstFilter="3" dstChannel="0"/>')
graph = graph.replace('<CONNECTION srcFilter="5" srcChannel="1" dstFilter="3" dstChannel="1"/>',
                      '<CONNECTION srcFilter="5" srcChannel="1" dstFilter="8" dstChannel="1"/>\n'
                      '    <CONNECTION srcFilter="8" srcChannel="1" dstFilter="3" dstChannel="1"/>')

io1 = crlf.join([
    '<?xml version="1.0" encoding="UTF-8"?>', '',
    '<DEVICEIO_STATE outputDelayMs="0.0">',
    '  <DEVICESETUP deviceType="Hardware Audio" audioOutputDeviceName="system" audioInputDeviceName="system"',
    '               audioDeviceInChans="0" audioDeviceOutChans="11"/>',
    '</DEVICEIO_STATE>', ''])


def source(kind, name, settings, filters=(), uuid=None):
    s = {"id": kind, "versioned_id": kind, "name": name, "settings": settings}
    if filters:
        s["filters"] = list(filters)
    if uuid:
        s["private_settings"] = {"mirovane_source_uuid": uuid}
    return s


def flt(kind, name, settings, uuid=None):
    f = {"id": kind, "versioned_id": kind, "name": name, "settings": settings}
    if uuid:
        f["private_settings"] = {"mirovane_source_uuid": uuid}
    return f


def scene(name, items, uuid):
    return source("scene", name, {"id_counter": len(items),
                                  "items": [{"name": n, "id": i + 1, "visible": True} for i, n in enumerate(items)]},
                  uuid=uuid)


media = lambda f: {"is_local_file": True, "local_file": work + "/" + f, "looping": True}
sources = [
    scene("Soak A", ["Soak Tone", "Soak Voice", "Soak Graph", "Soak Mixer"], "soak-scene-a"),
    scene("Soak B", ["Soak Tone", "Soak Mixer"], "soak-scene-b"),
    # The monitored tone: through the Delay and both device filters on JACK
    # channels, then mixed by the Source Mixer. The test probe's packet clock
    # comes first: it logs the packets that reach the filters late.
    source("ffmpeg_source", "Soak Tone", media("tone.flac"), [
        flt("stagelink_e2e_packet_clock", "Soak Packet Clock", {}),
        flt("mirovane_delay", "Soak Delay", {"ms": 120.0}),
        flt("mirovane_device_io", "Soak DeviceIo", {"follow_scene": False, "output_gain": -6.0,
                                                    "mirovane_device_io": io1}),
        flt("mirovane_device_io2", "Soak DeviceIo2", {"follow_scene": False, "output_delay": 20.0,
                                                      "mirovane_device_io2": io2}),
    ]),
    # KEVA, and the gain plug-in on the tone as its side-chain; MIDI moves its gain.
    source("ffmpeg_source", "Soak Voice", media("voice.wav"), [
        flt("mirovane_plugin_host", "Soak Sidechain", {"sidechain_source": "Soak Tone",
                                                        "mirovane_plugin_host": host_state(gain)},
            uuid="soak-sidechain-filter"),
    ], uuid="soak-voice"),
    source("ffmpeg_source", "Soak Graph", media("voice.wav"), [
        flt("mirovane_plugin_host2", "Soak Graph Host", {"mirovane_plugin_host2": graph}),
    ]),
    source("mirovane_source_mixer", "Soak Mixer", {"layout": 2, "sidechain_source1": "Soak Tone", "dB1": -3.0}),
]
if keva_scan:
    voice = next(s for s in sources if s["name"] == "Soak Voice")
    voice["filters"].insert(0, flt("mirovane_plugin_host", "Soak KEVA",
                                   {"mirovane_plugin_host": host_state(plugin_element(keva_scan))}))

collection = {"name": "Soak", "current_scene": "Soak A", "current_program_scene": "Soak A",
              "scene_order": [{"name": "Soak A"}, {"name": "Soak B"}], "sources": sources}
json.dump(collection, open(scenes + "/Soak.json", "w"), indent=4)

other = {"name": "Soak Other", "current_scene": "Other", "current_program_scene": "Other",
         "scene_order": [{"name": "Other"}],
         "sources": [scene("Other", ["Other Tone"], "soak-other"),
                     source("ffmpeg_source", "Other Tone", media("voice.wav"),
                            [flt("mirovane_delay", "Other Delay", {"ms": 40.0})])]}
json.dump(other, open(scenes + "/Soak_Other.json", "w"), indent=4)


def mapping(n, label, message_type, data1, action, target_uuid, target_name, layer="", parameter="", scope=0):
    return {"mappingId": "50a%029x" % n, "label": label, "inputDeviceName": "", "outputMode": 0,
            "outputDeviceName": "", "messageType": message_type, "interactionMode": 1, "channel": 0,
            "data1": data1, "actionType": action, "targetUuid": target_uuid, "targetName": target_name,
            "targetLayerToken": layer, "targetLayerName": "", "targetParameterToken": parameter,
            "targetParameterName": "", "bank": 0, "preset": 0, "scope": scope, "enabled": True,
            "valueInverted": False, "minValue": 0.0, "maxValue": 1.0, "scale": 1.0}


# Notes 60 and 61 switch to Soak B and Soak A; CC 7 moves the side-chained
# gain plug-in's first parameter (its gain), wherever the scene is.
mappings = [
    mapping(1, "Soak to B", 1, 60, 3, "soak-scene-b", "Soak B"),
    mapping(2, "Soak to A", 1, 61, 3, "soak-scene-a", "Soak A"),
    mapping(3, "Soak gain", 0, 7, 8, "soak-voice", "Soak Voice", "effect_parm_obs_filter:soak-sidechain-filter",
            "effect_parm_index:0", scope=1),
]
values = {
    "global.logging.enabled": "1",
    "global.midi_control.mappings": json.dumps(mappings),
    "global.midi_control.io_subscriptions":
        '<MidiClientState><InputDevice name="Stagelink E2E Pads" identifier="e2e:0"/></MidiClientState>',
}
with open(settings_path, "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n')
    for name, val in values.items():
        out.write("  <VALUE name=%s val=%s/>\n" % (quoteattr(name), quoteattr(val)))
    out.write("</PROPERTIES>\n")
