// The module: its entry, its body and the exception types it publishes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "python/glue/error.h"

namespace sarnel::lib {

// The module body: publishes the 29 names, each also appended to `__all__`.
glue::PyResult<void> init_module(PyObject* module);
// Sets a module attribute and appends its name to `__all__`; consumes `value`.
glue::PyResult<void> add_module_attribute(PyObject* module, std::string_view name, glue::Ref value);

// The DType names, in DType order.
std::vector<std::string> dtype_names();

// The directive exception types (borrowed, kept for the process), each made on its first request,
// so that raisers do not depend on the module body having run.
PyObject* directive_error_type();
PyObject* directive_syntax_error_type();
PyObject* directive_value_error_type();

// The method records of the module functions.
const PyMethodDef& to_datetime_def();
const PyMethodDef& directive_stringify_def();
const PyMethodDef& directive_lookback_def();

}  // namespace sarnel::lib
