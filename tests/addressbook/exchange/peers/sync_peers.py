#!/usr/bin/python3
# sync_peers.py: addressbook sync --vdir against its peers.
#   table ADDRESSBOOK SERVER_URL STORAGE WORKDIR: rounds of changes on either side of a vdir
#     that vdirsyncer pairs with a Radicale collection, checking the server's card bytes after
#     each round.
#   kill ADDRESSBOOK WORKDIR: a 10,000-contact sync killed (SIGKILL) at random moments and two
#     syncs started at once; the next run must converge: no duplicate, orphan or resurrected
#     contact.
# Exits 1 with the reasons on standard error on the first failed round.
import base64
import csv
import io
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

WIDTHS = [15, 20, 2, 20, 50, 50, 20, 25, 70]  # file order
FIELDS = ["first", "last", "middle", "home", "addr1", "addr2", "work", "employer", "email"]


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def read_book(path):
    with open(path, encoding="cp437", newline="") as f:
        return [[v[:w].rstrip(" ") for v, w in zip(row, WIDTHS)] for row in csv.reader(f)]


def write_book(path, rows):
    with open(path, "w", encoding="cp437", newline="") as f:
        for row in rows:
            f.write(",".join('"' + v + '"' for v in row) + "\r\n")


def run(*args, cwd, check=True):
    p = subprocess.run(list(args), cwd=cwd, capture_output=True, text=True, timeout=300)
    if check and p.returncode != 0:
        fail(f"{' '.join(args)}: status {p.returncode}\n{p.stdout}{p.stderr}")
    return p


# ---- The table against Radicale through vdirsyncer ---------------------------------------------
class Server:
    def __init__(self, url, storage):
        self.url = url.rstrip("/") + "/user/contacts/"
        self.storage = storage
        self.auth = "Basic " + base64.b64encode(b"user:").decode()

    def request(self, method, name, body=None):
        req = urllib.request.Request(self.url + name, data=body, method=method)
        req.add_header("Authorization", self.auth)
        if body is not None:
            req.add_header("Content-Type", "text/vcard")
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.read()

    def cards(self):
        """The cards as the server stores them: UID -> (file name, bytes)."""
        out = {}
        for name in sorted(os.listdir(self.storage)):
            if not name.endswith(".vcf"):
                continue
            with open(os.path.join(self.storage, name), "rb") as f:
                data = f.read()
            m = re.search(rb"^UID:(.*?)\r?$", data, re.M)
            out[m.group(1).decode() if m else name] = (name, data)
        return out

    def card_of(self, fn):
        for uid, (name, data) in self.cards().items():
            if re.search(rb"^FN:" + re.escape(fn.encode()) + rb"\r?$", data, re.M):
                return uid, name, data
        fail(f"no card of {fn} on the server")

    def put(self, name, data):
        self.request("PUT", name, data)
        return self.cards_by_name()[name]

    def cards_by_name(self):
        return {name: data for name, data in self.cards().values()}


PHONE_CARD = (
    "BEGIN:VCARD\r\n"
    "VERSION:3.0\r\n"
    "UID:phone-cy\r\n"
    "FN:Cy Doe\r\n"
    "N:Doe;Cy;;;\r\n"
    "TEL;TYPE=CELL:0170 555\r\n"
    "EMAIL;TYPE=INTERNET:cy@example.org\r\n"
    "EMAIL;TYPE=INTERNET,WORK:cy@work.example\r\n"
    "NOTE:met at the fair\r\n"
    "BDAY:1980-02-29\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgK\r\n"
    " CgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQ\r\n"
    "item1.X-ABLABEL:private\r\n"
    "X-PHONE-RINGTONE:bells\r\n"
    "END:VCARD\r\n"
).encode()


def unfolded(data):
    """A card's logical lines."""
    return [line for line in data.replace(b"\r\n ", b"").replace(b"\r\n\t", b"").split(b"\r\n")
            if line]


def changes(before, after):
    """The lines of before that after lacks, and those it gained (Radicale keeps every
    property of a card but writes them in an order of its own)."""
    a, b = unfolded(before), unfolded(after)
    removed = [line for line in a if a.count(line) > b.count(line)]
    added = [line for line in b if b.count(line) > a.count(line)]
    return sorted(set(removed)), sorted(set(added))


def table(addressbook, url, storage, work):
    server = Server(url, storage)
    book_path = os.path.join(work, "abook.csv")
    vdirsyncer = ["vdirsyncer", "-c", os.path.join(work, "sync", "config")]
    rounds = []

    def sync_round(name, server_change=None, book_change=None):
        """Server change, vdirsyncer down, book change, addressbook sync, vdirsyncer up."""
        if server_change:
            server_change()
        run(*vdirsyncer, "sync", cwd=work)
        if book_change:
            rows = read_book(book_path)
            book_change(rows)
            write_book(book_path, rows)
        result = run(addressbook, "sync", "--vdir", "sync/vdir", cwd=work)
        run(*vdirsyncer, "sync", cwd=work)
        # Nothing more to do on either side: the server's files stay as they are.
        before = server.cards_by_name()
        again = run(addressbook, "sync", "--vdir", "sync/vdir", cwd=work)
        if "book 0 added, 0 changed, 0 deleted; cards 0 written, 0 removed" not in again.stderr:
            fail(f"{name}: a second sync still did something:\n{again.stderr}")
        run(*vdirsyncer, "sync", cwd=work)
        if server.cards_by_name() != before:
            fail(f"{name}: an unchanged sync changed cards on the server")
        rounds.append(name)
        return result.stderr

    def local_card(uid):
        folder = os.path.join(work, "sync", "vdir")
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            if re.search(rb"^UID:" + re.escape(uid.encode()) + rb"\r?$", data, re.M):
                return data
        fail(f"no card with UID {uid} in the vdir")

    def book_fields(fn):
        for row in read_book(book_path):
            if " ".join(v for v in (row[0], row[2], row[1]) if v) == fn:
                return dict(zip(FIELDS, row))
        fail(f"{fn} is not in abook.csv: {read_book(book_path)}")

    def expect(name, condition, what):
        if not condition:
            fail(f"{name}: {what}")

    # The first sync: the book's five contacts go up.
    sync_round("first sync")
    expect("first sync", len(server.cards()) == 5, f"{len(server.cards())} cards on the server")

    # A phone adds a card with a mobile, a second e-mail, a note, a birthday, a photo.
    stored = {}
    sync_round("added on the phone",
               server_change=lambda: stored.update(cy=server.put("phone-cy.vcf", PHONE_CARD)))
    cy = book_fields("Cy Doe")
    expect("added on the phone", cy["home"] == "0170 555" and cy["email"] == "cy@example.org", cy)
    expect("added on the phone", server.cards_by_name()["phone-cy.vcf"] == stored["cy"],
           "the phone's card was rewritten")
    stored["cy-local"] = local_card("phone-cy")

    # An edit in the book: the card as it came from the server gets one line, which is all that
    # changes on the server.
    sync_round("edited in the book",
               book_change=lambda rows: [r.__setitem__(6, "555 7777") for r in rows if r[0] == "Cy"])
    # (vdirsyncer writes its cards with bare line feeds: the new line gets one too.)
    eol = b"\r\n" if b"\r\n" in stored["cy-local"] else b"\n"
    want = stored["cy-local"].replace(b"END:VCARD", b"TEL;TYPE=WORK:555 7777" + eol + b"END:VCARD")
    got = local_card("phone-cy")
    expect("edited in the book", got == want, f"the vdir holds\n{got!r}\nnot\n{want!r}")
    got = changes(stored["cy"], server.cards_by_name()["phone-cy.vcf"])
    expect("edited in the book", got == ([], [b"TEL;TYPE=WORK:555 7777"]), got)

    # An edit on the server: the contact changes in place in the book.
    def edit_ann():
        uid, name, data = server.card_of("Ann B Lee")
        stored["ann"] = server.put(name, data.replace(b"ann@example.com", b"ann@phone.example"))
        stored["ann-name"] = name
    order = [r[0] for r in read_book(book_path)]
    sync_round("edited on the server", server_change=edit_ann)
    expect("edited on the server", book_fields("Ann B Lee")["email"] == "ann@phone.example",
           "the server's edit did not reach the book")
    expect("edited on the server", [r[0] for r in read_book(book_path)] == order,
           "the book's contacts are not the same ones in the same order")
    expect("edited on the server", server.cards_by_name()[stored["ann-name"]] == stored["ann"],
           "the server's card was rewritten")

    # Edited on both sides: the book's fields win, the card keeps the rest.
    def edit_bob_on_server():
        uid, name, data = server.card_of("Bob Marsh")
        stored["bob-name"] = name
        stored["bob"] = server.put(name, data.replace(b"555-0111", b"555-9999").replace(
            b"END:VCARD", b"NOTE:from the phone\r\nEND:VCARD"))
    out = sync_round("edited on both sides", server_change=edit_bob_on_server,
                     book_change=lambda rows: [r.__setitem__(7, "Changed In Book") for r in rows
                                               if r[0] == "Bob"])
    bob = book_fields("Bob Marsh")
    expect("edited on both sides", bob["home"] == "555-0111" and bob["employer"] == "Changed In Book",
           bob)
    expect("edited on both sides", "changed on both sides; the address book's fields kept" in out, out)
    removed, added = changes(stored["bob"], server.cards_by_name()[stored["bob-name"]])
    expect("edited on both sides", len(removed) == 2 and b"555-9999" in removed[1] and
           removed[0].startswith(b"ORG:") and len(added) == 2 and
           added[0] == b"ORG:Changed In Book" and b"555-0111" in added[1], (removed, added))

    # A photo and a second e-mail added on the server: the book has nothing to change.
    def photo_for_ann():
        name = stored["ann-name"]
        data = server.cards_by_name()[name].replace(
            b"END:VCARD", b"EMAIL;TYPE=work:ann@work.example\r\n"
                          b"PHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk\r\n"
                          b" +M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\nEND:VCARD")
        stored["ann"] = server.put(name, data)
    out = sync_round("photo and a second e-mail on the server", server_change=photo_for_ann)
    expect("photo", "book 0 added, 0 changed, 0 deleted" in out, out)
    # Then a name change in the book keeps the photo and the second e-mail byte for byte.
    sync_round("renamed in the book, the photo kept",
               book_change=lambda rows: [r.__setitem__(1, "Lee-Fox") for r in rows if r[0] == "Ann"])
    got = changes(stored["ann"], server.cards_by_name()[stored["ann-name"]])
    expect("renamed", got == ([b"FN:Ann B Lee", b"N:Lee;Ann;B;;"],
                              [b"FN:Ann B Lee-Fox", b"N:Lee-Fox;Ann;B;;"]), got)

    # Deleted on the server: gone from the book.
    def delete_max():
        uid, name, data = server.card_of("Maximilian Q Worthington-Smyth")
        server.request("DELETE", name)
    sync_round("deleted on the server", server_change=delete_max)
    expect("deleted on the server", all(r[0] != "Maximilian" for r in read_book(book_path)),
           "Maximilian is still in the book")

    # Deleted in the book: gone from the server.
    count = len(server.cards())
    sync_round("deleted in the book", book_change=lambda rows: rows.__delitem__(
        [r[1] for r in rows].index("Semi;colon")))
    expect("deleted in the book", len(server.cards()) == count - 1, "the card is still on the server")

    # Created in the book: a card with a random UID on the server.
    sync_round("created in the book",
               book_change=lambda rows: rows.append(["New", "Person", "", "", "", "", "", "", "new@x"]))
    uid, name, data = server.card_of("New Person")
    expect("created in the book", re.fullmatch(r"urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                r"[89ab][0-9a-f]{3}-[0-9a-f]{12}", uid), uid)

    # A phone's card of a company: no name, FN its organization, a phone, two e-mails, the
    # second one preferred. An edit of the name and the e-mail in the book changes the
    # preferred e-mail, ORG and the name shown, and nothing else.
    company = ("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-co\r\nFN:Fox Ltd\r\nN:;;;;\r\n"
               "ORG:Fox Ltd\r\nTEL;TYPE=WORK:0113 496\r\nEMAIL;TYPE=INTERNET:info@fox.example\r\n"
               "EMAIL;TYPE=INTERNET,PREF:sales@fox.example\r\nNOTE:the phone's\r\n"
               "END:VCARD\r\n").encode()
    sync_round("a company's card added on the phone",
               server_change=lambda: stored.update(co=server.put("phone-co.vcf", company)))
    co = [r for r in read_book(book_path) if r[7] == "Fox Ltd"]
    expect("a company's card", len(co) == 1 and co[0][8] == "sales@fox.example" and
           not any(co[0][:3]), co)

    def rename_company(rows):
        for r in rows:
            if r[7] == "Fox Ltd":
                r[7], r[8] = "Fox and Co", "hello@fox.example"
    out = sync_round("a company renamed in the book", book_change=rename_company)
    expect("a company renamed", "cards 1 written, 0 removed" in out, out)
    removed, added = changes(stored["co"], server.cards_by_name()["phone-co.vcf"])
    expect("a company renamed", len(removed) == 3 and len(added) == 3 and
           any(b"sales@fox.example" in line for line in removed) and
           any(b"hello@fox.example" in line and b"PREF" in line.upper() for line in added) and
           b"FN:Fox and Co" in added and b"ORG:Fox and Co" in added, (removed, added))

    book = read_book(book_path)
    expect("at the end", len(book) == len(server.cards()),
           f"{len(book)} contacts, {len(server.cards())} cards on the server")
    print("sync table: " + ", ".join(rounds))


# ---- Killed at random moments -------------------------------------------------------------------
def contact(i, tag=""):
    n = str(i)
    return ["First" + n, "Last" + n + tag, "M", "555-" + n, n + " High Street", "Leeds", "0113 " + n,
            "Employer " + n, f"person{n}@example.com"]


def prepare(addressbook, folder, total):
    os.makedirs(folder)
    write_book(os.path.join(folder, "abook.csv"), [contact(i) for i in range(total)])
    run(addressbook, "sync", "--vdir", "vdir", cwd=folder)
    rng = random.Random(7)
    rows = read_book(os.path.join(folder, "abook.csv"))
    cards = sorted(n for n in os.listdir(os.path.join(folder, "vdir")) if n.endswith(".vcf"))
    for name in rng.sample(cards, total // 50):  # edited in DIR
        path = os.path.join(folder, "vdir", name)
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(re.sub(rb"EMAIL:([^\r]*)", rb"EMAIL:dir.\1", data))
    for name in rng.sample(cards, total // 100):  # deleted in DIR
        try:
            os.unlink(os.path.join(folder, "vdir", name))
        except FileNotFoundError:
            pass
    for k in range(total // 100):  # added in DIR
        with open(os.path.join(folder, "vdir", f"dir-{k}.vcf"), "wb") as f:
            f.write(f"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:dir-{k}\r\nFN:Dir {k}\r\nN:{k};Dir;;;\r\n"
                    f"END:VCARD\r\n".encode())
    for i in rng.sample(range(len(rows)), total // 50):  # edited in the book
        rows[i][7] = "Book " + str(i)
    for i in sorted(rng.sample(range(len(rows)), total // 100), reverse=True):  # deleted in the book
        del rows[i]
    rows += [contact(total + k, " new") for k in range(total // 100)]  # added to the book
    write_book(os.path.join(folder, "abook.csv"), rows)


def converged(addressbook, folder, reference, what):
    p = run(addressbook, "sync", "--vdir", "vdir", cwd=folder, check=False)
    if p.returncode != 0:
        fail(f"{what}: the next sync failed: {p.stderr}")
    book = sorted(map(tuple, read_book(os.path.join(folder, "abook.csv"))))
    if book != reference:
        fail(f"{what}: {len(book)} contacts, {len(set(book) - set(reference))} not in the "
             f"uninterrupted outcome, {len(set(reference) - set(book))} of it missing")
    names = os.listdir(os.path.join(folder, "vdir"))
    cards = [n for n in names if n.endswith(".vcf")]
    others = [n for n in names if not n.endswith(".vcf") and n != ".addressbook-sync"]
    if len(cards) != len(book) or others:
        fail(f"{what}: {len(cards)} cards for {len(book)} contacts; left over: {others[:5]}")
    p = run(addressbook, "sync", "--vdir", "vdir", cwd=folder)
    if "book 0 added, 0 changed, 0 deleted; cards 0 written, 0 removed" not in p.stderr:
        fail(f"{what}: a sync after the finishing one still did something: {p.stderr}")


def kill(addressbook, work, total=10000, trials=8):
    base = os.path.join(work, "base")
    prepare(addressbook, base, total)
    reference_dir = os.path.join(work, "reference")
    shutil.copytree(base, reference_dir, symlinks=True)
    start = time.monotonic()
    run(addressbook, "sync", "--vdir", "vdir", cwd=reference_dir)
    length = time.monotonic() - start
    reference = sorted(map(tuple, read_book(os.path.join(reference_dir, "abook.csv"))))
    rng = random.Random(11)
    for trial in range(trials):
        folder = os.path.join(work, f"trial{trial}")
        shutil.copytree(base, folder, symlinks=True)
        # Killed once, or twice (the second time in the run that would finish it).
        for _ in range(1 + trial % 2):
            p = subprocess.Popen([addressbook, "sync", "--vdir", "vdir"], cwd=folder,
                                 stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, length))
            p.send_signal(signal.SIGKILL)
            p.wait()
        converged(addressbook, folder, reference, f"killed in trial {trial}")
        shutil.rmtree(folder)
    # Two syncs started at once: one does the work, the other is refused and changes nothing.
    folder = os.path.join(work, "twice")
    shutil.copytree(base, folder, symlinks=True)
    runs = [subprocess.Popen([addressbook, "sync", "--vdir", "vdir"], cwd=folder,
                             stderr=subprocess.PIPE, text=True) for _ in range(2)]
    results = [(p.wait(), p.stderr.read()) for p in runs]
    refused = [r for r in results if r[0] != 0]
    if len(refused) > 1 or any("being synced by another address book" not in e for _, e in refused):
        fail(f"two syncs at once: {results}")
    converged(addressbook, folder, reference, "two syncs at once")
    print(f"kill: {trials} syncs of {total} contacts killed at random moments converged "
          f"(the whole sync took {length:.1f} s); two at once: {len(refused)} refused")


if __name__ == "__main__":
    mode, *args = sys.argv[1:]
    {"table": table, "kill": kill}[mode](*args)
