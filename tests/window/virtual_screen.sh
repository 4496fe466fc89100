# virtual_screen.sh: starts the virtual X screen (Xvfb) that the window tests and the idle
# measurement run on. Sourced: StartVirtualScreen WORK GEOMETRY.
# shellcheck shell=bash

# StartVirtualScreen WORK GEOMETRY: starts Xvfb with a screen of GEOMETRY (e.g. 1280x1024),
# waits until it answers, and exports DISPLAY; sets xvfb_pid for the caller's cleanup.
# Xvfb picks a free display number itself and writes it to descriptor 3 once it is ready.
# -noreset: by default the server resets whenever its last client leaves, and drops the
# connections that come in meanwhile ("Connection reset by peer"): a program or window
# manager started right after xprop or another program had ended could not open the display.
# A screen that does not answer is started again, three times at most; returns 1 when none
# did (the reason is in WORK/xvfb.log).
StartVirtualScreen() {
    local work=$1 geometry=$2 attempt i
    xvfb_pid=""
    for attempt in 1 2 3; do
        rm -f "$work/display"
        Xvfb -displayfd 3 -screen 0 "${geometry}x24" -nolisten tcp -noreset 3>"$work/display" \
            2>"$work/xvfb.log" &
        xvfb_pid=$!
        for ((i = 0; i < 300; i++)); do
            [ -s "$work/display" ] && break
            sleep 0.1
        done
        if [ -s "$work/display" ]; then
            DISPLAY=":$(head -1 "$work/display")"
            export DISPLAY
            unset WAYLAND_DISPLAY
            for ((i = 0; i < 100; i++)); do
                xprop -root >/dev/null 2>&1 && return 0
                sleep 0.1
            done
        fi
        echo "Xvfb did not start or does not answer (attempt $attempt)" >&2
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=""
    done
    return 1
}
