#!/usr/bin/env bash
# Runs a command against a private Xvfb server: the server picks a free display
# number and tells it on a pipe, so parallel runs never collide. The server is ours
# and is stopped when the command ends. With --wm first, openbox manages the screen
# (focus, frames, activation behave as on a person's desktop).
set -euo pipefail
wm=""
if [ "${1:-}" = "--wm" ]; then
  wm=openbox
  shift
fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with_xvfb.sh: Xvfb is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi
if [ -n "$wm" ] && ! command -v "$wm" >/dev/null 2>&1; then
  echo "with_xvfb.sh: $wm is not installed (scripts/deps.sh installs it)" >&2
  exit 1
fi
fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/number"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo_dir/number" 2>"$fifo_dir/xvfb.log" &
xvfb=$!
wm_pid=""
trap 'if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
      kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
read -r -t 20 number <"$fifo_dir/number" || {
  echo "with_xvfb.sh: Xvfb did not start:" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 1
}
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
if [ -n "$wm" ]; then
  # openbox runs its --startup command once it manages the screen.
  HOME="$fifo_dir" openbox --sm-disable --startup "touch $fifo_dir/wm-ready" \
    >"$fifo_dir/wm.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    [ -e "$fifo_dir/wm-ready" ] && break
    sleep 0.1
  done
  if [ ! -e "$fifo_dir/wm-ready" ]; then
    echo "with_xvfb.sh: $wm did not start:" >&2
    cat "$fifo_dir/wm.log" >&2
    exit 1
  fi
fi
"$@"
