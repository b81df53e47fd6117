// DataFrame.to_pandas and DataFrame.from_pandas. pandas is imported by each call, never at import.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/util/quote.h"
#include "python/classes.h"
#include "python/frame/construct.h"
#include "python/frame/frame.h"
#include "python/glue/call.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/interchange/from_pandas.h"
#include "python/interchange/numpy.h"
#include "python/interchange/pandas_blocks.h"

namespace sarnel::interchange {

using glue::attribute;
using glue::call;
using glue::PyResult;
using glue::Ref;

namespace {

// One optional argument: the spec names no required count, so a call without `dtype_backend`
// parses and leaves its slot null, which the body reads as "numpy".
constexpr std::string_view to_pandas_params[] = {"dtype_backend"};
constexpr glue::ArgSpec to_pandas_spec{.class_name = "DataFrame", .name = "to_pandas", .positional = to_pandas_params};

// Converts by one of two routes. `frame_from_blocks` is tried first; when it declines, the columns
// go one by one into a dict for pandas' constructor, and the index's zone and name are then put on
// the finished frame. Both routes must give the same frame, so a change to dtypes, labels or index
// handling in one belongs in the other too.
PyResult<Ref> to_pandas(PyObject* self, const glue::FastArgs& call_args) {
    PyObject* args[1];
    if (auto r = to_pandas_spec.parse(call_args, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    std::string_view backend = "numpy";
    if (args[0] != nullptr) {
        auto text = glue::argument("dtype_backend", glue::extract_str(args[0]));
        if (!text) return std::unexpected(std::move(text.error()));
        backend = *text;
    }
    if (auto r = frame::check_not_stale(**state); !r) return std::unexpected(std::move(r.error()));
    const frame::VisibleFrame visible = frame::visible_frame(**state);
    bool nullable = false;
    if (backend == "numpy_nullable") {
        nullable = true;
    } else if (backend != "numpy") {
        // Rejected before pandas is imported, so a misspelt backend gives this ValueError even
        // where pandas is not installed.
        return glue::value_error("dtype_backend must be 'numpy' or 'numpy_nullable', got " + util::quoted(backend));
    }

    Ref pandas = Ref::steal(PyImport_ImportModule("pandas"));
    if (!pandas) return glue::raised();
    // There are three outcomes: an error, which is passed on and does not lead to the dict route;
    // an empty optional, which does; or a frame.
    auto blocks = frame_from_blocks(pandas.get(), visible.get(), nullable);
    if (!blocks) return std::unexpected(std::move(blocks.error()));
    // This frame is complete: its index was built with the zone and name already on it, so the
    // steps at the end of the function must not run on it.
    if (*blocks) return std::move(**blocks);

    // Older pandas, or no columns: the arrays in a dict, to pandas' dict constructor.
    Ref data = Ref::steal(PyDict_New());
    if (!data) return glue::raised();
    const auto& names = visible->names();
    // A selection may repeat a name (df[['a', 'a']]): its columns would share one key of the dict, so
    // they are keyed by position and given their names once the frame is made.
    const bool repeated = std::unordered_set<std::string_view>(names.begin(), names.end()).size() != names.size();
    Ref column_names = Ref::steal(PyList_New(0));
    if (!column_names) return glue::raised();
    for (std::uint64_t j = 0; j < visible->width(); ++j) {
        const Column& column = visible->columns()[j];
        // With `nullable`, bool, integer and text columns become pandas extension arrays that
        // carry their missing rows; other kinds take the same NumPy export as the default backend.
        PyResult<Ref> array = nullable ? nullable_column(pandas.get(), column) : convert::column_to_numpy(column);
        if (!array) return array;
        auto name = convert::make_str(names[j]);
        if (!name) return name;
        if (PyList_Append(column_names.get(), name->get()) != 0) return glue::raised();
        // For df[['a', 'a']] the set holds 1 name against 2, so the keys are 0 and 1, and
        // `column_names` keeps ['a', 'a'] for later.
        Ref key = repeated ? Ref::steal(PyLong_FromUnsignedLongLong(j)) : *name;
        if (!key) return glue::raised();
        if (PyDict_SetItem(data.get(), key.get(), array->get()) != 0) return glue::raised();
    }
    auto labels = convert::index_to_numpy(visible->index());
    if (!labels) return labels;
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return glue::raised();
    if (auto r = convert::set_index_keyword(kwargs.get(), labels->get()); !r) return std::unexpected(std::move(r.error()));
    // Every array above is new and owned by nobody else: pandas need not copy it again.
    if (PyDict_SetItemString(kwargs.get(), "copy", Py_False) != 0) return glue::raised();
    auto result = convert::call_dataframe(pandas.get(), data.get(), kwargs.get());
    if (!result) return result;
    // Labels are matched by position: the dict keeps insertion order, and the loop added one name
    // for each key.
    if (repeated && PyObject_SetAttrString(result->get(), "columns", column_names.get()) != 0) return glue::raised();

    // The labels reached pandas as UTC instants without a zone. Localizing to UTC attaches the
    // zone and leaves the clock reading alone; converting then changes only the display, so 12:00
    // becomes 13:00+01:00 in a zone one hour ahead. Localizing straight to the target zone would
    // read 12:00 as local time and shift the instant.
    if (auto zone = frame_construct::index_zone_name(visible->index())) {
        auto index = attribute(result->get(), "index");
        if (!index) return index;
        auto utc_name = convert::make_str("UTC");
        if (!utc_name) return utc_name;
        auto utc = convert::call_method(index->get(), "tz_localize", {utc_name->get()});
        if (!utc) return utc;
        auto zoned = convert::call_tz_convert(utc->get(), *zone);
        if (!zoned) return zoned;
        if (auto r = convert::set_index_attribute(result->get(), zoned->get()); !r) return std::unexpected(std::move(r.error()));
    }
    if (const auto& name = visible->index().name) {
        // Fetched again because the zone step may have replaced the index. `rename` returns a new
        // index and leaves this one unchanged, hence the assignment back to the frame.
        auto index = attribute(result->get(), "index");
        if (!index) return index;
        auto text = convert::make_str(*name);
        if (!text) return text;
        auto renamed = convert::call_method(index->get(), "rename", {text->get()});
        if (!renamed) return renamed;
        if (auto r = convert::set_index_attribute(result->get(), renamed->get()); !r) return std::unexpected(std::move(r.error()));
    }
    return result;
}

constexpr std::string_view from_pandas_params[] = {"pdf"};
// `pdf` is required, so `args[0]` is set once parsing succeeds.
constexpr glue::ArgSpec from_pandas_spec{
    .class_name = "DataFrame", .name = "from_pandas", .positional = from_pandas_params, .required_positional = 1};

// Static method, so the first parameter is unused. `convert::frame_from_pandas` does the
// conversion, and its result is moved into a new DataFrame object.
PyResult<Ref> from_pandas(PyObject*, const glue::FastArgs& call_args) {
    PyObject* args[1];
    if (auto r = from_pandas_spec.parse(call_args, args); !r) return std::unexpected(std::move(r.error()));
    auto state = convert::frame_from_pandas(args[0]);
    if (!state) return std::unexpected(std::move(state.error()));
    return py::DataFrame::create_object(std::move(*state));
}

// The text up to the "--" line is the signature CPython exposes as `__text_signature__`; `$self`
// marks the bound argument. Keep it in step with the argument spec.
constexpr const char* TO_PANDAS_DOC =
    "to_pandas($self, dtype_backend=\"numpy\")\n--\n\n"
    "Convert to a `pandas.DataFrame`. pandas is imported lazily (only here), so\n"
    "sarnel stays pandas-free at import.";

// No `$self` in the signature, since the method is static.
constexpr const char* FROM_PANDAS_DOC =
    "from_pandas(pdf)\n--\n\n"
    "Build a sarnel `DataFrame` from a `pandas.DataFrame` (the inverse of\n"
    "`df.to_pandas()`). Numeric / bool columns are carried natively; a pandas\n"
    "**nullable** column (`Int64` / `boolean` / `string`) keeps its dtype + `sarnel.NA`;\n"
    "a plain-string `object` column becomes a `str` column (a mixed `object` column is\n"
    "rejected \xE2\x80\x94 sarnel has no `object` dtype). Datetime columns and a datetime *index*\n"
    "are carried as native `datetime64[ns]` instants (no string round-trip), and a\n"
    "tz-aware index keeps its zone for display. pandas is imported lazily, so sarnel\n"
    "stays pandas-free at import.";

const PyMethodDef methods[] = {
    glue::method<to_pandas>("to_pandas", TO_PANDAS_DOC),
    glue::static_method<from_pandas>("from_pandas", FROM_PANDAS_DOC),
};
glue::MethodBlock block{.methods = methods};
// Constructed during static initialisation, which follows definition order within a file, so
// `block` must stay above it.
const glue::Register registered{py::DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::interchange
