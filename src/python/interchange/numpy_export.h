// What the frame's and the series' `to_numpy` share: reading their two arguments, and the final cast.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "python/glue/args.h"
#include "python/glue/error.h"

namespace sarnel::numpy_export {

// `to_numpy(dtype=None, na_value=None)`: the requested dtype's name, if any, and the fill value,
// null for None. Both borrow from the call.
struct ToNumpyArgs {
    std::optional<std::string_view> dtype;
    PyObject* na_value = nullptr;
};

// The arguments of `<class_name>.to_numpy`, with the interpreter's wording for a bad call.
glue::PyResult<ToNumpyArgs> to_numpy_args(std::string_view class_name, const glue::FastArgs& call);

// `__array__(dtype=None, copy=None)`, NumPy's array protocol: the text of `dtype` (any object, read
// through its `__str__`, so a NumPy dtype object gives its name), if any. `copy=False` is refused,
// since every array made here is a new copy.
glue::PyResult<std::optional<std::string>> array_args(std::string_view class_name, const glue::FastArgs& call);

// `array.astype(dtype)`.
glue::PyResult<glue::Ref> astype(PyObject* array, std::string_view dtype);

}  // namespace sarnel::numpy_export
