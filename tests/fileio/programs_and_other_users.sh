#!/usr/bin/env bash
# programs_and_other_users.sh: the programs' own writes against other local users and a kill:
# a contact file made by import is its owner's alone; a save keeps the file's access ACL;
# export and the HTML page refuse another user's link or file in a sticky directory; an import
# rewriting abook.csv in place, killed at random moments, leaves a file that loads.
# Usage: programs_and_other_users.sh ADDRESSBOOK REPLAY. Exit 77: skipped (no case could run).
set -uo pipefail

addressbook=$(realpath "$1") || exit 1
replay=$(realpath "$2") || exit 1
failures=0
ran=0

Fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
Pass() {
    echo "ok: $*"
}

# Retried: useradd and userdel refuse while another one holds the user database.
Retried() {
    local attempt
    for ((attempt = 0; attempt < 50; attempt++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

work=$(mktemp -d) || exit 1
made=()
Cleanup() {
    local user
    for user in "${made[@]}"; do Retried userdel "$user"; done
    chmod -R u+rwx "$work" 2>/dev/null
    rm -rf "$work"
}
trap Cleanup EXIT
chmod 755 "$work"

# CsvContacts FIRST COUNT: a CSV file of COUNT contacts whose first names start with FIRST.
CsvContacts() {
    local i
    printf 'First Name,Last Name,E-mail\r\n'
    for ((i = 0; i < $2; i++)); do
        printf '%s%d,Family%d,person%d@example.org\r\n' "$1" "$i" "$i" "$i"
    done
}

# ---- Other users (root only) ------------------------------------------------------------------
me=pkprogme$$
eve=pkprogeve$$
bob=pkprogbob$$
if [ "$(id -u)" -ne 0 ]; then
    echo "skip: the cases with other users need root to make them"
else
    for user in "$me" "$eve" "$bob"; do Retried useradd -M -U "$user" && made+=("$user"); done
fi
if [ ${#made[@]} -ne 3 ]; then
    [ "$(id -u)" -eq 0 ] && echo "skip: useradd does not work here"
else
    As() { # As USER COMMAND...: runs COMMAND as USER, with that user's groups
        local user=$1
        shift
        setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- "$@"
    }
    home=$work/home
    sticky=$work/sticky
    mkdir "$home" "$sticky" && chown "$me:" "$home" && chmod 1777 "$sticky"
fi
if [ ${#made[@]} -eq 3 ] && ! As "$eve" test -w "$sticky" -a -x "$sticky"; then
    echo "skip: other users cannot reach $work (TMPDIR)"
elif [ ${#made[@]} -eq 3 ]; then
    CsvContacts Ann 3 >"$work/three.csv"
    chmod 644 "$work/three.csv"
    ran=1

    # A contact file import makes is the owner's alone, whatever the umask.
    if (cd "$home" && As "$me" sh -c 'umask 022 && "$1" import "$2"' sh "$addressbook" \
        "$work/three.csv" >/dev/null 2>&1); then
        mode=$(stat -c %a "$home/abook.csv")
        [ "$mode" = 600 ] && Pass "import made abook.csv 0600" ||
            Fail "import made abook.csv with mode $mode"
        As "$eve" cat "$home/abook.csv" >/dev/null 2>&1 &&
            Fail "another user can read the new abook.csv"
    else
        Fail "import into an empty directory failed"
    fi

    # A save keeps the rights named users have beyond the mode.
    if ! command -v setfacl >/dev/null 2>&1; then
        echo "skip: setfacl is missing (Debian's acl package)"
    elif ! setfacl -m "u:$eve:---,u:$bob:rw-" "$home/abook.csv" 2>/dev/null; then
        echo "skip: $home has no ACLs"
    else
        before=$(getfacl -c -p "$home/abook.csv" 2>/dev/null)
        CsvContacts Bea 2 >"$work/two.csv"
        chmod 644 "$work/two.csv"
        if (cd "$home" && As "$me" "$addressbook" import "$work/two.csv" >/dev/null 2>&1); then
            after=$(getfacl -c -p "$home/abook.csv" 2>/dev/null)
            [ "$after" = "$before" ] && Pass "import kept the ACL" ||
                Fail "the ACL changed with a save: $before -> $after"
            As "$bob" sh -c ': >>"$1"' sh "$home/abook.csv" 2>/dev/null ||
                Fail "bob can no longer write abook.csv after a save"
            As "$eve" cat "$home/abook.csv" >/dev/null 2>&1 &&
                Fail "eve can read abook.csv after a save"
        else
            Fail "import onto a file with an ACL failed"
        fi
    fi

    # Another user's link or file under the name written in a sticky directory.
    echo precious >"$home/victim" && chown "$me:" "$home/victim"
    As "$eve" ln -s "$home/victim" "$sticky/link.vcf"
    As "$eve" sh -c 'echo theirs >"$1" && chmod 666 "$1"' sh "$sticky/file.vcf"
    for name in link.vcf file.vcf; do
        if (cd "$home" && As "$me" "$addressbook" export -o "$sticky/$name" >/dev/null 2>&1); then
            Fail "export -o wrote through $eve's $name in a sticky directory"
        else
            Pass "export -o refused $eve's $name"
        fi
    done
    [ "$(cat "$home/victim")" = precious ] || Fail "the link's end was written"
    [ "$(cat "$sticky/file.vcf")" = theirs ] || Fail "$eve's file was written"
    (cd "$home" && As "$me" "$addressbook" export -o "$sticky/mine.vcf" >/dev/null 2>&1) &&
        grep -q "BEGIN:VCARD" "$sticky/mine.vcf" && Pass "export -o wrote a new name there" ||
        Fail "export -o could not write a new name in a sticky directory"

    # The HTML page, typed as the page's name.
    As "$eve" sh -c 'echo theirs >"$1" && chmod 666 "$1"' sh "$sticky/page.html"
    keys="A{Tab}$sticky/page.html{Tab}300{Tab}200{Tab}T{Tab}{Enter} "
    (cd "$home" && As "$me" "$replay" --keys "$keys" --console "$home/console.txt" \
        appletpage >/dev/null 2>&1)
    status=$?
    console=$(cat "$home/console.txt" 2>/dev/null)
    if [ "$status" -eq 1 ] && [[ $console == *"Permission denied"* ]] &&
        [ "$(cat "$sticky/page.html")" = theirs ]; then
        Pass "appletpage refused $eve's page.html"
    else
        Fail "appletpage and $eve's page.html: status $status, console: $console"
    fi
fi

# ---- A kill during an in-place import -----------------------------------------------------------
# The directory refuses new files, so import rewrites abook.csv in place; killed at random
# moments, it must leave a file that loads (the old contacts or all of them). That holds where
# the file system can cut a file's front in one step (ext4, XFS): elsewhere it is not promised.
killer=$(id -un)
if [ "$(id -u)" -eq 0 ]; then killer=${made[0]:-}; fi
probe=$work/probe
head -c 8192 /dev/zero >"$probe"
if [ -z "$killer" ]; then
    echo "skip: as root the kill case needs a user to run as, and none could be made"
elif [ "$(id -u)" -eq 0 ] && ! setpriv --reuid="$killer" --regid="$(id -g "$killer")" --init-groups -- \
    test -x "$work" -a -x "$addressbook"; then
    echo "skip: $killer cannot reach $work (TMPDIR) or the programs"
elif ! fallocate --collapse-range --offset 0 --length 4096 "$probe" 2>/dev/null ||
    [ "$(stat -c %s "$probe")" != 4096 ]; then
    echo "skip: $work cannot cut a file's front in one step, so a kill in place may damage it"
else
    ran=1
    locked=$work/locked
    mkdir "$locked"
    CsvContacts Old 100 >"$work/old.csv"
    CsvContacts New 120 >"$work/new.csv"
    chmod 644 "$work/old.csv" "$work/new.csv"
    if ! (cd "$locked" && : >abook.csv && "$addressbook" import "$work/old.csv" >/dev/null 2>&1) ||
        ! cp "$locked/abook.csv" "$work/old-book"; then
        Fail "could not make the old book"
        exit 1
    fi
    chown -R "$killer" "$locked" && chmod 555 "$locked"
    asKiller=()
    if [ "$(id -u)" -eq 0 ]; then
        asKiller=(setpriv --reuid="$killer" --regid="$(id -g "$killer")" --init-groups --)
    fi
    Now() { echo "${EPOCHREALTIME/./}"; } # microseconds
    # How long a whole import takes here: the kills fall around its end, where it writes.
    took=1000000
    for ((round = 0; round < 3; round++)); do
        cat "$work/old-book" >"$locked/abook.csv" # in place: the directory takes no new file
        start=$(Now)
        (cd "$locked" && "${asKiller[@]}" "$addressbook" import "$work/new.csv" >/dev/null 2>&1)
        end=$(Now)
        ((end - start < took)) && took=$((end - start))
    done
    rounds=300
    broken=0
    completed=0
    for ((round = 0; round < rounds; round++)); do
        cat "$work/old-book" >"$locked/abook.csv"
        (cd "$locked" && exec "${asKiller[@]}" "$addressbook" import "$work/new.csv") \
            >/dev/null 2>&1 &
        pid=$!
        delay=$((took * (30 + RANDOM % 60) / 100))
        sleep "$(printf "%d.%06d" $((delay / 1000000)) $((delay % 1000000)))"
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        if ! (cd "$locked" && "$addressbook" export >/dev/null 2>&1); then
            broken=$((broken + 1))
            cp "$locked/abook.csv" "$work/broken-$round" 2>/dev/null
        fi
        count=$(cd "$locked" && "$addressbook" export --format csv 2>/dev/null | wc -l)
        [ "$count" -eq 221 ] && completed=$((completed + 1))
    done
    if [ "$broken" -eq 0 ]; then
        Pass "a killed in-place import always left a file that loads ($completed of $rounds" \
            "finished, killed around ${took} µs)"
    else
        Fail "$broken of $rounds killed in-place imports left a file that does not load"
    fi
fi

[ "$ran" -eq 1 ] || exit 77
[ "$failures" -eq 0 ] || exit 1
exit 0
