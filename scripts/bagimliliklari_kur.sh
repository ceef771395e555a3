#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# only those that are missing. Never installs libboost-dev/libboost-all-dev:
# they are Boost 1.74 and would remove the 1.81 development packages.
set -euo pipefail

PAKETLER=(
  build-essential cmake ninja-build pkg-config ccache git openssl
  libboost1.81-dev libboost-json1.81-dev libssl-dev
  libmongoc-dev libbson-dev libsqlite3-dev libre2-dev
  libargon2-dev  # Argon2id password hashes
  googletest libgtest-dev libbenchmark-dev
  python3-pymongo  # the unified CRUD tests against norvel-depo
  python3-jsonschema  # the API reference's contract test (JSON Schema 2020-12)
)
if [[ "${NORVEL_BENCH_PAKETLERI:-0}" == 1 ]]; then
  PAKETLER+=(wrk nginx-light)
fi
if [[ "${NORVEL_FUZZ_PAKETLERI:-0}" == 1 ]]; then
  PAKETLER+=(clang libclang-rt-14-dev)  # libFuzzer and the sanitizer runtimes
fi

eksik=()
for p in "${PAKETLER[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    eksik+=("$p")
  fi
done

if ((${#eksik[@]} == 0)); then
  exit 0
fi

echo "Kuruluyor: ${eksik[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${eksik[@]}"
