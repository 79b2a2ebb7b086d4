# Sourced by obs-end-to-end-once.sh (STAGELINK_E2E_SCENARIO) for the graph
# host's window run: the scene collection's mixer carries a PluginHost2 filter
# whose saved graph (filter-graph-state.txt, as the module saves it; the built-in
# node's description carries the module's version, STAGELINK_MODULE_VERSION)
# holds the four I/O nodes, a Gain node and wires through it.
# The probe presses the filter's "Open Filter Graph"; the run takes a
# screenshot of the window (kept as filter-graph-window.png in
# STAGELINK_E2E_ARTEFACTS), checks that nodes and wires are drawn, and then
# quits OBS with the window open. After the exit the saved collection must
# hold the filter's state unchanged.

scenario_prepare() {
    export STAGELINK_E2E_OPEN_FILTER_GRAPH="Stagelink Graph"
    local here; here=$(dirname "$STAGELINK_E2E_SCENARIO")
    python3 "$here/graph-filter-state.py" add "$scenes/StagelinkE2E.json" "$here/filter-graph-state.txt" "Stagelink Graph"
}

# graph_window_drawn: a screenshot of the graph window (at $X,$Y, $WIDTH x $HEIGHT, into $shot) shows the graph.
graph_window_drawn() {
    ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x$HEIGHT" -i "$display+$X,$Y" -frames:v 1 "$shot" </dev/null \
        && ffmpeg -loglevel error -y -i "$shot" -f rawvideo -pix_fmt rgb24 "$work/shot.rgb" </dev/null \
        && python3 "$(dirname "$STAGELINK_E2E_SCENARIO")/check-graph-window.py" "$work/shot.rgb" "$WIDTH" "$HEIGHT" ${STAGELINK_E2E_GRAPH_NODES:-5} \
            >"$work/check-graph-window.out" 2>&1
}

scenario_run() {
    wait_for 30 "[stagelink-e2e-probe] open_filter_graph on 'Stagelink Graph': pressed" \
        || { echo "the probe did not press Open Filter Graph"; return 1; }
    local window="" geometry=""
    for _ in $(seq 1 40); do
        window=$(DISPLAY="$display" xdotool search --onlyvisible --name '^Mirovane PluginHost2$' 2>/dev/null | head -1)
        [ -n "$window" ] && break
        sleep 0.5
    done
    [ -n "$window" ] || { echo "no visible \"Mirovane PluginHost2\" window"; return 1; }
    # Other windows of the run (the MIDI control dialog) may lie over it: on top, then its first paints.
    DISPLAY="$display" xdotool windowraise "$window"
    eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$window")"
    echo "graph window $window at $X,$Y size ${WIDTH}x$HEIGHT"
    local artefacts="${STAGELINK_E2E_ARTEFACTS:-$work}"
    mkdir -p "$artefacts"
    shot="$artefacts/filter-graph-window.png"
    wait_until 20 graph_window_drawn || {
        cat "$work/check-graph-window.out"
        echo "the graph window does not show the graph (screenshot: $shot)"
        return 1
    }
    echo "the graph window shows its nodes and wires; OBS now quits with it open"
}

scenario_after_exit() {
    local here; here=$(dirname "$STAGELINK_E2E_SCENARIO")
    python3 "$here/graph-filter-state.py" check "$scenes/StagelinkE2E.json" "$here/filter-graph-state.txt" "Stagelink Graph"
}
