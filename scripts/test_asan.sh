#!/usr/bin/env bash
# Builds into build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the unit and integration tests there. Every sanitizer report is
# fatal (-fno-sanitize-recover, halt_on_error), also inside the servers that
# the integration tests start, so any report fails a test. Benchmarks are not
# built. Arguments are passed to ctest.
set -euo pipefail
KOK="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export NORVEL_BUILD_DIR="${NORVEL_ASAN_BUILD_DIR:-$KOK/build-asan}"
export NORVEL_CMAKE_ARGS="-DNORVEL_SANITIZE=ON -DNORVEL_BENCH=OFF"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$KOK/scripts/test.sh" "$@"
