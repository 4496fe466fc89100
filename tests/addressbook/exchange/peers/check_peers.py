#!/usr/bin/python3
# check_peers.py: checks what other contact programs make of the address book's exports,
# against the contacts of the book itself (read here with Python's csv module).
# Usage: check_peers.py MODE BOOK.csv FILE... (modes below); exits 1 on the first mismatch.
import csv
import subprocess
import sys

WIDTHS = [15, 20, 2, 20, 50, 50, 20, 25, 70]  # file order
NAMES = ["first", "last", "middle", "home", "addr1", "addr2", "work", "employer", "email"]


def book(path):
    """The contacts of a contact file as dicts of their exported values."""
    with open(path, encoding="cp437", newline="") as f:
        rows = list(csv.reader(f))
    contacts = []
    for row in rows:
        assert len(row) == 9, row
        values = [v[:w].rstrip(" ") for v, w in zip(row, WIDTHS)]
        c = dict(zip(NAMES, values))
        c["fn"] = " ".join(v for v in (c["first"], c["middle"], c["last"]) if v)
        contacts.append(c)
    return contacts


failures = []


def same(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def check_vobject(contacts, cards_path):
    import vobject
    with open(cards_path, encoding="utf-8", newline="") as f:
        cards = list(vobject.readComponents(f.read()))
    same("number of cards", len(cards), len(contacts))
    for c, card in zip(contacts, cards):
        who = c["fn"] or c["employer"]
        same(f"{who} FN", card.fn.value, c["fn"] or c["employer"])
        n = card.n.value
        same(f"{who} N", (n.family, n.given, n.additional), (c["last"], c["first"], c["middle"]))
        tels = {}
        for t in card.contents.get("tel", []):
            tels[t.params["TYPE"][0].lower()] = t.value
        want = {k: c[v] for k, v in (("home", "home"), ("work", "work")) if c[v]}
        same(f"{who} TEL", tels, want)
        adrs = card.contents.get("adr", [])
        if c["addr1"] or c["addr2"]:
            same(f"{who} ADR count", len(adrs), 1)
            if adrs:
                same(f"{who} ADR street", adrs[0].value.street, c["addr1"])
                same(f"{who} ADR city", adrs[0].value.city, c["addr2"])
                same(f"{who} ADR type", adrs[0].params["TYPE"][0].lower(), "home")
        else:
            same(f"{who} ADR", adrs, [])
        orgs = card.contents.get("org", [])
        same(f"{who} ORG", orgs[0].value if orgs else None, [c["employer"]] if c["employer"] else None)
        emails = card.contents.get("email", [])
        same(f"{who} EMAIL", emails[0].value if emails else None, c["email"] or None)
        same(f"{who} UID present", bool(card.uid.value), True)


def check_csv(contacts, path):
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.DictReader(f))
    columns = ["First Name", "Middle Name", "Last Name", "Home Phone", "Home Street",
               "Home Street 2", "Business Phone", "Company", "E-mail Address"]
    keys = ["first", "middle", "last", "home", "addr1", "addr2", "work", "employer", "email"]
    same("number of rows", len(rows), len(contacts))
    for c, row in zip(contacts, rows):
        same("header", list(row.keys()), columns)
        same(f"{c['fn']} row", [row[k] for k in columns], [c[k] for k in keys])


def check_khard(contacts, config):
    def run(*args):
        return subprocess.run(["khard", "-c", config, *args], check=True, capture_output=True,
                              text=True).stdout
    listed = [line.split("\t") for line in run("list", "--parsable").splitlines()]
    same("khard list names", sorted(l[1] for l in listed), sorted(c["fn"] for c in contacts))
    phones = sorted(tuple(l.split("\t")) for l in run("phone", "--parsable").splitlines())
    want = sorted([(c[k], c["fn"], t) for c in contacts for k, t in (("home", "home"), ("work", "work")) if c[k]])
    same("khard phones", phones, want)
    emails = sorted(tuple(l.split("\t")[:2]) for l in run("email", "--parsable").splitlines() if "\t" in l)
    same("khard emails", emails, sorted((c["email"], c["fn"]) for c in contacts if c["email"]))
    import yaml
    by_name = {l[1]: l[0] for l in listed}
    for c in contacts:
        shown = yaml.safe_load(run("show", "--format", "yaml", "--uid", by_name.get(c["fn"], "-")))
        who = f"khard {c['fn']}"
        same(f"{who} name", (shown["First name"], shown["Additional"] or "", shown["Last name"]),
             (c["first"], c["middle"], c["last"]))
        phones = {k: v for k, v in (shown["Phone"] or {}).items() if v}
        same(f"{who} phones", phones, {t: c[k] for k, t in (("home", "home"), ("work", "work")) if c[k]})
        emails = [v for v in (shown["Email"] or {}).values() if v]
        same(f"{who} email", emails, [c["email"]] if c["email"] else [])
        org = shown["Organisation"]
        same(f"{who} organisation", org[0][0] if org else "", c["employer"])


def check_abook(contacts, native):
    entries, entry = [], None
    with open(native, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("[") and line[1:-1].isdigit():
                entry = {}
                entries.append(entry)
            elif entry is not None and "=" in line:
                k, v = line.split("=", 1)
                entry[k] = v
    same("abook entries", len(entries), len(contacts))
    # abook neither unfolds lines nor takes escapes out: values with a comma, semicolon or
    # backslash, and address lines that reach past a folded line, are not compared.
    def plain(*values):
        return not any(ch in v for v in values for ch in ",;\\")
    for c, e in zip(contacts, entries):
        who = f"abook {c['fn']}"
        for key, want in (("name", c["fn"]), ("email", c["email"]), ("phone", c["home"]),
                          ("workphone", c["work"])):
            if plain(want):
                same(f"{who} {key}", e.get(key, ""), want)
        if plain(c["addr1"], c["addr2"]) and len(c["addr1"] + c["addr2"]) < 50:
            same(f"{who} address", e.get("address", ""), c["addr1"])
            same(f"{who} city", e.get("city", ""), c["addr2"])


def check_values(book_path, *expected):
    """The contact file holds exactly these contacts: each a |-separated list in file order."""
    got = ["|".join(c[k] for k in NAMES) for c in book(book_path)]
    same("contacts", got, list(expected))


def main():
    mode, book_path, *rest = sys.argv[1:]
    if mode == "values":
        check_values(book_path, *rest)
    else:
        contacts = book(book_path)
        {"vobject": check_vobject, "csv": check_csv, "khard": check_khard, "abook": check_abook}[mode](contacts, *rest)
    for f in failures:
        print(f"{mode}: {f}", file=sys.stderr)
    sys.exit(1 if failures else 0)


main()
