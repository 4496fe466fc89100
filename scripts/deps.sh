# deps.sh: installs the Debian packages that are missing, as root or through sudo.
# Sourced by run.sh and test.sh: InstallMissing PACKAGE...; also the program list.
# Pipes here and in the scripts never end in a reader that stops early (grep -q, head): it
# would close the pipe on a writer that is not done, which fails the pipeline under pipefail.
# shellcheck shell=bash
# AptGet [sudo] -- ARGS...: apt-get ARGS, waiting while another install holds the package
# manager's locks: dpkg's through its own time-out (10 minutes), the package lists' (which
# that time-out does not cover) by trying again every 10 seconds for as long.
AptGet() {
    local sudo=()
    while [ "$1" != -- ]; do
        sudo+=("$1")
        shift
    done
    shift
    local attempt output status
    for ((attempt = 0; attempt < 60; attempt++)); do
        output=$("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1)
        status=$?
        echo "$output"
        [ "$status" -eq 0 ] && return 0
        [[ $output == *"Could not get lock"* || $output == *"Unable to lock"* ]] || return "$status"
        echo "apt-get: another install holds the lock; trying again in 10 seconds"
        sleep 10
    done
    return 1
}

InstallMissing() {
    local missing=() pkg status
    for pkg in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)
        [ "$status" = "install ok installed" ] || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "error: the packages ${missing[*]} are missing, and installing them needs root" \
                "or sudo. Install them with: apt-get install ${missing[*]}" >&2
            return 1
        fi
    fi
    if ! AptGet "${sudo[@]}" -- update -q ||
        ! AptGet "${sudo[@]}" -- install -y -q --no-install-recommends "${missing[@]}"; then
        echo "error: could not install ${missing[*]}. Install them with:" \
            "apt-get install ${missing[*]}" >&2
        return 1
    fi
}

# The generator: Ninja when it is there, else Makefiles.
CmakeGenerator() {
    if command -v ninja >/dev/null 2>&1; then echo Ninja; else echo "Unix Makefiles"; fi
}

# The programs, from the one list in cmake/programs.cmake: ProgramList [SEPARATOR]
# prints them on one line (separated by spaces unless SEPARATOR says otherwise).
ProgramList() {
    local names
    names=$(cmake -P "$(dirname "${BASH_SOURCE[0]}")/../cmake/programs.cmake") || return 1
    local separator=${1:- }
    echo "${names// /$separator}"
}

# IsProgram NAME: whether NAME is one of the programs.
IsProgram() {
    local name
    for name in $(ProgramList); do [ "$name" = "$1" ] && return 0; done
    return 1
}
