#!/usr/bin/env bash
# The work of contacts_bench done with the sqlite3 shell, as a reference:
# importing and exporting 10,000 contacts and paging a 100,000-row call
# history, on a store file the headless host created (same schema).
# Usage: bench/contacts_reference.sh [build-folder]
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

XDG_DATA_HOME="$work/home" "$build/bin/orlentic-headless" </dev/null 2>/dev/null
empty="$work/home/com.zentavir.orlentic/orlentic.db"

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
fresh() { rm -f "$work/t.db"*; sqlite3 "$empty" ".backup '$work/t.db'"; sqlite3 "$work/t.db" "PRAGMA journal_mode=WAL" >/dev/null; }

# The bench's 10,000 contacts; the shell writes CSV with CR LF line ends.
sqlite3 "$empty" >/dev/null <<SQL
.headers on
.mode csv
.once $work/contacts.csv
WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < 9999)
SELECT printf('Contact %05d', i) AS name, 2000 + i AS extension, printf('+55 11 9%04d-%04d', i, i) AS phone,
       printf('c%d@example.com', i) AS email, printf('Dept %d, Floor %d', i % 20, i % 5) AS department FROM seq;
SQL

import_sql=".import --csv $work/contacts.csv staging
INSERT INTO contacts (id, name, extension, phone, email, department, source)
  SELECT lower(hex(randomblob(16))), name, nullif(extension, ''), nullif(phone, ''), nullif(email, ''),
         nullif(department, ''), 'csv' FROM staging;"

fresh; t=$(date +%s%N); printf '%s\n' "$import_sql" | sqlite3 "$work/t.db"; echo "import 10000 contacts, .import (one transaction): $(ms "$t") ms"

# One autocommit INSERT per row, as the program's import writes them.
sqlite3 -batch "$work/t.db" "SELECT printf('INSERT INTO contacts (id, name, extension, phone, email, department, source) VALUES (%Q, %Q, %Q, %Q, %Q, %Q, ''csv'');', lower(hex(randomblob(16))), name, extension, phone, email, department) FROM contacts" >"$work/rows.sql"
fresh; t=$(date +%s%N); sqlite3 "$work/t.db" <"$work/rows.sql"; echo "import 10000 contacts, one autocommit INSERT per row: $(ms "$t") ms"

sqlite3 "$work/t.db" "SELECT count(*) FROM contacts" | sed 's/^/  contacts stored: /'
t=$(date +%s%N)
sqlite3 "$work/t.db" >/dev/null <<SQL
.headers on
.mode csv
.once $work/export.csv
SELECT name, extension, phone, email, department FROM contacts ORDER BY name COLLATE NOCASE ASC;
SQL
echo "export 10000 contacts as CSV (.mode csv SELECT): $(ms "$t") ms"

fresh
sqlite3 "$work/t.db" >/dev/null <<'SQL'
BEGIN;
WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < 99999)
INSERT INTO call_history (id, account_id, direction, remote_number, remote_name, started_at, ended_at, duration_seconds)
SELECT printf('call-%06d', i), 'acc-1',
       CASE WHEN i % 3 = 0 THEN 'missed' WHEN i % 2 = 0 THEN 'inbound' ELSE 'outbound' END,
       printf('55119%06d', i), CASE WHEN i % 5 = 0 THEN 'Ana Silva' END,
       CAST(1700000000 + 60 * i AS TEXT), CAST(1700000030 + 60 * i AS TEXT), 30 FROM seq;
COMMIT;
SQL

cols="id, account_id, direction, remote_number, remote_name, contact_id, started_at, answered_at, ended_at, duration_seconds, sip_call_id, recording_path FROM call_history"
page() {
    local label=$1 sql=$2
    local out
    out=$(printf '.timer on\n.output /dev/null\n%s\n%s\n%s\n%s\n%s\n' "$sql" "$sql" "$sql" "$sql" "$sql" | sqlite3 "$work/t.db" 2>&1 |
          awk '/Run Time/ { for (i = 1; i <= NF; i++) if ($i == "real") print $(i + 1) * 1000 }' | sort -n | head -3 | tail -1)
    echo "history page, $label: ${out} ms (median of 5, .timer real)"
}
page "first page" "SELECT $cols WHERE 1=1 ORDER BY started_at DESC LIMIT 100 OFFSET 0;"
page "offset 50000" "SELECT $cols WHERE 1=1 ORDER BY started_at DESC LIMIT 100 OFFSET 50000;"
page "direction missed" "SELECT $cols WHERE 1=1 AND direction = 'missed' ORDER BY started_at DESC LIMIT 100 OFFSET 0;"
page "search ana" "SELECT $cols WHERE 1=1 AND (remote_number LIKE '%ana%' OR remote_name LIKE '%ana%') ORDER BY started_at DESC LIMIT 100 OFFSET 0;"
page "search number" "SELECT $cols WHERE 1=1 AND (remote_number LIKE '%551190999%' OR remote_name LIKE '%551190999%') ORDER BY started_at DESC LIMIT 100 OFFSET 0;"

t=$(date +%s%N)
sqlite3 "$work/t.db" >/dev/null <<SQL
.headers on
.mode csv
.once $work/history.csv
SELECT direction, remote_number, remote_name, started_at, ended_at, duration_seconds FROM call_history ORDER BY started_at DESC;
SQL
echo "export 100000 history rows as CSV: $(ms "$t") ms"
