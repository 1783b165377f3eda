#!/usr/bin/env bash
# The house style and the static checks over our own C/C++ code: clang-format's
# dry run over every tracked file, then clang-tidy (.clang-tidy) over every source
# of ours in the build's compile database, in parallel. Exit status 0 when clean.
#   scripts/lint.sh [BUILD_DIR]     (default build/default, configured already)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/default}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

mapfile -t files < <(git ls-files '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' '*.cxx')
echo "format: ${#files[@]} files"
clang-format-14 --dry-run -Werror "${files[@]}"

# The compile database comes from GCC; clang-tidy's clang does not know a few of
# GCC's options, which is no finding of ours. Generated files (Qt's moc) live
# under build/ and are not ours either. A target built in batches (CMake's unity
# build) appears there as its batch files: each source a batch includes is checked
# on its own, with the batch's command.
echo "tidy: every source of ours in $build/compile_commands.json"
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
python3 - "$build/compile_commands.json" "$db/compile_commands.json" <<'PY'
import json, re, sys
entries = []
for e in json.load(open(sys.argv[1])):
    command = e["command"].replace(" -fno-gnu-unique", "")
    batch = e["file"]
    if "/Unity/unity_" not in batch:
        entries.append(dict(e, command=command))
        continue
    for source in re.findall(r'^#include "(.+)"$', open(batch).read(), re.M):
        entries.append(dict(e, file=source, command=command.replace(batch, source)))
json.dump(entries, open(sys.argv[2], "w"), indent=1)
PY
if ! run-clang-tidy-14 -p "$db" -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
  "^${root}/(?!build/)" > "$build/clang-tidy.log" 2>&1; then
  grep -E 'error:|warning:' "$build/clang-tidy.log" | sort -u
  echo "clang-tidy found the above (whole output: $build/clang-tidy.log)"
  exit 1
fi
echo "lint: clean"
