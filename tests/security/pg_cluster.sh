#!/bin/sh
# Starts or stops the throwaway PostgreSQL 15 cluster the store's tests use: a fresh
# folder under /tmp, a Unix socket only (no TCP), trust for local connections of the
# role "ordav". Run as root, the server runs as the unprivileged user nobody.
#   pg_cluster.sh start RECORD   writes the cluster's folder into the file RECORD
#   pg_cluster.sh stop RECORD
set -eu
action=$1
record=$2
bin=/usr/lib/postgresql/15/bin
as=""
if [ "$(id -u)" = 0 ]; then
  as="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
fi

stop() {
  if [ -f "$record" ]; then
    dir=$(cat "$record")
    if [ -d "$dir/data" ]; then
      $as "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    rm -f "$record"
  fi
}

case "$action" in
  start)
    stop  # a cluster left behind by an interrupted run
    if [ ! -x "$bin/initdb" ]; then
      echo "PostgreSQL 15 is not installed ($bin/initdb); run scripts/deps.sh" >&2
      exit 1
    fi
    dir=$(mktemp -d /tmp/ordav-pg-XXXXXX)
    chmod 755 "$dir"
    if [ -n "$as" ]; then chown nobody:nogroup "$dir"; fi
    if ! $as "$bin/initdb" -D "$dir/data" -U ordav --auth=trust -E UTF8 --locale=C \
        >"$dir/initdb.log" 2>&1; then
      cat "$dir/initdb.log" >&2
      rm -rf "$dir"
      exit 1
    fi
    if ! $as "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c max_connections=200" \
        start >/dev/null; then
      cat "$dir/server.log" >&2
      rm -rf "$dir"
      exit 1
    fi
    echo "$dir" >"$record"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: pg_cluster.sh start|stop RECORD" >&2
    exit 2
    ;;
esac
