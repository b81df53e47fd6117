#!/usr/bin/env bash
# Builds the module and runs the demo on the bundled bar file.
source "$(dirname "$0")/common.sh"
setup
configure_build build
cmake --build "$ROOT/build" --target sarnel_rs
python_env
exec "$PY" "$ROOT/examples/demo.py" "$@"
