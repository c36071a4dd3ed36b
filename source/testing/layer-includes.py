#!/usr/bin/env python3
"""Checks that the desktop program's includes run down its layers, never up.

Usage: layer-includes.py SOURCE_DIR [EXCEPTIONS.txt] [--client-library DIR]

The program's sources sit in one folder per layer. Each layer may include its own headers and
those of the layers below it:

    app         everything below
    controller  windows, bridge, widgets, platform, messages, base
    bridge      platform, messages, base (and the client library's interface)
    windows     widgets, platform, messages, base
    platform    messages, base
    widgets     messages, base
    messages    base
    base        nothing of the program

A quoted include is found by its path below SOURCE_DIR, taken from the end ("linux/NDPing.h"
matches platform/linux/NDPing.h). Includes that are not the program's (the toolkit, the
generated forms) are not judged, except those of the client library below DIR (without its
Support folder, which every layer's log goes through): only the bridge includes them.

Tests ("*_test.cpp") and the test support (testing/) may include anything. A program source
outside the layer folders is reported too, so a new file cannot escape the rule.

EXCEPTIONS.txt holds includes that still run up, one "FILE INCLUDE" per line below SOURCE_DIR
("#" starts a comment); each is reported as allowed. Prints one line per include against the
layers and ends with status 1 when there is one; with status 0 otherwise.
"""

import os
import re
import sys

BELOW = {
    "base": set(),
    "messages": {"base"},
    "widgets": {"messages", "base"},
    "platform": {"messages", "base"},
    "windows": {"widgets", "platform", "messages", "base"},
    "bridge": {"platform", "messages", "base"},
    "controller": {"windows", "bridge", "widgets", "platform", "messages", "base"},
    "app": {"controller", "windows", "bridge", "widgets", "platform", "messages", "base"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE = (".cpp", ".h")


def layer_of(rel):
    top = rel.split("/", 1)[0]
    return top if top in BELOW and "/" in rel else None


def program_files(source_dir):
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(files):
            yield os.path.relpath(os.path.join(root, name), source_dir)


def client_library_headers(folder):
    names = set()
    for root, dirs, files in os.walk(folder):
        rel = os.path.relpath(root, folder)
        if rel == "Support" or rel.startswith("Support/") or "testing" in rel.split("/"):
            continue
        names.update(n for n in files if n.endswith(".h"))
    return names


def read_exceptions(path):
    allowed = set()
    if path and os.path.exists(path):
        for line in open(path, encoding="utf-8"):
            line = line.split("#", 1)[0].split()
            if len(line) == 2:
                allowed.add((line[0], line[1]))
    return allowed


def main(argv):
    args = [a for a in argv[1:]]
    client_dir = None
    if "--client-library" in args:
        at = args.index("--client-library")
        client_dir = args[at + 1]
        del args[at : at + 2]
    if not args:
        sys.exit(__doc__)
    source_dir = args[0]
    allowed = read_exceptions(args[1] if len(args) > 1 else None)
    client = client_library_headers(client_dir) if client_dir else set()

    files = [f for f in program_files(source_dir) if not f.startswith("testing/")]
    by_name = {}
    for f in files:
        by_name.setdefault(os.path.basename(f), []).append(f)

    against, used = [], set()
    for rel in files:
        if not rel.endswith(SOURCE) or rel.endswith("_test.cpp"):
            continue
        own = layer_of(rel)
        if own is None:
            against.append(f"{rel}: outside the layer folders")
            continue
        text = open(os.path.join(source_dir, rel), encoding="utf-8", errors="replace").read()
        for match in INCLUDE.finditer(text):
            include = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            name = os.path.basename(include)
            if name in client and own != "bridge":
                problem = f"{own} -> client library"
            else:
                targets = [t for t in by_name.get(name, []) if t.endswith(include)]
                if not targets:
                    continue
                to = layer_of(targets[0])
                if to is None or to == own or to in BELOW[own]:
                    continue
                problem = f"{own} -> {to}"
            if (rel, include) in allowed:
                used.add((rel, include))
                continue
            against.append(f"{rel}:{line}: {problem}: {include}")

    for entry in against:
        print("against the layers:", entry)
    for rel, include in sorted(allowed - used):
        print(f"exception no longer needed: {rel} {include}")
    print(f"{len(files)} files, {len(used)} allowed exceptions, {len(against)} against the layers")
    return 1 if against else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
