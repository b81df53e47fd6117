#!/usr/bin/env bash
# Builds everything and runs every test: C++ (plain and under ASan+UBSan) and Python.
source "$(dirname "$0")/common.sh"
setup
log "tool versions"; "$PY" -m pip freeze | grep -i -E '^(numpy|pandas|pyarrow|polars|pytest|pytest-xdist|hypothesis|ta-lib)=' >&2 || true

# User-mode QEMU runs the kernels that pick AVX2 at run time once more on an emulated processor
# without it, so that their portable forms are tested too; the tests are left out where it is missing.
if [ "$(uname -m)" = x86_64 ] && ! command -v qemu-x86_64 >/dev/null 2>&1; then
    log "installing user-mode QEMU for the portable kernels' tests"
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    { DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq qemu-user >/dev/null 2>&1 ||
      { $sudo apt-get update -qq >/dev/null 2>&1 &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq qemu-user >/dev/null 2>&1; }; } ||
        log "qemu-user did not install; the kernels' portable forms are not run"
fi

configure_build build
cmake --build "$ROOT/build"
log "C++ tests"
ctest --test-dir "$ROOT/build" --output-on-failure -j "$(nproc)"

configure_build build-asan -DSARNEL_SANITIZE=ON -DSARNEL_PYTHON=OFF -DCMAKE_BUILD_TYPE=Debug
# Only what its tests run: the test programs and the libraries they link (no kernel probe, no benchmarks).
cmake --build "$ROOT/build-asan" --target cpp_tests
log "C++ tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$(nproc)"

log "Python tests"
python_env
cd "$ROOT"
set +e
# One worker process per core (pytest-xdist); idle workers take tests queued for busy ones, as a few
# tests run for a minute or more.
"$PY" -m pytest -q -n "$(nproc)" --dist worksteal tests/python "$@"
rc=$?
set -e
# pytest's 5 means nothing was collected (a filtered run); that is not a failure.
[ $rc -eq 5 ] && rc=0
exit $rc
