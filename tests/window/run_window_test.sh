#!/usr/bin/env bash
# run_window_test.sh: drives the window probe and the programs on a virtual X screen (Xvfb),
# optionally under a window manager: compares dumps of a window with the framebuffer it
# should show, types keys with xdotool, closes windows with close_window, sends signals.
#
# run_window_test.sh PROBE CHECKER MODE [SCREEN_GEOMETRY SCALE [WINDOW_MANAGER]], the window
# manager being openbox (its --startup command tells when it manages windows)
#   picture     the window shows the framebuffer at SCALE on a WIDTHxHEIGHT screen
#   keys        picture, then keys typed into the window reach PollKey as the right texts
#   close       the close box ends the program at once with status 0; its beep at the start
#               printed nothing
#   signals     SIGINT ends it at once with status 130, SIGTERM with 143
#   closedfds   started with standard output (or all three) closed, it still obeys the
#               close box and SIGTERM
#   resize      a resized window shows the largest whole scale that fits, centred on black;
#               it is never smaller than the picture at scale 1
#   fullscreen  Alt+Enter and F11 toggle fullscreen, picture scaled and centred; the program
#               never sees those keys
#   textmode    on the text screen the window is black and the framebuffer keeps its picture
#   frame       the first size fits the screen with the window manager's frame
#   titles      each program's window is titled with its own title and its name, and its
#               class is the StartupWMClass of the program's desktop entry
#   unsaved     the address book's close box with an unsaved edit asks over the current
#               screen; "No" brings the screen back, "Yes, Quit" ends with status 0
#   gonewindow  an X error for a message to a window that is gone (as SDL can send one at
#               the end) ends nothing: the probe still ends with status 0
#   nodisplay   without a display the program says so, names panelkit-replay, status 1
#   utf8        the copies of the console on standard output and of a fatal error on
#               standard error are UTF-8, not the program's code page 437 bytes
# The programs and helpers come from the environment: CLOSE_WINDOW, BIND_KEYSYMS, REPLAY,
# ADDRESSBOOK, APPLETPAGE, WIDGETDEMO, TESTS_SOURCE. Every wait is on a condition, with a
# generous limit (a loaded machine and a sanitizer build are slow); none is a fixed sleep.
set -u
set -m # background programs get SIGINT's default action, as from an interactive shell
# shellcheck source=tests/window/virtual_screen.sh
source "$(dirname "${BASH_SOURCE[0]}")/virtual_screen.sh"

probe=$1 checker=$2 mode=$3 geometry=${4:-1280x1024} scale=${5:-2} manager=${6:-none}
work=$(mktemp -d)
xvfb_pid="" wm_pid="" probe_pid=""
cleanup() {
    [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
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

# wait_exit PID TENTHS: waits for the program to end; sets $status, fails when it does not.
wait_exit() {
    local i
    for ((i = 0; i < $2; i++)); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2>/dev/null && fail "the program was still running $(($2 / 10)) s later"
    wait "$1"
    status=$?
    probe_pid=""
}

# wait_picture WINDOW EXPECTED SCALE [WINDOW_SIZE]: waits until a dump of the window shows
# EXPECTED (raw framebuffer or PNG) at SCALE ("centred:N" for a larger window), and, when
# given, that the window is WIDTHxHEIGHT. The dump is left in $work/window.xwd.
wait_picture() {
    local i
    for ((i = 0; i < 300; i++)); do
        if xwd -silent -id "$1" -out "$work/window.xwd" 2>"$work/xwd.log" &&
            "$checker" "$work/window.xwd" "$2" "$3" >"$work/check.log" 2>&1 &&
            { [ -z "${4:-}" ] || grep -q "^window $4," "$work/check.log"; }; then
            cat "$work/check.log"
            return 0
        fi
        sleep 0.2
    done
    fail "the window does not show $(basename "$2") at scale $3${4:+ in a $4 window}"
}

# find_window NAME_REGEX: the id of the window whose name matches, once it is mapped and
# viewable (a window is named before it is mapped; focus and keys need it on the screen).
find_window() {
    local id
    id=$(timeout 60 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] || fail "no window named like $1 on the screen"
    echo "$id"
}

# wait_keys COUNT HEX: waits until the probe has recorded at least COUNT keys HEX after the
# first $expected_count lines of keys.txt.
wait_keys() {
    local i
    for ((i = 0; i < 300; i++)); do
        [ "$(tail -n +"$((expected_count + 1))" "$work/keys.txt" | grep -c "^$2\$")" -ge "$1" ] &&
            return 0
        sleep 0.1
    done
    return 1
}

# start_probe: starts the probe, waits for its picture; sets $probe_pid and $window. Closing
# descriptors is done by the caller through $probe_io (eval'd), more options through
# $probe_options.
start_probe() {
    rm -f "$work/ready"
    eval "\"\$probe\" --framebuffer \"\$work/framebuffer.raw\" --keys-out \"\$work/keys.txt\" \
        --ready \"\$work/ready\" --timeout-ms 120000 ${probe_options:-} \
        ${probe_io:->\"\$work/probe.log\" 2>&1} &"
    probe_pid=$!
    local i
    for ((i = 0; i < 600; i++)); do
        [ -s "$work/ready" ] || ! kill -0 "$probe_pid" 2>/dev/null && break
        sleep 0.1
    done
    if [ ! -s "$work/ready" ]; then
        kill -0 "$probe_pid" 2>/dev/null && fail "the probe did not show its picture within 60 s"
        wait "$probe_pid"
        fail "the probe ended with status $? before showing its picture"
    fi
    window=$(find_window 'window_probe$')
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
    # Nothing but our own two lines: no complaints of the libraries SDL tries on the way.
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR "$probe" --timeout-ms 2000 \
        >"$work/probe.log" 2>"$work/stderr.log"
    [ "$(wc -l <"$work/stderr.log")" -eq 2 ] || fail "other lines on standard error: $(cat "$work/stderr.log")"
    echo "without a display or XDG_RUNTIME_DIR: only the two lines of the message"
    exit 0
fi

tools=(Xvfb xdotool xwd xprop)
[ "$manager" = none ] || tools+=("$manager")
for tool in "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null; then
        message="$tool is not installed (Debian packages xvfb xdotool x11-apps x11-utils openbox): window test skipped"
        # The test command installs them; in CI a missing tool is a failure, not a skip.
        [ -n "${CI:-}" ] && fail "$message"
        echo "SKIP: $message"
        exit 77
    fi
done

StartVirtualScreen "$work" "$geometry" || fail "Xvfb did not answer on three displays"

if [ "$manager" != none ]; then
    # A home of its own, so that no user configuration changes the frame. The window manager
    # claims the screen (_NET_SUPPORTING_WM_CHECK) long before it manages windows: one
    # mapped in between was never shown, and SDL waited for it for ever. Its --startup
    # command runs once it manages windows, and only then does anything start on the screen.
    # Started again when it gives up at once.
    for attempt in 1 2 3; do
        rm -f "$work/wm.ready"
        HOME="$work" "$manager" --startup "touch '$work/wm.ready'" >"$work/wm.log" 2>&1 &
        wm_pid=$!
        for ((i = 0; i < 600; i++)); do
            [ -e "$work/wm.ready" ] || ! kill -0 "$wm_pid" 2>/dev/null && break
            sleep 0.1
        done
        [ -e "$work/wm.ready" ] &&
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
        kill "$wm_pid" 2>/dev/null
        wm_pid=""
        echo "$manager did not start (attempt $attempt)"
        sleep 0.5
    done
    [ -n "$wm_pid" ] || fail "$manager did not start"
fi

case "$mode" in
picture | keys)
    start_probe
    wait_picture "$window" "$work/framebuffer.raw" "$scale"
    ;;
close)
    start_probe
    "$CLOSE_WINDOW" "$window" || fail "close_window failed"
    wait_exit "$probe_pid" 600
    [ "$status" -eq 0 ] || fail "status $status after the close box, expected 0"
    echo "close box: the probe ended at once with status 0"
    # The probe beeped at its start: nothing of the sound libraries' own complaints (ALSA
    # without a sound card) and no bell character into a log file.
    if grep -q "ALSA" "$work/probe.log" || grep -q $'\a' "$work/probe.log"; then
        fail "the beep left sound library messages or a bell character in the output"
    fi
    [ "$(cat "$work/probe.log")" = "$(printf 'window probe\tok')" ] ||
        fail "other output than the probe's own line"
    exit 0
    ;;
utf8)
    probe_options='--fatal-key f' probe_io='>"$work/probe.log" 2>"$work/stderr.log"' start_probe
    xdotool windowfocus --sync "$window" 2>"$work/xdotool.log" || fail "cannot focus the window"
    xdotool key f
    for ((i = 0; i < 600; i++)); do
        grep -q "Hit any key" "$work/stderr.log" && break
        sleep 0.1
    done
    xdotool key space
    wait_exit "$probe_pid" 600
    [ "$status" -eq 1 ] || fail "status $status after the fatal error's key, expected 1"
    cmp -s "$work/probe.log" <(printf 'window probe\tok\nZo\xc3\xab \xe2\x98\xba\xe2\x86\x90[31m\n') ||
        fail "standard output is not the console as UTF-8: $(od -c "$work/probe.log")"
    cmp -s "$work/stderr.log" <(printf 'Bad name zo\xc3\xab\nHit any key to return to system\n') ||
        fail "standard error is not the fatal error as UTF-8: $(od -c "$work/stderr.log")"
    echo "console and fatal error on the terminal as UTF-8: $(sed -n 2p "$work/probe.log")"
    exit 0
    ;;
gonewindow)
    probe_options='--message-to-gone-window yes' start_probe
    "$CLOSE_WINDOW" "$window" || fail "close_window failed"
    wait_exit "$probe_pid" 600
    [ "$status" -eq 0 ] || fail "status $status after a message to a gone window, expected 0"
    ! grep -q "X Error" "$work/probe.log" || fail "an X error was reported"
    echo "a message to a gone window, while the window was up and after it closed: status 0"
    exit 0
    ;;
signals)
    for entry in "INT 130" "TERM 143"; do
        start_probe
        kill -"${entry% *}" "$probe_pid"
        wait_exit "$probe_pid" 600
        [ "$status" -eq "${entry#* }" ] ||
            fail "status $status after SIG${entry% *}, expected ${entry#* }"
        echo "SIG${entry% *}: ended at once with status $status"
    done
    exit 0
    ;;
closedfds)
    # Standard output closed: the X connection must not take its place.
    probe_io='>&-' start_probe
    "$CLOSE_WINDOW" "$window" || fail "close_window failed"
    wait_exit "$probe_pid" 600
    [ "$status" -eq 0 ] || fail "status $status after the close box with standard output closed"
    echo "standard output closed: the close box ended it with status 0"
    probe_io='<&- >&- 2>&-' start_probe
    kill -TERM "$probe_pid"
    wait_exit "$probe_pid" 600
    [ "$status" -eq 143 ] || fail "status $status after SIGTERM with 0-2 closed, expected 143"
    echo "standard input, output and error closed: SIGTERM ended it with status 143"
    exit 0
    ;;
resize)
    start_probe
    wait_picture "$window" "$work/framebuffer.raw" "$scale" 1280x960
    # At the top left, so that the whole window is on the screen that xwd reads from.
    xdotool windowmove "$window" 0 0 || fail "xdotool windowmove"
    # The window manager keeps a window of fixed size as it is: these sizes need a resizable one.
    for entry in "1000 700 1" "1300 980 2" "1279 1000 1" "1280 960 2" "700 480 1"; do
        read -r w h s <<<"$entry"
        xdotool windowsize "$window" "$w" "$h" || fail "xdotool windowsize $w $h"
        wait_picture "$window" "$work/framebuffer.raw" "centred:$s" "${w}x${h}"
    done
    # Never below the picture at scale 1: asked for 300x200, the window stays 640x480.
    xprop -id "$window" WM_NORMAL_HINTS | grep -q "minimum size: 640 by 480" ||
        fail "the window asks for no minimum size of 640x480: $(xprop -id "$window" WM_NORMAL_HINTS)"
    xdotool windowsize "$window" 300 200 || fail "xdotool windowsize 300 200"
    wait_picture "$window" "$work/framebuffer.raw" "centred:1" 640x480
    ;;
fullscreen)
    start_probe
    wait_picture "$window" "$work/framebuffer.raw" "$scale" 1280x960
    xdotool windowfocus --sync "$window" 2>"$work/xdotool.log" || fail "cannot focus the window"
    # On: the whole 1400x1050 screen, the picture at scale 2 in its middle. Off, and again.
    xdotool key alt+Return
    wait_picture "$window" "$work/framebuffer.raw" "centred:2" 1400x1050
    xdotool key F11
    wait_picture "$window" "$work/framebuffer.raw" "$scale" 1280x960
    xdotool key F11
    wait_picture "$window" "$work/framebuffer.raw" "centred:2" 1400x1050
    xdotool key KP_Enter alt+KP_Enter q
    wait_exit "$probe_pid" 600
    [ "$status" -eq 0 ] || fail "probe status $status (4: the stop key never arrived)"
    [ "$(tr '\n' ' ' <"$work/keys.txt")" = "0d 71 " ] ||
        fail "the program saw other keys than Enter and q: $(tr '\n' ' ' <"$work/keys.txt")"
    echo "fullscreen: toggled by Alt+Enter and F11, picture centred; those keys never arrived"
    exit 0
    ;;
textmode)
    # "t" makes the probe enter the text screen: the window goes black, and the framebuffer,
    # saved again as framebuffer.raw.text, still holds the picture.
    start_probe
    wait_picture "$window" "$work/framebuffer.raw" "$scale"
    head -c $((640 * 480)) /dev/zero >"$work/black.raw"
    xdotool windowfocus --sync "$window" 2>"$work/xdotool.log" || fail "cannot focus the window"
    xdotool key t
    wait_picture "$window" "$work/black.raw" "$scale"
    wait_for_file "$work/framebuffer.raw.text" 600 || fail "the probe did not save its framebuffer"
    cmp -s "$work/framebuffer.raw" "$work/framebuffer.raw.text" ||
        fail "the text screen emptied the framebuffer"
    xdotool key q
    wait_exit "$probe_pid" 600
    echo "text screen: the window is black, the framebuffer kept its picture"
    exit 0
    ;;
presses)
    # Left-button presses at window points, scale 2: each comes as the press key with the
    # framebuffer pixel under it; the middle and right buttons give nothing.
    start_probe
    wait_picture "$window" "$work/framebuffer.raw" "$scale"
    xdotool windowfocus --sync "$window" 2>"$work/xdotool.log" || fail "cannot focus the window"
    for point in "201 101" "0 0" "1279 959" "640 481"; do
        xdotool mousemove --window "$window" $point click 1 2>>"$work/xdotool.log" ||
            fail "xdotool click at $point"
        sleep 0.2
    done
    xdotool mousemove --window "$window" 300 300 click 2 click 3 2>>"$work/xdotool.log"
    sleep 0.2
    xdotool key q
    wait_exit "$probe_pid" 600
    [ "$status" -eq 0 ] || fail "probe status $status (4: the stop key never arrived)"
    got=$(tr '\n' ';' <"$work/keys.txt")
    [ "$got" = "00f0 100,50;00f0 0,0;00f0 639,479;00f0 320,240;71;" ] ||
        fail "the presses arrived as '$got'"
    echo "presses: four left-button presses at their framebuffer pixels, the other buttons none"
    exit 0
    ;;
frame)
    # 2560x1440 with a title bar: scale 3 (1920x1440) would put the bottom rows off screen.
    # (At 1280x1024 the frame's two side pixels already make scale 2 too wide.)
    start_probe
    wait_picture "$window" "$work/framebuffer.raw" "$scale" 1280x960
    exit 0
    ;;
titles)
    mkdir "$work/book" && : >"$work/book/abook.csv"
    for entry in "$ADDRESSBOOK|Rolvane V 0.5 — addressbook" "$APPLETPAGE|Tagweaver — appletpage" \
        "$WIDGETDEMO|Panelkit Demo — widgetdemo"; do
        (cd "$work/book" && exec "${entry%%|*}" >"$work/program.log" 2>&1) &
        probe_pid=$!
        title=${entry#*|}
        window=$(find_window "^$title\$")
        [ "$(xdotool getwindowname "$window")" = "$title" ] || fail "the window is not titled $title"
        # Its class is the one its desktop entry names, so that a desktop puts the window
        # under the entry's icon.
        program=${title##* }
        entry_class=$(sed -n 's/^StartupWMClass=//p' "$TESTS_SOURCE/../packaging/panelkit-$program.desktop.in")
        [ -n "$entry_class" ] || fail "panelkit-$program.desktop.in has no StartupWMClass"
        xprop -id "$window" WM_CLASS | grep -qx "WM_CLASS(STRING) = \"$entry_class\", \"$entry_class\"" ||
            fail "the window's class is not $entry_class: $(xprop -id "$window" WM_CLASS)"
        "$CLOSE_WINDOW" "$window" || fail "close_window failed"
        wait_exit "$probe_pid" 600
        [ "$status" -eq 0 ] || fail "status $status after closing $title"
        echo "titled: $title"
    done
    exit 0
    ;;
unsaved)
    # Ann becomes Annabel with Update Contact, not saved. The pictures to expect: the main
    # screen after the edit (made headless by panelkit-replay from the same keys) and the
    # exit question over it (the address book tests' golden image).
    fixture="$TESTS_SOURCE/addressbook/contacts/fixtures/three.csv"
    question="$TESTS_SOURCE/addressbook/screens/golden/close_box_question.png"
    edit='{Tab}{Tab}{Enter}abel{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}'
    mkdir "$work/replay" "$work/book"
    cp "$fixture" "$work/replay/abook.csv" && cp "$fixture" "$work/book/abook.csv"
    (cd "$work/replay" && "$REPLAY" --keys "$edit" --screenshot "$work/edited.png" addressbook \
        >"$work/replay.log" 2>&1)
    [ -s "$work/edited.png" ] || fail "panelkit-replay made no picture"
    (cd "$work/book" && exec "$ADDRESSBOOK" >"$work/program.log" 2>&1) &
    probe_pid=$!
    window=$(find_window 'addressbook$')
    xdotool windowfocus --sync "$window" 2>"$work/xdotool.log" || fail "cannot focus the window"
    xdotool key --delay 30 Tab Tab Return
    xdotool type --delay 30 abel
    xdotool key --delay 30 Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
    wait_picture "$window" "$work/edited.png" "$scale"
    "$CLOSE_WINDOW" "$window" || fail "close_window failed"
    wait_picture "$window" "$question" "$scale"
    echo "the close box asked over the main screen"
    xdotool key Return # "No, don't Quit" has the keyboard first
    wait_picture "$window" "$work/edited.png" "$scale"
    kill -0 "$probe_pid" 2>/dev/null || fail "the address book ended after No, don't Quit"
    echo "No, don't Quit: the main screen came back"
    "$CLOSE_WINDOW" "$window" || fail "close_window failed"
    wait_picture "$window" "$question" "$scale"
    xdotool key --delay 30 Tab Return # "Yes, Quit"
    wait_exit "$probe_pid" 600
    [ "$status" -eq 0 ] || fail "status $status after Yes, Quit, expected 0"
    cmp -s "$fixture" "$work/book/abook.csv" || fail "closing changed the contact file"
    echo "Yes, Quit: status 0, the file untouched"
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
# The keysyms that the keyboard map lacks go on keycodes of their own first, once.
"$BIND_KEYSYMS" eacute sterling EuroSign || fail "bind_keysyms failed"
xdotool windowfocus --sync "$window" 2>"$work/xdotool.log" || fail "cannot focus the window"
: >"$work/expected.txt"
for entry in "${keys[@]}"; do
    xdotool key --delay 20 "${entry% *}" 2>>"$work/xdotool.log" || fail "xdotool key ${entry% *}"
    [ "${entry#* }" = - ] || echo "${entry#* }" >>"$work/expected.txt"
done
expected_count=$(wc -l <"$work/expected.txt")
# A held key repeats: keep x down until it has come twice, then end the probe with q.
xdotool keydown x || fail "xdotool keydown x"
wait_keys 2 78 || fail "holding x for 30 s did not make it repeat"
xdotool keyup x
xdotool key q
wait_exit "$probe_pid" 600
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
