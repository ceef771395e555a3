#!/usr/bin/env bash
# Builds the Debian package build/norvel-finans_<version>_<arch>.deb (CPack):
# norvel-sunucu, norvel-depo, norvel-yonetim, the systemd unit
# norvel-finans.service and the maintainer scripts of paket/.
# With --denetle it then checks it: its contents (dpkg-deb --contents), the
# unit (systemd-analyze verify, against the package's own files) and lintian
# (no errors).
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
"$KOK/scripts/derle.sh" norvel-sunucu norvel-depo norvel-yonetim paket_degisiklikler
( cd "$DERLEME" && cpack -G DEB -B "$DERLEME/paket" >/dev/null )
DEB="$(ls -t "$DERLEME"/paket/norvel-finans_*.deb | head -1)"
mv -f "$DEB" "$DERLEME/"
DEB="$DERLEME/$(basename "$DEB")"
echo "$DEB"

[[ "${1:-}" == --denetle ]] || exit 0

icerik="$(dpkg-deb --contents "$DEB")"
for yol in ./usr/bin/norvel-sunucu ./usr/bin/norvel-depo ./usr/bin/norvel-yonetim \
           ./lib/systemd/system/norvel-finans.service ./usr/share/norvel-finans/norvel.env.json \
           ./usr/share/doc/norvel-finans/copyright ./usr/share/doc/norvel-finans/changelog.gz; do
  if ! grep -q " $yol\$" <<<"$icerik"; then
    echo "paket denetimi: $yol pakette yok" >&2
    exit 1
  fi
done
for betik in postinst prerm postrm; do
  if ! dpkg-deb --ctrl-tarfile "$DEB" | tar -t | grep -q "^\./$betik\$"; then
    echo "paket denetimi: $betik pakette yok" >&2
    exit 1
  fi
done

# The unit as the package holds it, its ExecStart pointed at the package's
# own executable (verify checks that it exists and can be run).
KOKDIZIN="$(mktemp -d)"
trap 'rm -rf "$KOKDIZIN"' EXIT
dpkg-deb -x "$DEB" "$KOKDIZIN/kok"
mkdir -p "$KOKDIZIN/birim"
sed "s#^ExecStart=/usr/bin/#ExecStart=$KOKDIZIN/kok/usr/bin/#" "$KOKDIZIN/kok/lib/systemd/system/norvel-finans.service" \
  > "$KOKDIZIN/birim/norvel-finans.service"
cikti="$(systemd-analyze verify --man=no "$KOKDIZIN/birim/norvel-finans.service" 2>&1)" || {
  echo "$cikti" >&2
  echo "paket denetimi: systemd-analyze verify birimi reddetti" >&2
  exit 1
}
# verify also reports problems of other units it loads; only this unit's count.
if grep "norvel-finans.service" <<<"$cikti" >&2; then
  echo "paket denetimi: systemd-analyze verify birimde sorun buldu" >&2
  exit 1
fi

# Errors fail; warnings and notes are shown.
lintian --tag-display-limit 0 "$DEB" | tee "$KOKDIZIN/lintian.txt" || true
if grep -q '^E: ' "$KOKDIZIN/lintian.txt"; then
  echo "paket denetimi: lintian hata buldu" >&2
  exit 1
fi
echo "paket denetimi tamam: $DEB"
