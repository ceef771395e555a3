#!/usr/bin/env bash
# Record adds over HTTPS (keep-alive, wrk) on the embedded store, beside the
# server's own GET /health with the same signed-in user's session cookie,
# measured in alternating rounds of one run so that drift of a shared machine
# hits both alike. The finance collection has all of its start-up indexes.
#
#   bench/ekle_bench.sh
#
# Settings (environment): NORVEL_BUILD_DIR (default <repo>/build), SURE
# (seconds per measurement, default 10), BAGLANTI (connections, default 32),
# TUR (rounds, default 3), ONCEDEN (records the measured system holds before
# the first round, default 2000), TOPLAYAN (connections that run a whole-system
# aggregate in a loop during the adds, default 0: none), SUNUCU_BEKLE (set: print
# the server's pid and wait for Enter before the rounds, for perf record).
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
SURE="${SURE:-10}"
BAGLANTI="${BAGLANTI:-32}"
TUR="${TUR:-3}"
ONCEDEN="${ONCEDEN:-2000}"
TOPLAYAN="${TOPLAYAN:-0}"
source "$KOK/bench/ortak.sh"
araclar_var wrk curl jq openssl python3
gecici_dizin ekle-bench
sunucu_baslat
URL="https://127.0.0.1:$PORT"

SISTEM="$(uye_ol olcum)"
((ONCEDEN > 0)) && doldur olcum "$SISTEM" "$ONCEDEN"
CEREZ="$(oturum_cerezi olcum)"
wrk_lua ekle "{\"tur\":\"hesap\",\"sistemId\":\"$SISTEM\",\"veri\":{\"tutar\":1,\"ad\":\"olcum\"}}"
printf 'wrk.headers["Cookie"] = "nfsid=%s"\n' "$CEREZ" >"$GECICI/saglik.lua"

# Long reads beside the adds: each loop aggregates the whole measured system
# (every record read), so readers hold old snapshots while the adds commit.
TOPLAYANLAR=()
if ((TOPLAYAN > 0)); then
  printf '{"sistemId":"%s","aggregate":[{"$group":{"_id":"$tur","n":{"$sum":1},"t":{"$sum":"$veri.tutar"}}}]}' \
    "$SISTEM" >"$GECICI/toplama.json"
  for ((i = 0; i < TOPLAYAN; i++)); do
    (while :; do
      curl -sk -o /dev/null -b "$GECICI/olcum" -H 'Content-Type: application/json' \
        --data-binary "@$GECICI/toplama.json" "$URL/finans/kayit/aggregate" || true
    done) &
    TOPLAYANLAR+=($!)
    DURDURULACAK+=($!)
  done
fi

echo "wrk: 2 is parcacigi, $BAGLANTI baglanti, ${SURE} s, keep-alive; $ONCEDEN kayit once, $TOPLAYAN toplayan;" \
  "yuk: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
if [ -n "${SUNUCU_BEKLE:-}" ]; then
  echo "sunucu pid $SUNUCU_PID; Enter ile baslar" >&2
  read -r _
fi
# The server's CPU time (user + system, clock ticks) so far.
cpu() { awk '{ print $14 + $15 }' "/proc/$SUNUCU_PID/stat"; }
TIK="$(getconf CLK_TCK)"
for ((tur = 1; tur <= TUR; tur++)); do
  read -r SAGLIK SAGLIK_P99 _ <<<"$(wrk_olc /health saglik)"
  C0="$(cpu)"
  read -r EKLE EKLE_P99 HATA <<<"$(wrk_olc /finans/kayit/ekle ekle)"
  C1="$(cpu)"
  # CPU per add: the server's CPU time over the adds it answered.
  awk -v t="$tur" -v s="$SAGLIK" -v sp="$SAGLIK_P99" -v e="$EKLE" -v ep="$EKLE_P99" -v h="$HATA" \
    -v c="$((C1 - C0))" -v tik="$TIK" -v sure="$SURE" \
    'BEGIN { printf "tur %d  GET /health (oturumlu) %9s istek/s p99 %-8s  kayit/ekle %8s istek/s p99 %-8s  oran %.3f  sunucu CPU %.0f us/ekle (%.2f cekirdek) %s\n",
             t, s, sp, e, ep, e / s, c / tik * 1e6 / (e * sure), c / tik / sure, h }'
done
N="$(printf '{"sistemId":"%s","limit":1}' "$SISTEM" | post olcum /finans/kayit/listele | jq -r '.sonuc.toplam')"
WAL="$(stat -c %s "$GECICI"/veri/*.sqlite-wal 2>/dev/null | sort -n | tail -1 || echo 0)"
echo "sistemdeki kayit: $N; en buyuk -wal dosyasi: $WAL bayt; sunucu RSS: $(rss "$SUNUCU_PID")" >&2
