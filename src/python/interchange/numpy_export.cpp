/*
 * Reads the arguments of the two NumPy export methods and casts a finished array to a requested
 * dtype. Both readers let an ArgSpec sort the call into a two-slot array, then turn the slots into
 * C++ values; a bad call or value comes back as an error. The dtype stays plain text throughout,
 * and `astype` hands it to NumPy uninterpreted.
 */
#include "python/interchange/numpy_export.h"

#include "python/glue/convert.h"
#include "python/interchange/convert.h"

namespace sarnel::numpy_export {

namespace {

// The order fixes the slots: args[0] is the dtype and args[1] the second parameter in both readers
// below.
constexpr std::string_view to_numpy_params[] = {"dtype", "na_value"};
constexpr std::string_view array_params[] = {"dtype", "copy"};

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

glue::PyResult<std::optional<std::string>> array_args(std::string_view class_name, const glue::FastArgs& call) {
    const glue::ArgSpec spec{.class_name = class_name, .name = "__array__", .positional = array_params};
    PyObject* args[2];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    if (!glue::is_none(args[1])) {
        auto copy = glue::argument("copy", glue::extract_bool(args[1]));
        if (!copy) return std::unexpected(std::move(copy.error()));
        // None and True both pass; False alone is an error.
        if (!*copy)
            return glue::value_error(
                "sarnel cannot return a zero-copy NumPy array (to_numpy copies); pass copy=True/None, or use "
                "__dlpack__ / to_arrow for a borrowed view");
    }
    if (glue::is_none(args[0])) return std::optional<std::string>();
    glue::Ref text = glue::Ref::steal(PyObject_Str(args[0]));
    if (!text) return glue::raised();
    auto name = glue::extract_str(text.get());
    if (!name) return std::unexpected(std::move(name.error()));
    // Copied, because the extracted text belongs to `text`, which is released on return.
    return std::optional<std::string>(std::string(*name));
}

glue::PyResult<glue::Ref> astype(PyObject* array, std::string_view dtype) {
    auto name = convert::make_str(dtype);
    if (!name) return name;
    return convert::call_method(array, "astype", {name->get()});
}

}  // namespace sarnel::numpy_export
