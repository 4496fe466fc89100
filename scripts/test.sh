#!/usr/bin/env bash
# test.sh: builds everything and runs every test, twice: with g++ (Release, warnings as
# errors) in build/, then with clang, AddressSanitizer, UndefinedBehaviorSanitizer and the
# fuzz targets in build-asan/. The window tests run on a virtual X screen (Xvfb). Between the
# two, clang-format and clang-tidy check the sources (CheckFormatAndLint). Last, the programs
# built for the browser (build-web/) run in headless Chromium against the g++ build's
# panelkit-replay (BrowserTests), and the packaging stage: install, the example against it,
# the Debian packages in dist/ (PackagingChecks). The stages run in order and stop at the
# first that fails; the end names the failing tests.
# Exits non-zero when a build or a test fails.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo" || exit 1
# shellcheck source=scripts/deps.sh
source scripts/deps.sh

InstallMissing cmake ninja-build g++ clang libclang-rt-14-dev libsdl2-dev libpng-dev libicu-dev \
    libgtest-dev libbenchmark-dev python3 xvfb xdotool x11-apps x11-utils openbox clang-format \
    clang-tidy nodejs || exit 1
# For the file tests: setfacl and getfacl, to give a file rights beyond its mode.
InstallMissing acl || exit 1
# For the packaging stage: CPack's dependency lists, lintian, manual pages, pkg-config, make.
InstallMissing dpkg-dev file lintian desktop-file-utils man-db pkgconf make || exit 1

jobs=$(nproc)
generator=$(CmakeGenerator)
failed=()      # the stages' failures
failedTests=() # the failing tests, by build

# BuildAndTest DIR LABEL CMAKE_ARGS...
BuildAndTest() {
    local dir=$1 label=$2
    shift 2
    echo "=== $label: configure and build in $dir"
    if ! cmake -S . -B "$dir" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
        -DPANELKIT_BUILD_TESTS=ON -DPANELKIT_BUILD_BENCH=ON "$@" ||
        ! cmake --build "$dir" -j "$jobs"; then
        failed+=("$label build")
        return
    fi
    echo "=== $label: tests"
    if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs"; then
        failed+=("$label tests")
        # ctest's list of the failed tests, one "NUMBER:NAME" per line.
        local line
        while IFS= read -r line; do
            failedTests+=("$label: ${line#*:}")
        done <"$dir/Testing/Temporary/LastTestsFailed.log"
    fi
}

GccStage() {
    BuildAndTest build "g++" -DCMAKE_CXX_COMPILER=g++ -DPANELKIT_SANITIZE=OFF -DPANELKIT_FUZZ=OFF
}

# CheckFormatAndLint BUILD_DIR: every C++ file as .clang-format lays it out (tables may keep
# their own layout between // clang-format off and on), and no clang-tidy finding (.clang-tidy)
# in the libraries, programs and tools, compiled as BUILD_DIR's compile_commands.json says.
CheckFormatAndLint() {
    local dir=$1 unformatted=()
    local version
    version=$(clang-format --version)
    [[ $version =~ [0-9][0-9.]* ]] && version=${BASH_REMATCH[0]}
    echo "=== format: clang-format $version"
    local file
    while IFS= read -r file; do
        clang-format --style=file "$file" | cmp -s - "$file" || unformatted+=("$file")
    done < <(git ls-files '*.cpp' '*.h')
    if [ ${#unformatted[@]} -gt 0 ]; then
        echo "not formatted (run clang-format -i on them): ${unformatted[*]}"
        failed+=("format")
    fi
    echo "=== lint: clang-tidy over $dir/compile_commands.json"
    if [ ! -f "$dir/compile_commands.json" ]; then
        failed+=("lint (no $dir/compile_commands.json)")
        return
    fi
    # Files are a regex on the absolute path: the project's sources outside tests/ and bench/.
    if ! run-clang-tidy -p "$dir" -j "$jobs" -quiet "^$repo/(?!tests/|bench/|build)" \
        >"$dir/clang-tidy.log" 2>&1; then
        sed 's/\x1b\[[0-9;]*m//g' "$dir/clang-tidy.log" | grep -E '(warning|error):' | sort -u
        echo "clang-tidy findings: $dir/clang-tidy.log"
        failed+=("lint")
    fi
}
FormatAndLintStage() { CheckFormatAndLint build; }

# Exchange with other contact programs (from Debian): the g++ build's addressbook against
# python3-vobject, khard, abook, vdirsyncer and a Radicale server on 127.0.0.1.
PeerTests() {
    echo "=== peer tests: vCard and CSV exchange with other contact programs"
    if ! InstallMissing python3 python3-vobject python3-yaml khard abook vdirsyncer radicale curl; then
        failed+=("peer tests (installing the peers)")
        return
    fi
    if [ ! -x build/addressbook/addressbook ]; then
        failed+=("peer tests (no addressbook binary)")
        return
    fi
    tests/addressbook/exchange/peers/run_peer_tests.sh build/addressbook/addressbook || failed+=("peer tests")
}

# Sanitizers: any finding fails the test; leaks of the X11 and driver libraries are
# suppressed for the window tests only (tests/window/lsan.supp).
SanitizerStage() {
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    BuildAndTest build-asan "clang + sanitizers" -DCMAKE_CXX_COMPILER=clang++ \
        -DPANELKIT_SANITIZE=ON -DPANELKIT_FUZZ=ON
}

# BrowserTests: the pages built with Emscripten (scripts/web.sh), driven in headless Chromium
# through Playwright (tests/browser/, its npm packages pinned in package-lock.json).
BrowserTests() {
    echo "=== browser: build the pages, run them in Chromium"
    if [ ! -x build/tools/panelkit-replay ]; then
        failed+=("browser tests (no panelkit-replay from the g++ build)")
        return
    fi
    if ! InstallMissing emscripten chromium nodejs ||
        { ! command -v npm >/dev/null 2>&1 && ! InstallMissing npm; }; then
        failed+=("browser packages")
        return
    fi
    if ! bash scripts/web.sh --build-only; then
        failed+=("browser build")
        return
    fi
    if ! (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error); then
        failed+=("browser npm packages")
        return
    fi
    node tests/browser/browser_tests.mjs --site build-web/site \
        --replay build/tools/panelkit-replay --out build-web/browser-tests ||
        failed+=("browser tests")
}

# Packaging: the g++ build installed to a temporary prefix, examples/hello built against it
# (find_package and pkg-config), manual pages, desktop entries, the Debian packages.
PackagingChecks() {
    echo "=== packaging: install, example, manual pages, desktop entries, packages"
    bash tests/packaging/check_packaging.sh build || failed+=("packaging")
}

# The stages, in order. The run stops after the first that fails, so its failures are the
# last thing printed before the summary. A new check is one more function in this list.
# Named stages on the command line run alone, in the order given (they use the g++ build in
# build/, so GccStage first on a fresh tree): scripts/test.sh GccStage BrowserTests
stages=(GccStage FormatAndLintStage PeerTests SanitizerStage BrowserTests PackagingChecks)
if [ $# -gt 0 ]; then
    for stage in "$@"; do
        [[ " ${stages[*]} " == *" $stage "* ]] || { echo "test.sh: no stage $stage (stages: ${stages[*]})" >&2; exit 2; }
    done
    stages=("$@")
fi
for stage in "${stages[@]}"; do
    "$stage"
    [ ${#failed[@]} -eq 0 ] || break
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    for test in "${failedTests[@]}"; do echo "  failed test: $test"; done
    exit 1
fi
echo "All builds and tests passed."
