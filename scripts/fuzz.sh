#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# a set time (seconds, default 600) on a copy of its seed corpus.
#   scripts/fuzz.sh [seconds] [target ...]
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SURE="${1:-600}"
shift || true
DERLEME="$KOK/build-fuzz"
if [[ ! -f "$DERLEME/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$KOK" -B "$DERLEME" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNORVEL_FUZZ=ON -DNORVEL_SANITIZE=ON -DNORVEL_BENCH=OFF
fi
HEDEFLER=("$@")
if ((${#HEDEFLER[@]} == 0)); then
  mapfile -t HEDEFLER < <(sed -n 's/^norvel_fuzz(\(fuzz_[a-z_]*\).*/\1/p' "$KOK/fuzz/CMakeLists.txt")
fi
ninja -C "$DERLEME" -j "${NORVEL_JOBS:-2}" "${HEDEFLER[@]}"
for h in "${HEDEFLER[@]}"; do
  ad="${h#fuzz_}"
  calisma="$KOK/fuzz/corpus-calisma/$ad"
  mkdir -p "$calisma"
  cp -n "$KOK/fuzz/tohum/$ad/"* "$calisma/" 2>/dev/null || true
  echo "== $h ($SURE s)"
  "$DERLEME/fuzz/$h" -max_total_time="$SURE" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$KOK/fuzz/corpus-calisma/$ad-" "$calisma" 2>&1 | tail -n 25
done
