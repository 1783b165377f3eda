#!/usr/bin/env bash
# An office as its administrator sets it up: the install tree in a prefix of its own,
# one PostgreSQL store (the test run's cluster) made with ordav-admin, and a
# system-wide settings file naming it, with no first run and the address locked. A
# person with no settings file of their own starts the installed desktop on a real X
# server with a window manager, signs in by typing as a person would, and the panel
# opens with that person's session from the office's store; the audit trail has the
# sign-in. A second person's own file that points elsewhere changes nothing.
#
# Usage: office_test.sh BUILD_DIR SOURCE_DIR PG_RECORD   (run under with_xvfb.sh --wm)
set -euo pipefail
build=$1
source=$2
record=$3
work=$(mktemp -d)
host_pid=""
database=""
socket=$(cat "$record")
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  if [ -n "$database" ]; then
    psql -h "$socket" -U ordav -d postgres -qc "DROP DATABASE IF EXISTS $database WITH (FORCE)" \
      >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/../common/script_test.sh"
[ -S "$socket/.s.PGSQL.5432" ] || fail "the test cluster is not running ($socket)"

prefix="$work/opt/ordav"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "install failed"

database="ordav_office_$$"
psql -h "$socket" -U ordav -d postgres -qc "CREATE DATABASE $database" >"$work/psql.log" 2>&1 ||
  fail "no database"
address="host=$socket dbname=$database user=ordav"
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_DATA_HOME LD_LIBRARY_PATH QT_QPA_PLATFORM
echo "clave-de-marta" | "$prefix/bin/ordav-admin" --store "$address" init --admin marta \
  --password-stdin >"$work/admin.log" 2>&1 || fail "ordav-admin init failed"

# The office's one file, and nothing of the person's own.
mkdir -p "$work/etc/xdg/ordav"
cat >"$work/etc/xdg/ordav/ordav-host.ini" <<EOF
[store]
address=$address
create=no
locked=address;create
EOF
export XDG_CONFIG_DIRS="$work/etc/xdg"

sign_in_and_close() {
  "$prefix/bin/ordav-host" --trace "$work/trace.jsonl" >"$work/host.log" 2>&1 &
  host_pid=$!
  wait_for 'xdotool search --onlyvisible --name "^Iniciar sesi" >/dev/null 2>&1' 300 ||
    fail "no sign-in window"
  window=$(xdotool search --onlyvisible --name "^Iniciar sesi" | head -1)
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  sleep 0.3
  xdotool type --delay 20 "marta"
  xdotool key Tab
  xdotool type --delay 20 "clave-de-marta"
  xdotool key Return
  wait_for 'grep -q "\"event\":\"O_VERIFI\",\"user\":\"marta\"" "$work/trace.jsonl"' 600 ||
    fail "the panel did not open for marta"
  main=$(xdotool search --onlyvisible --name "^marta" | head -1)
  [ -n "$main" ] || fail "no main window titled for marta"
  xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
  xdotool key ctrl+q
  wait_for '! kill -0 "$host_pid" 2>/dev/null' 300 || fail "the desktop did not close"
  wait "$host_pid" || fail "the desktop ended with status $?"
  host_pid=""
}

sign_in_and_close
[ ! -e "$HOME/.local/share/ordav/security.db" ] || fail "a private store was made"
echo "clave-de-marta" | "$prefix/bin/ordav-admin" --store "$address" --as marta --password-stdin \
  audit --user marta --action sign-in >"$work/audit.log" 2>&1 ||
  fail "ordav-admin audit failed"
grep -q "sign-in " "$work/audit.log" || grep -q "sign-in$" "$work/audit.log" ||
  fail "no sign-in in the office's audit trail"

# A person's own file may not move a locked address: told, and the office's store used.
mkdir -p "$HOME/.config/ordav"
printf '[store]\naddress=%s\n' "$work/elsewhere.db" >"$HOME/.config/ordav/ordav-host.ini"
rm -f "$work/trace.jsonl"
sign_in_and_close
grep -q "is set for every user by $XDG_CONFIG_DIRS/ordav/ordav-host.ini; ignored" "$work/host.log" ||
  fail "the locked address was not told"
[ ! -e "$work/elsewhere.db" ] || fail "the person's own store was used"
echo "office_test: the installed desktop signed in to the office's PostgreSQL store"
