#!/usr/bin/env bash
# What the lossless cursor costs a pull: POST /finans/senkron/pull of 5,000
# documents in cursor mode ({"imlec": "", "limit": 5000}) against the same
# pull without a cursor ({"limit": 5000}), on one server in one run. Rounds
# alternate so that drift of the shared machine hits both sides alike.
# Goal: cursor pulls at least 0.9x the rate of the plain pull.
#
#   bench/imlec_bench.sh     starts norvel-sunucu from the build directory in a
#                            temporary directory (embedded store, or MONGO_URI),
#                            signs a user up and adds $KAYIT records
#
# Settings (environment): NORVEL_BUILD_DIR (default <repo>/build), KAYIT
# (records in the system, default 5000), SURE (seconds per run, default 10),
# TUR (rounds per side, default 3), BAGLANTI (connections, default 4), IS (wrk
# threads, default 2), MONGO_URI (e.g. mongodb://127.0.0.1:<port>/ of a
# norvel-depo or MongoDB; default the embedded store). Builds nothing.
set -euo pipefail

KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
KAYIT="${KAYIT:-5000}"
SURE="${SURE:-10}"
TUR="${TUR:-3}"
BAGLANTI="${BAGLANTI:-4}"
IS="${IS:-2}"

source "$KOK/bench/ortak.sh"
araclar_var wrk curl jq openssl python3
gecici_dizin imlec-bench
sunucu_baslat "${MONGO_URI:-gomulu:veri}" "norvel_imlec_bench_$$"
URL="https://127.0.0.1:$PORT"

AD="imlec$$"
SISTEM="$(uye_ol "$AD")"
[[ "$SISTEM" =~ ^[0-9a-f]{24}$ ]] || { echo "uye olunamadi" >&2; exit 1; }
CEREZ="$(oturum_cerezi "$AD")"
doldur "$AD" "$SISTEM" "$KAYIT"

DUZ="{\"sistemId\":\"$SISTEM\",\"limit\":$KAYIT}"
IMLECLI="{\"sistemId\":\"$SISTEM\",\"imlec\":\"\",\"limit\":$KAYIT}"
# Both sides must really return $KAYIT documents, or the ratio compares
# different work.
for govde in "$DUZ" "$IMLECLI"; do
  n="$(printf '%s' "$govde" | post "$AD" /finans/senkron/pull | jq '.sonuc.toplam')"
  [ "$n" = "$KAYIT" ] || { echo "pull $n belge dondu, $KAYIT bekleniyordu: $govde" >&2; exit 1; }
done

olc() {  # name, body: prints and returns requests/s
  local ad="$1"
  wrk_lua post "$2"
  local cikti
  cikti="$(wrk -t"$IS" -c"$BAGLANTI" -d"${SURE}s" --timeout 30s -s "$GECICI/post.lua" "$URL/finans/senkron/pull")"
  grep -q 'Non-2xx' <<<"$cikti" && { echo "$ad: hatali yanitlar var" >&2; echo "$cikti" >&2; exit 1; }
  local rps
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$cikti")"
  printf '%-24s %10s istek/s\n' "$ad" "$rps" >&2
  echo "$rps"
}

echo "wrk: $IS is parcacigi, $BAGLANTI baglanti, ${SURE} s x $TUR tur; pull of $KAYIT belge, ${MONGO_URI:-gomulu}" >&2
DUZ_TOPLAM=0
IMLEC_TOPLAM=0
for tur in $(seq 1 "$TUR"); do
  r="$(olc "tur $tur duz pull" "$DUZ")"
  DUZ_TOPLAM="$(topla "$DUZ_TOPLAM" "$r")"
  r="$(olc "tur $tur imlecli pull" "$IMLECLI")"
  IMLEC_TOPLAM="$(topla "$IMLEC_TOPLAM" "$r")"
done
awk -v d="$DUZ_TOPLAM" -v i="$IMLEC_TOPLAM" -v t="$TUR" 'BEGIN {
  printf "ortalama duz: %.2f istek/s, imlecli: %.2f istek/s\n", d / t, i / t
  if (d > 0) printf "oran imlecli/duz: %.3f (hedef >= 0.9)\n", i / d
}'
