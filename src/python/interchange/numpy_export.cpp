#include "python/interchange/numpy_export.h"

#include "python/glue/convert.h"
#include "python/interchange/convert.h"

namespace sarnel::numpy_export {

namespace {

constexpr std::string_view to_numpy_params[] = {"dtype", "na_value"};

}  // namespace

glue::PyResult<ToNumpyArgs> to_numpy_args(std::string_view class_name, const glue::FastArgs& call) {
    const glue::ArgSpec spec{.class_name = class_name, .name = "to_numpy", .positional = to_numpy_params};
    PyObject* args[2];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    ToNumpyArgs out;
    auto dtype = glue::optional_argument("dtype", args[0], glue::extract_str);
    if (!dtype) return std::unexpected(std::move(dtype.error()));
    out.dtype = *dtype;
    out.na_value = glue::is_none(args[1]) ? nullptr : args[1];
    return out;
}

glue::PyResult<glue::Ref> astype(PyObject* array, std::string_view dtype) {
    auto name = convert::make_str(dtype);
    if (!name) return name;
    return convert::call_method(array, "astype", {name->get()});
}

}  // namespace sarnel::numpy_export
