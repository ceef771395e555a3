#!/usr/bin/env bash
# Configures (once) and builds into build/ (or $NORVEL_BUILD_DIR).
# Extra arguments are passed to ninja (targets).
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
# One compile job per core the build may run on, fewer when memory is short
# (a translation unit with Beast's TLS code takes about 1 GiB; 1.5 GiB a job
# leaves room for the linker and the rest of the machine).
varsayilanIsler() {
  local cekirdek bellek
  cekirdek="$(nproc 2>/dev/null || echo 2)"
  bellek="$(awk '/^MemAvailable:/ {print int($2 / (1536 * 1024))}' /proc/meminfo 2>/dev/null || echo 2)"
  ((bellek < 1)) && bellek=1
  echo $((cekirdek < bellek ? cekirdek : bellek))
}
ISLER="${NORVEL_JOBS:-$(varsayilanIsler)}"

if [[ ! -f "$DERLEME/build.ninja" ]]; then
  cmake -S "$KOK" -B "$DERLEME" -G Ninja -DCMAKE_BUILD_TYPE="${NORVEL_BUILD_TYPE:-RelWithDebInfo}" \
    ${NORVEL_CMAKE_ARGS:-}
fi
# NORVEL_WERROR=ON (CI) makes every compiler warning an error, =OFF a warning
# again; unset, the build directory keeps what it had (warnings by default).
if [[ -n "${NORVEL_WERROR:-}" ]]; then
  cmake -S "$KOK" -B "$DERLEME" -DNORVEL_WERROR="$NORVEL_WERROR" >/dev/null
fi
ninja -C "$DERLEME" -j "$ISLER" "$@"
