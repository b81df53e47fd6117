// The one way this layer includes the CPython API, so every file sees the same configuration.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
