# Sourced by obs-end-to-end-once.sh (STAGELINK_E2E_SCENARIO) for the MIDI
# control docks across a restart (obs-midi-docks.sh runs OBS twice):
#   phase 1: a fresh profile has neither dock at the start; the probe opens
#     both from the MIDI control window (each once, for two clicks); OBS
#     quits with them open, and the module's settings and OBS's window
#     layout (global.ini) are carried to phase 2.
#   phase 2: OBS starts on what phase 1 left: the module builds both docks at
#     its load, before anything is clicked, OBS shows them where they were,
#     and the probe's clicks still leave one of each.
# Needs STAGELINK_E2E_PHASE and STAGELINK_E2E_CARRY (a folder).

module_settings() { echo "$home/.config/obs-studio/plugin_config/mirovane-stagelink/Mirovane Plugin for OBS.settings"; }

scenario_prepare() {
    [ "$STAGELINK_E2E_PHASE" = 2 ] || return 0
    cp "$STAGELINK_E2E_CARRY/module.settings" "$(module_settings)"
    cp "$STAGELINK_E2E_CARRY/global.ini" "$home/.config/obs-studio/global.ini"
}

scenario_run() {
    local want=0
    [ "$STAGELINK_E2E_PHASE" = 2 ] && want=1
    for id in mirovane_midiobs_active_context_dock mirovane_midiobs_last_touched_dock; do
        grep -qF "dock '$id' at start: $want visible=$want" "$log" \
            || { echo "at the start of phase $STAGELINK_E2E_PHASE: $(grep -F "dock '$id' at start" "$log" | sed 's/.*probe\] //')"; return 1; }
        grep -qF "dock '$id': 1 visible=1" "$log" || { echo "$id is not there exactly once and shown after the clicks"; return 1; }
    done
    # A fresh start opens the bank/preset dock at its own size (330 x 90), not
    # at Qt's smallest, where its title would be cut.
    if [ "$STAGELINK_E2E_PHASE" = 1 ]; then
        local size
        size=$(grep -F "dock 'mirovane_midiobs_active_context_dock': 1" "$log" | tail -1 | sed -n 's/.*geometry=\([-0-9]*\),\([-0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4/p')
        read -r x y w h <<<"$size"
        echo "the bank/preset dock opened at ${w:-?} x ${h:-?} at ${x:-?},${y:-?}"
        [ "${w:-0}" -ge 330 ] && [ "${h:-0}" -ge 90 ] || { echo "the bank/preset dock is smaller than 330 x 90"; return 1; }
    fi
    echo "phase $STAGELINK_E2E_PHASE: $([ $want = 1 ] && echo "both docks came back by themselves" || echo "no dock at a fresh start"), one of each after the clicks"
}

# (Both restore settings are checked by every run.)
scenario_after_exit() {
    grep -q '^DockState=' "$home/.config/obs-studio/global.ini" || { echo "OBS saved no window layout"; return 1; }
    if [ "$STAGELINK_E2E_PHASE" = 1 ]; then
        mkdir -p "$STAGELINK_E2E_CARRY"
        cp "$(module_settings)" "$STAGELINK_E2E_CARRY/module.settings"
        cp "$home/.config/obs-studio/global.ini" "$STAGELINK_E2E_CARRY/global.ini"
    fi
    return 0
}
