#!/usr/bin/env bash
# Configures (once) and builds into build/ (or $NORVEL_BUILD_DIR).
# Extra arguments are passed to ninja (targets).
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
ISLER="${NORVEL_JOBS:-2}"

if [[ ! -f "$DERLEME/build.ninja" ]]; then
  cmake -S "$KOK" -B "$DERLEME" -G Ninja -DCMAKE_BUILD_TYPE="${NORVEL_BUILD_TYPE:-RelWithDebInfo}" \
    ${NORVEL_CMAKE_ARGS:-}
fi
ninja -C "$DERLEME" -j "$ISLER" "$@"
