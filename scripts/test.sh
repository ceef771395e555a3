#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$KOK/scripts/bagimliliklari_kur.sh"
"$KOK/scripts/derle.sh"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
cd "$DERLEME"
# Every test runs in a directory, on ports and with a store of its own, so
# they run one per core.
ctest --output-on-failure -j "${NORVEL_TEST_JOBS:-$(nproc 2>/dev/null || echo 2)}" --timeout 600 "$@"
