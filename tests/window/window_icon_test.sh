#!/usr/bin/env bash
# window_icon_test.sh: a program's window carries its icon: on a virtual X screen (Xvfb) the
# window's _NET_WM_ICON holds the icon drawn at build time, pixel for pixel, through the
# VGA palette.
#
# window_icon_test.sh PROGRAM_BINARY NAME ICON_HEADER
set -u
# shellcheck source=tests/window/virtual_screen.sh
source "$(dirname "${BASH_SOURCE[0]}")/virtual_screen.sh"

binary=$1 name=$2 header=$3
work=$(mktemp -d)
xvfb_pid="" program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in Xvfb xdotool xprop; do
    if ! command -v "$tool" >/dev/null; then
        message="$tool is not installed (Debian packages xvfb xdotool x11-utils): test skipped"
        [ -n "${CI:-}" ] && fail "$message"
        echo "SKIP: $message"
        exit 77
    fi
done

StartVirtualScreen "$work" 1280x1024 || fail "Xvfb did not answer on three displays"

: >"$work/abook.csv"
(cd "$work" && exec "$binary") >"$work/program.log" 2>&1 &
program_pid=$!
# The title ends in the program's name, after its own title.
window=$(timeout 60 xdotool search --sync --name " $name\$" | head -1)
[ -n "$window" ] || fail "no window titled $name"

# The expected property: width, height, then one ARGB value per pixel.
expected=$(awk '
    BEGIN { split("0 0 0  0 0 170  0 170 0  0 170 170  170 0 0  170 0 170  170 85 0  " \
                  "170 170 170  85 85 85  85 85 255  85 255 85  85 255 255  255 85 85  " \
                  "255 85 255  255 255 85  255 255 255", c, " ")
            for (i = 0; i < 16; i++) argb[i] = 4278190080 + c[3*i+1] * 65536 + c[3*i+2] * 256 + c[3*i+3] }
    /kSize = / { gsub(/[^0-9]/, "", $0); size = $0; printf "%d, %d", size, size }
    /^    [0-9]/ { n = split($0, v, ","); for (i = 1; i <= n; i++) if (v[i] ~ /[0-9]/) printf ", %.0f", argb[v[i] + 0] }
    END { print "" }' "$header")
# The window is named before the program gives it its icon: wait for the property.
for _ in $(seq 600); do
    actual=$(xprop -id "$window" -notype -f _NET_WM_ICON 32c _NET_WM_ICON 2>/dev/null)
    [[ "$actual" = "_NET_WM_ICON = "* ]] && break
    sleep 0.1
done
actual=${actual#_NET_WM_ICON = }
[ "$(echo "$expected" | tr ',' '\n' | wc -l)" -gt 2 ] || fail "no pixels read from $header"
if [ "$actual" != "$expected" ]; then
    fail "the window's icon differs from $header: $(echo "$actual" | cut -c1-120)..."
fi
echo "$name: window icon $(echo "$actual" | cut -d, -f1-2) as drawn at build time"
