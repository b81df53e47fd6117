# Shared by the demo and test commands: installs what a fresh Debian machine lacks, makes the
# virtual environment, and builds. Sourced, not run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"
PY="$VENV/bin/python"

log() { printf '== %s\n' "$*" >&2; }

install_system_packages() {
    local wanted=(g++ libhowardhinnant-date-dev tzdata libgtest-dev)
    if ! python3 -c 'import venv, ensurepip' >/dev/null 2>&1; then wanted+=(python3-venv); fi
    if ! python3 -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' >/dev/null 2>&1; then
        wanted+=(python3-dev)
    fi
    local missing=()
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if ((${#missing[@]})); then
        log "installing system packages: ${missing[*]}"
        local sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
}

setup_venv() {
    local stamp="$VENV/.sarnel-requirements"
    if [ -x "$PY" ] && cmp -s "$ROOT/requirements-dev.txt" "$stamp"; then return; fi
    log "preparing the virtual environment in .venv"
    [ -x "$PY" ] || python3 -m venv "$VENV"
    "$PY" -m pip install -q --upgrade pip
    "$PY" -m pip install -q -r "$ROOT/requirements-dev.txt"
    # The TA-Lib oracle is optional: tests that need it skip when it does not install here.
    "$PY" -m pip install -q ta-lib >/dev/null 2>&1 || log "ta-lib did not install; its oracle tests will skip"
    cp "$ROOT/requirements-dev.txt" "$stamp"
}

setup() {
    install_system_packages
    setup_venv
    export PATH="$VENV/bin:$PATH"
}

# configure_build <dir> [cmake args...]: the test build, with the module's private test hooks.
configure_build() {
    local dir="$1"; shift
    cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DPython3_EXECUTABLE="$PY" -DSARNEL_TEST_HOOKS=ON "$@" >/dev/null
}

python_env() {
    export PYTHONPATH="$ROOT/build/src/python:$ROOT/python${PYTHONPATH:+:$PYTHONPATH}"
}
