#!/usr/bin/env bash
# check_screenshots.sh: the README's pictures are what scripts/screenshots.sh makes now
# (the same pixels and palette; the compressed bytes may differ with the zlib version).
# check_screenshots.sh REPO PANELKIT_REPLAY
set -u
repo=$1 replay=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$repo/scripts/screenshots.sh" "$replay" "$work" >/dev/null || exit 1
status=0
for made in "$work"/*.png; do
    name=$(basename "$made")
    if [ ! -f "$repo/docs/$name" ] ||
        ! python3 "$repo/scripts/crop_png.py" --same "$made" "$repo/docs/$name"; then
        echo "docs/$name differs from what scripts/screenshots.sh makes: run it and commit docs/"
        status=1
    fi
done
exit $status
