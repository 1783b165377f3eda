#!/usr/bin/env bash
# Runs a command against a private Xvfb server: the server picks a free display
# number and tells it on a pipe, so parallel runs never collide. The server is ours
# and is stopped when the command ends.
set -euo pipefail
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with_xvfb.sh: Xvfb is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi
fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/number"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo_dir/number" 2>"$fifo_dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
read -r -t 20 number <"$fifo_dir/number" || {
  echo "with_xvfb.sh: Xvfb did not start:" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 1
}
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
"$@"
