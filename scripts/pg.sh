#!/usr/bin/env bash
# A private PostgreSQL cluster on loopback for the server-backed tests.
#
#   scripts/pg.sh start    initialise (first time) and start it (or join the
#                          running one); prints
#                          export KG_TEST_PG=postgres://postgres:PW@127.0.0.1:PORT/postgres
#                          export KG_PG_LEASE=<token of this run>
#   scripts/pg.sh env      print the KG_TEST_PG line for a running cluster
#   scripts/pg.sh stop     give up this run's lease ($KG_PG_LEASE) and stop the
#                          server when no other run holds one (leases older
#                          than three hours are dropped); --force stops it anyway
#   scripts/pg.sh restart  stop (whatever the leases) and start again, same port and data
#   scripts/pg.sh purge    stop it and remove its data directory
#   scripts/pg.sh status   say whether it runs
#   scripts/pg.sh standby PORT
#                          make this cluster (a new KG_PG_DIR) a streaming
#                          standby of the cluster on 127.0.0.1:PORT (a copy by
#                          pg_basebackup -R, with the same password) and start
#                          it; the primary names it in synchronous_standby_names
#                          to wait for it at every commit (tst_pg_failover)
#
# Several test runs on one machine share the cluster: each start takes a
# lease, and the server stops with the last one.
#
# Settings (environment): KG_PG_DIR (default /tmp/kg-pg), KG_PG_PORT (first
# port to try, default 54329; the next free one is taken when it is busy),
# KG_PG_PASSWORD (default kgtest), KG_PG_FSYNC (default off: the tests need no
# durability; the benchmarks of a district's server start it with on, which a
# setting made later cannot override) and KG_PG_MAX_CONNECTIONS (default
# 200). The server loads PL/pgSQL at its start (shared_preload_libraries), as
# docs/store.md asks of a district's server: otherwise every new session
# loads it at its first append. Only stdout carries the export line, so
# `eval "$(scripts/pg.sh start)"` works; messages go to stderr. As root the
# server runs as the postgres user; otherwise as the calling user.
set -euo pipefail

base=${KG_PG_DIR:-/tmp/kg-pg}
data=$base/data
first_port=${KG_PG_PORT:-54329}
password=${KG_PG_PASSWORD:-kgtest}

say() { echo "pg.sh: $*" >&2; }
die() {
  say "$*"
  exit 1
}

bin=""
for candidate in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
  if [ -x "$candidate/pg_ctl" ]; then
    bin=$candidate
    break
  fi
done
[ -n "$bin" ] || die "no PostgreSQL server binaries under /usr/lib/postgresql (install the postgresql package)"

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

running() { [ -f "$data/PG_VERSION" ] && as_owner "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1; }

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

print_env() {
  local port
  port=$(cat "$base/port")
  echo "export KG_TEST_PG=postgres://postgres:$password@127.0.0.1:$port/postgres"
}

take_lease() {
  local token
  token="$(date +%s%N)-$$"
  mkdir -p "$base/leases"
  touch "$base/leases/$token"
  echo "export KG_PG_LEASE=$token"
}

# Leases still held by other runs (after dropping this run's and stale ones).
other_leases() {
  [ -d "$base/leases" ] || {
    echo 0
    return
  }
  if [ -n "${KG_PG_LEASE:-}" ]; then
    rm -f "$base/leases/$KG_PG_LEASE"
  fi
  find "$base/leases" -type f -mmin +180 -delete 2>/dev/null || true
  find "$base/leases" -type f | wc -l
}

initialise() {
  mkdir -p "$base"
  chmod 755 "$base"
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || die "as root the server runs as user postgres, which does not exist"
    chown postgres "$base"
  fi
  local pwfile
  pwfile=$(mktemp "$base/pw.XXXXXX")
  printf '%s\n' "$password" >"$pwfile"
  chmod 644 "$pwfile"
  say "initialising a cluster in $data"
  if ! as_owner "$bin/initdb" -D "$data" -E UTF8 --locale=C.UTF-8 -A scram-sha-256 --pwfile="$pwfile" \
    -U postgres >"$base/initdb.log" 2>&1; then
    rm -f "$pwfile"
    cat "$base/initdb.log" >&2
    die "initdb failed"
  fi
  rm -f "$pwfile"
}

start() {
  if running; then
    [ -f "$base/port" ] || die "a cluster runs in $data but its port is unknown; run $0 stop --force first"
    print_env
    take_lease
    return
  fi
  [ -f "$data/PG_VERSION" ] || initialise
  local port=$first_port
  if [ -f "$base/port" ] && ! port_busy "$(cat "$base/port")"; then
    port=$(cat "$base/port")
  else
    while port_busy "$port"; do
      port=$((port + 1))
      [ "$port" -lt $((first_port + 50)) ] || die "no free port from $first_port to $port"
    done
  fi
  echo "$port" >"$base/port"
  say "starting on 127.0.0.1:$port"
  if ! as_owner "$bin/pg_ctl" -D "$data" -l "$base/server.log" -w -t 60 \
    -o "-p $port -k $base -c listen_addresses=127.0.0.1 -c max_connections=${KG_PG_MAX_CONNECTIONS:-200} -c fsync=${KG_PG_FSYNC:-off} -c shared_preload_libraries=plpgsql" start >/dev/null; then
    tail -n 20 "$base/server.log" >&2 || true
    die "the server did not start"
  fi
  print_env
  take_lease
}

standby() {
  local primary=${1:-}
  [[ $primary =~ ^[0-9]+$ ]] || die "usage: $0 standby PORT (the primary's port on 127.0.0.1)"
  running && die "a cluster runs in $data already"
  [ ! -e "$data" ] || die "$data exists already; a standby starts from a fresh folder"
  mkdir -p "$base"
  chmod 755 "$base"
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || die "as root the server runs as user postgres, which does not exist"
    chown postgres "$base"
  fi
  say "copying the cluster on 127.0.0.1:$primary into $data"
  if ! as_owner env PGPASSWORD="$password" "$bin/pg_basebackup" -h 127.0.0.1 -p "$primary" -U postgres -D "$data" \
    -R -X stream -c fast >"$base/basebackup.log" 2>&1; then
    cat "$base/basebackup.log" >&2
    die "pg_basebackup failed"
  fi
  start
}

stop() {
  local force=${1:-}
  local others
  others=$(other_leases)
  if [ "$force" != "--force" ] && [ "$others" -gt 0 ]; then
    say "still in use by $others other run(s); not stopped ($0 stop --force stops it)"
    return
  fi
  if running; then
    as_owner "$bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null
    say "stopped"
  else
    say "not running"
  fi
}

case "${1:-}" in
start) start ;;
env)
  running || die "not running; use $0 start"
  print_env
  ;;
stop) stop "${2:-}" ;;
restart)
  stop --force
  start
  ;;
purge)
  stop --force
  rm -rf "$base"
  say "removed $base"
  ;;
standby) standby "${2:-}" ;;
status)
  if running; then
    say "running on 127.0.0.1:$(cat "$base/port")"
  else
    say "not running"
    exit 3
  fi
  ;;
*) die "usage: $0 start|env|stop|restart|purge|status|standby PORT" ;;
esac
