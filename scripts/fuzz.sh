#!/usr/bin/env bash
# Runs the libFuzzer harnesses of build/fuzz, each for FUZZ_SECONDS (default 60),
# with FUZZ_JOBS worker processes each (default 1), and prints how many inputs each
# ran.
#   scripts/fuzz.sh                 every harness
#   scripts/fuzz.sh ini commands    only these
# New inputs go to build/fuzz/corpus/NAME, findings (crashes, leaks, timeouts) to
# build/fuzz/artifacts/NAME, logs to build/fuzz/logs; FUZZ_BUILD names another
# build folder of the fuzz preset. The seeds in fuzz/corpus/NAME are only read.
# Exits non-zero when any harness found a fault.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD:-$root/build/fuzz}"
seconds="${FUZZ_SECONDS:-60}"
jobs="${FUZZ_JOBS:-1}"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for harness in "$build"/bin/*_fuzz; do
    [ -x "$harness" ] || continue
    name="$(basename "$harness")"
    names+=("${name%_fuzz}")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "no harnesses in $build/bin: build the fuzz preset first (make build-fuzz)" >&2
  exit 2
fi

findings() { find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l; }

status=0
summary=()
for name in "${names[@]}"; do
  harness="$build/bin/${name}_fuzz"
  if [ ! -x "$harness" ]; then
    echo "no harness $harness" >&2
    status=2
    continue
  fi
  artifacts="$build/artifacts/$name"
  logs="$build/logs/$name"
  mkdir -p "$build/corpus/$name" "$artifacts" "$logs"
  rm -f "$logs"/*.log
  found_before="$(findings "$artifacts")"
  echo "fuzzing $name for ${seconds}s with $jobs worker(s); logs in $logs"
  # Each worker is a process of its own that reads the corpus once and then
  # mutates for the whole time; libFuzzer names their logs fuzz-N.log in the
  # folder it runs in.
  (
    cd "$logs" &&
      "$harness" -jobs="$jobs" -workers="$jobs" -max_total_time="$seconds" -timeout=20 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$build/corpus/$name" \
        "$root/fuzz/corpus/$name" >"$logs/run.log" 2>&1
  )
  rc=$?
  [ "$jobs" -eq 1 ] && [ ! -e "$logs/fuzz-0.log" ] && cp "$logs/run.log" "$logs/fuzz-0.log"
  runs="$(cat "$logs"/fuzz-*.log 2>/dev/null | grep -a 'stat::number_of_executed_units' |
    awk '{s += $2} END {print s + 0}')"
  found=$(($(findings "$artifacts") - found_before))
  if [ $rc -ne 0 ] || [ "$found" -ne 0 ]; then
    summary+=("$name: FAULT ($found new finding(s), exit $rc) after $runs inputs; see $logs and $artifacts")
    status=1
  else
    summary+=("$name: $runs inputs, clean")
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
