// The text views of a Series: `repr`, `str` and `to_string`.
#include "io/format/render.h"
#include "python/classes.h"
#include "python/format.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"

namespace sarnel::series_io {

namespace {

using glue::PyResult;
using glue::Ref;

// Serves both the repr and the str slot, so the two give the same text; a receiver that fails
// extraction returns its error before anything is rendered.
PyResult<Ref> series_repr(PyObject* self) {
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return std::unexpected(std::move(record.error()));
    const py::SeriesRecord& s = **record;
    return convert::make_str(format::series_repr({s.column, s.name, *s.index}));
}

// The order here fixes the indexes used in series_to_string: args[0] is na_rep, args[1]
// float_format, args[2] max_rows.
constexpr std::string_view to_string_params[] = {"na_rep", "float_format", "max_rows"};
constexpr glue::ArgSpec to_string_spec{.class_name = "Series", .name = "to_string", .positional = to_string_params};

PyResult<Ref> series_to_string(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[std::size(to_string_params)];
    if (auto r = to_string_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    // Declared before the record, so it is destroyed after it.
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return std::unexpected(std::move(record.error()));

    // The default stands only when the argument is left out: an explicit None still goes to
    // extract_str, unlike the two optional arguments below.
    std::string_view na_rep = "<NA>";
    if (args[0] != nullptr) {
        auto na = glue::argument("na_rep", glue::extract_str(args[0]));
        if (!na) return std::unexpected(std::move(na.error()));
        na_rep = *na;
    }
    auto float_format = glue::optional_argument("float_format", args[1], glue::extract_str);
    if (!float_format) return std::unexpected(std::move(float_format.error()));
    auto max_rows_arg = glue::optional_argument("max_rows", args[2], glue::extract_u64);
    if (!max_rows_arg) return std::unexpected(std::move(max_rows_arg.error()));
    const std::optional<std::uint64_t> max_rows = *max_rows_arg;
    auto parsed = format::parse_float_format_arg(*float_format);
    if (!parsed) return std::unexpected(std::move(parsed.error()));

    const py::SeriesRecord& s = **record;
    std::optional<std::uint64_t> h;
    // Stays empty unless the column is longer than max_rows: 25 rows with max_rows 10 give 5, 10
    // rows with 10 give none. The floor of 1 covers max_rows 0 and 1, where the halving yields 0.
    if (max_rows && s.column.len() > *max_rows) h = std::max<std::uint64_t>(1, *max_rows / 2);
    return convert::make_str(format::render_series({s.column, s.name, *s.index}, na_rep, *parsed, h, false));
}

// CPython takes the first line, up to the "--" and blank line, as the signature for introspection,
// so that layout must stay.
constexpr const char* TO_STRING_DOC =
    "to_string($self, na_rep=..., float_format=None, max_rows=None)\n--\n\n"
    "Render the whole series as text (pandas `Series.to_string`): no truncation\n"
    "by default and no `Name/dtype` footer; `max_rows` truncates.";

const PyMethodDef text_methods[] = {
    glue::method<series_to_string>("to_string", TO_STRING_DOC),
};
const PyType_Slot text_slots[] = {
    glue::slot<Py_tp_repr, series_repr>(),
    glue::slot<Py_tp_str, series_repr>(),
};
glue::MethodBlock text_block{.methods = text_methods, .slots = text_slots};
// Must follow text_block, since objects in one source file are initialized in order of definition.
const glue::Register text_registered{py::Series::registry, text_block};

}  // namespace

}  // namespace sarnel::series_io
