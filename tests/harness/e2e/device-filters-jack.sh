# Sourced by obs-end-to-end-once.sh (STAGELINK_E2E_SCENARIO) for the device
# filters' run: a JACK server of the run's own (dummy backend); a looping
# 480 Hz tone in the program scene carries both device filters: "Mirovane
# DeviceIo" with the JACK device as its own device (both outputs, -6 dB, its
# saved setup restored once the device is listed), "Mirovane DeviceIo2"
# subscribed to the device's first output. The run records both output ports
# and finds each filter's tone there at its level. The filters' settings must
# come back unchanged when OBS saves the collection at exit.

scenario_prepare() {
    # The JACK tools find it through the environment: jack_lsp's "-s" corrupts
    # its heap for server names of some lengths (24 characters, for one).
    start_test_jackd "$work/jackd.out" || { echo "jackd (dummy backend) did not come up:"; cat "$work/jackd.out"; }
    python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
    frames = b"".join(struct.pack("<hh", v, v) for v in
                      (int(12000 * math.sin(2 * math.pi * 480 * n / 48000)) for n in range(48000)))
    w.writeframes(frames)
PY
    # The state texts exactly as the filters write them, so that a save
    # without changes gives the same settings back.
    python3 - "$scenes/StagelinkE2E.json" "$work/tone.wav" <<'PY'
import json, sys
collection_path, tone = sys.argv[1:3]
collection = json.load(open(collection_path))
crlf = "\r\n"
io2 = crlf.join([
    '<?xml version="1.0" encoding="UTF-8"?>', '',
    '<DeviceIo2State outputDelayMs="20.0">',
    '  <InputMapping>', '    <Row data="10"/>', '    <Row data="01"/>', '  </InputMapping>',
    '  <OutputMapping>', '    <Row data="10"/>', '    <Row data="01"/>', '    <Row data="10"/>', '  </OutputMapping>',
    '  <Subscriptions>', '    <OutputSub device="system" deviceType="JACK" channel="0"/>', '  </Subscriptions>',
    '</DeviceIo2State>', ''])
io1 = crlf.join([
    '<?xml version="1.0" encoding="UTF-8"?>', '',
    '<DEVICEIO_STATE outputDelayMs="0.0">',
    '  <DEVICESETUP deviceType="Hardware Audio" audioOutputDeviceName="system (JACK)"',
    '               audioInputDeviceName="" audioDeviceInChans="0" audioDeviceOutChans="11"/>',
    '</DEVICEIO_STATE>', ''])
collection["sources"].append({
    "id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Stagelink Tone",
    "settings": {"is_local_file": True, "local_file": tone, "looping": True},
    "filters": [
        {"id": "mirovane_device_io", "versioned_id": "mirovane_device_io", "name": "Stagelink DeviceIo",
         "settings": {"follow_scene": True, "output_gain": -6.0, "mirovane_device_io": io1}},
        {"id": "mirovane_device_io2", "versioned_id": "mirovane_device_io2", "name": "Stagelink DeviceIo2",
         "settings": {"follow_scene": True, "output_delay": 20.0, "mirovane_device_io2": io2}},
    ],
})
scene = next(s for s in collection["sources"] if s["name"] == "Scene")
scene["settings"]["items"].append({"name": "Stagelink Tone", "id": 2, "visible": True})
scene["settings"]["id_counter"] = 2
json.dump(collection, open(collection_path, "w"), indent=4)
PY
    export STAGELINK_E2E_UNCHANGED="Stagelink DeviceIo;Stagelink DeviceIo2"
}

scenario_run() {
    local ports=""
    for _ in $(seq 1 60); do
        ports=$(jack_lsp 2>>"$work/jack_lsp.err" | grep -E ":out_[12]$" | sort)
        [ "$(wc -l <<<"$ports")" -eq 2 ] && break
        sleep 0.5
    done
    [ "$(wc -l <<<"$ports")" -eq 2 ] || { echo "the JACK device was never opened; its ports:"; jack_lsp; return 1; }
    # A second for the device and its clock-bridging buffers to settle before
    # recording: a window, not a wait for an event (only the last of the
    # recording's three seconds is judged).
    sleep 1
    # shellcheck disable=SC2086 # two port names
    timeout 20 jack_rec -f "$work/recorded.wav" -d 3 -b 16 $ports >"$work/jack_rec.out" 2>&1 \
        || { echo "jack_rec failed:"; cat "$work/jack_rec.out"; return 1; }
    python3 - "$work/recorded.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "rb") as w:
    width, channels, rate, data = w.getsampwidth(), w.getnchannels(), w.getframerate(), w.readframes(w.getnframes())
if width != 2 or channels != 2:
    sys.exit(f"the recording has {channels} channels of {8 * width}-bit samples, not 2 of 16")
samples = [s / 32768.0 for s in struct.unpack("<%dh" % (len(data) // 2), data)]
# The last second, well after the device opened. Output 2 carries DeviceIo's
# send alone (both its channels carry the same tone); output 1 adds
# DeviceIo2's subscription, so their difference is DeviceIo2's part.
out1, out2 = samples[0::2][-rate:], samples[1::2][-rate:]
if len(out2) < rate:
    sys.exit(f"only {len(samples) // 2} frames recorded")
def describe(name, signal, level):
    rms = math.sqrt(sum(s * s for s in signal) / len(signal))
    rising = sum(1 for a, b in zip(signal, signal[1:]) if a < 0.0 <= b)
    print(f"{name}: rms {rms:.4f} (sent {level:.3f}), {rising} rising zero crossings in 1 s (sent 480 Hz)")
    return abs(rms - level) < 0.2 * level and abs(rising - 480) <= 5
deviceIo = describe("DeviceIo at -6 dB (device output 2)", out2, 0.259 * 10 ** (-6 / 20))
deviceIo2 = describe("DeviceIo2 at 0 dB (device output 1 less output 2)", [a - b for a, b in zip(out1, out2)], 0.259)
sys.exit(0 if deviceIo and deviceIo2 else 1)
PY
}

scenario_cleanup() {
    [ -n "${jack_pid:-}" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
    jack_pid=""
}
