# Sourced by the benchmark scripts: a temporary directory with a development
# certificate, helpers for ports, and norvel-sunucu started there on the
# embedded store. Expects KOK and DERLEME to be set by the caller.

# gecici_dizin <name>: makes $GECICI and removes it, and stops every pid in
# DURDURULACAK, when the script ends.
DURDURULACAK=()
gecici_dizin() {
  GECICI="$(mktemp -d "/tmp/norvel-$1-XXXXXX")"
  trap '_bench_temizle' EXIT
  openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 \
    -keyout "$GECICI/server.key" -out "$GECICI/server.crt" >/dev/null 2>&1
}
_bench_temizle() {
  local pid
  for pid in "${DURDURULACAK[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$GECICI"
}

araclar_var() {  # tool...
  local arac
  for arac in "$@"; do
    command -v "$arac" >/dev/null || { echo "gerekli arac yok: $arac" >&2; exit 1; }
  done
}

bos_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

port_bekle() {  # port, pid: waits until the port accepts (at most 20 s)
  for _ in $(seq 1 200); do
    if python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),1)' "$1" 2>/dev/null; then
      return 0
    fi
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

rss() { awk '/^VmRSS:/ {print $2 " kB"}' "/proc/$1/status" 2>/dev/null || echo "?"; }

# sunucu_baslat [mongo_uri] [mongo_db]: starts norvel-sunucu in $GECICI on a
# free port (default: the embedded store in $GECICI/veri); sets PORT and
# SUNUCU_PID. Every benchmark signs up from one address: the per-address
# sign-up limit is lifted (UYE_OLMA_SINIRI) so that it does not refuse them.
sunucu_baslat() {
  local sunucu="$DERLEME/server/norvel-sunucu"
  [ -x "$sunucu" ] || { echo "norvel-sunucu yok: $sunucu (once derleyin)" >&2; exit 1; }
  PORT="$(bos_port)"
  cat >"$GECICI/norvel.env.json" <<JSON
{
  "uyg_adi": "bench",
  "port_as_string": "$PORT",
  "cert_file": "server.crt",
  "cert_key_file": "server.key",
  "mongo_uri": "${1:-gomulu:veri}",
  "mongo_db": "${2:-norvel_bench}",
  "sifreleme_kiliti": "$(openssl rand -hex 16)",
  "uye_olma_siniri": "${UYE_OLMA_SINIRI:-100000}"
}
JSON
  (cd "$GECICI" && exec "$sunucu" >"$GECICI/sunucu.out" 2>"$GECICI/sunucu.err") &
  SUNUCU_PID=$!
  DURDURULACAK+=("$SUNUCU_PID")
  port_bekle "$PORT" "$SUNUCU_PID" || { echo "sunucu baslamadi:" >&2; cat "$GECICI/sunucu.err" >&2; exit 1; }
}

# The API as a signed-in user, for filling a store. URL must be set.
post() {  # cookie-jar-name path, body on stdin -> envelope
  curl -sk -b "$GECICI/$1" -c "$GECICI/$1" -H 'Content-Type: application/json' --data-binary "@-" "$URL$2"
}
uye_ol() {  # name -> personal system id; the cookie jar is named after the user
  printf '{"ad":"B","kullaniciAdi":"%s","eposta":"%s@ornek.com","parola":"bench-parolasi","parolaTekrar":"bench-parolasi"}' "$1" "$1" |
    post "$1" /finans/uye-ol | jq -r '.sonuc.sistemId'
}
doldur() {  # user system count: bulk adds of 1,000 records, a third "hesap", the rest "fatura"
  python3 - "$2" "$3" >"$GECICI/doldur.$1" <<'PY'
import json, sys
sistem, n = sys.argv[1], int(sys.argv[2])
for bas in range(0, n, 1000):
    kayitlar = [{"tur": "hesap" if i % 3 == 0 else "fatura", "sistemId": sistem,
                 "veri": {"ad": f"kayit {i}", "tutar": i * 7 % 1000, "id": f"k{i}"}}
                for i in range(bas, min(n, bas + 1000))]
    print(json.dumps({"kayitlar": kayitlar}))
PY
  local govde
  while IFS= read -r govde; do
    post "$1" /finans/kayit/toplu-ekle <<<"$govde" >/dev/null
  done <"$GECICI/doldur.$1"
}
oturum_cerezi() {  # cookie-jar-name -> the value of its session cookie
  awk '$6 == "nfsid" {print $7}' "$GECICI/$1"
}
topla() {  # a b -> a + b (decimal rates)
  awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'
}
# wrk_lua name body: a wrk script in $GECICI that POSTs JSON with the cookie $CEREZ.
wrk_lua() {
  cat >"$GECICI/$1.lua" <<LUA
wrk.method = "POST"
wrk.body = '$2'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Cookie"] = "nfsid=$CEREZ"
LUA
}
# wrk_olc path [lua-name] -> "req/s p99 errors" over $SURE seconds and $BAGLANTI connections
wrk_olc() {
  local cikti rps p99 hata
  cikti="$(wrk -t2 -c"$BAGLANTI" -d"${SURE}s" --latency ${2:+-s "$GECICI/$2.lua"} "$URL$1")"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$cikti")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$cikti")"
  hata="$(grep -E 'Non-2xx|Socket errors' <<<"$cikti" | tr '\n' ' ' || true)"
  printf '%s %s %s\n' "$rps" "$p99" "$hata"
}
