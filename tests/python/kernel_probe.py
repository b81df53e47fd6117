"""Calls the compute kernels by name through the probe library built with the C++ tests.

The probe (tests/cpp/tools) is a shared library with a table of entries, each a kernel name such as
"ma::ema" with its counts of input series, parameters and outputs. Oracle tests use it until the kernels
are reachable through the extension module:

    probe = kernel_probe.load()          # None when the library is not built
    ema = probe.run("ma::ema", close, params=(14,))
    mean, std = probe.run("kernels::rolling_mean_std", close, params=(20,))

Parameters are passed as floats; periods are converted by the entry. A kernel with one output returns
one array, otherwise a tuple.
"""

import ctypes
import pathlib

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[2]
_CANDIDATES = [ROOT / "build" / "tests" / "cpp" / "tools" / "libsarnel_probe.so"]


class Probe:
    def __init__(self, path):
        self._lib = ctypes.CDLL(str(path))
        self._lib.sarnel_probe_info.argtypes = [ctypes.c_char_p] + [ctypes.POINTER(ctypes.c_int)] * 3
        self._lib.sarnel_probe_info.restype = ctypes.c_int
        self._lib.sarnel_probe_run.argtypes = [
            ctypes.c_char_p,
            ctypes.POINTER(ctypes.POINTER(ctypes.c_double)),
            ctypes.c_size_t,
            ctypes.c_size_t,
            ctypes.POINTER(ctypes.c_double),
            ctypes.c_size_t,
            ctypes.POINTER(ctypes.c_double),
            ctypes.c_size_t,
        ]
        self._lib.sarnel_probe_run.restype = ctypes.c_int
        self._lib.sarnel_probe_time.argtypes = self._lib.sarnel_probe_run.argtypes[:-2] + [
            ctypes.c_size_t,
            ctypes.POINTER(ctypes.c_double),
        ]
        self._lib.sarnel_probe_time.restype = ctypes.c_int

    def shape(self, name):
        """(inputs, params, outputs) of a probe entry, or None when the name is unknown."""
        counts = [ctypes.c_int() for _ in range(3)]
        if self._lib.sarnel_probe_info(name.encode(), *[ctypes.byref(c) for c in counts]) != 0:
            return None
        return tuple(c.value for c in counts)

    def has(self, name):
        return self.shape(name) is not None

    def run(self, name, *inputs, params=()):
        return self._call(name, inputs, params, keep=True)

    def run_discarding(self, name, *inputs, params=()):
        """Runs the kernel and drops its results."""
        self._call(name, inputs, params, keep=False)

    def time_discarding(self, name, *inputs, params=()):
        """Seconds the kernel takes with its own result allocation, its results dropped: the time of the
        kernel alone, measured around its call inside the library (the argument conversion of a
        ctypes call, several times a compiled binding's, left out)."""
        return self._call(name, inputs, params, keep=False, timed=True)

    def _call(self, name, inputs, params, keep, timed=False):
        shape = self.shape(name)
        if shape is None:
            raise KeyError(f"no probe entry {name!r}")
        n_in, n_par, n_out = shape
        arrays = [np.ascontiguousarray(a, dtype=np.float64) for a in inputs]
        if len(arrays) != n_in or len(params) != n_par:
            raise ValueError(f"{name} takes {n_in} inputs and {n_par} parameters")
        length = len(arrays[0]) if arrays else 0
        if any(len(a) != length for a in arrays):
            raise ValueError("inputs differ in length")
        ptrs = (ctypes.POINTER(ctypes.c_double) * max(n_in, 1))(
            *[a.ctypes.data_as(ctypes.POINTER(ctypes.c_double)) for a in arrays]
        )
        par = (ctypes.c_double * max(n_par, 1))(*[float(p) for p in params])
        seconds = ctypes.c_double()
        if timed:
            rc = self._lib.sarnel_probe_time(name.encode(), ptrs, n_in, length, par, n_par, n_out, ctypes.byref(seconds))
        else:
            out = np.empty(n_out * length if keep else 0, dtype=np.float64)
            out_ptr = out.ctypes.data_as(ctypes.POINTER(ctypes.c_double)) if keep else None
            rc = self._lib.sarnel_probe_run(name.encode(), ptrs, n_in, length, par, n_par, out_ptr, n_out)
        if rc != 0:
            raise RuntimeError(f"probe {name} failed with code {rc}")
        if timed:
            return seconds.value
        if not keep:
            return None
        outs = [out[j * length:(j + 1) * length] for j in range(n_out)]
        return outs[0] if n_out == 1 else tuple(outs)


def load():
    for path in _CANDIDATES:
        if path.exists():
            return Probe(path)
    return None
