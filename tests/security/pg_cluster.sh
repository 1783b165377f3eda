#!/bin/sh
# Starts or stops the throwaway PostgreSQL 15 cluster the store's tests use: a fresh
# folder under /tmp, trust for local connections of the role "ordav" on its Unix
# socket, and TCP only over TLS, for the cases that need it. Run as root, the server
# runs as the unprivileged user nobody.
#   pg_cluster.sh start RECORD   writes the cluster's folder into the file RECORD
#   pg_cluster.sh stop RECORD
#   pg_cluster.sh restart RECORD   the server restarted in place (fast: sessions cut)
#   pg_cluster.sh down RECORD      the server stopped (fast), its folder kept
#   pg_cluster.sh up RECORD        the stopped server started again as it was
# The last three are for the tests that take the server away in the middle of a
# session; they run alone (RUN_SERIAL), since every test shares the one cluster.
#
# TLS: each start makes a certificate authority of its own and a server certificate it
# signs for the name db.ordav.test, in DIR/tls (ca.crt; other-ca.crt is an authority
# that signed nothing of the server's). The server listens on port 5432 of a random
# loopback address, written to DIR/tls/address: parallel runs on one machine then share
# no port, and every test still reaches the socket at the usual port.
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

random_byte() {
  od -An -N1 -tu1 /dev/urandom | awk '{ print $1 % 254 + 1 }'
}

# Two authorities, and a server certificate the first signs; the server's key readable
# by the server's user alone, as PostgreSQL demands.
make_certificates() {
  tls=$1
  mkdir -p "$tls"
  for ca in ca other-ca; do
    openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
      -keyout "$tls/$ca.key" -out "$tls/$ca.crt" -days 2 -subj "/CN=ordav test $ca"
  done
  openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=db.ordav.test"
  printf 'subjectAltName=DNS:db.ordav.test\n' >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 2 -extfile "$tls/server.ext" -out "$tls/server.crt"
  rm -f "$tls/ca.key" "$tls/other-ca.key" "$tls/server.csr" "$tls/server.ext" "$tls/ca.srl"
  chmod 600 "$tls/server.key"
  chmod 644 "$tls/ca.crt" "$tls/other-ca.crt" "$tls/server.crt"
  if [ -n "$as" ]; then chown nobody:nogroup "$tls/server.key"; fi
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
    if ! make_certificates "$dir/tls" >"$dir/tls.log" 2>&1; then
      cat "$dir/tls.log" >&2
      rm -rf "$dir"
      exit 1
    fi
    # The socket as before; over TCP, TLS, but for members of ordav_plain_tcp (for the
    # cases about connections that are neither).
    printf 'local all all trust\nhostssl all all 127.0.0.0/8 trust\nhost all +ordav_plain_tcp 127.0.0.0/8 trust\n' \
      >"$dir/data/pg_hba.conf"
    started=""
    for _ in 1 2 3 4 5; do
      address="127.$(random_byte).$(random_byte).$(random_byte)"
      options="-c listen_addresses='$address' -c unix_socket_directories='$dir' -c fsync=off \
              -c max_connections=250 -c ssl=on -c ssl_cert_file='$dir/tls/server.crt' \
              -c ssl_key_file='$dir/tls/server.key'"
      if $as "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$options" \
          start >/dev/null; then
        started=yes
        printf '%s\n' "$options" >"$dir/server.options"
        break
      fi
    done
    if [ -z "$started" ]; then
      cat "$dir/server.log" >&2
      rm -rf "$dir"
      exit 1
    fi
    echo "$address" >"$dir/tls/address"
    "$bin/psql" -h "$dir" -U ordav -d postgres -qc "CREATE ROLE ordav_plain_tcp NOLOGIN" \
      >/dev/null
    echo "$dir" >"$record"
    ;;
  stop)
    stop
    ;;
  restart)
    dir=$(cat "$record")
    $as "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -m fast -w -t 60 restart >/dev/null
    ;;
  down)
    dir=$(cat "$record")
    $as "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
    ;;
  up)
    dir=$(cat "$record")
    $as "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "$(cat "$dir/server.options")" start >/dev/null
    ;;
  *)
    echo "usage: pg_cluster.sh start|stop|restart|down|up RECORD" >&2
    exit 2
    ;;
esac
