// The DataFrame constructor: a dict of columns assembled into a frame over a range index.
#include "python/frame_construct.h"

#include "python/classes.h"
#include "python/coerce.h"
#include "python/glue/trampoline.h"

namespace sarnel::frame_construct {

using glue::PyResult;
using glue::Ref;

namespace {

// Moves the error out of a failed result of any value type, so that it can be returned from a
// function with a different one. Call it only after the result tested false, and don't read that
// result's error afterwards.
template <class T>
std::unexpected<glue::PyErr> error_of(T& failed) {
    return std::unexpected(std::move(failed.error()));
}

constexpr const char* NOT_A_DICT =
    "DataFrame(data): data must be a dict of columns or a sarnel DataFrame (for a pandas DataFrame use "
    "DataFrame.from_pandas)";

}  // namespace

// Options are refused before `data` is looked at, so a call wrong in both ways reports the option.
// Columns then follow the dict's insertion order, and the first bad key or value ends the call
// with no frame built.
PyResult<py::DataFrameState> construct(PyObject* data, const ConstructOptions& options) {
    // Pairs each option's Python name with a pointer to its field, so one loop checks them all. An
    // option added to `ConstructOptions` needs a row here too, or passing it would be silently
    // ignored.
    constexpr std::pair<const char*, PyObject* ConstructOptions::*> option_fields[] = {
        {"columns", &ConstructOptions::columns},       {"index", &ConstructOptions::index},
        {"time_frame", &ConstructOptions::time_frame}, {"cumulators", &ConstructOptions::cumulators},
        {"dtype", &ConstructOptions::dtype},           {"window", &ConstructOptions::window},
        {"max_lookback", &ConstructOptions::max_lookback},
    };
    for (const auto& [name, field] : option_fields)
        if (!glue::is_none(options.*field))
            return glue::not_implemented_error(std::string("DataFrame(") + name + "=...) is not available yet");
    if (!PyDict_Check(data)) return glue::type_error(NOT_A_DICT);

    // A snapshot of the items, each held, so that a value's conversion hooks cannot change the walk.
    Ref items = Ref::steal(PyDict_Items(data));
    if (!items) return glue::raised();
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    NameList names;
    std::vector<Column> columns;
    names.reserve(static_cast<std::size_t>(n));
    columns.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        // `key` and the value are borrowed from this pair, so it has to stay held while the
        // value's conversion may run Python code.
        Ref pair = Ref::borrow(PyList_GET_ITEM(items.get(), i));
        PyObject* key = PyTuple_GET_ITEM(pair.get(), 0);
        if (!PyUnicode_Check(key))
            return glue::type_error("DataFrame(data): column names must be str, not '" + glue::type_qualname(key) + "'");
        Py_ssize_t size = 0;
        // The buffer belongs to `key`, so it is copied at once. The size counts bytes, not
        // characters ("é" gives 2), and passing it on keeps embedded null characters. The call
        // fails for text that has no UTF-8 form, such as a lone surrogate.
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        if (!utf8) return glue::raised();
        std::string name(utf8, static_cast<std::size_t>(size));
        auto column = coerce::values_to_column(PyTuple_GET_ITEM(pair.get(), 1));
        if (!column) return error_of(column);
        // Both lists grow only after the conversion has succeeded, which keeps `names[i]` and
        // `columns[i]` a pair. An empty dict leaves both empty.
        names.push_back(std::move(name));
        columns.push_back(std::move(*column));
    }
    auto frame = Frame::create(std::move(names), std::move(columns));
    if (!frame) return std::unexpected(glue::to_exception(std::move(frame.error())));
    return py::DataFrameState{.frame = std::move(*frame)};
}

PyResult<py::DataFrameState> with_index_zone(const py::DataFrameState& state, std::string_view zone_text) {
    auto zone = tz::parse_zone(zone_text);
    if (!zone) return std::unexpected(glue::to_exception(std::move(zone.error())));
    // This test on the source is what allows the unchecked dereference below, since the clone has
    // the same kind of index.
    if (!state.frame.index().as<DatetimeLabels>()) return glue::type_error("set_index_tz requires a DatetimeIndex");
    // The zone is written to a clone, so the source state keeps its own. The window and retained
    // row count are carried over because the rows don't change.
    py::DataFrameState out{.window = state.window, .retained_rows = state.retained_rows, .frame = state.frame.clone()};
    out.frame.index_mut().as_mut<DatetimeLabels>()->tz = *zone;
    return out;
}

namespace {

// The order is binding: `data_frame_new` reads the parsed values by position and fills
// `ConstructOptions` in field order. For example, "window" is entry 6 here, so `values[6]` must
// land in the sixth option field.
constexpr std::string_view construct_params[] = {"data",       "columns", "index",  "time_frame",
                                                 "cumulators", "dtype",   "window", "max_lookback"};
constexpr glue::ArgSpec construct_spec{
    .class_name = "DataFrame", .name = "__new__", .positional = construct_params, .required_positional = 1};

PyResult<Ref> data_frame_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    // Sized from the parameter list (8 entries), so the parser has one slot for each name.
    PyObject* values[std::size(construct_params)];
    if (auto r = construct_spec.parse_tuple(args, kwargs, values); !r) return std::unexpected(std::move(r.error()));
    const ConstructOptions options{values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
    auto state = construct(values[0], options);
    if (!state) return error_of(state);
    return py::DataFrame::create_object(std::move(*state));
}

const PyType_Slot construct_slots[] = {
    glue::slot<Py_tp_new, data_frame_new>(),
};
glue::MethodBlock construct_block{.slots = construct_slots};
const glue::Register construct_registered{py::DataFrame::registry, construct_block};

}  // namespace

}  // namespace sarnel::frame_construct
