# Sourced by obs-end-to-end-once.sh (STAGELINK_E2E_SCENARIO) for the idle run:
# the device filters' collection (device-filters-jack.sh: a JACK server of the
# run's own, both device filters on a looping tone) loaded, then OBS sits idle
# for 60 s with no device coming or going. Afterwards the run reads what the
# audio server logged (each scan's time on the message thread, and the totals
# at exit) and prints the UI thread's time in device scans beside its goal; it
# fails when the idle minute scanned at all, or when ALSA's or JACK's library
# wrote to OBS's output instead of the module's log.
idle_seconds=60

source "$(dirname "${BASH_SOURCE[0]}")/device-filters-jack.sh"

scan_lines() { grep -cF "[AudioServer::scanDeviceCatalog] native scan begin" "$log"; }
# The message-thread time of the scans logged after line <n> of the log, in ms.
scan_time_after() {
    tail -n +"$(($1 + 1))" "$log" | grep -oE "the scan held the message thread [0-9.]+ ms" \
        | awk '{ s += $(NF - 1) } END { printf "%.3f", s + 0 }'
}

scenario_run() {
    # The filters' devices list and open after the first catalog scan.
    wait_for 30 "[AudioServer::scanDeviceCatalog] native scan completed" || { echo "the catalog was never scanned"; return 1; }
    wait_for 30 "restored pending device" || echo "(DeviceIo's device was not restored; idling anyway)"
    scans_before_idle=$(scan_lines)
    idle_from_line=$(wc -l <"$log")
    echo "idle for $idle_seconds s ($scans_before_idle scans at start-up)"
    sleep "$idle_seconds"
    scans_after_idle=$(scan_lines)
    idle_scan_ms=$(scan_time_after "$idle_from_line")
    return 0
}

# ALSA's and JACK's own lines on OBS's output. OBS writes its log there too,
# so the lines the module routed into its log (tagged "[Mirovane][ALSA]" or
# "[Mirovane][JACK]") are left out: those are where they belong.
library_lines() {
    grep -E "ALSA lib|jack server is not running|JackShmReadWritePtr" "$work/obs.out" | grep -vE "\[Mirovane\]\[(ALSA|JACK)\]"
}

scenario_after_exit() {
    local totals alsa_lines
    totals=$(grep -oE "message-thread device scans: [0-9]+ in [0-9.]+ ms" "$log" | tail -1)
    [ -n "$totals" ] || { echo "the audio server logged no scan totals at exit"; return 1; }
    alsa_lines=$(library_lines | wc -l)
    local line="UI-thread time in device scans over ${idle_seconds} s of idle OBS: $idle_scan_ms ms (goal: under 5 ms; $((scans_after_idle - scans_before_idle)) scans); whole run, $totals; ALSA and JACK library lines on OBS's output: $alsa_lines"
    echo "$line"
    [ -n "${STAGELINK_E2E_ARTEFACTS:-}" ] && mkdir -p "$STAGELINK_E2E_ARTEFACTS" && echo "$line" >"$STAGELINK_E2E_ARTEFACTS/idle-device-scans.txt"
    [ "$scans_after_idle" -eq "$scans_before_idle" ] || { echo "the device catalog was rescanned with no device change"; return 1; }
    [ "$alsa_lines" -eq 0 ] || { echo "ALSA or JACK wrote to OBS's output:"; library_lines | sort | uniq -c | head; return 1; }
    return 0
}
