#!/usr/bin/env bash
# The long crash run: the crash integration test with many SIGKILL rounds.
# Each round starts the server on the same embedded store, checks every write
# acknowledged so far, runs sign-ups, record adds and sync pushes from two
# clients, kills the server with SIGKILL at a random moment and checks the
# store's files with SQLite; a last start checks everything once more.
#   scripts/cokme.sh [rounds]   (default 25)
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
"$KOK/scripts/derle.sh" cokme_test norvel-sunucu
NORVEL_COKME_TUR="${1:-25}" "$DERLEME/tests/cokme_test" --gtest_brief=1
