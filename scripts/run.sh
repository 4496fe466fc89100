#!/usr/bin/env bash
# run.sh: builds one program (Release, in build/) and starts it in a window in the current
# directory. scripts/run.sh [PROGRAM]   (default: addressbook; the programs are listed in
# cmake/programs.cmake)
set -euo pipefail

program=${1:-addressbook}
here=$(pwd)
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/deps.sh
source "$repo/scripts/deps.sh"

InstallMissing cmake ninja-build g++ libsdl2-dev libpng-dev libicu-dev
if ! IsProgram "$program"; then
    echo "usage: scripts/run.sh [$(ProgramList " | ")]" >&2
    exit 2
fi
cmake -S "$repo" -B "$repo/build" -G "$(CmakeGenerator)" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER=g++ -DPANELKIT_BUILD_TESTS=OFF -DPANELKIT_BUILD_BENCH=OFF >/dev/null
# panelkit-replay too: the message without a display names it as the way to run headless.
# A build with nothing to do says nothing.
cmake --build "$repo/build" --target "$program" panelkit-replay -j "$(nproc)" 2>&1 |
    { grep -v '^ninja: no work to do\.$' || true; }

cd "$here"
if [ "$program" = addressbook ] && [ ! -e abook.csv ]; then
    (umask 077 && : >abook.csv) # private: whoever can read it can also hold its lock
    echo "No abook.csv in $here: created an empty one."
fi
exec "$repo/build/$program/$program"
