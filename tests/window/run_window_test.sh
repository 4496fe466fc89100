#!/usr/bin/env bash
# run_window_test.sh: drives the window probe on a virtual X screen (Xvfb): compares a dump
# of its window with its framebuffer, types keys with xdotool, closes it.
#
# run_window_test.sh PROBE CHECKER MODE [SCREEN_GEOMETRY SCALE]
#   picture  the window shows the framebuffer at SCALE on a WIDTHxHEIGHT screen
#   keys     picture, then keys typed into the window reach PollKey as the right texts
#   quit     a termination request (SDL turns it into its quit event) ends the program at once with status 0
#   nodisplay  without a display the program says so, names panelkit-replay, status 1
set -u

probe=$1 checker=$2 mode=$3 geometry=${4:-1280x1024} scale=${5:-2}
work=$(mktemp -d)
xvfb_pid="" probe_pid=""
cleanup() {
    [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/*.log; do
        [ -s "$f" ] && { echo "--- $(basename "$f")"; cat "$f"; } >&2
    done
    exit 1
}

# Waits up to $2 tenths of a second for file $1 to be non-empty.
wait_for_file() {
    local i
    for ((i = 0; i < $2; i++)); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

if [ "$mode" = nodisplay ]; then
    # The X11 video driver with no X display to talk to; SDL's fallback that draws nowhere.
    for driver in x11 offscreen; do
        env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=$driver "$probe" --timeout-ms 2000 \
            >"$work/probe.log" 2>"$work/stderr.log"
        status=$?
        [ "$status" -eq 1 ] || fail "status $status without a display ($driver), expected 1"
        grep -q "no display can be opened" "$work/stderr.log" || fail "no message ($driver)"
        grep -q "panelkit-replay" "$work/stderr.log" ||
            fail "the message does not name panelkit-replay ($driver)"
        echo "without a display ($driver): status 1, message: $(head -1 "$work/stderr.log")"
    done
    exit 0
fi

for tool in Xvfb xdotool xwd; do
    if ! command -v "$tool" >/dev/null; then
        message="$tool is not installed (Debian packages xvfb xdotool x11-apps): window test skipped"
        # The test command installs them; in CI a missing tool is a failure, not a skip.
        [ -n "${CI:-}" ] && fail "$message"
        echo "SKIP: $message"
        exit 77
    fi
done

# Xvfb picks a free display number itself and writes it to descriptor 3 once it is ready.
Xvfb -displayfd 3 -screen 0 "${geometry}x24" -nolisten tcp 3>"$work/display" \
    2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for_file "$work/display" 100 || fail "Xvfb did not start"
DISPLAY=":$(head -1 "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY

"$probe" --framebuffer "$work/framebuffer.raw" --keys-out "$work/keys.txt" \
    --ready "$work/ready" --timeout-ms 30000 >"$work/probe.log" 2>&1 &
probe_pid=$!
wait_for_file "$work/ready" 200 || fail "the probe did not show its picture"
window=$(timeout 20 xdotool search --sync --name '^window_probe$' | head -1)
[ -n "$window" ] || fail "no window titled window_probe"

case "$mode" in
picture | keys)
    # The frame reaches the X server shortly after the probe has presented it: try a few times.
    matched=""
    for _ in 1 2 3 4 5; do
        xwd -silent -id "$window" -out "$work/window.xwd" 2>"$work/xwd.log" || fail "xwd failed"
        if "$checker" "$work/window.xwd" "$work/framebuffer.raw" "$scale" >"$work/check.log" 2>&1
        then
            matched=yes
            break
        fi
        sleep 0.3
    done
    [ -n "$matched" ] || fail "the window does not show the framebuffer at scale $scale"
    cat "$work/check.log"
    ;;
quit)
    kill -TERM "$probe_pid"
    for ((i = 0; i < 50; i++)); do
        kill -0 "$probe_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$probe_pid" 2>/dev/null && fail "the probe was still running 5 s after the quit request"
    wait "$probe_pid"
    status=$?
    probe_pid=""
    [ "$status" -eq 0 ] || fail "status $status after the quit request, expected 0"
    echo "quit request: the probe ended at once with status 0"
    exit 0
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac

[ "$mode" = keys ] || exit 0

# Each typed key, then the hex of the text PollKey should return for it ("-": nothing, as
# code page 437 lacks the character).
keys=(
    "Tab 09" "Return 0d" "BackSpace 08" "a 61" "Up 0048" "Escape 1b" "space 20"
    "KP_Enter 0d" "Down 0050" "Left 004b" "Right 004d" "Home 0047" "End 004f"
    "Prior 0049" "Next 0051" "Insert 0052" "Delete 0053" "F1 003b" "F10 0044"
    "shift+b 42" "7 37" "braceleft 7b"
    "eacute 82" "sterling 9c" "EuroSign -" "z 7a"
)
xdotool windowfocus --sync "$window" 2>"$work/xdotool.log" || fail "cannot focus the window"
: >"$work/expected.txt"
for entry in "${keys[@]}"; do
    xdotool key --delay 20 "${entry% *}" 2>>"$work/xdotool.log" || fail "xdotool key ${entry% *}"
    [ "${entry#* }" = - ] || echo "${entry#* }" >>"$work/expected.txt"
done
expected_count=$(wc -l <"$work/expected.txt")
# A held key repeats: keep x down for a second, then end the probe with q.
xdotool keydown x && sleep 1 && xdotool keyup x
xdotool key q
for ((i = 0; i < 100; i++)); do
    kill -0 "$probe_pid" 2>/dev/null || break
    sleep 0.1
done
wait "$probe_pid"
status=$?
probe_pid=""
[ "$status" -eq 0 ] || fail "probe status $status (4: the stop key never arrived)"

got_fixed=$(head -n "$expected_count" "$work/keys.txt")
if [ "$got_fixed" != "$(cat "$work/expected.txt")" ]; then
    diff <(echo "$got_fixed") "$work/expected.txt" >&2
    fail "PollKey returned other keys than were typed (left: got, right: expected)"
fi
repeats=$(tail -n +"$((expected_count + 1))" "$work/keys.txt" | grep -c '^78$')
rest=$(tail -n +"$((expected_count + 1))" "$work/keys.txt" | grep -v '^78$' | tr '\n' ' ')
[ "$repeats" -ge 2 ] || fail "holding x for a second gave $repeats x, expected it to repeat"
[ "$rest" = "71 " ] || fail "after the held x: '$rest', expected only q (71)"
echo "keys: the $expected_count texts of ${#keys[@]} typed keys arrived in order; the held x came $repeats times"
