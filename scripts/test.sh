#!/usr/bin/env bash
# Builds everything and runs every test: C++ (plain and under ASan+UBSan) and Python.
source "$(dirname "$0")/common.sh"
setup
log "tool versions"; "$PY" -m pip freeze | grep -i -E '^(numpy|pandas|pyarrow|polars|pytest|hypothesis|ta-lib)=' >&2 || true

configure_build build
cmake --build "$ROOT/build"
log "C++ tests"
ctest --test-dir "$ROOT/build" --output-on-failure -j "$(nproc)"

configure_build build-asan -DSARNEL_SANITIZE=ON -DSARNEL_PYTHON=OFF -DCMAKE_BUILD_TYPE=Debug
cmake --build "$ROOT/build-asan"
log "C++ tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$(nproc)"

log "Python tests"
python_env
cd "$ROOT"
set +e
"$PY" -m pytest -q tests/python "$@"
rc=$?
set -e
# pytest's 5 means nothing was collected (a filtered run); that is not a failure.
[ $rc -eq 5 ] && rc=0
exit $rc
