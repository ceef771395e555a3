#!/usr/bin/env bash
# Validates docs/openapi.json against the OpenAPI 3.1 schema with
# @seriousme/openapi-schema-validator. The validator and its dependencies are
# installed with `npm ci` from scripts/openapi_dogrulayici/package-lock.json
# (exact versions, each package checked against its integrity hash, no
# install scripts run) into the build folder; nothing of it is committed.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
HEDEF="$DERLEME/openapi_dogrulayici"

if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi

mkdir -p "$HEDEF"
cp "$KOK/scripts/openapi_dogrulayici/package.json" "$KOK/scripts/openapi_dogrulayici/package-lock.json" "$HEDEF/"
(cd "$HEDEF" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)

SURUM="$(node -p "require('$HEDEF/node_modules/@seriousme/openapi-schema-validator/package.json').version")"
echo "OpenAPI belgesi dogrulaniyor: @seriousme/openapi-schema-validator $SURUM"
"$HEDEF/node_modules/.bin/validate-api" "$KOK/docs/openapi.json"
