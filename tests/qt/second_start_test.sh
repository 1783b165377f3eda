#!/usr/bin/env bash
# A second start of the desktop on the same display, as a person makes it from the
# menu: the desktop already open comes to the front (from behind another window, from
# the task bar, with its sign-in window in front) and the second start ends, unless it
# asks for --new-instance. Two starts at the same moment leave one desktop. Without a
# session bus each start opens its own and says why. The demonstration window names
# itself as such in its title.
#
# Usage: second_start_test.sh BUILD_DIR   (under dbus-run-session and with_xvfb.sh --wm)
set -euo pipefail
bin=$1/bin
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../common/script_test.sh"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (run under dbus-run-session)"
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_DATA_HOME QT_QPA_PLATFORM DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN

# The visible top-level window of process $1 whose title matches $2.
window_of() { xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -1; }
active_pid() { xdotool getactivewindow getwindowpid 2>/dev/null || echo none; }

# Starts a desktop in the background with the options given; its pid in $started.
start() {
  local name=$1
  shift
  "$bin/ordav-host" "$@" >"$work/$name.log" 2>&1 &
  started=$!
  pids+=("$started")
}
# Starts a desktop that must find the one open and end at once, with status 0.
second_start() {
  local name=$1
  shift
  timeout 60 "$bin/ordav-host" "$@" >"$work/$name.log" 2>&1 || fail "$name ended with status $?"
  grep -q "Corvena is already open on this display" "$work/$name.log" ||
    fail "$name did not say it brought the open desktop forward"
}
# Ends the desktop of process $1 as the session's end does and waits for it.
quit() {
  kill -TERM "$1"
  wait_for "! kill -0 $1 2>/dev/null" 300 || fail "desktop $1 did not close"
}

# The demonstration desktop, then one of its own beside it, which takes the front.
start first --demo
first=$started
wait_for '[ -n "$(window_of "$first" DEMOSTRACI)" ]' 300 ||
  fail "the demonstration window did not open, or its title does not say DEMOSTRACIÓN"
main=$(window_of "$first" DEMOSTRACI)
xdotool getwindowname "$main" | grep -q "DEMOSTRACIÓN" || fail "the title lost its accent"
start own --demo --new-instance
own=$started
wait_for '[ -n "$(window_of "$own" DEMOSTRACI)" ] && [ "$(active_pid)" = "$own" ]' 300 ||
  fail "--new-instance did not open a desktop of its own in front"

# From behind the other desktop.
second_start behind --demo
wait_for '[ "$(active_pid)" = "$first" ]' 50 || fail "the open desktop is not in front (behind)"
kill -0 "$own" || fail "the desktop opened with --new-instance ended"

# From the task bar.
xdotool windowminimize --sync "$main"
wait_for '[ -z "$(window_of "$first" DEMOSTRACI)" ]' 50 || fail "the window did not minimise"
second_start minimised --demo
wait_for '[ -n "$(window_of "$first" DEMOSTRACI)" ] && [ "$(active_pid)" = "$first" ]' 50 ||
  fail "the minimised desktop did not come back in front"

# Without a session bus the start cannot know of the open one: it opens its own.
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" start nobus --demo
nobus=$started
wait_for '[ -n "$(window_of "$nobus" DEMOSTRACI)" ]' 300 || fail "no desktop opened without a bus"
grep -q "cannot be found: no session bus" "$work/nobus.log" || fail "the start without a bus did not say why"
quit "$nobus"
quit "$own"
quit "$first"

# A person's start, its sign-in window in front: that window comes back to the front.
start person
person=$started
wait_for '[ -n "$(window_of "$person" "Primer uso")" ]' 300 || fail "no first-run window"
start other --new-instance
other=$started
wait_for '[ -n "$(window_of "$other" "Primer uso")" ] && [ "$(active_pid)" = "$other" ]' 300 ||
  fail "the second person's window did not open in front"
second_start to_signin
wait_for '[ "$(xdotool getactivewindow)" = "$(window_of "$person" "Primer uso")" ]' 50 ||
  fail "the sign-in window of the open desktop is not in front"
quit "$other"
quit "$person"

# Two starts at the same moment: one desktop opens, the other brings it forward.
start race_a --demo
race_a=$started
start race_b --demo
race_b=$started
wait_for '! kill -0 "$race_a" 2>/dev/null || ! kill -0 "$race_b" 2>/dev/null' 600 ||
  fail "both starts at once stayed open"
if kill -0 "$race_a" 2>/dev/null; then stayed=$race_a; gone=race_b; else stayed=$race_b; gone=race_a; fi
grep -q "Corvena is already open on this display" "$work/$gone.log" || fail "$gone ended without saying why"
wait "${!gone}" || fail "$gone ended with status $?"
wait_for '[ -n "$(window_of "$stayed" DEMOSTRACI)" ]' 300 || fail "the desktop that stayed shows no window"
quit "$stayed"
echo "second_start_test: a second start brought the open desktop forward"
