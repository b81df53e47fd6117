// The DataFrame constructor.
#include "python/classes.h"
#include "python/glue/trampoline.h"

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

constexpr std::string_view construct_params[] = {"data",  "columns", "index",  "time_frame",
                                                 "cumulators", "dtype", "window", "max_lookback"};
constexpr glue::ArgSpec construct_spec{
    .class_name = "DataFrame", .name = "__new__", .positional = construct_params, .required_positional = 1};

// The arguments are matched now; assembling the frame from them comes with the frame layer.
PyResult<Ref> data_frame_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PyObject* values[std::size(construct_params)];
    if (auto r = construct_spec.parse_tuple(args, kwargs, values); !r) return std::unexpected(std::move(r.error()));
    return glue::not_implemented_error("DataFrame construction is not available yet");
}

const PyType_Slot construct_slots[] = {
    glue::slot<Py_tp_new, data_frame_new>(),
};
glue::MethodBlock construct_block{.slots = construct_slots};
const glue::Register construct_registered{DataFrame::registry, construct_block};

}  // namespace

}  // namespace sarnel::py
