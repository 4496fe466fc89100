#!/usr/bin/env bash
# web.sh: builds the three programs for the browser with Emscripten into build-web/site/ (a page,
# .js and .wasm each, and index.html) and serves that folder on http://127.0.0.1:8000.
# scripts/web.sh [--port N] [--build-only]
set -euo pipefail

port=8000
build_only=0
while [ $# -gt 0 ]; do
    case "$1" in
    --port)
        if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]{1,5}$ ]] || [ "$2" -gt 65535 ]; then
            echo "usage: scripts/web.sh [--port N] [--build-only]" >&2
            exit 2
        fi
        port=$2
        shift 2
        ;;
    --build-only)
        build_only=1
        shift
        ;;
    *)
        echo "usage: scripts/web.sh [--port N] [--build-only]" >&2
        exit 2
        ;;
    esac
done

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/deps.sh
source "$repo/scripts/deps.sh"

InstallMissing cmake ninja-build emscripten nodejs
# Debian's emscripten runs its JavaScript tools with the node on the machine, which finds
# Debian's acorn and friends only through NODE_PATH when it is not Debian's own node.
# Its system libraries come prebuilt in a frozen cache: nothing is downloaded.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

emcmake cmake -S "$repo" -B "$repo/build-web" -G "$(CmakeGenerator)" -DCMAKE_BUILD_TYPE=Release \
    -DPANELKIT_BACKEND=browser >/dev/null
cmake --build "$repo/build-web" -j "$(nproc)"
echo "Built the pages in $repo/build-web/site/"

[ "$build_only" = 1 ] && exit 0
exec node "$repo/scripts/serve_site.mjs" "$repo/build-web/site" --port "$port"
