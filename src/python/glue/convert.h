// Reading method arguments as C++ values. Each failure is the interpreter's own exception (or the
// glue's TypeError naming the expected kind); the caller names the argument with `argument`.
#pragma once

#include <cstdint>
#include <string_view>

#include "python/glue/error.h"

namespace sarnel::glue {

// A signed 64-bit integer through the interpreter's integer conversion (int, bool, __index__).
PyResult<std::int64_t> extract_i64(PyObject* obj);
// A non-negative count (int or __index__; a negative value is the interpreter's OverflowError).
PyResult<std::uint64_t> extract_u64(PyObject* obj);
// A 64-bit float: a Python float read directly, any other object through its float conversion.
PyResult<double> extract_f64(PyObject* obj);
// The UTF-8 text of a str (or subclass); valid while the object lives.
PyResult<std::string_view> extract_str(PyObject* obj);
// A Python bool, or a NumPy bool scalar through its truth value.
PyResult<bool> extract_bool(PyObject* obj);

}  // namespace sarnel::glue
