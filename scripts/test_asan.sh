#!/usr/bin/env bash
# Builds into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the unit and integration tests there. Every sanitizer report is
# fatal (-fno-sanitize-recover, halt_on_error), also inside the servers that
# the integration tests start, so any report fails a test. Benchmarks are not
# built. Arguments are passed to ctest.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DERLEME="${NORVEL_ASAN_BUILD_DIR:-$KOK/build-asan}"
"$KOK/scripts/bagimliliklari_kur.sh"
NORVEL_BUILD_DIR="$DERLEME" NORVEL_CMAKE_ARGS="-DNORVEL_SANITIZE=ON -DNORVEL_BENCH=OFF" "$KOK/scripts/derle.sh"

# LeakSanitizer stops the process to scan it, which some containers forbid
# (no ptrace); there the leak check is switched off, with a warning, rather
# than failing every test.
SIZINTI=1
DENEME="$(mktemp)"
if ! ASAN_OPTIONS=detect_leaks=1 "$DERLEME/server/envfile/envfile_test" --gtest_list_tests >/dev/null 2>"$DENEME"; then
  if grep -q "LeakSanitizer has encountered a fatal error" "$DENEME"; then
    echo "uyari: LeakSanitizer bu ortamda calisamiyor; sizinti denetimi kapali" >&2
    SIZINTI=0
  else
    cat "$DENEME" >&2
    rm -f "$DENEME"
    exit 1
  fi
fi
rm -f "$DENEME"

export ASAN_OPTIONS="detect_leaks=$SIZINTI:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$DERLEME"
ctest --output-on-failure -j "${NORVEL_TEST_JOBS:-2}" --timeout 600 "$@"
