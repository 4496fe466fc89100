# deps.sh: installs the Debian packages that are missing, as root or through sudo.
# Sourced by run.sh and test.sh: InstallMissing PACKAGE...; also the program list.
# shellcheck shell=bash
InstallMissing() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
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
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q ||
        ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -q --no-install-recommends "${missing[@]}"; then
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
