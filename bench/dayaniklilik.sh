#!/usr/bin/env bash
# Load and soak run: norvel-sunucu from the build directory on the embedded
# store, driven by build/bench/norvel_yuk with a realistic mix (login, list,
# get, add, update, delete, sync push and pull, aggregate) over many
# keep-alive connections while thousands of idle TLS connections stay open.
# Prints throughput, p50/p99 latency, errors and the server's resident memory
# every interval, then a table per operation and the memory curve.
#
# Settings (environment): NORVEL_BUILD_DIR (default <repo>/build), SURE
# (seconds, default 1800), BAGLANTI (working connections, 32), KULLANICI
# (users, 16), BOSTA (idle connections, 10000), ARALIK (seconds per line, 30),
# AGIRLIK (nine comma-separated weights of the mix, see bench/yuk.cpp), TOHUM
# (records in each user's system before the run, 2000).
# Exits non-zero when a request failed.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
SURE="${SURE:-1800}"
BAGLANTI="${BAGLANTI:-32}"
KULLANICI="${KULLANICI:-16}"
BOSTA="${BOSTA:-10000}"
ARALIK="${ARALIK:-30}"
source "$KOK/bench/ortak.sh"
araclar_var openssl python3
SURUCU="$DERLEME/bench/norvel_yuk"
[ -x "$SURUCU" ] || { echo "norvel_yuk yok: $SURUCU (once derleyin)" >&2; exit 1; }
# The idle connections need a descriptor each, here and in the server.
ulimit -n "$(ulimit -Hn)"
if (( $(ulimit -n) < BOSTA + BAGLANTI + 100 )); then
  echo "dosya tanitici siniri $(ulimit -n) < $((BOSTA + BAGLANTI + 100)); BOSTA'yi azaltin" >&2
  exit 1
fi
gecici_dizin dayaniklilik
sunucu_baslat
echo "sunucu pid $SUNUCU_PID, port $PORT; $SURE s, $BAGLANTI baglanti, $KULLANICI kullanici, $BOSTA bosta baglanti"
"$SURUCU" --port="$PORT" --pid="$SUNUCU_PID" --sure="$SURE" --baglanti="$BAGLANTI" --kullanici="$KULLANICI" \
  --bosta="$BOSTA" --aralik="$ARALIK" --tohum="${TOHUM:-2000}" ${AGIRLIK:+--agirlik="$AGIRLIK"}
kill -0 "$SUNUCU_PID" || { echo "sunucu calismiyor:" >&2; tail -n 20 "$GECICI/sunucu.err" >&2; exit 1; }
