#!/usr/bin/env python3
"""compare_export.py: `addressbook export` of two builds, byte for byte, on varied books.

tests/addressbook/exchange/compare_export.py OLD NEW [--seed S] [--random N] [--big N]

Makes books (random items of every shape the contact file's reader takes: quoted and
unquoted, blanks around them, commas, CR and LF inside, code page 437 bytes above 127,
control bytes, NUL bytes, a byte 26, values past their field's width, duplicates, records
cut short at the end, files without a line end, and the programs' own saved shape across
many read chunks and output pieces), the fixtures of the contact file tests, and a large
book of the benchmark's shape; exports each with both builds in every format (vcard,
vcard3, csv) to -o FILE, -o - and standard output, and compares the exit status, standard
error and the bytes written. Prints the first differences and exits 1 when there are any.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

WIDTHS = [15, 20, 2, 20, 50, 50, 20, 25, 70]
HERE = os.path.dirname(os.path.abspath(__file__))


def saved_line(values):
    return b",".join(b'"' + v[:w].ljust(w) + b'"' for v, w in zip(values, WIDTHS)) + b"\r\n"


def bench_line(i):
    n = str(i)
    values = ["First" + n, "Last" + n, "M", "555-" + n, n + " High Street, Flat " + n,
              "Leeds; West Yorkshire", "0113 " + n, "Employer " + n + ", Ltd",
              "person" + n + "@example.com"]
    return saved_line([v.encode() for v in values])


def random_value(rng, width):
    kind = rng.random()
    if kind < 0.25:
        return b""
    if kind < 0.55:
        alphabet = b"abcdefghijklmnopqrstuvwxyzABC 0123456789@.-"
    elif kind < 0.8:
        alphabet = b"abc ,;\\\n\r\t:=" + bytes(range(128, 256, 7))
    else:
        alphabet = bytes(b for b in range(256) if b not in (34, 26))
    length = rng.randint(0, width + 10 if rng.random() < 0.2 else width)
    return bytes(rng.choice(alphabet) for _ in range(length))


def random_item(rng, width):
    value = random_value(rng, width)
    shape = rng.random()
    if shape < 0.6:
        item = b'"' + value + b'"'
    elif shape < 0.8:
        item = b'"' + value.ljust(width) + b'"'
    else:
        item = value.replace(b",", b"").replace(b"\r", b"").replace(b'"', b"")
    if rng.random() < 0.1:
        item = b"  " + item
    if rng.random() < 0.05:
        item = item + b" "
    return item


def random_book(rng, records):
    out = bytearray()
    pool = []
    for _ in range(records):
        if pool and rng.random() < 0.15:
            out += rng.choice(pool)
            continue
        if rng.random() < 0.3:
            line = saved_line([random_value(rng, w).replace(b'"', b"") for w in WIDTHS])
        else:
            items = [random_item(rng, w) for w in WIDTHS]
            ending = rng.choice([b"\r\n", b"\r\n", b"\r", b"\r\n\n"])
            line = b",".join(items) + ending
        pool.append(line)
        out += line
    tail = rng.random()
    if tail < 0.1:
        out = out.rstrip(b"\r\n")
    elif tail < 0.15:
        out += b'"open'
    elif tail < 0.2:
        out += b'"a","b"\r\n'
    elif tail < 0.25:
        out += b"\x1a" + b"after the end\r\n"
    return bytes(out)


def books(seed, randoms, big):
    yield "empty", b""
    yield "blank", b"   "
    yield "one saved", saved_line([b"Ann", b"Lee"] + [b""] * 7)
    yield "duplicates", (saved_line([b"Ann", b"Lee"] + [b""] * 7) * 3 +
                         saved_line([b"Bob"] + [b""] * 8) + saved_line([b"Ann", b"Lee"] + [b""] * 7))
    yield "all blank records", saved_line([b""] * 9) * 5
    yield "cut short", saved_line([b"Ann"] + [b""] * 8) + b'"Bob","Roe"\r\n'
    for sub in ("contacts/fixtures", "contacts/fuzz_corpus", "contacts/fuzz_crashers"):
        folder = os.path.join(HERE, "..", sub)
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), "rb") as f:
                yield f"{sub}/{name}", f.read()
    rng = random.Random(seed)
    for k in range(randoms):
        yield f"random {k}", random_book(rng, rng.choice([1, 5, 50, 500, 5000]))
    # Past read chunks and output pieces: saved lines with high bytes and duplicates.
    lines = [saved_line([random_value(rng, w).replace(b'"', b"") for w in WIDTHS])
             for _ in range(2000)]
    yield "saved 20000", b"".join(rng.choice(lines) for _ in range(20000))
    yield f"bench {big}", b"".join(bench_line(i) for i in range(big))


def run(binary, args, cwd, stdout_path):
    with open(stdout_path, "wb") as out:
        proc = subprocess.run([binary] + args, cwd=cwd, stdout=out, stderr=subprocess.PIPE)
    with open(stdout_path, "rb") as f:
        written = f.read()
    return proc.returncode, proc.stderr, written


def export_all(binary, cwd):
    """(target, format) -> (status, stderr, bytes written), for one binary in cwd."""
    results = {}
    for fmt in ("vcard", "vcard3", "csv"):
        for target in ("file", "dash", "stdout"):
            out = os.path.join(cwd, "out")
            if os.path.exists(out):
                os.remove(out)
            args = ["export", "--format", fmt]
            if target == "file":
                status, err, _ = run(binary, args + ["-o", "out"], cwd, os.path.join(cwd, "so"))
                written = open(out, "rb").read() if os.path.exists(out) else None
            else:
                status, err, written = run(binary, args + (["-o", "-"] if target == "dash" else []),
                                           cwd, out)
            results[(target, fmt)] = (status, err, written)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--random", type=int, default=60)
    parser.add_argument("--big", type=int, default=100000)
    a = parser.parse_args()
    old, new = os.path.abspath(a.old), os.path.abspath(a.new)
    work = tempfile.mkdtemp(prefix="compare-export.")
    differences = 0
    try:
        count = 0
        for name, data in books(a.seed, a.random, a.big):
            count += 1
            with open(os.path.join(work, "abook.csv"), "wb") as f:
                f.write(data)
            before, after = export_all(old, work), export_all(new, work)
            for key in before:
                if before[key] != after[key]:
                    differences += 1
                    if differences <= 10:
                        b, n = before[key], after[key]
                        print(f"DIFFERENT {name} {key}: status {b[0]} / {n[0]}, stderr {b[1]!r} / "
                              f"{n[1]!r}, {len(b[2] or b'')} / {len(n[2] or b'')} bytes")
                        if b[2] and n[2]:
                            at = next((i for i, (x, y) in enumerate(zip(b[2], n[2])) if x != y),
                                      min(len(b[2]), len(n[2])))
                            print(f"  first difference at byte {at}: {b[2][at:at + 60]!r} / "
                                  f"{n[2][at:at + 60]!r}")
        print(f"{count} books, 9 exports each: {differences} different")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
