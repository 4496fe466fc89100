#!/usr/bin/env python3
"""check_copyright.py: a package's copyright file in Debian's machine-readable form (DEP-5):
the Format line, the project's files under MIT and the console font's under OFL-1.1, and a
stand-alone licence paragraph with the full text of every licence a Files paragraph names.
check_copyright.py FILE    exits 1 and says what is wrong when something is."""
import re
import sys

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def paragraphs(text):
    """The paragraphs, each a dict of field -> (first line, continuation lines)."""
    result = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                if name is None:
                    raise ValueError(f"continuation line before any field: {line!r}")
                fields[name][1].append(line[1:])
            else:
                name, _, value = line.partition(":")
                if not _ or name in fields:
                    raise ValueError(f"malformed or repeated field: {line!r}")
                fields[name] = (value.strip(), [])
        result.append(fields)
    return result


def main(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    problems = []
    try:
        parts = paragraphs(text)
    except ValueError as e:
        print(f"{path}: {e}")
        return 1
    header, rest = parts[0], parts[1:]
    if header.get("Format", ("",))[0] != FORMAT:
        problems.append("the first paragraph has no Format line")
    files = {p["Files"][0]: p for p in rest if "Files" in p}
    licences = {p["License"][0]: p["License"][1] for p in rest if "Files" not in p and "License" in p}
    if files.get("*", {}).get("License", ("",))[0] != "MIT":
        problems.append("Files: * is not under License: MIT")
    font = [p for names, p in files.items() if "display/console_font_data.cpp" in names.split()]
    if not font or font[0]["License"][0] != "OFL-1.1":
        problems.append("the console font's files are not under License: OFL-1.1")
    for names, p in files.items():
        if "Copyright" not in p:
            problems.append(f"Files: {names} has no Copyright")
        name = p.get("License", ("",))[0]
        if not licences.get(name):
            problems.append(f"Files: {names}: no licence paragraph with the text of {name!r}")
    if "MIT" in licences and "Permission is hereby granted" not in " ".join(licences["MIT"]):
        problems.append("the MIT paragraph lacks the licence's text")
    if "OFL-1.1" in licences and "SIL OPEN FONT LICENSE" not in " ".join(licences["OFL-1.1"]):
        problems.append("the OFL-1.1 paragraph lacks the licence's text")
    for line in text.split("\n"):
        if line.startswith(" ") and not line.strip():
            problems.append("an empty continuation line (must be ' .')")
            break
    for problem in problems:
        print(f"{path}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
