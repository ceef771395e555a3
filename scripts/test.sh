#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$KOK/scripts/bagimliliklari_kur.sh"
"$KOK/scripts/derle.sh"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
cd "$DERLEME"
ctest --output-on-failure -j "${NORVEL_TEST_JOBS:-2}" --timeout 600 "$@"
