#!/usr/bin/env bash
# The record list and the record adds, each as a ratio of kayit/getir of one
# record measured in the same run (wrk, keep-alive, interleaved rounds on one
# server on the embedded store):
#   listele/getir     kayit/listele of 50 records in the default order, with
#                     the total, on a system of $KUCUK and one of $BUYUK records
#   ekle/getir        kayit/ekle of one record
#   toplu/ekle        records per second of kayit/toplu-ekle of 100 records over
#                     records per second of kayit/ekle
# The adds write to a system of their own, so the listed systems keep their
# size. Prints each round and the medians of the rounds.
# Settings: NORVEL_BUILD_DIR, KULLANICI_PAYI, KUCUK (400), BUYUK (20000), TUR (3 rounds), SURE
# (5 s per measurement), BAGLANTI (64), IS (wrk threads, 2), SUNUCU_BEKLE (set:
# print the server's pid and wait for Enter before the rounds, for perf).
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
KUCUK="${KUCUK:-400}"
BUYUK="${BUYUK:-20000}"
TUR="${TUR:-3}"
SURE="${SURE:-5}"
BAGLANTI="${BAGLANTI:-64}"
IS="${IS:-2}"
source "$KOK/bench/ortak.sh"
araclar_var wrk curl jq openssl python3
gecici_dizin liste-ekle-bench
# Each route is driven by one signed-in user, whose share of the handler
# threads the server bounds; KULLANICI_PAYI=<n> sets that share
# (kullanici_basina_is_parcacigi) for the run, as when many users share it.
[ -n "${KULLANICI_PAYI:-}" ] && export kullanici_basina_is_parcacigi="$KULLANICI_PAYI"
sunucu_baslat
URL="https://127.0.0.1:$PORT"

BASLA=$(date +%s)
declare -A SISTEM
for boyut in "$KUCUK" "$BUYUK"; do
  SISTEM[$boyut]="$(uye_ol "u$boyut")"
  doldur "u$boyut" "${SISTEM[$boyut]}" "$boyut"
done
YAZMA="$(uye_ol yazma)"
echo "dolduruldu: $KUCUK ve $BUYUK kayit, $(($(date +%s) - BASLA)) s" >&2

# Every measured request goes out with the session of the user it names.
lua_yaz() {  # name cookie-jar body
  CEREZ="$(oturum_cerezi "$2")"
  wrk_lua "$1" "$3"
}
ID="$(printf '{"sistemId":"%s","limit":1}' "${SISTEM[$KUCUK]}" | post "u$KUCUK" /finans/kayit/listele |
  jq -r '.sonuc.kayitlar[0]._id')"
lua_yaz getir "u$KUCUK" "{\"_id\":\"$ID\",\"sistemId\":\"${SISTEM[$KUCUK]}\"}"
for boyut in "$KUCUK" "$BUYUK"; do
  lua_yaz "listele-$boyut" "u$boyut" "{\"sistemId\":\"${SISTEM[$boyut]}\",\"limit\":50}"
done
lua_yaz ekle yazma "{\"tur\":\"hesap\",\"sistemId\":\"$YAZMA\",\"veri\":{\"tutar\":1,\"ad\":\"olcum\"}}"
TOPLU="$(python3 - "$YAZMA" <<'PY'
import json, sys
print(json.dumps({"kayitlar": [{"tur": "fatura", "sistemId": sys.argv[1], "veri": {"tutar": i, "ad": f"toplu {i}"}}
                               for i in range(100)]}, separators=(",", ":")))
PY
)"
lua_yaz toplu yazma "$TOPLU"

olc() {  # path lua-name -> req/s (warns on failed requests)
  local cikti rps
  cikti="$(wrk -t"$IS" -c"$BAGLANTI" -d"${SURE}s" -s "$GECICI/$2.lua" "$URL$1")"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$cikti")"
  if grep -qE 'Non-2xx|Socket errors' <<<"$cikti"; then
    echo "uyari: $2: $(grep -E 'Non-2xx|Socket errors' <<<"$cikti" | tr '\n' ' ')" >&2
  fi
  echo "$rps"
}

echo "wrk: $IS is parcacigi, $BAGLANTI baglanti, $SURE s; yuk: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
if [ -n "${SUNUCU_BEKLE:-}" ]; then
  echo "sunucu pid $SUNUCU_PID; Enter ile baslar" >&2
  read -r _
fi
OLCUMLER=()
for ((tur = 1; tur <= TUR; tur++)); do
  g="$(olc /finans/kayit/getir getir)"
  lk="$(olc /finans/kayit/listele "listele-$KUCUK")"
  lb="$(olc /finans/kayit/listele "listele-$BUYUK")"
  e="$(olc /finans/kayit/ekle ekle)"
  t="$(olc /finans/kayit/toplu-ekle toplu)"
  OLCUMLER+=("$g $lk $lb $e $t")
  awk -v n="$tur" -v g="$g" -v lk="$lk" -v lb="$lb" -v e="$e" -v t="$t" -v k="$KUCUK" -v b="$BUYUK" \
    'BEGIN { printf "tur %d  getir %.0f  listele(%d) %.0f  listele(%d) %.0f  ekle %.0f  toplu-ekle %.0f istek/s (%.0f kayit/s)  yuk %s\n",
             n, g, k, lk, b, lb, e, t, t * 100, "'"$(cut -d' ' -f1 /proc/loadavg)"'" }' >&2
done
python3 - "$KUCUK" "$BUYUK" "${OLCUMLER[@]}" <<'PY'
import statistics, sys
k, b = sys.argv[1], sys.argv[2]
turlar = [[float(x) for x in t.split()] for t in sys.argv[3:]]
def ortanca(f):
    return statistics.median(f(*t) for t in turlar)
print(f"istek/s ortancasi ({len(turlar)} tur): getir {ortanca(lambda g, lk, lb, e, t: g):.0f}, "
      f"listele {k} {ortanca(lambda g, lk, lb, e, t: lk):.0f}, listele {b} {ortanca(lambda g, lk, lb, e, t: lb):.0f}, "
      f"ekle {ortanca(lambda g, lk, lb, e, t: e):.0f}, toplu-ekle {ortanca(lambda g, lk, lb, e, t: t):.0f}")
print(f"listele({k})/getir   {ortanca(lambda g, lk, lb, e, t: lk / g):.3f}   (hedef >= 0.5)")
print(f"listele({b})/getir {ortanca(lambda g, lk, lb, e, t: lb / g):.3f}   (hedef >= 0.5)")
print(f"ekle/getir           {ortanca(lambda g, lk, lb, e, t: e / g):.3f}   (hedef >= 0.25)")
print(f"toplu-ekle/ekle      {ortanca(lambda g, lk, lb, e, t: t * 100 / e):.1f}x kayit/s   (hedef >= 20)")
PY
