#!/usr/bin/env bash
# measure_idle_cpu.sh: processor time of a program that waits for a key in its window, on a
# virtual X screen (Xvfb), over 5 seconds, read from /proc/<pid>/stat. A measurement, not a test.
#
# scripts/measure_idle_cpu.sh [BUILD_DIR [PROGRAM]]
#   BUILD_DIR  a build of the project (default: build)
#   PROGRAM    window_probe (default; the window tests' probe) or one of the programs
#              (cmake/programs.cmake); it runs in an empty temporary directory holding an
#              empty abook.csv
set -euo pipefail
# shellcheck source=scripts/deps.sh
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
# shellcheck source=tests/window/virtual_screen.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/window/virtual_screen.sh"

build=${1:-build}
program=${2:-window_probe}
seconds=${IDLE_SECONDS:-5} # the measuring time; 5 s unless IDLE_SECONDS says otherwise
if [ "$program" = window_probe ]; then
    binary=$build/tests/window/window_probe args=(--timeout-ms 600000)
elif IsProgram "$program"; then
    binary=$build/$program/$program args=()
else
    echo "unknown program $program (window_probe or one of: $(ProgramList))" >&2
    exit 2
fi
[ -x "$binary" ] || { echo "$binary not built (cmake --build $build)" >&2; exit 2; }
binary=$(realpath "$binary")
for tool in Xvfb xdotool xprop; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (apt-get install xvfb xdotool x11-utils)" >&2; exit 2; }
done

work=$(mktemp -d)
xvfb_pid="" program_pid=""
cleanup() {
    if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

StartVirtualScreen "$work" 1280x1024 || { echo "Xvfb did not start" >&2; exit 1; }

: >"$work/abook.csv"
(cd "$work" && exec "$binary" "${args[@]}") >"$work/program.log" 2>&1 &
program_pid=$!
timeout 20 xdotool search --sync --pid "$program_pid" >/dev/null 2>&1 ||
    timeout 20 xdotool search --sync --name "^$program\$" >/dev/null
sleep 1 # let it finish starting and drawing

# Fields 14 and 15 of /proc/<pid>/stat: user and system time in clock ticks, all threads.
ticks() { awk '{ print $14 + $15 }' "/proc/$program_pid/stat"; }
before=$(ticks)
sleep "$seconds"
after=$(ticks)
hz=$(getconf CLK_TCK)
awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" -v p="$program" 'BEGIN {
    printf "%s waiting for a key: %d ticks (%.2f s of processor time) in %d s = %.2f%% of one core\n",
           p, t, t / hz, s, 100 * t / hz / s }'
