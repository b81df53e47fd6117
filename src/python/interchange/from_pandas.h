// pandas frames as DataFrame states.
#pragma once

#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::convert {

// The body of DataFrame.from_pandas: pandas is imported here, at every call.
glue::PyResult<py::DataFrameState> frame_from_pandas(PyObject* pdf);
// (values, mask, dtype name), taking over the three references.
glue::Ref masked_triple(glue::Ref values, glue::Ref mask, glue::Ref dtype_name);
// obj.to_numpy(**kwargs) / types.is_datetime64_any_dtype(value).
glue::PyResult<glue::Ref> call_to_numpy(PyObject* obj, PyObject* kwargs);
glue::PyResult<glue::Ref> call_is_datetime64_any_dtype(PyObject* types, PyObject* value);

}  // namespace sarnel::convert
