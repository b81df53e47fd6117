// isin, replace and interpolate.
#include "python/series/membership.h"

#include "core/column/elementwise.h"
#include "python/classes.h"
#include "python/frame/selectors.h"
#include "python/glue/trampoline.h"
#include "python/interchange/coerce.h"
#include "python/series/keys.h"
#include "python/series/mask.h"
#include "python/series/series.h"
#include "python/series/stats.h"

namespace sarnel::series_transform {

using glue::PyResult;
using glue::Ref;

// Turns `values` into a column first, so that membership is decided by cell keys. Kinds therefore
// do not mix: an int64 cell 1 has the key i1, a float 1.0 has a key starting with f, and the two
// never match.
PyResult<SeriesRecord> isin_mask(const SeriesRecord& series, PyObject* values) {
    auto column = coerce::values_to_column(values);
    if (!column) return error_of(column);
    return series::bool_series_from_mask(series, series::member_mask(series.column, *column));
}

namespace {

// A present value replaced by a present value, both of the column's own float64 or int64 kind: one
// compare-and-select pass over the values, which keep their presence. Nothing for other operands.
std::optional<Column> replace_same_kind(const Column& column, const Column& find, const Column& write) {
    // Both operands are one-row columns, so row 0 is the operand itself. A missing one is declined
    // because this pass neither looks for holes nor makes them.
    if (find.kind() != column.kind() || write.kind() != column.kind() || !find.is_valid(0) || !write.is_valid(0))
        return std::nullopt;
    if (const auto* d = column.as<F64Data>()) {
        // Comparing bits agrees with cell_key, which is built from the bits of the float: 0.0 does
        // not match -0.0. No validity is passed because a float64 column marks its missing cells
        // by NaN in the values.
        auto out = ops::replace_bits(d->values.span(), find.as<F64Data>()->values.span()[0],
                                     write.as<F64Data>()->values.span()[0], nullptr);
        // An empty result means there are no new values to store, so the column is returned as a
        // clone.
        return out ? Column(F64Data{std::move(*out)}) : column.clone();
    }
    if (const auto* d = column.as<I64Data>()) {
        // An int64 column keeps presence apart from its values, so the validity goes in with them.
        // The result then shares it unchanged, since swapping one present value for another
        // neither opens nor closes a hole.
        auto out = ops::replace_bits(d->values.span(), find.as<I64Data>()->values.span()[0],
                                     write.as<I64Data>()->values.span()[0], d->validity.get());
        return out ? Column(I64Data{d->validity, std::move(*out)}) : column.clone();
    }
    return std::nullopt;
}

}  // namespace

// Tries the single-pass replacement first and falls back to finding the matching rows by key and
// writing into them. `to_replace` keeps its own type: 1.0 sought in an int64 column becomes a
// float64 cell, whose key equals no integer's, so the column comes back unchanged.
PyResult<SeriesRecord> replace_column(const SeriesRecord& series, PyObject* to_replace, PyObject* value) {
    auto find = series_ops::scalar_to_column(to_replace, series.column.dtype(), 1);
    if (!find) return error_of(find);
    // The new value is converted before any search, so one that does not suit the column is
    // refused even when no cell would match.
    auto write = frame_selectors::value_to_column(value, series.column.dtype());
    if (!write) return error_of(write);
    if (auto fast = replace_same_kind(series.column, *find, *write)) return SeriesRecord{std::move(*fast), series.name, series.index};
    const std::vector<std::uint64_t> rows = series::rows_equal_to(series.column, *find);
    if (rows.empty()) return SeriesRecord{series.column.clone(), series.name, series.index};
    auto replaced = series.column.put(rows, *write);
    if (!replaced) return std::unexpected(glue::to_exception(std::move(replaced.error())));
    return SeriesRecord{std::move(*replaced), series.name, series.index};
}

// Copies the values into a float64 buffer and fills the holes there, while presence is always read
// from the untouched source column. The result is float64 even for an int column without holes.
PyResult<SeriesRecord> interpolate_column(const SeriesRecord& series) {
    const Column& c = series.column;
    if (!series::is_numeric(c.kind())) return std::unexpected(glue::to_exception(series::numeric_refusal(c.dtype())));
    const std::uint64_t n = c.len();
    // The values as float64 (missing rows NaN), written once into a fresh buffer.
    double* x = nullptr;
    // `x` is set to point into the new buffer and is used for all writes below, so `values` must
    // not be moved away before the last of them.
    Buffer<double> values = ops::fresh_f64(n, x);
    if (const auto* d = c.as<F64Data>()) {
        // The length check keeps an empty column from passing a possibly null pointer to the copy.
        if (n != 0) ops::copy_bytes(x, d->values.data(), n * sizeof(double));
    } else {
        c.write_f64_rows(0, n, x, 1);
    }
    // Gap by gap: each run of missing rows between two present rows d and j is filled from the line
    // through them; runs at either end stay missing.
    for (std::uint64_t gap = ops::first_missing(c); gap < n;) {
        // Ends on the first present row after the gap, or on n when the gap runs to the end of the
        // column.
        std::uint64_t j = gap;
        while (j < n && !c.is_valid(j)) ++j;
        // Both neighbours must exist. For 1, NaN, NaN, 7 the gap is 1, j is 3 and d is 0, so the
        // slope is (7 - 1) / 3 = 2 and the holes become 3 and 5.
        if (gap > 0 && j < n) {
            const std::uint64_t d = gap - 1;
            const double slope = (x[j] - x[d]) / static_cast<double>(j - d);
            for (std::uint64_t k = d + 1; k < j; ++k) x[k] = slope * static_cast<double>(k - d) + x[d];
        }
        // Row j is present or past the end, so the search resumes there and each gap is visited
        // once.
        gap = ops::first_missing(c, j);
    }
    return SeriesRecord{Column(F64Data{std::move(values)}), series.name, series.index};
}

namespace {

constexpr std::string_view isin_params[] = {"values"};
// The argument is required, so the method below can use its slot without a null check.
constexpr glue::ArgSpec isin_spec{.class_name = "Series", .name = "isin", .positional = isin_params, .required_positional = 1};
constexpr std::string_view replace_params[] = {"to_replace", "value"};
constexpr glue::ArgSpec replace_spec{.class_name = "Series", .name = "replace", .positional = replace_params, .required_positional = 2};

PyResult<Ref> isin(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = isin_spec.parse(call, args); !r) return error_of(r);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) { return series::wrap_result(isin_mask(s, args[0])); });
}

PyResult<Ref> replace(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = replace_spec.parse(call, args); !r) return error_of(r);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) { return series::wrap_result(replace_column(s, args[0], args[1])); });
}

PyResult<Ref> interpolate(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) { return series::wrap_result(interpolate_column(s)); });
}

const PyMethodDef methods[] = {
    glue::method<isin>("isin",
                       "isin($self, values)\n--\n\n"
                       "Element-wise membership in `values` -> bool Series (pandas `isin`).\n"
                       "A missing cell is False (NA is not \"in\" anything)."),
    glue::method<replace>("replace",
                          "replace($self, to_replace, value)\n--\n\n"
                          "Replace every cell equal to `to_replace` with `value`, dtype-preserving\n"
                          "(pandas scalar `replace`). Types that cannot match the column are an error."),
    glue::method_noargs<interpolate>("interpolate",
                                     "interpolate($self)\n--\n\n"
                                     "Linear interpolation across interior missing values (pandas\n"
                                     "`interpolate(method='linear')`); leading/trailing gaps stay missing."),
};
glue::MethodBlock block{.methods = methods};
// Registers at static initialisation; `block` must be defined first because the constructor takes
// it.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series_transform
