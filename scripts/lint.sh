#!/usr/bin/env bash
# The house style and the static checks over our own C/C++ code: clang-format's
# dry run over every tracked file, then clang-tidy (.clang-tidy) over every source
# of ours in the build's compile database, in parallel batches (scripts/tidy.py).
# Exit status 0 when clean.
#   scripts/lint.sh [BUILD_DIR]     (default build/default, configured already)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/default}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

mapfile -t files < <(git ls-files '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' '*.cxx')
echo "format: ${#files[@]} files"
clang-format-14 --dry-run -Werror "${files[@]}"

# Findings are reported in every file of ours, headers included: the folders that
# hold our code, as clang-tidy sees them (absolute paths). Generated files (Qt's moc)
# live under build/ and are not ours.
folders=$(printf '%s\n' "${files[@]}" | grep / | cut -d/ -f1 | grep -vx build | sort -u | paste -sd'|')
echo "tidy: every source of ours in $build/compile_commands.json"
if ! python3 scripts/tidy.py "$root" "$build" "$jobs" "^${root}/(${folders})/"; then
  echo "clang-tidy found the above (whole output: $build/clang-tidy.log)"
  exit 1
fi
echo "lint: clean"
