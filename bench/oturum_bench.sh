#!/usr/bin/env bash
# What a session cookie costs a request: POST /finans/yok (a path without a
# route, so every request passes the whole middleware chain and nothing else)
# with a valid session cookie against the same request without one, in one
# run on one server. The session itself is read only when a handler asks for
# it, which no handler does here: what is left is the cookie's parsing. Rounds alternate so that drift of the shared machine
# hits both sides alike. Goal: the cookie costs at most 30 % of throughput.
#
#   bench/oturum_bench.sh      starts norvel-sunucu from the build directory in
#                              a temporary directory (dev certificate,
#                              embedded store) and signs a user up there
#
# Settings (environment): NORVEL_BUILD_DIR (default <repo>/build), SURE
# (seconds per run, default 10), TUR (rounds per side, default 3), BAGLANTI
# (connections, default 32), IS (wrk threads, default 2). Builds nothing.
set -euo pipefail

KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
SURE="${SURE:-10}"
TUR="${TUR:-3}"
BAGLANTI="${BAGLANTI:-32}"
IS="${IS:-2}"

source "$KOK/bench/ortak.sh"
araclar_var wrk curl openssl python3
gecici_dizin oturum-bench
sunucu_baslat

# A signed-in session: sign-up saves it and sends the cookie.
AD="bench$$"
YANIT="$(curl -sk -D "$GECICI/basliklar.txt" -o "$GECICI/uye-ol.json" -w '%{http_code}' \
  -H 'Content-Type: application/json' \
  -d "{\"ad\":\"Bench\",\"kullaniciAdi\":\"$AD\",\"eposta\":\"$AD@ornek.com\",\"parola\":\"p-123456\",\"parolaTekrar\":\"p-123456\"}" \
  "https://127.0.0.1:$PORT/finans/uye-ol")"
OTURUM="$(grep -i '^set-cookie: nfsid=' "$GECICI/basliklar.txt" | head -1 | sed -E 's/^[^=]*: nfsid=([^;]*).*/\1/' | tr -d '\r' || true)"
if [ "$YANIT" != 201 ] || [ -z "$OTURUM" ]; then
  echo "uye olunamadi (HTTP $YANIT), oturum cerezi alinamadi:" >&2
  cat "$GECICI/uye-ol.json" >&2 || true
  exit 1
fi
# The cookie must really name a session, or the run measures a failed lookup.
AKTIF="$(curl -sk -o /dev/null -w '%{http_code}' -X POST -H "Cookie: nfsid=$OTURUM" \
  "https://127.0.0.1:$PORT/finans/aktif-kullanici")"
[ "$AKTIF" = 200 ] || { echo "oturum gecerli degil (aktif-kullanici HTTP $AKTIF)" >&2; exit 1; }

cat >"$GECICI/post.lua" <<'EOF'
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
EOF

olc() {  # name, [wrk args...]: prints and returns requests/s
  local ad="$1"
  shift
  local cikti
  cikti="$(wrk -t"$IS" -c"$BAGLANTI" -d"${SURE}s" -s "$GECICI/post.lua" "$@" "https://127.0.0.1:$PORT/finans/yok")"
  local rps
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$cikti")"
  printf '%-22s %12s istek/s\n' "$ad" "$rps" >&2
  echo "$rps"
}

echo "wrk: $IS is parcacigi, $BAGLANTI baglanti, ${SURE} s x $TUR tur, keep-alive; POST /finans/yok" >&2
CEREZSIZ=0
CEREZLI=0
for tur in $(seq 1 "$TUR"); do
  r="$(olc "tur $tur cerezsiz")"
  CEREZSIZ="$(topla "$CEREZSIZ" "$r")"
  r="$(olc "tur $tur oturumlu" -H "Cookie: nfsid=$OTURUM")"
  CEREZLI="$(topla "$CEREZLI" "$r")"
done
awk -v s="$CEREZSIZ" -v c="$CEREZLI" -v t="$TUR" 'BEGIN {
  printf "ortalama cerezsiz: %.0f istek/s, oturumlu: %.0f istek/s\n", s / t, c / t
  if (s > 0) printf "oran oturumlu/cerezsiz: %.3f (oturum bedeli %.1f %%, hedef <= 30 %%)\n", c / s, (1 - c / s) * 100
}'
