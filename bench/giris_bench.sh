#!/usr/bin/env bash
# Logins under a flood: POST /finans/giris-yap with the right password (each
# one an Argon2id check at the default cost, 19 MiB and 2 passes) from many
# connections, against GET /health measured in the same run on the same
# server, and GET /health measured while the flood goes on (other routes must
# not starve). The server's resident memory is sampled during the flood: the
# hashing slots bound it. Also reports how many login answers were 503 (all
# slots busy) rather than 200.
#
#   bench/giris_bench.sh       starts norvel-sunucu from the build directory in
#                              a temporary directory (dev certificate,
#                              embedded store) and signs one user up there
#
# Settings (environment): NORVEL_BUILD_DIR (default <repo>/build), SURE
# (seconds per run, default 10), BAGLANTI (connections of the flood, default
# 64), IS (wrk threads, default 2). Builds nothing.
set -euo pipefail

KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
SURE="${SURE:-10}"
BAGLANTI="${BAGLANTI:-64}"
IS="${IS:-2}"

source "$KOK/bench/ortak.sh"
araclar_var wrk curl openssl python3
gecici_dizin giris-bench
sunucu_baslat
URL="https://127.0.0.1:$PORT"

AD="giris$$"
YANIT="$(curl -sk -o "$GECICI/uye-ol.json" -w '%{http_code}' -H 'Content-Type: application/json' \
  -d "{\"ad\":\"Bench\",\"kullaniciAdi\":\"$AD\",\"eposta\":\"$AD@ornek.com\",\"parola\":\"bench-parolasi\",\"parolaTekrar\":\"bench-parolasi\"}" \
  "$URL/finans/uye-ol")"
[ "$YANIT" = 201 ] || { echo "uye olunamadi (HTTP $YANIT)" >&2; cat "$GECICI/uye-ol.json" >&2; exit 1; }

cat >"$GECICI/giris.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"kullaniciAdi":"$AD","parola":"bench-parolasi"}'
wrk.headers["Content-Type"] = "application/json"
LUA

wrk_rps() { awk '/^Requests\/sec:/ {print $2}'; }

echo "wrk: $IS is parcacigi, ${SURE} s; sunucu PID $SUNUCU_PID, bosta bellek $(rss "$SUNUCU_PID")" >&2
SAGLIK="$(wrk -t"$IS" -c32 -d"${SURE}s" "$URL/health" | wrk_rps)"
printf 'GET /health tek basina (32 baglanti):   %10s istek/s\n' "$SAGLIK"

# The flood, with memory sampled every 0.2 s and /health measured alongside.
wrk -t"$IS" -c"$BAGLANTI" -d"${SURE}s" -s "$GECICI/giris.lua" "$URL/finans/giris-yap" >"$GECICI/giris.out" &
SELAP=$!
( while kill -0 "$SELAP" 2>/dev/null; do awk '/^VmRSS:/ {print $2}' "/proc/$SUNUCU_PID/status"; sleep 0.2; done ) \
  >"$GECICI/rss.txt" &
OLCER=$!
sleep 1
YANINDA="$(wrk -t1 -c4 -d"$((SURE > 3 ? SURE - 2 : 1))s" --latency "$URL/health")"
wait "$SELAP"
wait "$OLCER" || true
GIRIS="$(wrk_rps <"$GECICI/giris.out")"
BASARISIZ="$(awk '/Non-2xx/ {print $5}' "$GECICI/giris.out")"
TOPLAM="$(awk '/requests in/ {print $1}' "$GECICI/giris.out")"
ENCOK="$(sort -n "$GECICI/rss.txt" | tail -1)"
printf 'POST /finans/giris-yap selinde (%d bag.): %10s giris/s (%s istek, 2xx olmayan: %s)\n' \
  "$BAGLANTI" "$GIRIS" "$TOPLAM" "${BASARISIZ:-0}"
printf 'GET /health sel sirasinda (4 baglanti):  %10s istek/s, p99 %s\n' \
  "$(wrk_rps <<<"$YANINDA")" "$(awk '$1 == "99%" {print $2}' <<<"$YANINDA")"
printf 'sunucu bellegi selde en cok:             %10s kB (simdi %s)\n' "$ENCOK" "$(rss "$SUNUCU_PID")"
awk -v g="$GIRIS" -v s="$SAGLIK" 'BEGIN { if (s > 0) printf "oran giris/saglik: %.5f\n", g / s }'
