#!/usr/bin/env bash
# check_packaging.sh: the suite as users install it. Installs BUILD_DIR to a temporary
# prefix and checks its layout (public headers only, no build paths), builds and runs
# examples/hello against it with find_package and with pkg-config, checks the manual pages
# and desktop entries and the desktop start of the address book, then builds the Debian
# packages (scripts/package.sh) and checks their file lists, dependencies, maintainer,
# machine-readable copyright files (check_copyright.py) and lintian.
# check_packaging.sh BUILD_DIR     (a configured and built tree of this project)
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here=$repo/tests/packaging
build=$(cd "${1:?usage: check_packaging.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The program list: every program's files are checked from it, none by name.
read -r -a programs <<<"$(cmake -P "$repo/cmake/programs.cmake")"

Fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
Pass() { echo "ok: $*"; }

# ---- Install to a temporary prefix --------------------------------------------------------------
prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    Fail "cmake --install"
    exit 1
fi
program_files=()
for program in "${programs[@]}"; do
    program_files+=("bin/$program" "share/man/man1/$program.1.gz"
        "share/icons/hicolor/64x64/apps/panelkit-$program.png"
        "share/applications/panelkit-$program.desktop")
done
for file in "${program_files[@]}" bin/panelkit-replay \
    libexec/panelkit/start-program lib/libpanelkit.a lib/libpanelkit_display_window.a \
    lib/libpanelkit_display_headless.a lib/cmake/Panelkit/PanelkitConfig.cmake \
    lib/cmake/Panelkit/PanelkitConfigVersion.cmake lib/pkgconfig/panelkit.pc \
    lib/pkgconfig/panelkit-window.pc lib/pkgconfig/panelkit-headless.pc \
    share/man/man3/panelkit.3.gz share/doc/panelkit/copyright; do
    [ -e "$prefix/$file" ] || Fail "not installed: $file"
done
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./panelkit/display.h ./panelkit/headless.h ./panelkit/panelkit.h " ] ||
    Fail "installed headers are not the public ones: $headers"
# Nothing installed may point back into the source or build tree.
if grep -rlI -e "$repo" -e "$build" "$prefix" >"$work/leaks.txt"; then
    Fail "installed files name the source or build tree: $(tr '\n' ' ' <"$work/leaks.txt")"
fi
for program in "${programs[@]}" panelkit-replay; do
    said=$("$prefix/bin/$program" --version)
    [ "$said" = "$program $version" ] ||
        Fail "$program --version says '$said'"
done
Pass "install layout in a temporary prefix"

# ---- The licence: LICENSE, and its SPDX identifier in what programmers install ------------------
grep -qx "Copyright (c) 2026 the Panelkit authors" "$repo/LICENSE" &&
    grep -q "^MIT License" "$repo/LICENSE" || Fail "LICENSE is not the MIT licence of the Panelkit authors"
for pc in "$prefix"/lib/pkgconfig/*.pc; do
    grep -qx "License: MIT" "$pc" || Fail "$(basename "$pc") names no licence"
done
grep -q 'set(Panelkit_LICENSE "MIT")' "$prefix/lib/cmake/Panelkit/PanelkitConfig.cmake" ||
    Fail "PanelkitConfig.cmake names no licence"
Pass "licence: LICENSE, pkg-config files and CMake package say MIT"

# ---- examples/hello against the installed tree ---------------------------------------------------
# From the installed copy of the example, as a programmer gets it; nothing from this tree.
example=$prefix/share/doc/libpanelkit-dev/examples/hello
cp -r "$example" "$work/hello-cmake"
if cmake -S "$work/hello-cmake" -B "$work/hello-cmake/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER=g++ >"$work/hello.log" 2>&1 &&
    cmake --build "$work/hello-cmake/build" >>"$work/hello.log" 2>&1 &&
    "$work/hello-cmake/build/hello-test" "$work/hello.png" >>"$work/hello.log" 2>&1 &&
    [ -s "$work/hello.png" ]; then
    Pass "examples/hello with find_package(Panelkit), run headless"
else
    cat "$work/hello.log" >&2
    Fail "examples/hello with find_package(Panelkit)"
fi
# A version the package cannot satisfy is refused.
mkdir -p "$work/too-new"
printf 'cmake_minimum_required(VERSION 3.16)\nproject(t CXX)\nfind_package(Panelkit 2.0 CONFIG REQUIRED)\n' \
    >"$work/too-new/CMakeLists.txt"
if cmake -S "$work/too-new" -B "$work/too-new/build" -DCMAKE_PREFIX_PATH="$prefix" \
    >/dev/null 2>&1; then
    Fail "find_package(Panelkit 2.0) was satisfied by $version"
fi
cp -r "$example" "$work/hello-pkgconfig"
if PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -C "$work/hello-pkgconfig" CXX=g++ \
    >"$work/hello-pc.log" 2>&1 && "$work/hello-pkgconfig/hello-test" >>"$work/hello-pc.log" 2>&1; then
    Pass "examples/hello with pkg-config, run headless"
else
    cat "$work/hello-pc.log" >&2
    Fail "examples/hello with pkg-config"
fi

# ---- Manual pages and desktop entries ------------------------------------------------------------
for page in "$prefix"/share/man/man*/*.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || Fail "man --warnings $(basename "$page"): $warnings"
done
Pass "manual pages without warnings: $(cd "$prefix/share/man" && echo man*/*.gz)"
# What man -k and whatis show (the index's line, as lexgrog reads it) is the NAME line as the
# page shows it: no character lost to an escape the index does not know.
for page in "$prefix"/share/man/man*/*.gz; do
    shown=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | sed -n '/^NAME$/{n;p;q}' | sed 's/^ *//')
    indexed=$(lexgrog "$page" | sed 's/^[^"]*"//; s/"$//')
    [ -n "$shown" ] && [ "$shown" = "$indexed" ] ||
        Fail "man -k $(basename "$page"): '$indexed', the page's NAME: '$shown'"
done
Pass "man -k lines are the pages' NAME lines"
for entry in "$prefix"/share/applications/*.desktop; do
    desktop-file-validate "$entry" || Fail "desktop-file-validate $(basename "$entry")"
    # The window's class is panelkit-NAME (the window tests check the real window's).
    grep -qx "StartupWMClass=$(basename "$entry" .desktop)" "$entry" ||
        Fail "$(basename "$entry") names another StartupWMClass than its window's class"
done
Pass "desktop entries valid"

# The address book's entry, as a menu would start it: Exec with the user's own folder. No
# display here, so the program itself stops at once (status 1); the file must be made.
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/panelkit-addressbook.desktop")
home=$work/home
mkdir -p "$home"
StartFromMenu() { # StartFromMenu [VAR=VALUE...]
    (cd "$home" && env -i PATH=/usr/bin:/bin HOME="$home" "$@" sh -c "$exec_line") \
        >"$work/start.log" 2>&1
}
StartFromMenu
status=$?
file=$home/.local/share/panelkit/abook.csv
if [ "$status" -eq 1 ] && [ -f "$file" ] && [ ! -s "$file" ] &&
    [ "$(stat -c %a "$file")" = 600 ] && [ "$(stat -c %a "$(dirname "$file")")" = 700 ] &&
    grep -q "no display" "$work/start.log"; then
    Pass "desktop start: empty $file (0600) made, addressbook started on it"
else
    Fail "desktop start: status $status, $(ls -la "$(dirname "$file")" 2>&1), $(cat "$work/start.log")"
fi
printf '"Ann","Lee","","","","","","",""\r\n' >"$file"
StartFromMenu
cmp -s "$file" <(printf '"Ann","Lee","","","","","","",""\r\n') ||
    Fail "desktop start changed an existing abook.csv"
StartFromMenu XDG_DATA_HOME="$work/data"
[ -f "$work/data/panelkit/abook.csv" ] || Fail "desktop start ignored XDG_DATA_HOME"
StartFromMenu XDG_DATA_HOME=relative/data
[ ! -e "$home/relative" ] || Fail "desktop start took a relative XDG_DATA_HOME"
Pass "desktop start keeps an existing file and follows XDG_DATA_HOME"
# Every other program of the list starts from its entry too (here: up to its missing
# display, status 1); a name that is none is a usage error naming them all.
for program in "${programs[@]}"; do
    [ "$program" = addressbook ] && continue
    exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/panelkit-$program.desktop")
    StartFromMenu
    status=$?
    [ "$status" -eq 1 ] && grep -q "$program: no display" "$work/start.log" ||
        Fail "desktop start of $program: status $status, $(cat "$work/start.log")"
done
exec_line="$prefix/libexec/panelkit/start-program bogus"
StartFromMenu
status=$?
[ "$status" -eq 2 ] && grep -q "usage: start-program $(echo "${programs[*]}" | sed 's/ / | /g')\$" "$work/start.log" ||
    Fail "start-program bogus: status $status, $(cat "$work/start.log")"
Pass "desktop start of every program; an unknown one refused with the list"

# ---- Debian packages -------------------------------------------------------------------------------
if ! bash "$repo/scripts/package.sh" >"$work/package.log" 2>&1; then
    cat "$work/package.log" >&2
    Fail "scripts/package.sh"
    exit 1
fi
arch=$(dpkg --print-architecture)
for package in panelkit libpanelkit-dev; do
    deb=$repo/dist/${package}_${version}_${arch}.deb
    [ -f "$deb" ] || {
        Fail "no $deb"
        continue
    }
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' | grep -v '/$' |
        sed "s|/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/|/MULTIARCH/|" >"$work/$package.files"
    # The expected list: a line with @PROGRAM@ stands for one line per program.
    while IFS= read -r line; do
        if [[ "$line" == *@PROGRAM@* ]]; then
            for program in "${programs[@]}"; do echo "${line//@PROGRAM@/$program}"; done
        else
            echo "$line"
        fi
    done <"$here/$package.files" | LC_ALL=C sort >"$work/$package.expected"
    LC_ALL=C sort -o "$work/$package.files" "$work/$package.files"
    diff -u "$work/$package.expected" "$work/$package.files" ||
        Fail "$package: file list differs from tests/packaging/$package.files"
    report=$(lintian --fail-on error "$deb" 2>&1)
    status=$?
    grep -v "running with root privileges" <<<"$report"
    [ "$status" -eq 0 ] || Fail "lintian reports errors on $package"
    # Written whole to a file before it is searched: a search that stops at the first match
    # would close the pipe on tar, which then fails the pipeline under pipefail.
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/$package/copyright >"$work/copyright"
    grep -q "SIL Open Font License" "$work/copyright" || Fail "$package: copyright does not name the font's licence"
    python3 "$here/check_copyright.py" "$work/copyright" || Fail "$package: copyright file"
    maintainer=$(dpkg-deb -f "$deb" Maintainer)
    [[ "$maintainer" =~ ^Panelkit\ authors\ \<[^\ ]+@[^\ ]+\>$ ]] ||
        Fail "$package: maintainer is '$maintainer'"
done
depends=$(dpkg-deb -f "$repo/dist/panelkit_${version}_${arch}.deb" Depends)
for library in libc6 libsdl2-2.0-0 libx11-6 libpng16-16 libstdc++6; do
    [[ ", $depends," =~ ", $library"[\ ,] ]] || Fail "panelkit does not depend on $library: $depends"
done
depends=$(dpkg-deb -f "$repo/dist/libpanelkit-dev_${version}_${arch}.deb" Depends)
[ "$depends" = "libsdl2-dev, libx11-dev, libpng-dev" ] || Fail "libpanelkit-dev depends on: $depends"
Pass "packages: file lists, dependencies, copyright, lintian"

if [ "$failures" -gt 0 ]; then
    echo "packaging: $failures check(s) failed" >&2
    exit 1
fi
echo "packaging: all checks passed"
