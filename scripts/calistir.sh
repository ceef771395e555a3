#!/usr/bin/env bash
# Installs what is missing, builds, creates a development certificate and the
# settings file on first run, and starts the server on the embedded store.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$KOK"

"$KOK/scripts/bagimliliklari_kur.sh"
"$KOK/scripts/derle.sh" norvel-sunucu

# A self-signed development certificate for localhost; never used in production.
if [[ ! -f sertifika/server.crt || ! -f sertifika/server.key ]]; then
  mkdir -p sertifika
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout sertifika/server.key -out sertifika/server.crt 2>/dev/null
  chmod 600 sertifika/server.key
  echo "Gelistirme sertifikasi olusturuldu: sertifika/server.crt"
fi

# The settings file is written once from the example, with a fresh random
# password-hashing key. It is not committed: the key is this installation's own
# and must stay the same for its lifetime.
if [[ ! -f norvel.env.json ]]; then
  anahtar="$(openssl rand -hex 32)"
  sed "s/\"sifreleme_kiliti\": \"\"/\"sifreleme_kiliti\": \"$anahtar\"/" norvel.env.example.json > norvel.env.json
  chmod 600 norvel.env.json
  echo "norvel.env.json olusturuldu (gomulu depo: veri/)"
fi

exec "${NORVEL_BUILD_DIR:-$KOK/build}/server/norvel-sunucu"
