#!/usr/bin/env bash
# How reads cost as a ledger grows: one server on the embedded store holds a
# system of $KUCUK records and one of $BUYUK records (two users, filled with
# the bulk route); wrk measures, in interleaved rounds, requests/s of
#   getir      one record by _id
#   listele    50 records in the default order, with the total
#   durum      the sync status (counts per type, last change)
#   aggregate  $group by tur with a count and a sum of veri.tutar
#   pull       a pull of 500 records from the beginning
# on each system, and prints each rate and the ratio of the large system's
# rate to the small one's (1.0: the cost does not grow with the ledger).
# Settings: NORVEL_BUILD_DIR, KUCUK (400), BUYUK (20000), TUR (3 rounds),
# SURE (5 s per measurement), BAGLANTI (32).
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
KUCUK="${KUCUK:-400}"
BUYUK="${BUYUK:-20000}"
TUR="${TUR:-3}"
SURE="${SURE:-5}"
BAGLANTI="${BAGLANTI:-32}"
source "$KOK/bench/ortak.sh"
araclar_var wrk curl jq openssl python3
gecici_dizin buyume-bench
sunucu_baslat
URL="https://127.0.0.1:$PORT"

BASLA=$(date +%s)
declare -A SISTEM
for boyut in "$KUCUK" "$BUYUK"; do
  SISTEM[$boyut]="$(uye_ol "u$boyut")"
  doldur "u$boyut" "${SISTEM[$boyut]}" "$boyut"
done
echo "dolduruldu: $KUCUK ve $BUYUK kayit, $(($(date +%s) - BASLA)) s" >&2

ISLEMLER=(getir listele durum aggregate pull)
declare -A YOL=([getir]=kayit/getir [listele]=kayit/listele [durum]=senkron/durum
  [aggregate]=kayit/aggregate [pull]=senkron/pull)
for boyut in "$KUCUK" "$BUYUK"; do
  s="${SISTEM[$boyut]}"
  CEREZ="$(awk '$6 == "nfsid" {print $7}' "$GECICI/u$boyut")"
  id="$(printf '{"sistemId":"%s","limit":1}' "$s" | post "u$boyut" /finans/kayit/listele |
    jq -r '.sonuc.kayitlar[0]._id')"
  wrk_lua "getir-$boyut" "{\"_id\":\"$id\",\"sistemId\":\"$s\"}"
  wrk_lua "listele-$boyut" "{\"sistemId\":\"$s\",\"limit\":50}"
  wrk_lua "durum-$boyut" "{\"sistemId\":\"$s\"}"
  wrk_lua "aggregate-$boyut" "{\"sistemId\":\"$s\",\"aggregate\":[{\"\$group\":{\"_id\":\"\$tur\",\"n\":{\"\$sum\":1},\"t\":{\"\$sum\":\"\$veri.tutar\"}}}]}"
  wrk_lua "pull-$boyut" "{\"sistemId\":\"$s\",\"limit\":500}"
done

declare -A OLCUM
for ((tur = 1; tur <= TUR; tur++)); do
  for islem in "${ISLEMLER[@]}"; do
    for boyut in "$KUCUK" "$BUYUK"; do
      read -r rps _ hata <<<"$(wrk_olc "/finans/${YOL[$islem]}" "$islem-$boyut")"
      [[ -n "$hata" ]] && echo "uyari: $islem $boyut: $hata" >&2
      OLCUM[$islem-$boyut]+="$rps "
    done
  done
  echo "tur $tur bitti" >&2
done

# The median of the rounds per request and size, and the ratio of medians.
printf '%-10s %14s %14s %8s   (istek/s, %d tur ortancasi; her tur: %s)\n' istek "$KUCUK kayit" "$BUYUK kayit" oran \
  "$TUR" "$SURE s"
for islem in "${ISLEMLER[@]}"; do
  python3 - "$islem" "${OLCUM[$islem-$KUCUK]}" "${OLCUM[$islem-$BUYUK]}" <<'PY'
import statistics, sys
ad, k, b = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
mk, mb = statistics.median(k), statistics.median(b)
print(f"{ad:<10} {mk:14.0f} {mb:14.0f} {mb / mk:8.2f}   kucuk {k}  buyuk {b}")
PY
done
