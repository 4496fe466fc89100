#!/usr/bin/env bash
# directory_option_test.sh: addressbook -C DIR with the exchange subcommands, as a user runs
# them: -C moves only abook.csv; the files and folders a subcommand names (-o, --vdir, the
# files to import) are where the command was started.
# directory_option_test.sh ADDRESSBOOK
set -u
addressbook=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
Fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

mkdir -p "$work/start/book"
printf '"Ann","Lee","","","","","","",""\r\n' >"$work/start/book/abook.csv"
printf 'BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Cy Doe\r\nN:Doe;Cy;;;\r\nEND:VCARD\r\n' >"$work/start/in.vcf"
cd "$work/start" || exit 1

"$addressbook" -C book export -o out.vcf 2>"$work/err" || Fail "export -o: $(cat "$work/err")"
[ -s out.vcf ] && grep -q "FN:Ann Lee" out.vcf || Fail "export -o out.vcf did not write ./out.vcf"
[ ! -e book/out.vcf ] || Fail "export -o out.vcf wrote book/out.vcf"

"$addressbook" -C book export --format csv -o sub/x.csv 2>"$work/err" &&
    Fail "export -o sub/x.csv succeeded without ./sub"
grep -q "$work/start/sub/x.csv" "$work/err" || Fail "the message names another file: $(cat "$work/err")"

"$addressbook" -C book import in.vcf 2>"$work/err" || Fail "import in.vcf: $(cat "$work/err")"
grep -q '^"Cy *","Doe' book/abook.csv || Fail "import in.vcf did not add ./in.vcf to book/abook.csv"

"$addressbook" -C book export --vdir cards 2>"$work/err" || Fail "export --vdir: $(cat "$work/err")"
[ "$(find cards -name '*.vcf' 2>/dev/null | wc -l)" -eq 2 ] || Fail "export --vdir cards did not fill ./cards"
[ ! -e book/cards ] || Fail "export --vdir cards made book/cards"

# Absolute paths and standard output are as they were; without -C nothing changes.
"$addressbook" -C book export -o "$work/abs.vcf" 2>"$work/err" && [ -s "$work/abs.vcf" ] ||
    Fail "export -o an absolute path: $(cat "$work/err")"
[ "$("$addressbook" -C book export --format csv -o - | grep -c Doe)" -eq 1 ] || Fail "export -o - to standard output"
(cd book && "$addressbook" export -o here.vcf) && [ -s book/here.vcf ] || Fail "export without -C"
# Several -C: the book is in the last; the paths still where the command started.
mkdir -p top && mv book top/ && "$addressbook" -C top -C book export -o two.vcf && [ -s two.vcf ] ||
    Fail "export with two -C"

if [ "$failures" -gt 0 ]; then
    echo "directory option: $failures check(s) failed" >&2
    exit 1
fi
echo "directory option: -C moves only abook.csv; the subcommands' paths are where they started"
