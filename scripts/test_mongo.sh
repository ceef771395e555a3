#!/usr/bin/env bash
# Runs the storage conformance suite and the HTTP integration tests a second
# time through the MongoDB driver (libmongoc), against the embedded store
# served over the MongoDB wire protocol by norvel-depo. Expects a build in
# build/ (or $NORVEL_BUILD_DIR), as scripts/test.sh leaves it.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_BUILD_DIR:-$KOK/build}"
"$KOK/scripts/derle.sh" norvel-depo

source "$KOK/scripts/depo_baslat.sh" depo

export NORVEL_TEST_MONGO_URI="mongodb://127.0.0.1:$PORT/?serverSelectionTimeoutMS=5000"
echo "MongoDB surucusu: $NORVEL_TEST_MONGO_URI"
cd "$DERLEME"
ctest --output-on-failure -j "${NORVEL_TEST_JOBS:-2}" --timeout 600 -R '^Mongo/KoleksiyonSozlesmesi'
ctest --output-on-failure -j "${NORVEL_TEST_JOBS:-2}" --timeout 600 -L entegrasyon
