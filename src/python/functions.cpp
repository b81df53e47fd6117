// The module functions to_datetime, directive_stringify and directive_lookback.
#include <memory>

#include "directive/bind.h"
#include "directive/cache.h"
#include "directive/parser.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/coerce.h"
#include "python/interchange/convert.h"
#include "python/lib.h"
#include "python/time/to_datetime.h"

namespace sarnel::lib {

namespace {

using glue::PyResult;
using glue::Ref;

// The order fixes the slots read below: `args[0]` is obj, `args[1]` unit and `args[2]` format.
// Only the first is required, and an omitted one is left null.
constexpr std::string_view to_datetime_params[] = {"obj", "unit", "format"};
constexpr glue::ArgSpec to_datetime_spec{.name = "to_datetime", .positional = to_datetime_params, .required_positional = 1};
constexpr std::string_view directive_params[] = {"directive"};
constexpr glue::ArgSpec stringify_spec{.name = "directive_stringify", .positional = directive_params, .required_positional = 1};
constexpr glue::ArgSpec lookback_spec{.name = "directive_lookback", .positional = directive_params, .required_positional = 1};

// to_datetime(obj, unit="ns", format=None)
PyResult<Ref> to_datetime_impl(PyObject*, const glue::FastArgs& call) {
    PyObject* args[3];
    if (auto r = to_datetime_spec.parse(call, args); !r) return error_of(r);
    // The default applies only when `unit` is omitted. An explicit None goes to `extract_str` like
    // any other value, whereas `format` is read as an optional argument.
    std::string_view unit = "ns";
    if (args[1]) {
        auto text = glue::argument("unit", glue::extract_str(args[1]));
        if (!text) return error_of(text);
        unit = *text;
    }
    auto format = glue::optional_argument("format", args[2], glue::extract_str);
    if (!format) return error_of(format);

    // Both branches fill this record, so the conversion below doesn't need to know whether it was
    // given a Series or plain values.
    py::SeriesRecord input;
    if (py::Series::is_instance(args[0])) {
        glue::Holder holder;
        auto series = py::Series::extract_ref(args[0], holder);
        if (!series) return error_of(series);
        input = **series;  // shares the column's buffers and the index
    } else {
        // Conversion is tried first and the input examined only on failure, so anything that
        // `values_to_column` accepts never meets the test for a single value.
        auto column = coerce::values_to_column(args[0]);
        if (!column) {
            // One value (a str, a number, a datetime) is not a column of them: say what is expected.
            PyObject* obj = args[0];
            // Text and bytes are named outright because Python counts them as sequences. Otherwise
            // a single value is one that is neither a sequence nor has `__len__`: 5 qualifies,
            // while a set has a length and so keeps its original error.
            const bool scalar = PyUnicode_Check(obj) || PyBytes_Check(obj) ||
                                (!PySequence_Check(obj) && !PyObject_HasAttrString(obj, "__len__"));
            // Only a plain TypeError is replaced by the friendlier message. Any other exception
            // says something more specific and is passed on.
            if (scalar && column.error().is_exactly(PyExc_TypeError)) {
                return glue::type_error("to_datetime expects a list, array or Series of values, not a single " +
                                        glue::type_qualname(obj) + "; for one value use to_datetime([value])");
            }
            return error_of(column);
        }
        // The length is read first because the next line moves the column away. Plain values carry
        // no labels, so they get no name and a range index of that length.
        const std::uint64_t n = column->len();
        input = py::SeriesRecord{std::move(*column), std::nullopt, std::make_shared<Index>(Index::range(n))};
    }
    auto converted = to_datetime_column(input.column, unit, *format);
    if (!converted) return error_of(converted);
    // Only the column is replaced. A Series input keeps its name and index, so the result lines up
    // with it row by row.
    return py::Series::create_object(
        py::SeriesRecord{std::move(*converted), std::move(input.name), std::move(input.index)});
}

// Shared by both directive functions. Their specs require the argument, so `args[0]` is set once
// parsing has succeeded. The result is a view and doesn't own its text, so it is used only within
// the call that holds the argument.
PyResult<std::string_view> directive_text(PyObject* const* args) {
    return glue::argument("directive", glue::extract_str(args[0]));
}

// directive_lookback(directive)
PyResult<Ref> directive_lookback_impl(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = lookback_spec.parse(call, args); !r) return error_of(r);
    auto text = directive_text(args);
    if (!text) return error_of(text);
    auto bound = parser::parse_cached(*text);
    if (!bound) return std::unexpected(glue::to_directive_exception(std::move(bound.error())));
    SharedDirective tree = std::move(*bound);
    // The names are checked before the lookback is taken, and the 0 used on failure never reaches
    // the caller because the error is returned below.
    auto checked = bind::check_standalone_names(*tree);
    const std::uint64_t lookback = checked ? tree->lookback() : 0;
    // The tree came from the cache and must be given back on success and failure alike. Hence the
    // lookback is read into a local before this line, and the check's error is returned only after
    // it.
    BoundDirective::release_shared(tree);
    if (!checked) return std::unexpected(glue::to_directive_value_exception(std::move(checked.error())));
    return convert::count_to_python(lookback);
}

// directive_stringify(directive)
PyResult<Ref> directive_stringify_impl(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = stringify_spec.parse(call, args); !r) return error_of(r);
    auto text = directive_text(args);
    if (!text) return error_of(text);
    // Parsing and validating first decides the kind of exception: a syntax error is raised as a
    // directive exception and an invalid argument as a directive value exception.
    // `canonical_cached` below reports all its failures as the latter, so it can't make that
    // distinction.
    auto tree = parser::parse_directive(*text);
    if (!tree) return std::unexpected(glue::to_directive_exception(std::move(tree.error())));
    if (auto r = bind::validate_directive(*tree); !r)
        return std::unexpected(glue::to_directive_value_exception(std::move(r.error())));
    // The name `df[directive]` caches the column under: printed from the bound tree, so that an
    // argument reads as its value (`2.50` and `2.5`, `020` and the default 20 alike).
    auto named = parser::canonical_cached(*text);
    if (!named) return std::unexpected(glue::to_directive_value_exception(std::move(named.error())));
    const std::string& canonical = *named;
    // The length is passed explicitly, so the text isn't cut at an embedded null. `canonical`
    // refers into `named`, which lives until the function returns.
    Ref out = Ref::steal(PyUnicode_FromStringAndSize(canonical.data(), static_cast<Py_ssize_t>(canonical.size())));
    if (!out) return glue::raised();
    return out;
}

// The signature has no `$self`, unlike those of the DataFrame methods, because these are module
// functions.
constexpr const char* TO_DATETIME_DOC =
    "to_datetime(obj, unit=\"ns\", format=None)\n--\n\n"
    "Convert epoch numbers or datetime strings to a datetime `Series`, mirroring\n"
    "`pandas.to_datetime` (numeric epochs in `unit`, parsed strings, or a passthrough\n"
    "datetime input). Accepts a sarnel `Series`, a 1-D NumPy array, or a list.";

constexpr const char* DIRECTIVE_STRINGIFY_DOC =
    "directive_stringify(directive)\n--\n\n"
    "Get the canonical full name of a `directive` — the actual column name sarnel caches it\n"
    "under. The command name is lowercased and default arguments / series are dropped.\n"
    "\n"
    "Usage::\n"
    "\n"
    "    sarnel.directive_stringify('MACD:12,26')   # -> \"macd\"";

constexpr const char* DIRECTIVE_LOOKBACK_DOC =
    "directive_lookback(directive)\n--\n\n"
    "Get the lookback period of a `directive` — the minimum number of prior rows it needs\n"
    "before it can emit a (non-NaN) value.\n"
    "\n"
    "Usage::\n"
    "\n"
    "    sarnel.directive_lookback('boll:20')   # -> 19";

}  // namespace

// The definition is built on the first call and then lives until the process ends. CPython keeps a
// pointer to it in the function object made from it, so returning a reference to a temporary or a
// shorter-lived object would leave that pointer dangling. The two accessors below follow the same
// pattern.
const PyMethodDef& to_datetime_def() {
    static const PyMethodDef def = glue::method<to_datetime_impl>("to_datetime", TO_DATETIME_DOC);
    return def;
}

const PyMethodDef& directive_stringify_def() {
    static const PyMethodDef def = glue::method<directive_stringify_impl>("directive_stringify", DIRECTIVE_STRINGIFY_DOC);
    return def;
}

const PyMethodDef& directive_lookback_def() {
    static const PyMethodDef def = glue::method<directive_lookback_impl>("directive_lookback", DIRECTIVE_LOOKBACK_DOC);
    return def;
}

}  // namespace sarnel::lib
