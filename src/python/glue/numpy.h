// NumPy's C API, reached through its `_ARRAY_API` capsule, loaded on first use: importing this
// module never imports NumPy. Call `load_numpy()` before any NumPy C API call.
#pragma once

#include "python/glue/error.h"

#define PY_ARRAY_UNIQUE_SYMBOL sarnel_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#ifndef SARNEL_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace sarnel::glue {

// Imports NumPy and reads its API table once per process; the import's error when it fails.
PyResult<void> load_numpy();
// Whether load_numpy has succeeded: the NumPy C API may be called without asking again.
bool numpy_loaded() noexcept;

// Whether the array's elements lie in one block (C or Fortran order), and the refusal of one that
// does not, where a caller takes arrays only in one block.
inline bool is_contiguous(PyArrayObject* array) noexcept {
    return PyArray_IS_C_CONTIGUOUS(array) || PyArray_IS_F_CONTIGUOUS(array);
}
inline constexpr const char* kNotContiguous = "The given array is not contiguous";

}  // namespace sarnel::glue
