#!/usr/bin/env bash
# Runs the storage conformance suite and the HTTP integration tests a second
# time through the MongoDB driver (libmongoc), against the embedded store
# served over the MongoDB wire protocol by norvel-depo. Expects a build in
# build/ (or $NORVEL_BUILD_DIR), as scripts/test.sh leaves it.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
"$KOK/scripts/derle.sh" norvel-depo

GECICI="$(mktemp -d /tmp/norvel-depo-XXXXXX)"
DEPO_PID=""
temizle() {
  [[ -n "$DEPO_PID" ]] && kill "$DEPO_PID" 2>/dev/null && wait "$DEPO_PID" 2>/dev/null || true
  rm -rf "$GECICI"
}
trap temizle EXIT

"$DERLEME/depo/tel/norvel-depo" --dizin "$GECICI/veri" --port 0 >"$GECICI/port" 2>"$GECICI/hata" &
DEPO_PID=$!
for _ in $(seq 1 100); do
  grep -q '^port ' "$GECICI/port" 2>/dev/null && break
  kill -0 "$DEPO_PID" 2>/dev/null || { cat "$GECICI/hata" >&2; exit 1; }
  sleep 0.1
done
PORT="$(awk '/^port / {print $2}' "$GECICI/port")"
[[ -n "$PORT" ]] || { echo "norvel-depo baslamadi" >&2; cat "$GECICI/hata" >&2; exit 1; }

export NORVEL_TEST_MONGO_URI="mongodb://127.0.0.1:$PORT/?serverSelectionTimeoutMS=5000"
echo "MongoDB surucusu: $NORVEL_TEST_MONGO_URI"
cd "$DERLEME"
ctest --output-on-failure -j "${NORVEL_TEST_JOBS:-2}" --timeout 600 -R '^Mongo/KoleksiyonSozlesmesi'
ctest --output-on-failure -j "${NORVEL_TEST_JOBS:-2}" --timeout 600 -L entegrasyon
