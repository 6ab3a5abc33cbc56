#!/usr/bin/env bash
# The export as engines read it. Usage: scripts/warehouse-test.sh BUILD_DIR
#
# Records matches on several days with vtrecord and indexes them with vtl,
# exports the index to a directory and reads that back with DuckDB (the npm
# package @duckdb/node-api, installed into the build tree), comparing every
# table's rows per day with SQLite's; then starts a PostgreSQL 15 server of its
# own (an unprivileged user, a loopback port, its data and socket in the build
# tree), exports into it twice (the second adds nothing) and asks it what
# `vtl links --sql` and `vtl find --sql` print (links also --pairs, find also
# --identifier), comparing the answers with
# vtl's own on SQLite. One more match is then indexed and both exports run
# again, incrementally, and are compared again. Last, what the export refuses:
# a wrong password (never repeated, nor the address), tables of the index's
# names made by no export, and an index made again, which replaces the first
# one's rows.
#
# One line per part: "NAME: passed", "NAME: FAILED" or "NAME: skipped, REASON".
# Exits 1 when any part failed, 2 on bad arguments.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/vtl" ]; then
  echo "usage: $0 BUILD_DIR (a build with vtl in it)" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd)
VTL=$BUILD/vtl
WORK=$BUILD/warehouse-test
PG_BIN=/usr/lib/postgresql/15/bin
PG=$WORK/pg
NODE_DIR=$BUILD/warehouse-node  # kept between runs: npm fetches the package once
DB=$WORK/index.db
LAKE=$WORK/lake

failed=0
result() {  # NAME passed|FAILED|"skipped, REASON"
  echo "$1: $2"
  [ "$2" = FAILED ] && failed=1
  return 0
}
note() { echo "  $*" >&2; }
has_verb() { "$VTL" --help 2>/dev/null | grep -qE "^ +$1( |$)"; }

# The server runs as nobody when the script runs as root (PostgreSQL refuses root).
runas() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}
stop_pg() {
  if [ -f "$PG/data/postmaster.pid" ]; then
    runas "$PG_BIN/pg_ctl" -D "$PG/data" -m fast -w stop >/dev/null 2>&1 ||
      runas "$PG_BIN/pg_ctl" -D "$PG/data" -m immediate stop >/dev/null 2>&1 || true
  fi
}
trap stop_pg EXIT
trap 'exit 130' INT TERM

stop_pg  # a server left by a run that was killed
rm -rf "$WORK"
mkdir -p "$WORK"

# SQL on the index: the sqlite3 shell when there is one, else vtl query.
sq() {
  if command -v sqlite3 >/dev/null; then
    sqlite3 -readonly -separator $'\t' "$DB" "$1"
  else
    "$VTL" query "$DB" "$1" | tail -n +2
  fi
}

# ---- the index --------------------------------------------------------------
# A match recorded on DAY (with faketime; today without it).
record() {  # USER MATCH DAY
  local at=()
  if command -v faketime >/dev/null; then
    # faketime preloads itself, which a sanitizer build must be told it may.
    at=(env FAKETIME_DONT_FAKE_MONOTONIC=1 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
      faketime -f "@$3 10:00:00")
  fi
  if ! "${at[@]}" "$BUILD/vtrecord" --user "$1" --match "$2" --server 127.0.0.1 --seconds 2 \
      --key F1 --info map=dust --dir "$WORK/logs" >"$WORK/vtrecord-$1-$2.out" 2>&1; then
    note "vtrecord --user $1 --match $2 failed:"; sed 's/^/    /' "$WORK/vtrecord-$1-$2.out" >&2 2>/dev/null
    return 1
  fi
}

index_logs() {
  if ! "$VTL" index "$DB" "$WORK/logs" >"$WORK/index.out" 2>"$WORK/index.err"; then
    note "vtl index failed:"; sed 's/^/    /' "$WORK/index.out" "$WORK/index.err" >&2 2>/dev/null
    return 1
  fi
}

make_index() {
  has_verb index || return 1
  mkdir -p "$WORK/logs"
  command -v faketime >/dev/null || note "no faketime: every match is recorded today"
  record 1 101 2026-01-03 && record 2 102 2026-01-03 && record 3 103 2026-01-04 && record 1 104 2026-01-05 &&
    index_logs || return 2
}

# A database of the index's conventions, when this vtl cannot make one.
stand_in_index() {
  command -v sqlite3 >/dev/null || return 1
  sqlite3 "$DB" >/dev/null <<'EOF'
PRAGMA journal_mode = WAL;
PRAGMA user_version = 1;
CREATE TABLE recordings (id INTEGER PRIMARY KEY, user INTEGER NOT NULL, match INTEGER NOT NULL,
  day TEXT NOT NULL, generation INTEGER NOT NULL, whole INTEGER NOT NULL) STRICT;
CREATE TABLE pings (recording INTEGER NOT NULL, day TEXT NOT NULL, t INTEGER NOT NULL, ms REAL) STRICT;
CREATE TABLE keys (recording INTEGER NOT NULL, day TEXT NOT NULL, name TEXT, raw BLOB) STRICT;
CREATE TABLE kinds (id INTEGER PRIMARY KEY, name TEXT NOT NULL) STRICT;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
INSERT INTO recordings SELECT i, i % 7, 1000 + i, date('2026-01-01', '+' || (i % 9) || ' days'), 1, i % 5 != 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
INSERT INTO pings SELECT r.id, r.day, n.i, CASE WHEN n.i % 11 = 0 THEN NULL ELSE n.i * 0.25 END
  FROM n JOIN recordings r ON r.id = 1 + n.i % 40;
INSERT INTO keys SELECT id, day, 'F' || (id % 12), x'00ff10' FROM recordings WHERE id % 3 = 0;
INSERT INTO kinds VALUES (1, 'ping'), (2, 'key'), (3, 'tab	and "quote"');
EOF
}

# One more match, on a day already exported.
add_match() {
  if has_verb index; then
    record 4 105 2026-01-04 && index_logs
  else
    sqlite3 "$DB" "INSERT INTO recordings VALUES (41, 4, 105, '2026-01-04', 2, 1);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
      INSERT INTO pings SELECT 41, '2026-01-04', i, 20 FROM n;"
  fi
}

make_index
case $? in
  0) result index passed ;;
  1)
    if stand_in_index; then
      result index "skipped, this vtl has no index command; a database made by sqlite3 stands in"
    else
      result index "skipped, this vtl has no index command and there is no sqlite3 shell"
      exit "$failed"
    fi
    ;;
  *) result index FAILED; exit 1 ;;
esac

# Every table's rows per day, as "TABLE<TAB>DAY<TAB>COUNT" ("-" for a table without days).
TABLES=$(sq "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")
partitioned() { [ "$(sq "SELECT count(*) FROM pragma_table_info('$1') WHERE name = 'day'")" = 1 ]; }
counts() {  # a command that runs one SELECT and prints its rows tab-separated
  local t
  for t in $TABLES; do
    if partitioned "$t"; then
      "$@" "SELECT '$t', day, count(*) FROM \"$t\" GROUP BY day"
    else
      "$@" "SELECT '$t', '-', count(*) FROM \"$t\""
    fi
  done | LC_ALL=C sort
}

# ---- DuckDB -----------------------------------------------------------------
duck=""
if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
  duck="skipped, npm or node is not installed"
elif [ ! -d "$NODE_DIR/node_modules/@duckdb/node-api" ]; then
  mkdir -p "$NODE_DIR"
  if ! (cd "$NODE_DIR" && npm install --no-audit --no-fund --silent @duckdb/node-api >"$WORK/npm.log" 2>&1); then
    duck="skipped, npm cannot install @duckdb/node-api ($(tail -n 1 "$WORK/npm.log"))"
  fi
fi
# DuckDB finds the tables in _schema.json, reads the day from the path (hive
# partitioning) and never fetches an extension.
if [ -z "$duck" ]; then
  cat >"$NODE_DIR/counts.mjs" <<'EOF'
import { DuckDBInstance } from '@duckdb/node-api';
import { readFileSync } from 'node:fs';
const lake = process.argv[2];
const schema = JSON.parse(readFileSync(`${lake}/_schema.json`, 'utf8'));
const db = await DuckDBInstance.create(':memory:', {
  autoinstall_known_extensions: 'false', autoload_known_extensions: 'false' });
const c = await db.connect();
const lit = (s) => `'${s.replaceAll("'", "''")}'`;
const lines = [];
for (const [name, t] of Object.entries(schema.tables)) {
  const glob = t.partition ? `${lake}/${name}/day=*/part-0.jsonl.gz` : `${lake}/${name}/part-0.jsonl.gz`;
  const files = (await c.runAndReadAll(`SELECT count(*) FROM glob(${lit(glob)})`)).getRows()[0][0];
  if (files === 0n) { if (!t.partition) lines.push(`${name}\t-\t0`); continue; }
  const from = `read_json(${lit(glob)}, format = 'newline_delimited', hive_partitioning = ${t.partition ? 'true' : 'false'})`;
  const sql = t.partition
    ? `SELECT CAST(day AS VARCHAR), count(*) FROM ${from} GROUP BY 1`
    : `SELECT '-', count(*) FROM ${from}`;
  for (const [day, n] of (await c.runAndReadAll(sql)).getRows()) lines.push(`${name}\t${day}\t${n}`);
}
console.log(lines.join('\n'));
EOF
fi

# ---- PostgreSQL ---------------------------------------------------------------
pg_reason=""
if [ ! -x "$PG_BIN/initdb" ] || [ ! -x "$PG_BIN/pg_ctl" ]; then
  pg_reason="PostgreSQL 15 is not installed ($PG_BIN/initdb)"
elif ! command -v psql >/dev/null; then
  pg_reason="psql is not installed"
elif ! "$VTL" export --help 2>/dev/null | grep -q postgresql; then
  pg_reason="this vtl was built without PostgreSQL support"
elif ! command -v python3 >/dev/null; then
  pg_reason="python3 is needed to find a free port"
fi

start_pg() {
  mkdir -p "$PG/sock"
  [ "$(id -u)" = 0 ] && chown -R nobody:nogroup "$PG"
  if ! runas "$PG_BIN/initdb" -D "$PG/data" -U vtl --auth=trust -E UTF8 --locale=C >"$WORK/initdb.log" 2>&1; then
    note "initdb failed:"; tail -n 5 "$WORK/initdb.log" | sed 's/^/    /' >&2
    return 1
  fi
  local try
  for try in 1 2 3 4 5; do
    PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if runas "$PG_BIN/pg_ctl" -D "$PG/data" -l "$PG/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $PORT -c unix_socket_directories=$PG/sock -c fsync=off" \
        start >/dev/null 2>&1; then
      return 0
    fi
  done
  note "the server did not start:"; tail -n 5 "$PG/server.log" | sed 's/^/    /' >&2
  return 1
}

if [ -z "$pg_reason" ] && ! start_pg; then
  pg_reason=FAILED
fi
URI="postgresql://vtl@127.0.0.1:${PORT:-0}/postgres"
pg() { psql "$URI" -X -q -v ON_ERROR_STOP=1 "$@"; }
pg_select() { pg -At -F $'\t' -c "$1"; }

# ---- the rounds ---------------------------------------------------------------
lake_ok=1 duck_ok=1 load_ok=1

# ROUND: export to the directory and into the server, each twice (the second
# must be up to date), and compare the rows per day with SQLite's. FIRST is
# the pattern the first export's summary must match.
round() {  # ROUND FIRST
  local r=$1 run
  counts sq >"$WORK/sqlite$r.counts"
  for run in a b; do
    "$VTL" export "$DB" "$LAKE" >"$WORK/lake$r$run.out" 2>"$WORK/lake$r$run.err"
    if ! grep -qE "$([ $run = a ] && echo "$2" || echo '^up to date')" "$WORK/lake$r$run.out"; then
      note "export $r$run to a directory said:"; sed 's/^/    /' "$WORK/lake$r$run.out" "$WORK/lake$r$run.err" >&2 2>/dev/null
      lake_ok=0
    fi
  done
  if [ -z "$duck" ] && { ! (cd "$NODE_DIR" && node counts.mjs "$LAKE") 2>"$WORK/duckdb$r.err" |
      LC_ALL=C sort >"$WORK/duckdb$r.counts" || [ -s "$WORK/duckdb$r.err" ] ||
      ! diff -u "$WORK/sqlite$r.counts" "$WORK/duckdb$r.counts" >"$WORK/duckdb$r.diff"; }; then
    note "DuckDB's rows per day after export $r differ from SQLite's:"
    sed 's/^/    /' "$WORK/duckdb$r.err" "$WORK/duckdb$r.diff" >&2 2>/dev/null
    duck_ok=0
  fi
  [ -n "$pg_reason" ] && return
  # A day that fails midway (the server refuses its recordings, after other
  # tables of that day were copied) changes no day's rows, and says so; the
  # tables without days were written before it.
  if [ "$r" = 2 ]; then
    pg -c "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS \$\$ BEGIN RAISE EXCEPTION 'refused'; END \$\$;
           CREATE TRIGGER refuse BEFORE INSERT ON recordings FOR EACH ROW EXECUTE FUNCTION refuse();" 2>"$WORK/refuse.err"
    "$VTL" export "$DB" "$URI" >"$WORK/pg-refused.out" 2>"$WORK/pg-refused.err"
    local rc=$?
    counts pg_select >"$WORK/pg-refused.counts" 2>&1
    if [ "$rc" != 2 ] || ! grep -q refused "$WORK/pg-refused.err" ||
        ! diff -u <(grep -v $'\t-\t' "$WORK/sqlite1.counts") <(grep -v $'\t-\t' "$WORK/pg-refused.counts") \
          >"$WORK/pg-refused.diff"; then
      note "a refused day (exit $rc) left PostgreSQL changed or was not reported:"
      sed 's/^/    /' "$WORK/refuse.err" "$WORK/pg-refused.err" "$WORK/pg-refused.diff" >&2 2>/dev/null
      load_ok=0
    fi
    pg -c "DROP TRIGGER refuse ON recordings; DROP FUNCTION refuse();" >/dev/null
  fi
  for run in a b; do
    "$VTL" export "$DB" "$URI" >"$WORK/pg$r$run.out" 2>"$WORK/pg$r$run.err"
    if ! grep -qE "$([ $run = a ] && echo "$2" || echo '^up to date')" "$WORK/pg$r$run.out"; then
      note "export $r$run into PostgreSQL said:"; sed 's/^/    /' "$WORK/pg$r$run.out" "$WORK/pg$r$run.err" >&2 2>/dev/null
      load_ok=0
    fi
    if ! counts pg_select >"$WORK/pg$r$run.counts" 2>"$WORK/pg$r$run.cerr" ||
        ! diff -u "$WORK/sqlite$r.counts" "$WORK/pg$r$run.counts" >"$WORK/pg$r$run.diff"; then
      note "PostgreSQL's rows per day after export $r$run differ from SQLite's:"
      sed 's/^/    /' "$WORK/pg$r$run.cerr" "$WORK/pg$r$run.diff" >&2 2>/dev/null
      load_ok=0
    fi
  done
}

# A read verb's answer on SQLite against its --sql statement's on PostgreSQL.
# A decimal is written by each engine its own way (SQLite's REAL 1.0, the
# numeric 1.000 of PostgreSQL's ROUND): fields that are decimals are compared
# as numbers, every other byte as it is.
decimals() {
  awk 'BEGIN { FS = OFS = "\t" } { for (i = 1; i <= NF; i++) if ($i ~ /^-?[0-9]+\.[0-9]+$/) $i = sprintf("%.6g", $i + 0); print }' "$1"
}

same_answer() {  # NAME VERB ARGS...
  local name=$1; shift
  local verb=$1
  if [ -n "$pg_reason" ]; then
    result "$name" "$([ "$pg_reason" = FAILED ] && echo FAILED || echo "skipped, $pg_reason")"
    return
  fi
  if ! has_verb "$verb"; then
    result "$name" "skipped, this vtl has no $verb command"
    return
  fi
  if ! "$VTL" "$@" --sql >"$WORK/$verb.sql" 2>"$WORK/$verb.sql.err"; then
    note "vtl $* --sql failed:"; sed 's/^/    /' "$WORK/$verb.sql.err" >&2 2>/dev/null
    result "$name" FAILED
    return
  fi
  "$VTL" "$@" >"$WORK/$verb.sqlite" 2>"$WORK/$verb.sqlite.err"
  # vtl prints rows as COPY's text format does: the server is asked the same way.
  local select
  select=$(sed -e ':a' -e '$!{N;ba' -e '}' -e 's/;[[:space:]]*$//' "$WORK/$verb.sql")
  pg -c "COPY ($select) TO STDOUT (FORMAT text, HEADER true)" >"$WORK/$verb.pg" 2>"$WORK/$verb.pg.err"
  # Rows beyond the header: an empty answer would prove nothing.
  if [ "$load_ok" = 1 ] && [ "$(wc -l <"$WORK/$verb.sqlite")" -gt 1 ] && [ ! -s "$WORK/$verb.pg.err" ] &&
      diff -u <(decimals "$WORK/$verb.sqlite") <(decimals "$WORK/$verb.pg") >"$WORK/$verb.diff"; then
    result "$name" passed
  else
    note "vtl $* on SQLite and its statement on PostgreSQL disagree:"
    sed 's/^/    /' "$WORK/$verb.sqlite.err" "$WORK/$verb.pg.err" "$WORK/$verb.diff" >&2 2>/dev/null
    result "$name" FAILED
  fi
}

round 1 '\(every day\): [1-9][0-9]* days written'
if add_match; then
  round 2 ': 1 days written'
else
  note "one more match could not be added"
  lake_ok=0 load_ok=0
fi

[ "$lake_ok" = 1 ] && result lake passed || result lake FAILED
if [ -n "$duck" ]; then
  result duckdb "$duck"
else
  [ "$duck_ok" = 1 ] && result duckdb passed || result duckdb FAILED
fi
if [ -n "$pg_reason" ]; then
  result "postgresql load" "$([ "$pg_reason" = FAILED ] && echo FAILED || echo "skipped, $pg_reason")"
else
  [ "$load_ok" = 1 ] && result "postgresql load" passed || result "postgresql load" FAILED
fi
same_answer "postgresql links" links "$DB" --common 1000 --weak --min-strength 0
same_answer "postgresql find" find "$DB" --path /
same_answer "postgresql links pairs" links "$DB" --common 1000 --weak --min-strength 0 --pairs
# A MAC as a person pastes it: upper case, with colons.
pasted=$(sq "SELECT upper(replace(value, '-', ':')) FROM identifiers WHERE kind = 'mac' ORDER BY id LIMIT 1")
if [ -n "$pasted" ]; then
  same_answer "postgresql find identifier" find "$DB" --identifier "$pasted"
else
  result "postgresql find identifier" "skipped, the recordings name no MAC"
fi

# ---- what the export refuses, and what it never repeats ---------------------
# A wrong password: the server refuses it, and no message repeats the
# password, the URI or the server's address; nothing was written.
guard_password() {
  pg -c "CREATE ROLE guard LOGIN PASSWORD 'right-one'" >/dev/null || return 1
  runas sh -c "{ echo 'host all guard 127.0.0.1/32 scram-sha-256'; cat '$PG/data/pg_hba.conf'; } >'$PG/data/hba.new' &&
    mv '$PG/data/hba.new' '$PG/data/pg_hba.conf'" && runas "$PG_BIN/pg_ctl" -D "$PG/data" reload >/dev/null || return 1
  sleep 1
  local uri="postgresql://guard:wr%40ng-pass@127.0.0.1:$PORT/postgres" rc
  "$VTL" export "$DB" "$uri" >"$WORK/guard.out" 2>"$WORK/guard.err"
  rc=$?
  if [ "$rc" != 2 ] || ! grep -q "password authentication failed" "$WORK/guard.err" ||
      ! grep -q "^nothing was written" "$WORK/guard.err" ||
      grep -qF -e "wr@ng-pass" -e "wr%40ng-pass" -e "127.0.0.1" -e "$PORT" -e "$uri" "$WORK/guard.err"; then
    note "a wrong password (exit $rc) said:"; sed 's/^/    /' "$WORK/guard.out" "$WORK/guard.err" >&2
    return 1
  fi
}

# Tables of the index's names that no export made are left alone.
foreign_tables() {
  pg -c "CREATE DATABASE theirs" >/dev/null || return 1
  local uri="postgresql://vtl@127.0.0.1:$PORT/theirs" rc
  psql "$uri" -X -q -v ON_ERROR_STOP=1 -c "CREATE TABLE recordings (mine text); INSERT INTO recordings VALUES ('kept')" ||
    return 1
  "$VTL" export "$DB" "$uri" >"$WORK/theirs.out" 2>"$WORK/theirs.err"
  rc=$?
  local left
  left=$(psql "$uri" -X -At -c "SELECT string_agg(mine, ',') || ' ' || (SELECT count(*) FROM information_schema.columns
    WHERE table_name = 'recordings') FROM recordings")
  if [ "$rc" != 2 ] || ! grep -q "that no export made" "$WORK/theirs.err" || [ "$left" != "kept 1" ]; then
    note "an export into foreign tables (exit $rc, left '$left') said:"; sed 's/^/    /' "$WORK/theirs.out" "$WORK/theirs.err" >&2
    return 1
  fi
}

# An index made again from fewer logs, exported where the first one was: the
# server's tables then hold its rows, not the first index's.
rebuilt_index() {
  has_verb index || return 0
  local rebuilt=$WORK/rebuilt.db one
  one=$(find "$WORK/logs" -name '*.vtl' | LC_ALL=C sort | head -n 1)
  "$VTL" index "$rebuilt" "$one" >/dev/null 2>&1 || return 1
  "$VTL" export "$rebuilt" "$URI" >"$WORK/rebuilt.out" 2>"$WORK/rebuilt.err"
  DB=$rebuilt counts sq >"$WORK/rebuilt-sqlite.counts"
  counts pg_select >"$WORK/rebuilt-pg.counts" 2>&1
  if ! grep -q "another index; it was rewritten whole" "$WORK/rebuilt.out" ||
      ! diff -u "$WORK/rebuilt-sqlite.counts" "$WORK/rebuilt-pg.counts" >"$WORK/rebuilt.diff"; then
    note "a rebuilt index exported into the first one's database:"
    sed 's/^/    /' "$WORK/rebuilt.out" "$WORK/rebuilt.err" "$WORK/rebuilt.diff" >&2 2>/dev/null
    return 1
  fi
}

for check in guard_password foreign_tables rebuilt_index; do
  name="postgresql ${check//_/ }"
  if [ -n "$pg_reason" ]; then
    result "$name" "$([ "$pg_reason" = FAILED ] && echo FAILED || echo "skipped, $pg_reason")"
  elif "$check"; then
    result "$name" passed
  else
    result "$name" FAILED
  fi
done

exit "$failed"
