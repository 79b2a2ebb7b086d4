# Sourced helpers: a private OBS profile (a HOME of its own) with the module installed.

# prepare_obs_profile <home> <module .so> <module data dir>
prepare_obs_profile() {
    local home=$1 module=$2 data=$3
    local config="$home/.config/obs-studio"
    mkdir -p "$config"
    # FirstRun=true: OBS skips its first-run wizard.
    [ -f "$config/global.ini" ] || printf '[General]\nFirstRun=true\n' >"$config/global.ini"
    install_obs_plugin "$home" mirovane-stagelink "$module" "$data"
}

# install_obs_plugin <home> <name> <.so> <data dir or "">
install_obs_plugin() {
    local home=$1 name=$2 so=$3 data=$4
    local dir="$home/.config/obs-studio/plugins/$name"
    mkdir -p "$dir/bin/64bit" "$dir/data"
    cp -f "$so" "$dir/bin/64bit/$name.so"
    # The module's plug-in scanner program lives beside its library.
    local scanner
    scanner="$(dirname "$so")/${name}_scanner"
    [ -x "$scanner" ] && cp -f "$scanner" "$dir/bin/64bit/"
    [ -n "$data" ] && cp -rf "$data/." "$dir/data/"
    return 0
}

# enable_module_logging <home>: the module's settings file with logging on.
enable_module_logging() {
    local dir="$1/.config/obs-studio/plugin_config/mirovane-stagelink"
    mkdir -p "$dir"
    cat >"$dir/Mirovane Plugin for OBS.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="global.logging.enabled" val="1"/>
</PROPERTIES>
XML
}

# start_private_xvfb <work dir>: prints the display; the pid goes to <work dir>/xvfb.pid.
# Xvfb chooses a free display number and reports it through -displayfd. It
# runs in a session of its own (the scripts have no job control, so setsid
# does not fork and $! stays the server's pid), so a Ctrl+C in the terminal
# does not stop the X server before the programs that use it. -noreset: by
# default the server resets when its last client leaves, and a client that
# connects during the reset is refused; the first client to leave is often a
# probe such as xprop, while the program the display is for is still starting
# (under load openbox then failed to open the display now and then).
start_private_xvfb() {
    local work=$1 n=""
    rm -f "$work/xvfb.display"
    setsid Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
    echo $! >"$work/xvfb.pid"
    for _ in $(seq 1 100); do
        n=$(tr -dc '0-9' <"$work/xvfb.display" 2>/dev/null)
        if [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ]; then
            start_settings_manager ":$n" "$work" || { kill "$(cat "$work/xvfb.pid")" 2>/dev/null; return 1; }
            echo ":$n"
            return 0
        fi
        kill -0 "$(cat "$work/xvfb.pid")" 2>/dev/null || return 1
        sleep 0.1
    done
    kill "$(cat "$work/xvfb.pid")" 2>/dev/null
    return 1
}

# start_settings_manager <display> <work dir>: an XSETTINGS manager on the
# display (xsettingsd, a light theme at scale 1), as every desktop runs one;
# it goes when the server goes. Without one JUCE (the module's, and each JUCE
# plug-in's) forks the process to ask gsettings for the theme and the display
# scale whenever it sets up its desktop, and while a fork copies OBS's page
# tables every thread of OBS that touches new memory waits (10 ms in a soak's
# OBS): longer than a media source's packet may be late.
start_settings_manager() {
    local display=$1 work=$2
    printf 'Net/ThemeName "Adwaita"\nGdk/WindowScalingFactor 1\n' >"$work/xsettingsd.conf"
    DISPLAY="$display" setsid xsettingsd -c "$work/xsettingsd.conf" >"$work/xsettingsd.log" 2>&1 </dev/null &
    local pid=$!
    for _ in $(seq 1 100); do
        grep -q "Took ownership of selection" "$work/xsettingsd.log" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "xsettingsd did not take the display's settings selection:" >&2
    cat "$work/xsettingsd.log" >&2
    return 1
}

# start_window_manager <display> <work dir>: runs openbox on the display and
# returns once it manages the screen (it sets _NET_SUPPORTING_WM_CHECK on the
# root window); the pid goes to <work dir>/wm.pid. Windows then get frames,
# placement and focus as a user's desktop gives them.
start_window_manager() {
    local display=$1 work=$2
    DISPLAY="$display" setsid openbox --sm-disable >"$work/wm.log" 2>&1 </dev/null &
    echo $! >"$work/wm.pid"
    for _ in $(seq 1 100); do
        if DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
            return 0
        fi
        kill -0 "$(cat "$work/wm.pid")" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# jack_scheduling_args: jackd's scheduling options for a test server. It runs
# real-time where this user may (as a streamer's sound server does), so that on
# a loaded machine the server and its clients keep their periods; ordinary
# where the system refuses it.
jack_scheduling_args() {
    if chrt -f 1 true 2>/dev/null; then
        echo "--realtime --realtime-priority 60"
    else
        echo "--no-realtime"
    fi
}

# start_test_jackd <log file> [name]: a JACK dummy server (48 kHz, 256 frames,
# 2 in, 2 out) of a test, under a name of the tests' pool that no live server
# answers to (or under the given name again, for a restart). Sets jack_name
# and jack_pid and points the JACK tools at it; fails unless it came up.
# JACK keeps eight server slots, and a server that dies without unregistering
# holds its slot until a server of the same name starts: pool names reclaim
# such slots, where names unique to each run would keep them taken for good.
# Tests choose and start their servers one at a time (the lock file), as the
# C++ tests' server does (tests/support/JackDummyServer.h).
# When every slot is taken it waits for one to free, up to a minute.
start_test_jackd() {
    local end=$((SECONDS + 60))
    until start_test_jackd_once "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.25
    done
}
start_test_jackd_once() {
    local log=$1 wanted=${2:-} lock candidates k
    export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
    exec {lock}>"/tmp/stagelink-jack-$(id -u).lock"
    flock "$lock"
    if [ -n "$wanted" ]; then
        candidates=$wanted
    else
        candidates=$(for k in $(seq 0 15); do echo "stagelink-test-$(id -u)-$(( ($$ + k) % 16 ))"; done)
    fi
    jack_pid=""
    for jack_name in $candidates; do
        export JACK_DEFAULT_SERVER=$jack_name
        [ -z "$wanted" ] && jack_lsp >/dev/null 2>&1 && continue  # another test's server
        jackd $(jack_scheduling_args) --name "$jack_name" -d dummy -r 48000 -p 256 -C 2 -P 2 >>"$log" 2>&1 {lock}>&- &
        jack_pid=$!
        for _ in $(seq 1 300); do
            kill -0 "$jack_pid" 2>/dev/null || break
            jack_lsp >/dev/null 2>&1 && { exec {lock}>&-; return 0; }
            sleep 0.1
        done
        kill "$jack_pid" 2>/dev/null; wait "$jack_pid" 2>/dev/null
        jack_pid=""
    done
    exec {lock}>&-
    return 1
}
