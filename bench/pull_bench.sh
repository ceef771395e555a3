#!/usr/bin/env bash
# Bytes of a sync pull's answer per second of the server's CPU time: pulls of
# $KAYIT documents ({"limit": KAYIT}, and the same in cursor mode with
# {"imlec": ""}) sent one after another over one keep-alive connection, the
# server's user+system time read from /proc/<pid>/stat before and after. A
# record list of the same documents (kayit/listele, limit KAYIT, with its
# total) is measured the same way.
# The reference in the same run is nginx sending the very same answer bytes
# as a static file over TLS (one process, master_process off), measured the
# same way: the ratio tells how close the pull comes to the cost of merely
# encrypting and sending its answer. Rounds alternate the three.
#
#   bench/pull_bench.sh       starts norvel-sunucu from the build directory in
#                             a temporary directory (embedded store, or
#                             MONGO_URI) and nginx beside it
#
# Settings (environment): NORVEL_BUILD_DIR (default <repo>/build), KAYIT
# (documents, default 5000), ADET (pulls per measurement, default 30), TUR
# (rounds, default 3), PERF (a file: perf record --call-graph dwarf of the
# server during one more round of plain pulls, after the figures), MONGO_URI (e.g. mongodb://127.0.0.1:<port>/ of a
# norvel-depo; default the embedded store). Builds nothing. The figures are
# CPU time, so a busy machine changes them less than it changes rates, but
# only the ratios to nginx compare across runs.
set -euo pipefail

KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
KAYIT="${KAYIT:-5000}"
ADET="${ADET:-30}"
TUR="${TUR:-3}"

source "$KOK/bench/ortak.sh"
araclar_var curl jq openssl python3 nginx
gecici_dizin pull-bench
sunucu_baslat "${MONGO_URI:-gomulu:veri}" "norvel_pull_bench_$$"
URL="https://127.0.0.1:$PORT"

AD="pull$$"
SISTEM="$(uye_ol "$AD")"
[[ "$SISTEM" =~ ^[0-9a-f]{24}$ ]] || { echo "uye olunamadi" >&2; exit 1; }
CEREZ="$(oturum_cerezi "$AD")"
doldur "$AD" "$SISTEM" "$KAYIT"

printf '{"sistemId":"%s","limit":%s}' "$SISTEM" "$KAYIT" >"$GECICI/duz.json"
printf '{"sistemId":"%s","imlec":"","limit":%s}' "$SISTEM" "$KAYIT" >"$GECICI/imlecli.json"
printf '{"sistemId":"%s","limit":%s}' "$SISTEM" "$KAYIT" >"$GECICI/liste.json"
# Both pulls must really return $KAYIT documents, or the figures describe
# different work.
for govde in duz imlecli; do
  post "$AD" /finans/senkron/pull <"$GECICI/$govde.json" >"$GECICI/$govde.cevap"
  n="$(jq '.sonuc.toplam' "$GECICI/$govde.cevap")"
  [ "$n" = "$KAYIT" ] || { echo "$govde pull $n belge dondu, $KAYIT bekleniyordu" >&2; exit 1; }
done

# nginx serving the plain pull's answer over TLS, in one process.
NGINX_PORT="$(bos_port)"
mkdir -p "$GECICI/nginx/www"
cp "$GECICI/duz.cevap" "$GECICI/nginx/www/cevap.json"
cat >"$GECICI/nginx/nginx.conf" <<CONF
master_process off;
daemon off;
worker_processes 1;
pid $GECICI/nginx/nginx.pid;
error_log $GECICI/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $GECICI/nginx/tmp;
  proxy_temp_path $GECICI/nginx/tmp;
  fastcgi_temp_path $GECICI/nginx/tmp;
  uwsgi_temp_path $GECICI/nginx/tmp;
  scgi_temp_path $GECICI/nginx/tmp;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$NGINX_PORT ssl;
    ssl_certificate $GECICI/server.crt;
    ssl_certificate_key $GECICI/server.key;
    root $GECICI/nginx/www;
    default_type application/json;
  }
}
CONF
mkdir -p "$GECICI/nginx/tmp"
nginx -p "$GECICI/nginx" -c "$GECICI/nginx/nginx.conf" 2>"$GECICI/nginx/stderr" &
NGINX_PID=$!
DURDURULACAK+=("$NGINX_PID")
port_bekle "$NGINX_PORT" "$NGINX_PID" || { echo "nginx baslamadi:" >&2; cat "$GECICI/nginx/stderr" >&2; exit 1; }

TIK="$(getconf CLK_TCK)"
cpu_tik() {  # pid -> utime + stime in clock ticks
  # The command name (field 2) may hold spaces; count fields after its ')'.
  sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'
}

# olc name pid url [body-file] [count]: ADET (or count) requests over one connection; prints
# "MB/s-per-core bytes-per-answer" and the details on stderr.
olc() {
  local ad="$1" pid="$2" url="$3" govde="${4:-}" adet="${5:-$ADET}"
  local urller=() i
  # curl's -o belongs to one URL: each gets its own.
  for ((i = 0; i < adet; i++)); do urller+=(-o /dev/null "$url"); done
  local once sonra
  once="$(cpu_tik "$pid")"
  if [ -n "$govde" ]; then
    curl -sk -b "$GECICI/$AD" -H 'Content-Type: application/json' --data-binary "@$govde" \
      -w '%{http_code} %{size_download}\n' "${urller[@]}" >"$GECICI/olcum.$ad"
  else
    curl -sk -w '%{http_code} %{size_download}\n' "${urller[@]}" >"$GECICI/olcum.$ad"
  fi
  sonra="$(cpu_tik "$pid")"
  awk -v ad="$ad" -v tik="$TIK" -v d="$((sonra - once))" '
    $1 != 200 { hata++ }
    { bayt += $2; n++ }
    END {
      if (hata > 0) { print ad ": " hata " yanit 200 degil" > "/dev/stderr"; exit 1 }
      sn = d / tik
      mbs = sn > 0 ? bayt / sn / 1e6 : 0
      printf "%-10s %3d yanit, %9.0f bayt/yanit, %6.2f s CPU, %8.1f MB/s cekirdek basina\n", ad, n, bayt / n, sn, mbs > "/dev/stderr"
      printf "%.3f\n", mbs
    }' "$GECICI/olcum.$ad"
}

echo "pull of $KAYIT belge, $ADET istek x $TUR tur, ${MONGO_URI:-gomulu}; answer $(wc -c <"$GECICI/duz.cevap") bayt" >&2
# One pull of each first, so that caches and the store's pages are warm.
olc isinma "$SUNUCU_PID" "$URL/finans/senkron/pull" "$GECICI/duz.json" >/dev/null
DUZ=0
IMLECLI=0
LISTE=0
NGINX=0
for tur in $(seq 1 "$TUR"); do
  DUZ="$(topla "$DUZ" "$(olc duz "$SUNUCU_PID" "$URL/finans/senkron/pull" "$GECICI/duz.json")")"
  IMLECLI="$(topla "$IMLECLI" "$(olc imlecli "$SUNUCU_PID" "$URL/finans/senkron/pull" "$GECICI/imlecli.json")")"
  LISTE="$(topla "$LISTE" "$(olc liste "$SUNUCU_PID" "$URL/finans/kayit/listele" "$GECICI/liste.json")")"
  # nginx is an order of magnitude cheaper: ten times the requests keep its
  # CPU time well above the clock tick.
  NGINX="$(topla "$NGINX" "$(olc nginx "$NGINX_PID" "https://127.0.0.1:$NGINX_PORT/cevap.json" "" $((ADET * 10)))")"
done
awk -v d="$DUZ" -v i="$IMLECLI" -v l="$LISTE" -v n="$NGINX" -v t="$TUR" 'BEGIN {
  printf "ortalama MB/s cekirdek basina: duz %.1f, imlecli %.1f, liste %.1f, nginx %.1f\n", d / t, i / t, l / t, n / t
  if (n > 0) printf "oran duz/nginx: %.3f, imlecli/nginx: %.3f, liste/nginx: %.3f\n", d / n, i / n, l / n
}'
if [ -n "${PERF:-}" ]; then
  perf record -q --call-graph dwarf -F 999 -o "$PERF" -p "$SUNUCU_PID" 2>/dev/null &
  PERF_PID=$!
  sleep 1
  olc profil "$SUNUCU_PID" "$URL/finans/senkron/pull" "$GECICI/duz.json" >/dev/null
  kill -INT "$PERF_PID"
  wait "$PERF_PID" || true
  echo "perf: $PERF" >&2
fi
