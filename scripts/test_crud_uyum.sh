#!/usr/bin/env bash
# Runs MongoDB's public unified CRUD tests for drivers (kept outside
# the project, in ../shared/mongodb-crud-unified/ or $NORVEL_CRUD_TESTLERI)
# through Debian's python3-pymongo against norvel-depo, with our own runner
# (scripts/crud_uyum.py). Fails when fewer than 90% of the tests a
# standalone server runs pass (a feature the store refuses as documented
# counts as not passing); every test left out is printed with its reason.
# Expects a build in build/ (or $NORVEL_BUILD_DIR), as scripts/test.sh
# leaves it.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
TESTLER="${NORVEL_CRUD_TESTLERI:-$(dirname "$KOK")/shared/mongodb-crud-unified}"
if [[ ! -d "$TESTLER" ]]; then
  echo "unified CRUD tests not found in $TESTLER (set NORVEL_CRUD_TESTLERI)" >&2
  exit 1
fi
"$KOK/scripts/derle.sh" norvel-depo

source "$KOK/scripts/depo_baslat.sh" crud

# Debian's pymongo lives in the system interpreter, whatever python3 is first
# on PATH.
/usr/bin/python3 "$KOK/scripts/crud_uyum.py" --uri "mongodb://127.0.0.1:$PORT/" --dizin "$TESTLER" --esik 0.90
# The server must have survived every test.
kill -0 "$DEPO_PID" 2>/dev/null || { echo "norvel-depo exited during the tests" >&2; cat "$GECICI/hata" >&2; exit 1; }
