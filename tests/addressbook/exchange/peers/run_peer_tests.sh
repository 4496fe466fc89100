#!/usr/bin/env bash
# run_peer_tests.sh: the exchange subcommands against other contact programs: exports read by
# python3-vobject, khard, abook and Python's csv module; cards written by abook and khard
# imported; sync --vdir through vdirsyncer with a Radicale CardDAV server on 127.0.0.1 (a table
# of changes on either side, the server's card bytes checked after each round); and syncs of
# 10,000 contacts killed at random moments (sync_peers.py).
# Usage: run_peer_tests.sh ADDRESSBOOK_BINARY. Prints "peers: N passed, N failed"; exit 1 on a
# failure. KEEP_SCRATCH=1 keeps the scratch folder for a look afterwards.
set -uo pipefail

addressbook=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check=("/usr/bin/python3" "$here/check_peers.py")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/peer-tests.XXXXXX")
radicale_pid=""
passed=0
failed=0

Cleanup() {
    if [ -n "$radicale_pid" ]; then
        kill "$radicale_pid" 2>/dev/null
        wait "$radicale_pid" 2>/dev/null
    fi
    [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"
}
trap Cleanup EXIT

# Check NAME COMMAND...: runs the command in the scratch book folder, counts the result.
Check() {
    local name=$1
    shift
    if (cd "$scratch/book" && "$@") >"$scratch/out.txt" 2>&1; then
        echo "PASS $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        sed 's/^/    /' "$scratch/out.txt"
        failed=$((failed + 1))
    fi
}

FreshBook() {
    rm -rf "$scratch/book"
    mkdir -p "$scratch/book"
    cp "$here/book.csv" "$scratch/book/abook.csv"
}

# ---- Exports read by the peers ---------------------------------------------------------------
FreshBook
cd "$scratch/book" || exit 1
"$addressbook" export -o all4.vcf && "$addressbook" export --format vcard3 -o all3.vcf &&
    "$addressbook" export --format csv -o all.csv && "$addressbook" sync --vdir vdir 2>/dev/null ||
    echo "FAIL export"
printf '[addressbooks]\n[[book]]\npath = %s\n[general]\neditor = /bin/true\nmerge_editor = /bin/true\n' \
    "$scratch/book/vdir" >khard.conf
Check "python3-vobject reads the vCard 4.0 export" "${check[@]}" vobject abook.csv all4.vcf
Check "python3-vobject reads the vCard 3.0 export" "${check[@]}" vobject abook.csv all3.vcf
Check "Python's csv module reads the CSV export under its header" "${check[@]}" csv abook.csv all.csv
Check "khard lists and shows every contact of the exported vdir" "${check[@]}" khard abook.csv khard.conf
AbookReads() {
    HOME="$scratch/book" abook --convert --informat vcard --infile all4.vcf --outformat abook \
        --outfile abook.out && "${check[@]}" abook abook.csv abook.out
}
Check "abook --convert --informat vcard reads the export" AbookReads

# ---- Cards of the peers imported -------------------------------------------------------------
AbookCardsImport() {
    : >abook.csv
    HOME="$scratch/book" abook --convert --informat abook --infile "$here/abook_written.book" \
        --outformat vcard --outfile from_abook.vcf &&
        "$addressbook" import from_abook.vcf &&
        "${check[@]}" values abook.csv \
            "Jörg|Müller||0221 123|Hauptstraße 5, Hinterhaus|Köln 50667, Germany|0221 456||joerg@example.de" \
            "Ann|Lee|||||||ann@example.com"
}
Check "cards written by abook --convert --outformat vcard import with the right fields" AbookCardsImport
KhardCardsImport() {
    : >abook.csv
    mkdir -p khard_new
    printf '[addressbooks]\n[[new]]\npath = %s\n[general]\neditor = /bin/true\nmerge_editor = /bin/true\n[vcard]\npreferred_version = %s\n' \
        "$scratch/book/khard_new" "$1" >khard_new.conf
    khard -c khard_new.conf new -a new -i "$here/khard_new.yaml" >/dev/null &&
        "$addressbook" import khard_new/*.vcf &&
        "${check[@]}" values abook.csv \
            "Zoë|O'Brien-Smith|Q|555 1000|12 Long Lane; Flat 3|Dublin D02, Ireland|555 2000|Smith, Jones & Co|zoe@example.ie"
}
Check "cards written by khard (vCard 3.0) import with the right fields" KhardCardsImport 3.0
rm -rf "$scratch/book/khard_new"
Check "cards written by khard (vCard 4.0) import with the right fields" KhardCardsImport 4.0

ImportFromStandardInput() {
    mkdir -p other && : >other/abook.csv
    (cd / && "$addressbook" -C "$scratch/book/other" import --format csv - <"$scratch/book/all.csv") &&
        [ -s other/abook.csv ] &&
        cmp -s <(cd / && "$addressbook" -C "$scratch/book/other" export --format csv) all.csv
}
Check "import - reads standard input, -C names the book's folder, the CSV export imports back whole" \
    ImportFromStandardInput

# ---- Sync with a CardDAV server ---------------------------------------------------------------
# Radicale on 127.0.0.1 with its storage in the scratch folder; vdirsyncer pairs it with the
# synced vdir, with no conflict resolution: the address book never rewrites a card that did
# not change, so the two never meet one card changed on both sides. The server takes any login
# (it is the test's own, on 127.0.0.1 only), and the login names the owner of the address book.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
server="http://127.0.0.1:$port"
mkdir -p "$scratch/radicale"
/usr/bin/python3 -m radicale --server-hosts "127.0.0.1:$port" --auth-type none --rights-type owner_only \
    --storage-filesystem-folder "$scratch/radicale/storage" >"$scratch/radicale/log.txt" 2>&1 &
radicale_pid=$!
ServerUp() {
    local tries
    for tries in $(seq 1 100); do
        curl -s -o /dev/null --max-time 1 "$server/" && return 0
        kill -0 "$radicale_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
SyncTable() {
    ServerUp || { cat "$scratch/radicale/log.txt"; return 1; }
    curl -sf --max-time 10 -u user: -X MKCOL "$server/user/contacts/" -H 'Content-Type: application/xml' \
        --data '<?xml version="1.0"?><mkcol xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><set><prop><resourcetype><collection/><C:addressbook/></resourcetype></prop></set></mkcol>' ||
        return 1
    rm -rf sync && mkdir -p sync/status
    cat >sync/config <<CONFIG
[general]
status_path = "$scratch/book/sync/status/"

[pair contacts]
a = "contacts_local"
b = "contacts_server"
collections = null

[storage contacts_local]
type = "filesystem"
path = "$scratch/book/sync/vdir/"
fileext = ".vcf"

[storage contacts_server]
type = "carddav"
url = "$server/user/contacts/"
username = "user"
password = ""
CONFIG
    cp "$here/book.csv" abook.csv
    "$addressbook" sync --vdir sync/vdir || return 1
    timeout 60 vdirsyncer -c sync/config discover || return 1
    /usr/bin/python3 "$here/sync_peers.py" table "$addressbook" "$server" \
        "$scratch/radicale/storage/collection-root/user/contacts" "$scratch/book"
}
Check "sync --vdir and vdirsyncer with Radicale: each kind of change on either side, card bytes kept" SyncTable

KilledSyncs() {
    mkdir -p killed && /usr/bin/python3 "$here/sync_peers.py" kill "$addressbook" "$scratch/book/killed"
}
Check "syncs of 10,000 contacts killed at random moments and two at once converge" KilledSyncs

cd / || exit 1
echo "peers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
