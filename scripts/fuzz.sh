#!/usr/bin/env bash
# Runs the libFuzzer harnesses of build/fuzz, each for FUZZ_SECONDS (default 60),
# with FUZZ_JOBS workers each (default 1), and prints how many inputs each ran.
#   scripts/fuzz.sh                 every harness
#   scripts/fuzz.sh ini commands    only these
# New inputs go to build/fuzz/corpus/NAME, crashes to build/fuzz/artifacts/NAME;
# the seeds in fuzz/corpus/NAME are only read. Exits non-zero when any harness
# found a fault.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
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

status=0
summary=()
for name in "${names[@]}"; do
  harness="$build/bin/${name}_fuzz"
  if [ ! -x "$harness" ]; then
    echo "no harness $harness" >&2
    status=2
    continue
  fi
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name" "$build/logs"
  log="$build/logs/$name.log"
  echo "fuzzing $name for ${seconds}s with $jobs worker(s); log in $log"
  if [ "$jobs" -gt 1 ]; then
    mode=(-fork="$jobs" -ignore_crashes=0)
  else
    mode=()
  fi
  "$harness" "${mode[@]}" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
    >"$log" 2>&1
  rc=$?
  # A single worker prints its own count; forked workers' counts are summed from
  # the reports of the parent ("#N ... exec/s") as the last one seen.
  runs="$(grep -a 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')"
  if [ "$runs" = "0" ]; then
    runs="$(grep -aoE '^#[0-9]+' "$log" | tail -1 | tr -d '#')"
  fi
  if [ $rc -ne 0 ]; then
    summary+=("$name: FAULT after ${runs:-?} inputs (exit $rc), see $log and $build/artifacts/$name")
    status=1
  else
    summary+=("$name: ${runs:-?} inputs, clean")
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
