#!/usr/bin/env bash
# Two builds side by side on one machine: a server from each (embedded store,
# the same data filled through the API), and wrk on the same routes of both
# in alternating order, round after round, so that the load of a shared
# machine falls on both alike. Prints each route's median rate on both and the
# median of the per-round ratios B/A (1.0: no change).
#
#   bench/ab_bench.sh BUILD_DIR_A BUILD_DIR_B
#
# Routes: GET /health, kayit/getir, kayit/listele of 50 (400 and 20,000
# records), senkron/durum and an aggregate by tur (20,000), senkron/pull of
# 500, kayit/ekle and kayit/toplu-ekle of 100 (into systems of their own).
# Settings: ISLEMLER (a subset of the routes above, by the names printed),
# KULLANICI_PAYI, KUCUK (400), BUYUK (20000), TUR (3), SURE (4 s), BAGLANTI (64).
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -eq 2 ] || { echo "kullanim: $0 DERLEME_A DERLEME_B" >&2; exit 2; }
KUCUK="${KUCUK:-400}"
BUYUK="${BUYUK:-20000}"
TUR="${TUR:-3}"
SURE="${SURE:-4}"
BAGLANTI="${BAGLANTI:-64}"
source "$KOK/bench/ortak.sh"
araclar_var wrk curl jq openssl python3
gecici_dizin ab-bench
# Each route is driven by one signed-in user, whose share of the handler
# threads the server bounds; KULLANICI_PAYI=<n> sets that share
# (kullanici_basina_is_parcacigi) for the run, as when many users share it.
[ -n "${KULLANICI_PAYI:-}" ] && export kullanici_basina_is_parcacigi="$KULLANICI_PAYI"
ANA="$GECICI"

declare -A URLLER
for taraf in A B; do
  mkdir -p "$ANA/$taraf"
  cp "$ANA/server.crt" "$ANA/server.key" "$ANA/$taraf/"
  GECICI="$ANA/$taraf"
  if [ "$taraf" = A ]; then DERLEME="$1"; else DERLEME="$2"; fi
  sunucu_baslat
  URL="https://127.0.0.1:$PORT"
  URLLER[$taraf]="$URL"
  kucuk="$(uye_ol kucuk)"; doldur kucuk "$kucuk" "$KUCUK"
  buyuk="$(uye_ol buyuk)"; doldur buyuk "$buyuk" "$BUYUK"
  yazma="$(uye_ol yazma)"
  id="$(printf '{"sistemId":"%s","limit":1}' "$kucuk" | post kucuk /finans/kayit/listele | jq -r '.sonuc.kayitlar[0]._id')"
  CEREZ="$(oturum_cerezi kucuk)"
  wrk_lua getir "{\"_id\":\"$id\",\"sistemId\":\"$kucuk\"}"
  wrk_lua listele-kucuk "{\"sistemId\":\"$kucuk\",\"limit\":50}"
  CEREZ="$(oturum_cerezi buyuk)"
  wrk_lua listele-buyuk "{\"sistemId\":\"$buyuk\",\"limit\":50}"
  wrk_lua durum "{\"sistemId\":\"$buyuk\"}"
  wrk_lua aggregate "{\"sistemId\":\"$buyuk\",\"aggregate\":[{\"\$group\":{\"_id\":\"\$tur\",\"n\":{\"\$sum\":1},\"t\":{\"\$sum\":\"\$veri.tutar\"}}}]}"
  wrk_lua pull "{\"sistemId\":\"$buyuk\",\"limit\":500}"
  CEREZ="$(oturum_cerezi yazma)"
  wrk_lua ekle "{\"tur\":\"hesap\",\"sistemId\":\"$yazma\",\"veri\":{\"tutar\":1}}"
  wrk_lua toplu "$(python3 -c 'import json,sys; print(json.dumps({"kayitlar":[{"tur":"fatura","sistemId":sys.argv[1],"veri":{"tutar":i}} for i in range(100)]},separators=(",",":")))' "$yazma")"
done
GECICI="$ANA"
echo "dolduruldu; wrk: 2 is parcacigi, $BAGLANTI baglanti, $SURE s; yuk: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

read -ra ISLEMLER <<<"${ISLEMLER:-health getir listele-kucuk listele-buyuk durum aggregate pull ekle toplu}"
declare -A YOL=([health]=/health [getir]=/finans/kayit/getir [listele-kucuk]=/finans/kayit/listele
  [listele-buyuk]=/finans/kayit/listele [durum]=/finans/senkron/durum [aggregate]=/finans/kayit/aggregate
  [pull]=/finans/senkron/pull [ekle]=/finans/kayit/ekle [toplu]=/finans/kayit/toplu-ekle)
olc() {  # side route -> req/s
  local lua=()
  [ "$2" != health ] && lua=(-s "$ANA/$1/$2.lua")
  wrk -t2 -c"$BAGLANTI" -d"${SURE}s" "${lua[@]}" "${URLLER[$1]}${YOL[$2]}" | awk '/^Requests\/sec:/ {print $2}'
}
declare -A OLCUM
for ((tur = 1; tur <= TUR; tur++)); do
  for islem in "${ISLEMLER[@]}"; do
    # A first in odd rounds, B first in even ones.
    if ((tur % 2)); then sira=(A B); else sira=(B A); fi
    for taraf in "${sira[@]}"; do OLCUM[$islem-$taraf]+="$(olc "$taraf" "$islem") "; done
  done
  echo "tur $tur bitti; yuk $(cut -d' ' -f1 /proc/loadavg)" >&2
done
printf '%-14s %12s %12s %8s   (istek/s, %d tur ortancasi; oran: turlarin B/A ortancasi)\n' istek A B "B/A" "$TUR"
for islem in "${ISLEMLER[@]}"; do
  python3 - "$islem" "${OLCUM[$islem-A]}" "${OLCUM[$islem-B]}" <<'PY'
import statistics, sys
ad, a, b = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
oran = statistics.median(y / x for x, y in zip(a, b))
print(f"{ad:<14} {statistics.median(a):12.0f} {statistics.median(b):12.0f} {oran:8.2f}   A {a}  B {b}")
PY
done
