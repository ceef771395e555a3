#!/usr/bin/env bash
# One tenant against everybody else, on the embedded store (and, with
# MONGO=1, through libmongoc against norvel-depo): the $range aggregate alone,
# kayit/listele filters of many keys, and ADET such aggregates at once while
# GET /health and another user's kayit/getir are timed. Settings:
# NORVEL_BUILD_DIR, KAYIT (2000), ADET (17), ARALIK (100000), MONGO (0), and
# SORGU_ZAMAN_ASIMI (the server's setting; empty: its default), PARCALAR (the parts,
# "range filtre yuk").
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
MONGO="${MONGO:-0}"
source "$KOK/bench/ortak.sh"
araclar_var openssl python3
gecici_dizin kiraci
SURUCU="$KOK/bench/kiraci.py"
if [ -n "${SORGU_ZAMAN_ASIMI:-}" ]; then export sorgu_zaman_asimi="$SORGU_ZAMAN_ASIMI"; fi

calistir() {  # label [mongo_uri]
  for parca in ${PARCALAR:-range filtre yuk}; do
    if [ -n "${SUNUCU_PID:-}" ]; then kill "$SUNUCU_PID" 2>/dev/null || true; wait "$SUNUCU_PID" 2>/dev/null || true; fi
    rm -rf "$GECICI/veri"
    sunucu_baslat "${2:-}" "kiraci_$parca$RANDOM"
    echo "== $1: $parca"
    python3 "$SURUCU" "$parca" "$PORT"
  done
}

calistir "gomulu depo"
if [ "$MONGO" = 1 ]; then
  DEPO_PORT="$(bos_port)"
  mkdir -p "$GECICI/depo"
  "$DERLEME/depo/tel/norvel-depo" --dizin "$GECICI/depo" --port "$DEPO_PORT" >"$GECICI/depo.out" 2>&1 &
  DEPO_PID=$!
  DURDURULACAK+=("$DEPO_PID")
  port_bekle "$DEPO_PORT" "$DEPO_PID"
  calistir "libmongoc ile norvel-depo" "mongodb://127.0.0.1:$DEPO_PORT/"
fi
