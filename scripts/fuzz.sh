#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# a set time (seconds, default 600) on a copy of its seed corpus. Each run's
# log goes to build-fuzz/kayit/<target>.log; a table of executions, speed and
# coverage per target is printed at the end. Exits non-zero when a target
# found a crash, leak, time-out or memory blow-up (its input is kept as
# fuzz/corpus-calisma/<target>-crash-*).
#   scripts/fuzz.sh [seconds] [target ...]
# FUZZ_PARALEL=n runs n targets at once.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SURE="${1:-600}"
shift || true
DERLEME="$KOK/build-fuzz"
NORVEL_FUZZ_PAKETLERI=1 "$KOK/scripts/bagimliliklari_kur.sh"
if [[ ! -f "$DERLEME/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S "$KOK" -B "$DERLEME" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNORVEL_FUZZ=ON -DNORVEL_SANITIZE=ON -DNORVEL_BENCH=OFF
fi
HEDEFLER=("$@")
if ((${#HEDEFLER[@]} == 0)); then
  mapfile -t HEDEFLER < <(sed -n 's/^norvel_fuzz(\(fuzz_[a-z_]*\).*/\1/p' "$KOK/fuzz/CMakeLists.txt")
fi
ninja -C "$DERLEME" -j "${NORVEL_JOBS:-2}" "${HEDEFLER[@]}"
mkdir -p "$DERLEME/kayit"
OZET=()
DURUM=0
calistir() {  # target: runs it, exit status 0 when it found nothing
  local h="$1" ad="${1#fuzz_}"
  local calisma="$KOK/fuzz/corpus-calisma/$ad"
  mkdir -p "$calisma"
  cp -n "$KOK/fuzz/tohum/$ad/"* "$calisma/" 2>/dev/null || true
  echo "== $h ($SURE s) -> $DERLEME/kayit/$ad.log"
  "$DERLEME/fuzz/$h" -max_total_time="$SURE" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$KOK/fuzz/corpus-calisma/$ad-" "$calisma" >"$DERLEME/kayit/$ad.log" 2>&1
}
# FUZZ_PARALEL targets run at once (default 1); each takes one core.
ISLER_AYNI_ANDA="${FUZZ_PARALEL:-1}"
declare -A PID
for h in "${HEDEFLER[@]}"; do
  while (( $(jobs -rp | wc -l) >= ISLER_AYNI_ANDA )); do wait -n || true; done
  calistir "$h" &
  PID[$h]=$!
done
for h in "${HEDEFLER[@]}"; do
  ad="${h#fuzz_}"
  kayit="$DERLEME/kayit/$ad.log"
  if ! wait "${PID[$h]}"; then
    DURUM=1
    tail -n 40 "$kayit"
  fi
  son=$(grep -E '^#[0-9]+' "$kayit" | tail -n 1)
  calisma_sayisi=$(sed -n 's/^stat::number_of_executed_units: *//p' "$kayit")
  hiz=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$kayit")
  kapsam=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$son")
  ozellik=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$son")
  derlem=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$son")
  OZET+=("$(printf '%-16s %12s %8s %7s %7s %14s' "$ad" "${calisma_sayisi:-?}" "${hiz:-?}" "${kapsam:-?}" "${ozellik:-?}" "${derlem:-?}")")
done
printf '%-16s %12s %8s %7s %7s %14s\n' target runs exec/s cov ft corpus
printf '%s\n' "${OZET[@]}"
exit "$DURUM"
