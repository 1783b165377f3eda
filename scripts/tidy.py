#!/usr/bin/env python3
"""clang-tidy over every source of ours in a build's compile database, in batches.

   scripts/tidy.py ROOT BUILD_DIR JOBS HEADER_FILTER

Most of clang-tidy's time goes into matching its checks against the declarations
of the headers a source includes (GoogleTest, Qt, CLI11, the standard library),
not against the source's own code. Checking several sources of one target in one
translation unit matches those headers once for all of them, so sources are
checked in batches: a file that includes the batch's sources, compiled with their
target's flags. Every source's own code still meets every check; the header filter
makes the findings in our sources (and headers) visible from the batch.

Sources the build compiles one by one are known to compile alone; a batch that
draws a complaint of the compiler (two sources define the same name at file scope,
or one's name shadows a neighbour's) is checked source by source instead. Sources the build compiles only in CMake's unity batches
are checked in those batches, and each is also compiled alone (syntax only), so
one that builds only beside its neighbours is still caught.

Exit status 0 when every check and every compilation is clean; the whole output is
in BUILD_DIR/clang-tidy.log.
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

BATCH_SIZE = 8
TIDY = "clang-tidy-14"
# A finding as clang-tidy prints it: the file, and the checks in brackets.
FINDING = re.compile(r"^(/[^:]+):\d+:\d+: (?:error|warning): .*\[([^\]]+)\]$", re.M)
CLANG = "clang++-14"


def object_dir(command):
    """The target folder of an entry's object (CMakeFiles/NAME.dir), which groups
    the sources of one target."""
    match = re.search(r" -o (\S+)", command)
    return os.path.dirname(match.group(1)) if match else ""


def without_file(command, source):
    """The command with its object and source taken out: the target's flags."""
    command = re.sub(r" -o \S+", "", command)
    return command.replace(" -c " + source, "").replace(" " + source, "")


def write_batch(folder, name, sources):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as out:
        for source in sources:
            # Including a source is the batch's own doing, not a finding in ours.
            out.write('#include "%s"  // NOLINT(bugprone-suspicious-include)\n' % source)
    return path


def plan(root, entries, folder):
    """The compile database clang-tidy reads, and the jobs: ("tidy", file, members),
    members being the sources to check one by one should the batch draw the
    compiler's complaint, and ("alone", source, entry) for a source compiled on its
    own."""
    database = []
    jobs = []
    alone = {}
    groups = {}
    ours = re.compile("^" + re.escape(root) + "/(?!build/)")
    for entry in entries:
        command = entry["command"].replace(" -fno-gnu-unique", "")
        source = entry["file"]
        if "/Unity/unity_" in source:
            members = re.findall(r'^#include "(.+)"$', open(source, encoding="utf-8").read(), re.M)
            members = [m for m in members if ours.match(m)]
            if not members:
                continue
            name = "unity_%d.cpp" % len(database)
            batch = write_batch(folder, name, members)
            database.append(dict(entry, file=batch, command=command.replace(source, batch)))
            jobs.append(("tidy", batch, members))
            for member in members:
                if member not in alone:
                    alone[member] = dict(entry, file=member, command=command.replace(source, member))
                    database.append(alone[member])
            continue
        if not ours.match(source):
            continue
        key = (entry["directory"], object_dir(command), without_file(command, source))
        groups.setdefault(key, []).append((source, command, entry))
    for (directory, _, _), members in groups.items():
        for start in range(0, len(members), BATCH_SIZE):
            chunk = members[start:start + BATCH_SIZE]
            for source, command, entry in chunk:
                database.append(dict(entry, command=command))
            if len(chunk) == 1:
                jobs.append(("tidy", chunk[0][0], []))
                continue
            source, command, entry = chunk[0]
            name = "batch_%d.cpp" % len(database)
            batch = write_batch(folder, name, [s for s, _, _ in chunk])
            database.append(dict(entry, file=batch, command=command.replace(source, batch)))
            jobs.append(("tidy", batch, [s for s, _, _ in chunk]))
    for member, entry in sorted(alone.items()):
        jobs.append(("alone", member, entry))
    return database, jobs


def syntax_only(entry):
    """The entry's compilation with clang, syntax only: does the source compile by
    itself with its target's flags?"""
    words = shlex.split(entry["command"])
    out = [CLANG]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word == "-o":
            skip = True
            continue
        if word in ("-c", entry["file"]):
            continue
        out.append(word)
    return out + ["-Wno-unknown-warning-option", "-fsyntax-only", entry["file"]]


def run(job, folder, header_filter):
    kind, path, extra = job
    started = time.monotonic()
    if kind == "alone":
        result = subprocess.run(syntax_only(extra), cwd=extra["directory"], capture_output=True,
                                text=True, check=False)
        return [(path, "compiled alone", result.returncode, result.stdout + result.stderr,
                 time.monotonic() - started)]
    command = [TIDY, "-p", folder, "-quiet", "--extra-arg=-Wno-unknown-warning-option",
               "--header-filter=" + header_filter, path]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    output = result.stdout + result.stderr
    if result.returncode != 0 and extra and "[clang-diagnostic-" in output:
        # The compiler's own complaint about a batch (a name defined twice, one that
        # shadows or hides a neighbour's) may be the batch's doing, not a source's:
        # the sources it names are checked again on their own, as the build compiles
        # them. A batch that does not compile says nothing of any of its sources.
        findings = FINDING.findall(output)
        complained = {source for source, checks in findings if "clang-diagnostic-" in checks}
        if "[clang-diagnostic-error]" in output or not complained <= set(extra):
            again = list(extra)
        else:
            again = sorted(complained)
        kept = [line for line in output.splitlines()
                if not any(line.startswith(source + ":") for source in again)]
        # What the batch found elsewhere stands; the sources checked again say the rest.
        failed = len(again) < len(extra) and any(FINDING.match(line) for line in kept)
        done = [(path, "batch; on their own: " + " ".join(again), int(failed),
                 "\n".join(kept) + "\n", time.monotonic() - started)]
        for member in again:
            done += run(("tidy", member, []), folder, header_filter)
        return done
    return [(path, "tidy", result.returncode, output, time.monotonic() - started)]


def main():
    root, build, jobs, header_filter = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    build = os.path.abspath(build)
    entries = json.load(open(os.path.join(build, "compile_commands.json"), encoding="utf-8"))
    # A precompiled header is the compiler's own file (GCC's cannot be read by clang),
    # and it holds includes a source may be missing: the check is of each file as
    # written, so it reads a build made without them (the default build).
    if any("cmake_pch" in entry["command"] for entry in entries):
        print("tidy: %s is built with precompiled headers (ORDAV_PCH); lint a build "
              "without them, such as build/default" % build, file=sys.stderr)
        return 2
    # Inside the build folder: clang-tidy reads .clang-tidy from the folders above
    # the file it checks, and findings under build/ are not ours.
    with tempfile.TemporaryDirectory(prefix="tidy-batches-", dir=build) as folder:
        database, work = plan(root, entries, folder)
        with open(os.path.join(folder, "compile_commands.json"), "w", encoding="utf-8") as out:
            json.dump(database, out, indent=1)
        runs = [job for job in work if job[0] == "tidy"]
        print("tidy: %d sources of ours in %d runs of clang-tidy; %d compiled alone as well" % (
            len({e["file"] for e in database if not e["file"].startswith(folder)}
                | {path for kind, path, _ in work if kind == "alone"}),
            len(runs), len(work) - len(runs)), flush=True)
        results = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for done in pool.map(lambda j: run(j, folder, header_filter), work):
                results += done
    failed = [r for r in results if r[2] != 0]
    with open(os.path.join(build, "clang-tidy.log"), "w", encoding="utf-8") as log:
        for path, kind, status, output, seconds in results:
            log.write("== %s (%s, %.1f s, exit %d)\n%s" % (path, kind, seconds, status, output))
    if failed:
        findings = set()
        for path, kind, _, output, _ in failed:
            lines = [l for l in output.splitlines() if re.search(r"(error|warning):", l)]
            findings.update(lines or ["%s: %s failed" % (path, kind)])
        print("\n".join(sorted(findings)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
