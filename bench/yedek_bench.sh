#!/usr/bin/env bash
# Throughput of backups and moves of an embedded store, in MB/s of the
# store's files, against a plain file copy of the same store (cp, then the
# copy synced to disk as the backup syncs its own) in the same run. Rounds
# alternate so that drift of the shared machine hits every side alike.
#
#   bench/yedek_bench.sh
#
# Sides: cp + sync; norvel-yonetim yedekle; tasi gomulu -> gomulu; tasi
# gomulu -> norvel-depo (libmongoc over loopback). Settings (environment):
# NORVEL_BUILD_DIR (default <repo>/build), BELGE (finance records, default
# 200000, about 200 MB with their indexes), TUR (rounds, default 3). Builds
# nothing: build depo_doldur, norvel-yonetim and norvel-depo first.
set -euo pipefail

KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
BELGE="${BELGE:-200000}"
TUR="${TUR:-3}"
YONETIM="$DERLEME/server/norvel-yonetim"
source "$KOK/bench/ortak.sh"
araclar_var python3
gecici_dizin yedek-bench

"$DERLEME/bench/depo_doldur" --dizin "$GECICI/veri" --belge "$BELGE"
MB=$(python3 -c 'import os,sys; d=sys.argv[1]; print(sum(os.path.getsize(os.path.join(d,f)) for f in os.listdir(d) if f.endswith(".sqlite"))/1e6)' "$GECICI/veri")
echo "depo: $BELGE kayit, $MB MB"

# One norvel-depo for the moves to the wire protocol; each round replaces
# the database of the round before (--ustune-yaz).
"$DERLEME/depo/tel/norvel-depo" --dizin "$GECICI/depo" --port 0 >"$GECICI/depo.port" 2>"$GECICI/depo.err" &
DURDURULACAK+=($!)
for _ in $(seq 1 100); do grep -q '^port ' "$GECICI/depo.port" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/^port /{print $2}' "$GECICI/depo.port")

sure() {  # command...: wall seconds
  local bas son
  bas=$(date +%s.%N)
  "$@" >/dev/null || { echo "basarisiz: $*" >&2; exit 1; }
  son=$(date +%s.%N)
  python3 -c "print(f'{$son - $bas:.3f}')"
}

declare -A TOPLAM=([kopya]=0 [yedekle]=0 [tasi_gomulu]=0 [tasi_mongo]=0)
for tur in $(seq 1 "$TUR"); do
  rm -rf "$GECICI/k" "$GECICI/y" "$GECICI/g"
  t_kopya=$(sure bash -c "cp -r '$GECICI/veri' '$GECICI/k' && sync '$GECICI'/k/*")
  t_yedekle=$(sure "$YONETIM" yedekle --kaynak "$GECICI/veri" --hedef "$GECICI/y")
  t_gomulu=$(sure "$YONETIM" tasi --kaynak "gomulu:$GECICI/veri" --hedef "gomulu:$GECICI/g")
  t_mongo=$(sure "$YONETIM" tasi --kaynak "gomulu:$GECICI/veri" --hedef "mongodb://127.0.0.1:$PORT/" --ustune-yaz)
  printf 'tur %s: kopya %s s, yedekle %s s, tasi gomulu %s s, tasi norvel-depo %s s\n' \
    "$tur" "$t_kopya" "$t_yedekle" "$t_gomulu" "$t_mongo"
  TOPLAM[kopya]=$(python3 -c "print(${TOPLAM[kopya]} + $t_kopya)")
  TOPLAM[yedekle]=$(python3 -c "print(${TOPLAM[yedekle]} + $t_yedekle)")
  TOPLAM[tasi_gomulu]=$(python3 -c "print(${TOPLAM[tasi_gomulu]} + $t_gomulu)")
  TOPLAM[tasi_mongo]=$(python3 -c "print(${TOPLAM[tasi_mongo]} + $t_mongo)")
done
python3 - "$MB" "$TUR" "${TOPLAM[kopya]}" "${TOPLAM[yedekle]}" "${TOPLAM[tasi_gomulu]}" "${TOPLAM[tasi_mongo]}" <<'PY'
import sys
mb, tur = float(sys.argv[1]), int(sys.argv[2])
kopya, yedekle, gomulu, mongo = (float(x) for x in sys.argv[3:])
hiz = lambda t: mb * tur / t
print(f"kopya (cp + sync)      {hiz(kopya):8.1f} MB/s")
for ad, t in (("yedekle", yedekle), ("tasi gomulu->gomulu", gomulu), ("tasi gomulu->norvel-depo", mongo)):
    print(f"{ad:<22} {hiz(t):8.1f} MB/s   kopyaya orani {kopya / t:.3f}")
PY
