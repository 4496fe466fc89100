#!/usr/bin/env bash
# run_peer_tests.sh: the exchange subcommands against other contact programs: exports read by
# python3-vobject, khard, abook and Python's csv module; cards written by abook and khard
# imported; and a sync through vdirsyncer with a Radicale CardDAV server on 127.0.0.1.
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
    "$addressbook" export --format csv -o all.csv && "$addressbook" export --vdir vdir 2>/dev/null ||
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
# exported vdir. The server takes any login (it is the test's own, on 127.0.0.1 only), and
# the login names the owner of the address book. A card PUT on the server comes down and import --vdir brings it in.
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
SyncRoundTrip() {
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
conflict_resolution = "a wins"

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
    "$addressbook" export --vdir sync/vdir || return 1
    timeout 60 vdirsyncer -c sync/config discover && timeout 60 vdirsyncer -c sync/config sync || return 1
    local on_server
    on_server=$(find "$scratch/radicale/storage/collection-root/user/contacts" -maxdepth 1 -name '*.vcf' | wc -l)
    [ "$on_server" -eq 5 ] || { echo "$on_server cards on the server, not 5"; return 1; }
    # A card added on the server side.
    printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:added-on-the-phone\r\nFN:Cy Doe\r\nN:Doe;Cy;;;\r\nTEL;TYPE=CELL:0170 555\r\nEMAIL:cy@example.org\r\nEND:VCARD\r\n' >phone.vcf
    curl -sf --max-time 10 -u user: -X PUT -H 'Content-Type: text/vcard' --data-binary @phone.vcf \
        "$server/user/contacts/added-on-the-phone.vcf" || return 1
    timeout 60 vdirsyncer -c sync/config sync || return 1
    "$addressbook" import --vdir sync/vdir || return 1
    # Outputs are taken whole, then searched: grep -q stops at its first match and would
    # close the pipe on a writer that is not done, failing the pipeline under pipefail.
    local out
    out=$("$addressbook" query cy) || return 1
    grep -qx $'cy@example.org\tCy Doe\t' <<<"$out" || { echo "Cy Doe not in abook.csv"; return 1; }
    # The next export owns the card; syncing again changes nothing more on either side.
    "$addressbook" export --vdir sync/vdir || return 1
    timeout 60 vdirsyncer -c sync/config sync || return 1
    out=$(curl -sf --max-time 10 -u user: "$server/user/contacts/added-on-the-phone.vcf") &&
        grep -q 'PRODID:-//Panelkit//addressbook//EN' <<<"$out" ||
        { echo "the server's card was not replaced by the address book's"; return 1; }
    out=$("$addressbook" import --vdir sync/vdir 2>&1)
    grep -q '^addressbook import: 0 imported, 0 skipped' <<<"$out" ||
        { echo "import --vdir took in its own cards again"; return 1; }
}
Check "vdirsyncer syncs the vdir with Radicale both ways, import --vdir takes in the added card" SyncRoundTrip

cd / || exit 1
echo "peers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
