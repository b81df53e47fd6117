/*
 * Renders a DataFrame as plain text or as an HTML table for Python, behind `repr`, `str`,
 * `to_string` and `_repr_html_`. Each entry borrows the frame's state through a holder, asks
 * `frame_io::visible_rows` for the rows to show, hands them to a renderer and turns the text into
 * a Python str. A step that fails returns its Python error at once, so rendering starts only from
 * rows that were obtained. `to_string` also converts its arguments into `RenderOptions` first. The
 * static objects at the end attach the entries to the DataFrame type when they are constructed.
 */
#include "python/format.h"

#include "io/format/html.h"
#include "io/format/render.h"
#include "python/classes.h"
#include "python/frame/io.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"

namespace sarnel::format {

using glue::PyResult;
using glue::Ref;

// Two layers of absence: the outer result carries a parse error, the inner optional says that no
// format was given. Callers must test the result first and may then pass the optional on as it is.
PyResult<std::optional<FloatFormat>> parse_float_format_arg(std::optional<std::string_view> text) {
    if (!text) return std::optional<FloatFormat>();
    auto parsed = parse_float_format(*text);
    if (!parsed) return std::unexpected(glue::to_exception(std::move(parsed.error())));
    return std::optional<FloatFormat>(*parsed);
}

// Not recursive: the last call picks the overload that takes the visible rows, not the one that
// takes the state.
PyResult<std::string> frame_repr(const py::DataFrameState& state) {
    auto visible = frame_io::visible_rows(state);
    if (!visible) return std::unexpected(std::move(visible.error()));
    return frame_repr(*visible);
}

namespace {

PyResult<Ref> data_frame_repr_html(PyObject* self) {
    // Declared before `state` and `visible`, so it is destroyed after them and the borrow lasts
    // until the text is built.
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    auto visible = frame_io::visible_rows(**state);
    if (!visible) return std::unexpected(std::move(visible.error()));
    return convert::make_str(render_html(*visible));
}

PyResult<Ref> data_frame_repr(PyObject* self) {
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    auto text = frame_repr(**state);
    if (!text) return std::unexpected(std::move(text.error()));
    return convert::make_str(*text);
}

// An optional argument read by `extract` when given (and, where `none_is_absent`, not None).
template <class T, class F>
PyResult<std::optional<T>> optional_arg(PyObject* arg, std::string_view name, bool none_is_absent, F extract) {
    // A null pointer means the parameter was not passed. With `none_is_absent` false, an explicit
    // None goes on to `extract`, which decides whether it is acceptable.
    if (arg == nullptr || (none_is_absent && arg == Py_None)) return std::optional<T>();
    auto v = glue::argument(name, extract(arg));
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
}

// The order here fixes the indices used below: `args[4]` is `float_format` because it is the fifth
// name. Moving a name means renumbering the reads.
constexpr std::string_view to_string_params[] = {"columns",      "header",   "index",    "na_rep",
                                                  "float_format", "max_rows", "min_rows", "show_dimensions"};
constexpr glue::ArgSpec to_string_spec{.class_name = "DataFrame", .name = "to_string", .positional = to_string_params};

PyResult<Ref> data_frame_to_string(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[std::size(to_string_params)];
    if (auto r = to_string_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));

    // Stays disengaged for None, which later selects all columns. An empty list still counts as
    // given and goes through `resolve_column_names` instead.
    std::optional<std::vector<std::string>> columns;
    if (!glue::is_none(args[0])) {
        auto names = frame_io::extract_str_list(args[0], "columns");
        if (!names) return std::unexpected(std::move(names.error()));
        columns = std::move(*names);
    }
    auto header = optional_arg<bool>(args[1], "header", false, glue::extract_bool);
    if (!header) return std::unexpected(std::move(header.error()));
    auto index = optional_arg<bool>(args[2], "index", false, glue::extract_bool);
    if (!index) return std::unexpected(std::move(index.error()));
    // This and `float_format` are views, not copies, so the Python strings must stay alive until
    // the text is parsed or copied into `options` below.
    auto na_rep = optional_arg<std::string_view>(args[3], "na_rep", false, glue::extract_str);
    if (!na_rep) return std::unexpected(std::move(na_rep.error()));
    auto float_format = optional_arg<std::string_view>(args[4], "float_format", true, glue::extract_str);
    if (!float_format) return std::unexpected(std::move(float_format.error()));
    auto max_rows = optional_arg<std::uint64_t>(args[5], "max_rows", true, glue::extract_u64);
    if (!max_rows) return std::unexpected(std::move(max_rows.error()));
    auto min_rows = optional_arg<std::uint64_t>(args[6], "min_rows", true, glue::extract_u64);
    if (!min_rows) return std::unexpected(std::move(min_rows.error()));
    auto show_dimensions = optional_arg<bool>(args[7], "show_dimensions", false, glue::extract_bool);
    if (!show_dimensions) return std::unexpected(std::move(show_dimensions.error()));

    // Reached only after the arguments were extracted, so a badly typed argument is reported
    // before any error from reading the rows.
    auto visible = frame_io::visible_rows(**state);
    if (!visible) return std::unexpected(std::move(visible.error()));
    auto parsed = parse_float_format_arg(*float_format);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    std::vector<std::uint64_t> positions;
    if (columns) {
        auto resolved = frame_io::resolve_column_names(*visible, *columns);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        positions = std::move(*resolved);
    } else {
        positions = frame_io::all_columns(*visible);
    }

    RenderOptions options;
    // A frame of exactly `max_rows` rows is not cut. With 100 rows, `max_rows=10` gives k = 10 and
    // `truncate` = 5; adding `min_rows=4` gives 2. The floor of 1 covers k = 0 and k = 1, where
    // the halving yields 0.
    if (*max_rows && visible->height() > **max_rows) {
        const std::uint64_t k = min_rows->value_or(**max_rows);
        options.truncate = std::max<std::uint64_t>(1, k / 2);
    }
    options.float_format = *parsed;
    options.na_rep = std::string(na_rep->value_or("<NA>"));
    options.header = header->value_or(true);
    options.index = index->value_or(true);
    options.show_dimensions = show_dimensions->value_or(false) ? ShowDimensions::Always : ShowDimensions::Never;
    return convert::make_str(render_frame(*visible, positions, options));
}

constexpr const char* TO_STRING_DOC =
    "to_string($self, columns=None, header=True, index=True, na_rep=..., float_format=None, max_rows=None, "
    "min_rows=None, show_dimensions=False)\n--\n\n"
    "Render the whole frame as text (pandas `DataFrame.to_string`), implementing\n"
    "the core parameters. No truncation by default; `max_rows` truncates to 5\n"
    "head + 5 tail (or `min_rows`). Legacy / non-applicable pandas params\n"
    "(`sparsify`, `index_names`, `col_space`, `justify`, `formatters`,\n"
    "`line_width`, `encoding`, `decimal`, `buf`) are intentionally omitted.";

constexpr const char* REPR_HTML_DOC =
    "_repr_html_($self)\n--\n\n"
    "Rich HTML table for Jupyter (`_repr_html_`). pandas defines this only on\n"
    "DataFrame \xE2\x80\x94 a Series falls back to its text repr \xE2\x80\x94 so sarnel matches and\n"
    "exposes it on DataFrame alone.";

const PyMethodDef text_methods[] = {
    glue::method<data_frame_to_string>("to_string", TO_STRING_DOC),
    glue::method_noargs<data_frame_repr_html>("_repr_html_", REPR_HTML_DOC),
};
// Both slots share one function, so `str(df)` and `repr(df)` give the same text.
const PyType_Slot text_slots[] = {
    glue::slot<Py_tp_repr, data_frame_repr>(),
    glue::slot<Py_tp_str, data_frame_repr>(),
};
glue::MethodBlock text_block{.methods = text_methods, .slots = text_slots};
const glue::Register text_registered{py::DataFrame::registry, text_block};

}  // namespace

}  // namespace sarnel::format
