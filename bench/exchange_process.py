#!/usr/bin/env python3
"""exchange_process.py: whole-process figures of the exchange subcommands on 100,000 contacts.

bench/exchange_process.py ADDRESSBOOK [--contacts N] [--pairs 7] [--big-mb 100]

Runs each subcommand as its own process beside the plain programs that move the same bytes,
in pairs (one of each, in turn), and prints the medians of the pairs: export against `cat` of
the bytes it writes, import against `cat` of the input plus `cp` of the contact file it
writes (into an empty book, and the CSV into a book holding half of its contacts, saved an
hour before and just before). The subcommands that write a file crash-safely wait for it to
reach the disk, which cat and cp do not: for those a second ratio is against the plain
programs with that same wait (`dd conv=fsync` for the file written). Then the peak memory
(maximum resident set) of each, and of an import of a vCard and a CSV file of about --big-mb
MB, from the file and from a pipe (whose size the import cannot know), and an export -o of the
book it makes, each beside the peak of the program with one contact (the imports add to an
empty book, so they hold no book), and the export also beside the book loaded alone (a query
that finds nothing, which loads the book and holds nothing else; an export reads the book a
record at a time and never holds it). A figure, not a test: it passes or fails nothing.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(args, cwd, stdin=None, stdout=None, statuses=(0,)):
    """Runs args; (seconds, peak resident KiB). Fails loudly on another status than those."""
    start = time.perf_counter()
    with open(stdin or os.devnull, "rb") as inp, open(stdout or os.devnull, "wb") as out:
        proc = subprocess.Popen(args, cwd=cwd, stdin=inp, stdout=out, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        err = proc.stderr.read()
        proc.stderr.close()
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in statuses:
        sys.exit(f"{args}: status {status}: {err.decode(errors='replace')}")
    return seconds, usage.ru_maxrss


def run_piped(args, cwd, source):
    """Runs args with `cat source` piped into its standard input; (seconds, peak KiB)."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as out:
        feeder = subprocess.Popen(["cat", source], stdout=subprocess.PIPE)
        proc = subprocess.Popen(args, cwd=cwd, stdin=feeder.stdout, stdout=out,
                                stderr=subprocess.PIPE)
        feeder.stdout.close()
        _, status, usage = os.wait4(proc.pid, 0)
        err = proc.stderr.read()
        proc.stderr.close()
        feeder.wait()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{args}: status {status}: {err.decode(errors='replace')}")
    return time.perf_counter() - start, usage.ru_maxrss


def synced_copy(source, dest, cwd):
    """Seconds of `dd` copying source to dest and waiting for it to reach the disk."""
    return run(["dd", "if=" + source, "of=" + dest, "bs=1M", "conv=fsync", "status=none"],
               cwd)[0]


def book_line(i):
    widths = [15, 20, 2, 20, 50, 50, 20, 25, 70]
    n = str(i)
    values = ["First" + n, "Last" + n, "M", "555-" + n, n + " High Street, Flat " + n,
              "Leeds; West Yorkshire", "0113 " + n, "Employer " + n + ", Ltd",
              "person" + n + "@example.com"]
    return ",".join('"' + v[:w].ljust(w) + '"' for v, w in zip(values, widths)) + "\r\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("addressbook")
    parser.add_argument("--contacts", type=int, default=100000)
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--big-mb", type=int, default=100)
    a = parser.parse_args()
    book = os.path.abspath(a.addressbook)
    work = tempfile.mkdtemp(prefix="exchange-process.")
    try:
        src = os.path.join(work, "src")
        os.mkdir(src)
        with open(os.path.join(src, "abook.csv"), "w", newline="") as f:
            f.writelines(book_line(i) for i in range(a.contacts))
        for fmt, name in (("vcard", "book.vcf"), ("csv", "book.csv")):
            run([book, "export", "--format", fmt, "-o", name], src)
        # The program's own peak with a book of one contact: what any run takes.
        one = os.path.join(work, "one")
        os.mkdir(one)
        with open(os.path.join(one, "abook.csv"), "w", newline="") as f:
            f.write(book_line(0))
        _, small = run([book, "export", "-o", "out"], one)
        rows = []  # (label, ours, plain, plain with the wait for the disk or None, peak)
        for fmt, name in (("vcard", "book.vcf"), ("csv", "book.csv")):
            out = os.path.join(work, "out")
            ours, plain, synced, peak = [], [], [], 0
            for _ in range(a.pairs):
                t, m = run([book, "export", "--format", fmt, "-o", out], src)
                ours.append(t)
                peak = max(peak, m)
                plain.append(run(["cat", os.path.join(src, name)], src,
                                 stdout=out)[0])
                synced.append(synced_copy(os.path.join(src, name), out, src))
            rows.append((f"export {fmt} -o FILE", ours, plain, synced, peak))
            ours, plain, peak = [], [], 0
            for _ in range(a.pairs):
                t, m = run([book, "export", "--format", fmt], src, stdout=out)
                ours.append(t)
                peak = max(peak, m)
                plain.append(run(["cat", os.path.join(src, name)], src, stdout=out)[0])
            rows.append((f"export {fmt} > FILE", ours, plain, None, peak))
        for name in ("book.vcf", "book.csv"):
            ours, plain, synced, peak = [], [], [], 0
            dest = os.path.join(work, "dest")
            for _ in range(a.pairs):
                shutil.rmtree(dest, ignore_errors=True)
                os.mkdir(dest)
                open(os.path.join(dest, "abook.csv"), "w").close()
                t, m = run([book, "import", os.path.join(src, name)], dest)
                ours.append(t)
                peak = max(peak, m)
                t1 = run(["cat", os.path.join(src, name)], dest)[0]
                t2 = run(["cp", os.path.join(src, "abook.csv"), "copy.csv"], dest)[0]
                plain.append(t1 + t2)
                synced.append(t1 + synced_copy(os.path.join(src, "abook.csv"), "copy.csv", dest))
            rows.append((f"import {name}", ours, plain, synced, peak))
        # The CSV into a book that holds its first half already: half of it new, half
        # duplicates, the whole book written. As a user meets it, the book was saved a while
        # ago; just after a save, its timestamp cannot yet vouch that no other program wrote
        # it in the same instant, so the import reads its bytes a second time to make sure.
        dest = os.path.join(work, "dest")
        for label, aged in (("import book.csv, half in", True), ("  ... book just saved", False)):
            ours, plain, synced, peak = [], [], [], 0
            for _ in range(a.pairs):
                shutil.rmtree(dest, ignore_errors=True)
                os.mkdir(dest)
                half = os.path.join(dest, "abook.csv")
                with open(half, "w", newline="") as f:
                    f.writelines(book_line(i) for i in range(a.contacts // 2))
                if aged:
                    hour_ago = time.time() - 3600
                    os.utime(half, (hour_ago, hour_ago))
                t, m = run([book, "import", os.path.join(src, "book.csv")], dest)
                ours.append(t)
                peak = max(peak, m)
                t1 = run(["cat", os.path.join(src, "book.csv")], dest)[0]
                t2 = run(["cp", os.path.join(src, "abook.csv"), "copy.csv"], dest)[0]
                plain.append(t1 + t2)
                synced.append(t1 + synced_copy(os.path.join(src, "abook.csv"), "copy.csv",
                                               dest))
            rows.append((label, ours, plain, synced, peak))
        print(f"{a.contacts} contacts, medians of {a.pairs} pairs, whole process")
        print(f"{'':24} {'ours s':>8} {'plain s':>8} {'ratio':>6} {'synced s':>9} "
              f"{'ratio':>6} {'peak MiB':>9}")
        for label, ours, plain, synced, peak in rows:
            mo, mp = statistics.median(ours), statistics.median(plain)
            waits = "" if synced is None else \
                f"{statistics.median(synced):9.3f} {mo / statistics.median(synced):6.2f}"
            print(f"{label:24} {mo:8.3f} {mp:8.3f} {mo / mp:6.2f} {waits:>16} "
                  f"{peak / 1024:9.1f}")
        # Large inputs: about big-mb MB of cards and of CSV rows, every contact a new one,
        # into an empty book.
        for fmt, name in (("vcard", "book.vcf"), ("csv", "book.csv")):
            per_contact = os.path.getsize(os.path.join(src, name)) / a.contacts
            count = int(a.big_mb * 1000000 / per_contact)
            big = os.path.join(work, "big")
            shutil.rmtree(big, ignore_errors=True)
            os.mkdir(big)
            with open(os.path.join(big, "abook.csv"), "w", newline="") as f:
                f.writelines(book_line(i) for i in range(count))
            run([book, "export", "--format", fmt, "-o", name], big)
            os.remove(os.path.join(big, "abook.csv"))
            open(os.path.join(big, "abook.csv"), "w").close()
            t, m = run([book, "import", name], big)
            book_size = os.path.getsize(os.path.join(big, "abook.csv"))
            os.remove(os.path.join(big, "abook.csv"))
            open(os.path.join(big, "abook.csv"), "w").close()
            tp, mp = run_piped([book, "import", "-"], big, os.path.join(big, name))
            # The import adds to an empty book, so it holds no book: beside it, the program with
            # one contact exported; what it needs beyond that is what it holds of its input and
            # output. The export reads the book a record at a time: beside it, the same, and the
            # book loaded and nothing else held (a query that finds nothing, status 1).
            _, loaded = run([book, "query", "no contact has this"], big, statuses=(1,))
            te, me = run([book, "export", "--format", fmt, "-o", "again"], big)
            print(f"import of {os.path.getsize(os.path.join(big, name)) / 1e6:.0f} MB {fmt} "
                  f"({count} contacts): {t:.2f} s, peak {m / 1024:.1f} MiB (the book it made: "
                  f"{book_size / 1048576:.1f} MiB; one contact exported: {small / 1024:.1f} MiB; "
                  f"beyond that: {(m - small) / 1024:.1f} MiB)")
            print(f"  the same from a pipe: {tp:.2f} s, peak {mp / 1024:.1f} MiB (beyond one "
                  f"contact exported: {(mp - small) / 1024:.1f} MiB)")
            print(f"export -o of that book as {fmt}: {te:.2f} s, peak {me / 1024:.1f} MiB "
                  f"(the book loaded: {loaded / 1024:.1f} MiB; one contact exported: "
                  f"{small / 1024:.1f} MiB; beyond that: {(me - small) / 1024:.1f} MiB)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
