#!/usr/bin/env bash
# screenshots.sh: makes the README's pictures with panelkit-replay: each program headless
# with a key script, the screen cut to the program's window and shown at twice its size.
# scripts/screenshots.sh [PANELKIT_REPLAY [OUT_DIR]]   (defaults: builds build/tools/
# panelkit-replay; docs/). The test suite runs it and compares with docs/, so they stay true.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
replay=${1:+$(realpath "$1")}
out=${2:-$repo/docs}
if [ -z "$replay" ]; then
    # shellcheck source=scripts/deps.sh
    source "$repo/scripts/deps.sh"
    InstallMissing cmake ninja-build g++ libsdl2-dev libpng-dev python3
    cmake -S "$repo" -B "$repo/build" -G "$(CmakeGenerator)" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER=g++ >/dev/null
    cmake --build "$repo/build" --target panelkit-replay -j "$(nproc)" 2>&1 |
        { grep -v '^ninja: no work to do\.$' || true; }
    replay=$repo/build/tools/panelkit-replay
fi
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The address book's sample contacts, in the file's own format.
sample() {
    printf '"%s","%s","%s","%s","%s","%s","%s","%s","%s"\r\n' \
        "Ann" "Lee" "B" "555-0100" "1 Long Road" "Flat 2" "555-0199" "Acme Ltd" "ann@example.com" \
        "Bob" "Marsh" "" "555-0111" "" "" "" "Marsh, Marsh and Co" "" \
        "Maximilian" "Worthington-Smythe" "Q" "+44 20 7946 0000" "Flat 12, The Old Rectory" \
        "Little Snoring, Norfolk" "+44 20 7946 0999" "International Widgets" \
        "max@widgets.example.com"
}

# Each picture: file name, program, key script, the window's rectangle x1 y1 x2 y2.
shots=(
    "addressbook.png|addressbook|{Space}{Enter}|40 130 600 350"
    "addressbook_add.png|addressbook|{Tab}{Enter}Cy{Tab}{Tab}Nash{Tab}555-0123|195 135 445 345"
    "addressbook_edit.png|addressbook|{Tab}{Tab}{Enter}|195 135 445 345"
    "addressbook_exit.png|addressbook|{Tab}{Tab}{Tab}{Tab}{Enter}|40 130 600 350"
    "appletpage.png|appletpage|Hello.class{Tab}hello.html{Tab}300{Tab}200{Tab}Hello|200 100 480 220"
    "widgetdemo.png|widgetdemo|Ada{Tab}Lovelace{Tab}{Space}{Tab}{Down}|20 10 310 200"
)
for shot in "${shots[@]}"; do
    IFS='|' read -r name program keys rect <<<"$shot"
    rm -rf "$work/run" && mkdir "$work/run"
    [ "$program" = addressbook ] && sample >"$work/run/abook.csv"
    status=0
    (cd "$work/run" && "$replay" --keys "$keys" --screenshot "$work/screen.png" "$program" \
        >/dev/null) || status=$?
    # 3: the script was used up with the program waiting for a key, as intended.
    [ "$status" -eq 3 ] || { echo "screenshots.sh: $name: status $status" >&2; exit 1; }
    # shellcheck disable=SC2086 # the rectangle is four numbers
    python3 "$repo/scripts/crop_png.py" "$work/screen.png" "$out/$name" $rect 2
    echo "$out/$name"
done
