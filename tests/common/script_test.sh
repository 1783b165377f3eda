# What the shell tests that drive real programs share; sourced after the script has
# made its scratch folder $work, where each program it starts writes NAME.log.

# Ends the test: says what failed, in the script's name, then every log in $work.
fail() {
  echo "$(basename "$0" .sh): $*" >&2
  for log in "$work"/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# Waits up to $2 tenths of a second for the command $1 to succeed.
wait_for() {
  for _ in $(seq "$2"); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}
