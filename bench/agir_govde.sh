#!/usr/bin/env bash
# Heavy requests against norvel-sunucu from the build directory, on the
# embedded store, with the default settings (1 GiB body memory budget):
#   - one body of the worst shape ([0,0,...]) of 10 and 60 MiB, each on a fresh
#     server: time and peak resident memory above idle;
#   - ADET (20) bodies of 60 MiB at once while GET /health and a signed-in
#     kayit/getir are asked every 100 ms: answers by status, the monitor's
#     longest and p99 latency, peak resident memory above idle;
#   - objects and arrays of 200,000 members on each route that takes them;
#   - an aggregate whose $range and two $unwind make 16 million documents, on
#     the embedded store and (MONGO=1, the default) through libmongoc against
#     norvel-depo.
# Settings: NORVEL_BUILD_DIR, ADET (20), BOYUT_MIB (60), MONGO (1).
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
ADET="${ADET:-20}"
BOYUT_MIB="${BOYUT_MIB:-60}"
MONGO="${MONGO:-1}"
source "$KOK/bench/ortak.sh"
araclar_var openssl python3
gecici_dizin agir-govde
SURUCU="$KOK/bench/agir_govde.py"

yeniden_baslat() {
  if [ -n "${SUNUCU_PID:-}" ]; then
    kill "$SUNUCU_PID" 2>/dev/null || true
    wait "$SUNUCU_PID" 2>/dev/null || true
  fi
  rm -rf "$GECICI/veri"
  sunucu_baslat
}

echo "== tek govde"
for mib in 10 "$BOYUT_MIB"; do
  yeniden_baslat
  python3 "$SURUCU" tek "$PORT" "$SUNUCU_PID" "$mib"
done

echo "== $ADET govde ayni anda"
yeniden_baslat
python3 "$SURUCU" yigin "$PORT" "$SUNUCU_PID" "$ADET" "$BOYUT_MIB"

echo "== 200.000 uyeli nesneler ve diziler (gomulu depo)"
yeniden_baslat
python3 "$SURUCU" uye "$PORT" "$SUNUCU_PID"

echo "== cogalan aggregate (gomulu depo)"
yeniden_baslat
python3 "$SURUCU" range "$PORT" "$SUNUCU_PID"

if [ "$MONGO" = 1 ]; then
  echo "== cogalan aggregate (libmongoc ile norvel-depo)"
  DEPO_PORT="$(bos_port)"
  mkdir -p "$GECICI/depo"
  "$DERLEME/depo/tel/norvel-depo" --dizin "$GECICI/depo" --port "$DEPO_PORT" >"$GECICI/depo.out" 2>&1 &
  DEPO_PID=$!
  DURDURULACAK+=("$DEPO_PID")
  port_bekle "$DEPO_PORT" "$DEPO_PID"
  kill "$SUNUCU_PID" 2>/dev/null || true
  wait "$SUNUCU_PID" 2>/dev/null || true
  PORT="$(bos_port)"
  python3 - "$GECICI/norvel.env.json" "$PORT" "mongodb://127.0.0.1:$DEPO_PORT/" <<'PY'
import json, sys
yol, port, uri = sys.argv[1:]
a = json.load(open(yol))
a["port_as_string"], a["mongo_uri"] = port, uri
json.dump(a, open(yol, "w"))
PY
  (cd "$GECICI" && exec "$DERLEME/server/norvel-sunucu" >"$GECICI/sunucu.out" 2>"$GECICI/sunucu.err") &
  SUNUCU_PID=$!
  DURDURULACAK+=("$SUNUCU_PID")
  port_bekle "$PORT" "$SUNUCU_PID"
  python3 "$SURUCU" range "$PORT" "$SUNUCU_PID"
  echo "  norvel-depo tepe bellek: $(awk '/^VmHWM:/ {print $2 " kB"}' "/proc/$DEPO_PID/status")"
fi
