# Sourced by the scripts that test through the MongoDB wire protocol: starts
# norvel-depo from $DERLEME on a free loopback port over a temporary
# directory, sets GECICI, DEPO_PID and PORT, and stops it and removes the
# directory when the script ends. Argument: a name for the directory.
GECICI="$(mktemp -d "/tmp/norvel-$1-XXXXXX")"
DEPO_PID=""
_depo_temizle() {
  [[ -n "$DEPO_PID" ]] && kill "$DEPO_PID" 2>/dev/null && wait "$DEPO_PID" 2>/dev/null || true
  rm -rf "$GECICI"
}
trap _depo_temizle EXIT

"$DERLEME/depo/tel/norvel-depo" --dizin "$GECICI/veri" --port 0 >"$GECICI/port" 2>"$GECICI/hata" &
DEPO_PID=$!
for _ in $(seq 1 100); do
  grep -q '^port ' "$GECICI/port" 2>/dev/null && break
  kill -0 "$DEPO_PID" 2>/dev/null || { cat "$GECICI/hata" >&2; exit 1; }
  sleep 0.1
done
PORT="$(awk '/^port / {print $2}' "$GECICI/port")"
[[ -n "$PORT" ]] || { echo "norvel-depo did not start" >&2; cat "$GECICI/hata" >&2; exit 1; }
