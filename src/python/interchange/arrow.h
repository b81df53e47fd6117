// Arrow arrays in through the PyCapsule interface, for other importers.
#pragma once

#include <string_view>

#include "core/column.h"
#include "core/error.h"
#include "python/glue/error.h"

namespace sarnel::interchange {

// The array an object hands over through `__arrow_c_array__`, as one column (values shared where the
// layouts match); `name` names the column in a refusal of its text. The outer error is the
// protocol's (a failing call, capsules of the wrong kind), the inner one the import's refusal of the
// array itself.
glue::PyResult<Result<Column>> c_array_column(PyObject* obj, std::string_view name);

}  // namespace sarnel::interchange
