#!/usr/bin/env bash
# Records and synchronisation over HTTPS with keep-alive, against a server
# started from the build directory on the embedded store:
#   - a measured system of $KAYIT records inside a store of $DEPO_BOYUTU
#     records (other users' systems fill the rest);
#   - wrk on kayit/getir, kayit/listele (50, default sort), kayit/ekle and an
#     aggregate grouping by tur, each as a ratio of GET /health in the same run;
#   - a push of 1,000 "ekle" changes, a push of 1,000 "guncelle" changes and a
#     pull of 5,000 records, timed with curl.
# Settings: NORVEL_BUILD_DIR, KAYIT (10000), DEPO_BOYUTU (100000; 1000000 for
# the full figure, which takes minutes to fill), SURE (10 s), BAGLANTI (32).
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
KAYIT="${KAYIT:-10000}"
DEPO_BOYUTU="${DEPO_BOYUTU:-100000}"
SURE="${SURE:-10}"
BAGLANTI="${BAGLANTI:-32}"
source "$KOK/bench/ortak.sh"
araclar_var wrk curl jq openssl python3
gecici_dizin kayit-bench
sunucu_baslat
URL="https://127.0.0.1:$PORT"

BASLA=$(date +%s)
SISTEM="$(uye_ol olcum)"
doldur olcum "$SISTEM" "$KAYIT"
DOLGU=$((DEPO_BOYUTU - KAYIT))
k=0
while ((DOLGU > 0)); do
  n=$((DOLGU < 100000 ? DOLGU : 100000))
  s="$(uye_ol "dolgu$k")"
  doldur "dolgu$k" "$s" "$n"
  DOLGU=$((DOLGU - n))
  k=$((k + 1))
done
echo "depo dolduruldu: $DEPO_BOYUTU kayit (olculen sistemde $KAYIT) $(( $(date +%s) - BASLA )) s" >&2

CEREZ="$(awk '$6 == "nfsid" {print $7}' "$GECICI/olcum")"
KAYIT_ID="$(printf '{"sistemId":"%s","limit":1}' "$SISTEM" | post olcum /finans/kayit/listele | jq -r '.sonuc.kayitlar[0]._id')"
wrk_lua getir "{\"_id\":\"$KAYIT_ID\",\"sistemId\":\"$SISTEM\"}"
wrk_lua listele "{\"sistemId\":\"$SISTEM\",\"limit\":50}"
wrk_lua ekle "{\"tur\":\"hesap\",\"sistemId\":\"$SISTEM\",\"veri\":{\"tutar\":1}}"
wrk_lua aggregate "{\"sistemId\":\"$SISTEM\",\"aggregate\":[{\"\$group\":{\"_id\":\"\$tur\",\"n\":{\"\$sum\":1}}}]}"

read -r SAGLIK SAGLIK_P99 _ <<<"$(wrk_olc /health)"
printf '%-22s %10s istek/s  p99 %-9s\n' "GET /health" "$SAGLIK" "$SAGLIK_P99"
for ad in getir listele ekle aggregate; do
  read -r rps p99 hata <<<"$(wrk_olc "/finans/kayit/$ad" "$ad")"
  awk -v a="kayit/$ad" -v r="$rps" -v p="$p99" -v s="$SAGLIK" -v h="$hata" \
    'BEGIN { printf "%-22s %10s istek/s  p99 %-9s  /health orani %.3f %s\n", a, r, p, r / s, h }'
done

# --- synchronisation ---
zaman() { curl -sk -o "$GECICI/cevap" -w '%{time_total}' -b "$GECICI/olcum" -H 'Content-Type: application/json' \
  --data-binary "@$1" "$URL$2"; }
{ printf '{"sistemId":"%s","degisiklikler":[' "$SISTEM"
  for ((i = 0; i < 1000; i++)); do ((i > 0)) && printf ','; printf '{"islem":"ekle","_senkronId":"s%d","tur":"hesap","veri":{"i":%d}}' "$i" "$i"; done
  printf ']}'; } >"$GECICI/push-ekle.json"
{ printf '{"sistemId":"%s","degisiklikler":[' "$SISTEM"
  for ((i = 0; i < 1000; i++)); do ((i > 0)) && printf ','; printf '{"islem":"guncelle","_senkronId":"s%d","veri":{"i":%d}}' "$i" "$((i + 1))"; done
  printf ']}'; } >"$GECICI/push-guncelle.json"
printf '{"sistemId":"%s","limit":5000}' "$SISTEM" >"$GECICI/pull.json"
SAGLIK_SURE="$(curl -sk -o /dev/null -w '%{time_total}' "$URL/health")"
T1="$(zaman "$GECICI/push-ekle.json" /finans/senkron/push)"; B1="$(jq -r '.sonuc.basarili' "$GECICI/cevap")"
T2="$(zaman "$GECICI/push-guncelle.json" /finans/senkron/push)"; B2="$(jq -r '.sonuc.basarili' "$GECICI/cevap")"
T3="$(zaman "$GECICI/pull.json" /finans/senkron/pull)"; N3="$(jq -r '.sonuc.toplam' "$GECICI/cevap")"
awk -v t="$T1" -v b="$B1" 'BEGIN { printf "push 1000 ekle:      %.3f s, %d basarili, %.0f degisiklik/s\n", t, b, b / t }'
awk -v t="$T2" -v b="$B2" 'BEGIN { printf "push 1000 guncelle:  %.3f s, %d basarili, %.0f degisiklik/s\n", t, b, b / t }'
awk -v t="$T3" -v n="$N3" 'BEGIN { printf "pull %d kayit:      %.3f s, %.1f us/kayit\n", n, t, t * 1e6 / n }'
echo "GET /health tek istek (yeni baglanti): $SAGLIK_SURE s"
