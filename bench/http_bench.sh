#!/usr/bin/env bash
# HTTP load figures of the server, measured in one run beside nginx serving a
# static JSON file over TLS on the same machine (keep-alive, wrk).
#
#   bench/http_bench.sh            starts norvel-sunucu from the build directory
#                                  in a temporary directory (dev certificate,
#                                  embedded store)
#   bench/http_bench.sh PORT [PID] measures a server that is already running
#
# Settings (environment): NORVEL_BUILD_DIR (default <repo>/build), SURE
# (seconds per run, default 15), BAGLANTI (connections, default 64), IS (wrk
# threads, default 2), TUR (rounds, default 1). Builds nothing.
set -euo pipefail

KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
SURE="${SURE:-15}"
BAGLANTI="${BAGLANTI:-64}"
IS="${IS:-2}"
TUR="${TUR:-1}"

source "$KOK/bench/ortak.sh"
araclar_var wrk nginx openssl python3 curl jq
gecici_dizin bench
SUNUCU_PID=""

# --- the server ---
if [ $# -ge 1 ]; then
  PORT="$1"
  SUNUCU_PID="${2:-$(ss -ltnpH "sport = :$PORT" 2>/dev/null | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2 || true)}"
else
  sunucu_baslat
fi

# --- nginx with the same certificate and a static JSON file ---
NGINX_PORT="$(bos_port)"
mkdir -p "$GECICI/statik" "$GECICI/nginx-gecici"
printf '%s' '{"durum":"calisiyor","servis":"norvel-finans"}' >"$GECICI/statik/health"
KULLANICI=""
if [ "$(id -u)" = 0 ]; then KULLANICI="user $(id -un) $(id -gn);"; fi
cat >"$GECICI/nginx.conf" <<EOF
$KULLANICI
worker_processes auto;
pid $GECICI/nginx.pid;
error_log $GECICI/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $GECICI/nginx-gecici/body;
  proxy_temp_path $GECICI/nginx-gecici/proxy;
  fastcgi_temp_path $GECICI/nginx-gecici/fastcgi;
  uwsgi_temp_path $GECICI/nginx-gecici/uwsgi;
  scgi_temp_path $GECICI/nginx-gecici/scgi;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$NGINX_PORT ssl;
    ssl_certificate $GECICI/server.crt;
    ssl_certificate_key $GECICI/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $GECICI/statik;
    default_type application/json;
  }
}
EOF
nginx -p "$GECICI" -c "$GECICI/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!
DURDURULACAK+=("$NGINX_PID")
port_bekle "$NGINX_PORT" "$NGINX_PID" || { echo "nginx baslamadi:" >&2; cat "$GECICI/nginx-error.log" >&2; exit 1; }

cat >"$GECICI/post.lua" <<'EOF'
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
EOF

olc() {  # name, url, [wrk args...]: prints and returns requests/s
  local ad="$1" url="$2"
  shift 2
  local cikti
  cikti="$(wrk -t"$IS" -c"$BAGLANTI" -d"${SURE}s" --latency "$@" "$url")"
  echo "$cikti" >"$GECICI/wrk-${ad//[^a-zA-Z0-9]/_}.txt"
  local rps hatalar gecikme
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$cikti")"
  gecikme="$(awk '$1 == "99%" {print $2}' <<<"$cikti")"
  hatalar="$(grep -E 'Non-2xx|Socket errors' <<<"$cikti" | tr '\n' ' ' || true)"
  printf '%-28s %12s istek/s   p99 %-9s %s\n' "$ad" "$rps" "$gecikme" "$hatalar" >&2
  echo "$rps"
}

# A signed-in user's cookie: GET /health then passes the session lookup too.
URL="https://127.0.0.1:$PORT"
uye_ol saglik >/dev/null
printf 'wrk.headers["Cookie"] = "nfsid=%s"\n' "$(awk '$6 == "nfsid" {print $7}' "$GECICI/saglik")" >"$GECICI/cerez.lua"

echo "wrk: $IS is parcacigi, $BAGLANTI baglanti, ${SURE} s, keep-alive; sunucu portu $PORT, nginx portu $NGINX_PORT" >&2
[ -n "$SUNUCU_PID" ] && echo "sunucu RSS once:  $(rss "$SUNUCU_PID")" >&2
# Rounds alternate server and nginx, so that drift of the shared machine hits
# both alike; each round prints its own ratios.
for ((tur = 1; tur <= TUR; tur++)); do
  SAGLIK="$(olc "sunucu GET /health" "https://127.0.0.1:$PORT/health")"
  NGINX="$(olc "nginx GET /health (statik)" "https://127.0.0.1:$NGINX_PORT/health")"
  CEREZLI="$(olc "sunucu GET /health (oturumlu)" "https://127.0.0.1:$PORT/health" -s "$GECICI/cerez.lua")"
  YOK="$(olc "sunucu POST /finans/yok" "https://127.0.0.1:$PORT/finans/yok" -s "$GECICI/post.lua")"
  awk -v t="$tur" -v s="$SAGLIK" -v c="$CEREZLI" -v n="$NGINX" \
    'BEGIN { if (n > 0) printf "tur %d oran sunucu/nginx (GET /health): %.2f, oturumlu: %.2f\n", t, s / n, c / n }' >&2
done
[ -n "$SUNUCU_PID" ] && echo "sunucu RSS sonra: $(rss "$SUNUCU_PID")" >&2
