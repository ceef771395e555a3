#!/usr/bin/env bash
# The cost of the metrics: two servers in one run, one with metrik_adresi set
# (every request counted and timed, the store's figures scraped) and one
# without, each with its own embedded store and a signed-in user. wrk measures
# GET /health and a signed-in POST /finans/kayit/getir on each in alternating
# rounds, so that drift of a shared machine hits both alike; a scrape of
# /metrics runs every second meanwhile on the measured server, as Prometheus
# would. Prints each rate and the ratio on/off per round and their mean.
#
#   bench/metrik_bench.sh
#
# Settings (environment): NORVEL_BUILD_DIR (default <repo>/build), SURE
# (seconds per measurement, default 10), BAGLANTI (connections, default 32),
# TUR (rounds, default 3), ERISIM (1: the measured server also writes the
# access log, to /dev/null).
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
SURE="${SURE:-10}"
BAGLANTI="${BAGLANTI:-32}"
TUR="${TUR:-3}"
ERISIM="${ERISIM:-0}"
source "$KOK/bench/ortak.sh"
araclar_var wrk curl jq openssl python3
gecici_dizin metrik-bench

# baslat <name> <extra settings, JSON members> [stderr file]: a server in
# $GECICI/<name>; sets <NAME>_PORT and <NAME>_PID.
baslat() {
  local dizin="$GECICI/$1" port
  mkdir -p "$dizin"
  cp "$GECICI/server.crt" "$GECICI/server.key" "$dizin/"
  port="$(bos_port)"
  cat >"$dizin/norvel.env.json" <<JSON
{
  "uyg_adi": "bench",
  "port_as_string": "$port",
  "cert_file": "server.crt",
  "cert_key_file": "server.key",
  "mongo_uri": "gomulu:veri",
  "mongo_db": "norvel_bench",
  "sifreleme_kiliti": "$(openssl rand -hex 16)"$2
}
JSON
  (cd "$dizin" && exec "$DERLEME/server/norvel-sunucu" >"$dizin/sunucu.out" 2>"${3:-$dizin/sunucu.err}") &
  DURDURULACAK+=($!)
  port_bekle "$port" $! || { echo "sunucu baslamadi:" >&2; cat "$dizin/sunucu.err" >&2; exit 1; }
  printf -v "${1^^}_PORT" '%s' "$port"
  printf -v "${1^^}_PID" '%s' "$!"
}

METRIK_PORTU="$(bos_port)"
EK=",
  \"metrik_adresi\": \"127.0.0.1:$METRIK_PORTU\""
[ "$ERISIM" = 1 ] && EK="$EK,
  \"erisim_gunlugu\": \"true\""
baslat kapali ""
# The access log would fill a file with millions of lines: it goes nowhere
# (the write itself is what it costs).
if [ "$ERISIM" = 1 ]; then baslat acik "$EK" /dev/null; else baslat acik "$EK"; fi

# A user with one record on each, and a wrk script that fetches it.
hazirla() {  # name
  local port_var="${1^^}_PORT" sistem id
  URL="https://127.0.0.1:${!port_var}"
  # The cookie jar is named after the user, beside the server's directory.
  sistem="$(uye_ol "k_$1")"
  id="$(printf '{"tur":"hesap","sistemId":"%s","veri":{"ad":"olcum","tutar":1}}' "$sistem" |
    post "k_$1" /finans/kayit/ekle | jq -r '.sonuc._id')"
  CEREZ="$(oturum_cerezi "k_$1")"
  wrk_lua "getir_$1" "{\"_id\":\"$id\",\"sistemId\":\"$sistem\"}"
  printf 'wrk.headers["Cookie"] = "nfsid=%s"\n' "$CEREZ" >"$GECICI/saglik_$1.lua"
}
hazirla kapali
hazirla acik

# Prometheus's part: a scrape a second.
(while :; do curl -s -o /dev/null "http://127.0.0.1:$METRIK_PORTU/metrics" || true; sleep 1; done) &
DURDURULACAK+=($!)

# The server's CPU time (user + system, clock ticks) so far.
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
TIK="$(getconf CLK_TCK)"
olc() {  # name path lua -> "req/s server-CPU-us-per-request"
  local port_var="${1^^}_PORT" pid_var="${1^^}_PID" c0 c1 rps
  URL="https://127.0.0.1:${!port_var}"
  c0="$(cpu "${!pid_var}")"
  rps="$(wrk_olc "$2" "$3" | cut -d' ' -f1)"
  c1="$(cpu "${!pid_var}")"
  awk -v r="$rps" -v c="$((c1 - c0))" -v tik="$TIK" -v sure="$SURE" \
    'BEGIN { printf "%s %.1f\n", r, c / tik * 1e6 / (r * sure) }'
}

echo "wrk: 2 is parcacigi, $BAGLANTI baglanti, ${SURE} s, keep-alive; erisim gunlugu: $ERISIM;" \
  "yuk: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
ORANLAR_S=()
ORANLAR_G=()
CPU_S=()
CPU_G=()
for ((tur = 1; tur <= TUR; tur++)); do
  # The order changes each round: neither server always goes first.
  if ((tur % 2)); then
    read -r S0 SC0 <<<"$(olc kapali /health saglik_kapali)"; read -r S1 SC1 <<<"$(olc acik /health saglik_acik)"
    read -r G0 GC0 <<<"$(olc kapali /finans/kayit/getir getir_kapali)"; read -r G1 GC1 <<<"$(olc acik /finans/kayit/getir getir_acik)"
  else
    read -r S1 SC1 <<<"$(olc acik /health saglik_acik)"; read -r S0 SC0 <<<"$(olc kapali /health saglik_kapali)"
    read -r G1 GC1 <<<"$(olc acik /finans/kayit/getir getir_acik)"; read -r G0 GC0 <<<"$(olc kapali /finans/kayit/getir getir_kapali)"
  fi
  ORANLAR_S+=("$(awk -v a="$S1" -v b="$S0" 'BEGIN { printf "%.3f", a / b }')")
  ORANLAR_G+=("$(awk -v a="$G1" -v b="$G0" 'BEGIN { printf "%.3f", a / b }')")
  CPU_S+=("$(awk -v a="$SC1" -v b="$SC0" 'BEGIN { printf "%.3f", a / b }')")
  CPU_G+=("$(awk -v a="$GC1" -v b="$GC0" 'BEGIN { printf "%.3f", a / b }')")
  printf 'tur %d  GET /health kapali %9s acik %9s istek/s oran %s (CPU/istek %s/%s us)   kayit/getir kapali %8s acik %8s istek/s oran %s (CPU/istek %s/%s us)\n' \
    "$tur" "$S0" "$S1" "${ORANLAR_S[-1]}" "$SC0" "$SC1" "$G0" "$G1" "${ORANLAR_G[-1]}" "$GC0" "$GC1"
done
ort() { printf '%s\n' "$@" | awk '{ t += $1 } END { printf "%.3f", t / NR }'; }
echo "ortalama oran acik/kapali: istek/s GET /health $(ort "${ORANLAR_S[@]}"), kayit/getir $(ort "${ORANLAR_G[@]}");" \
  "sunucu CPU/istek GET /health $(ort "${CPU_S[@]}"), kayit/getir $(ort "${CPU_G[@]}")"
SAYILAN="$(curl -s "http://127.0.0.1:$METRIK_PORTU/metrics" | awk '/^norvel_http_requests_total/ { t += $2 } END { print t }')"
echo "olculen sunucunun saydigi istek: $SAYILAN" >&2
