#!/usr/bin/env bash
# bench_web.sh: figures of the programs' pages in headless Chromium: navigation start to first
# picture, key to painted frame, renderer processor time while waiting for a key. A
# measurement, not a test. scripts/bench_web.sh [--idle-seconds N]   (default 10)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/deps.sh
source "$repo/scripts/deps.sh"

InstallMissing chromium nodejs
command -v npm >/dev/null 2>&1 || InstallMissing npm
bash "$repo/scripts/web.sh" --build-only
(cd "$repo/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
exec node "$repo/tests/browser/benchmark.mjs" --site "$repo/build-web/site" "$@"
