#!/usr/bin/env python3
"""Checks that every #include "..." of our C/C++ code points down the layers.

The layers are the table in layers.txt beside this file. Exit status 0 when every
include is allowed, 1 with one line per fault otherwise, 2 when the table itself
is wrong.
"""

import argparse
import os
import re
import subprocess
import sys

CODE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


class TableError(Exception):
    pass


def read_table(path):
    """Returns {folder: set of folders it may include, or None for any}."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            folder, allowed = words[0].strip("/"), words[1:]
            where = f"{path}:{number}"
            if folder in table:
                raise TableError(f"{where}: {folder} has a second line")
            if not allowed:
                raise TableError(f"{where}: {folder} says nothing; write '-' for nothing of ours")
            if allowed == ["*"]:
                table[folder] = None
            elif allowed == ["-"]:
                table[folder] = set()
            elif "*" in allowed or "-" in allowed:
                raise TableError(f"{where}: '*' and '-' stand alone")
            else:
                table[folder] = {a.strip("/") for a in allowed}
    for folder, allowed in table.items():
        for a in allowed or ():
            if a not in table:
                raise TableError(f"{folder} may include {a}, which has no line of its own")
    check_acyclic(table)
    return table


def check_acyclic(table):
    """Layers only point down: no folder reaches itself through the table."""
    state = {}

    def visit(folder, path):
        if state.get(folder) == "done":
            return
        if state.get(folder) == "open":
            cycle = path[path.index(folder):] + [folder]
            raise TableError("the table goes round in a circle: " + " -> ".join(cycle))
        state[folder] = "open"
        for a in sorted(table[folder] or ()):
            if a != folder:
                visit(a, path + [folder])
        state[folder] = "done"

    for folder in sorted(table):
        if table[folder] is not None:
            visit(folder, [])


def layer_of(path, table):
    """The longest folder of the table that holds `path`, or None."""
    folder = os.path.dirname(path)
    while folder:
        if folder in table:
            return folder
        folder = os.path.dirname(folder)
    return None


def source_files(root):
    """Our files, relative to root: git's view when root is a work tree (tracked and
    not-yet-added files, without what .gitignore leaves out), else a walk."""
    try:
        out = subprocess.run(
            ["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
            check=True, capture_output=True).stdout.decode()
        files = [f for f in out.split("\0") if f and os.path.exists(os.path.join(root, f))]
        if files:
            return sorted(files)
    except (OSError, subprocess.CalledProcessError):
        pass
    files = []
    for top, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "build")
        for name in names:
            files.append(os.path.relpath(os.path.join(top, name), root))
    return sorted(files)


def check(root, table):
    faults = []
    files = source_files(root)
    tops = sorted({f.split("/", 1)[0] for f in files if "/" in f and not f.startswith(".")})
    for top in tops:
        if not any(folder == top or folder.startswith(top + "/") for folder in table):
            faults.append(f"{top}/: a top-level folder the layer table does not know; "
                          f"give it a line in tools/layers/layers.txt")
    for path in files:
        if not path.endswith(CODE_SUFFIXES) or path.startswith("."):
            continue
        layer = layer_of(path, table)
        if layer is None:
            if "/" not in path or path.split("/", 1)[0] in tops:
                faults.append(f"{path}: sits in no layer of the table")
            continue
        allowed = table[layer]
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = os.path.normpath(m.group(1))
                where = f"{path}:{number}"
                if not os.path.isfile(os.path.join(root, target)):
                    beside = os.path.normpath(os.path.join(os.path.dirname(path), target))
                    if os.path.isfile(os.path.join(root, beside)):
                        faults.append(f"{where}: write the include from the repository root: "
                                      f'"{beside}"')
                    # Anything else is made by the build (Qt's .moc files) and is not ours.
                    continue
                to = layer_of(target, table)
                if to is None or to == layer or allowed is None or to in allowed:
                    continue
                faults.append(f'{where}: {layer} may not include {to} ("{m.group(1)}")')
    return faults


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    parser.add_argument("--table", default=None, help="default: ROOT/tools/layers/layers.txt")
    args = parser.parse_args()
    table_path = args.table or os.path.join(args.root, "tools", "layers", "layers.txt")
    try:
        table = read_table(table_path)
    except (OSError, TableError) as e:
        print(f"layer table: {e}", file=sys.stderr)
        return 2
    faults = check(args.root, table)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
