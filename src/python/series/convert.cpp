// shift, astype and between.
#include <cmath>

#include "core/column/cast_datetime.h"
#include "core/util/quote.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/coerce.h"
#include "python/series/series.h"
#include "python/series/stats.h"

namespace sarnel::series_transform {

using glue::PyResult;
using glue::Ref;

namespace {

constexpr std::string_view shift_params[] = {"n"};
// No required count is given, so `n` may be left out; shift then falls back to 1 through
// argument_or.
constexpr glue::ArgSpec shift_spec{.class_name = "Series", .name = "shift", .positional = shift_params};
constexpr std::string_view astype_params[] = {"dtype"};
constexpr glue::ArgSpec astype_spec{.class_name = "Series", .name = "astype", .positional = astype_params, .required_positional = 1};
constexpr std::string_view between_params[] = {"left", "right", "inclusive"};
constexpr glue::ArgSpec between_spec{.class_name = "Series", .name = "between", .positional = between_params, .required_positional = 2};

// Finishes shift and astype: a core error becomes a Python exception, otherwise the new column is
// wrapped with the name and index of the source. The index is reused as it is, so the column
// passed in must have as many rows as `s`.
PyResult<Ref> with_column(const SeriesRecord& s, Result<Column> column) {
    if (!column) return std::unexpected(glue::to_exception(std::move(column.error())));
    return series::wrap(SeriesRecord{std::move(*column), s.name, s.index});
}

PyResult<Ref> shift(PyObject* self, const glue::FastArgs& call) {
    // One slot for each parameter named in the spec. A parameter added to the spec needs a larger
    // array here too.
    PyObject* args[1];
    if (auto r = shift_spec.parse(call, args); !r) return error_of(r);
    auto n = glue::argument_or<std::int64_t>("n", args[0], 1, glue::extract_i64);
    if (!n) return error_of(n);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) { return with_column(s, s.column.shift(*n)); });
}

// Resolves the dtype name in two stages, first as a datetime name and then as any other dtype.
// Both stages end in with_column, so the row count, name and index carry over.
PyResult<Ref> astype(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = astype_spec.parse(call, args); !r) return error_of(r);
    auto name = glue::argument("dtype", glue::extract_str(args[0]));
    if (!name) return error_of(name);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        // Datetime names have to be caught before parse_dtype_name, because they go through the
        // datetime casts and not through Column::cast.
        if (auto unit = coerce::datetime_unit_of_dtype_name(*name)) {
            const ColumnKind k = s.column.kind();
            // Text and datetime cells already describe an instant, so the unit from the dtype name
            // is not used for them. Cells of the remaining kinds are counts since the epoch, and
            // there the unit decides what one step means.
            if (k == ColumnKind::Str || k == ColumnKind::Datetime) return with_column(s, cast::to_datetime(s.column, TzSpec::utc()));
            return with_column(s, cast::epoch_to_datetime(s.column, *unit));
        }
        auto dtype = coerce::parse_dtype_name(*name);
        if (!dtype) return error_of(dtype);
        return with_column(s, s.column.cast(*dtype));
    });
}

// The two bound tests of each `inclusive` text.
struct Bounds {
    std::string_view name;
    bool left_closed, right_closed;
};
// Names are matched exactly, including case, so "Both" is refused. A new entry must also be added
// to the error text in between.
constexpr Bounds kInclusive[] = {{"both", true, true}, {"left", true, false}, {"right", false, true}, {"neither", false, false}};

// Checks run in a fixed order: the three arguments are read, then the column must be numeric, then
// the `inclusive` text must be known. A str series with a bad `inclusive` therefore reports the
// dtype.
PyResult<Ref> between(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[3];
    if (auto r = between_spec.parse(call, args); !r) return error_of(r);
    // Both bounds are read as doubles and the cells are widened to match, so the comparison is
    // done in double whatever the numeric dtype of the column.
    auto left = glue::argument("left", glue::extract_f64(args[0]));
    if (!left) return error_of(left);
    auto right = glue::argument("right", glue::extract_f64(args[1]));
    if (!right) return error_of(right);
    auto inclusive = glue::argument_or<std::string_view>("inclusive", args[2], "both", glue::extract_str);
    if (!inclusive) return error_of(inclusive);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        if (!series::is_numeric(s.column.kind()))
            return std::unexpected(glue::to_exception(series::numeric_refusal(s.column.dtype())));
        // Stays null when no entry matches, which is how unknown text is detected. The table has
        // static storage, so the pointer remains valid through the loop below.
        const Bounds* bounds = nullptr;
        for (const Bounds& b : kInclusive)
            if (b.name == *inclusive) bounds = &b;
        if (!bounds)
            return glue::value_error("between: inclusive must be 'both', 'left', 'right' or 'neither', got " +
                                     util::quoted(*inclusive));
        const std::vector<double> x = s.column.to_f64_values();  // missing cells NaN: every test false
        const double lo = *left, hi = *right;
        std::vector<std::uint8_t> mask(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            // With left=2, right=5 and inclusive="left", the cells 2, 3 and 5 give 1, 1 and 0: the
            // 2 passes >=, while the 5 fails <. If left is greater than right, or either bound is
            // NaN, no cell passes both tests and the mask is all zero.
            const bool above = bounds->left_closed ? x[i] >= lo : x[i] > lo;
            const bool below = bounds->right_closed ? x[i] <= hi : x[i] < hi;
            mask[i] = above && below ? 1 : 0;
        }
        // The mask holds one byte per row of `s`, in row order, and is moved into the result
        // instead of being copied.
        return series::wrap(series::bool_series_from_mask(s, std::move(mask)));
    });
}

const PyMethodDef methods[] = {
    glue::method<shift>("shift",
                        "shift($self, n=1)\n--\n\n"
                        "Shift the values by ``n`` rows, padding vacated cells with NaN.\n\n"
                        "Args:\n"
                        "    n (int): rows to shift; positive shifts down (default 1), negative up.\n\n"
                        "Usage::\n\n"
                        "    s.shift(1)    # lag by one bar\n"
                        "    s.shift(-1)   # lead by one bar\n\n"
                        "Returns:\n"
                        "    Series: a new series of the same length."),
    glue::method<astype>("astype",
                         "astype($self, dtype)\n--\n\n"
                         "Cast to a dtype (`'float64'` / `'int64'` / `'bool'` / `'str'` / `'datetime64[ns]'` / ...), "
                         "pandas `astype`."),
    glue::method<between>("between",
                          "between($self, left, right, inclusive=\"both\")\n--\n\n"
                          "Range membership -> bool Series (pandas `between`); `inclusive` selects which bounds are "
                          "closed (`'both'` | `'left'` | `'right'` | `'neither'`). A missing cell is False."),
};
glue::MethodBlock block{.methods = methods};
// Must follow the table and the block, since objects in one file are initialised in order of
// definition.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series_transform
