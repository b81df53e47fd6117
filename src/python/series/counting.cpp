// Counting and duplicates: value_counts, mode, unique, duplicated, drop_duplicates, is_unique.
#include <algorithm>

#include "core/column/order.h"

#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/keys.h"
#include "python/series/reshape.h"
#include "python/series/series.h"

namespace sarnel::series_reshape {

using glue::PyResult;
using glue::Ref;

namespace {

// The labels of value counts: the gathered values as an index (bool and int32 as 64-bit integers;
// datetimes in the zone of the series' own datetime index).
Index labels_of(const Column& values, const SeriesRecord& series) {
    // Expects one row per distinct value, already in output order. Float columns must be turned
    // away by the caller, because the default branch would send them through the integer
    // conversion.
    switch (values.kind()) {
        case ColumnKind::Str: {
            const StrBuf& s = values.as<StrData>()->strings;
            std::vector<std::string> labels;
            labels.reserve(values.len());
            // Each text is copied into its own string, so the labels do not depend on the buffer
            // of `values`.
            for (std::uint64_t i = 0; i < values.len(); ++i) labels.emplace_back(s.row(i));
            return Index::strings(std::move(labels));
        }
        case ColumnKind::Datetime: {
            const auto v = values.as<DatetimeData>()->values.span();
            // The zone is looked up on the index of the series, not on the values being labelled.
            // Without an index, or with one that is not datetime, the labels are naive.
            const auto* own = series.index ? series.index->as<DatetimeLabels>() : nullptr;
            return Index::datetime(std::vector<std::int64_t>(v.begin(), v.end()), own ? own->tz : TzSpec::naive());
        }
        default: {
            auto ints = values.to_i64_values();
            if (!ints) internal_error("value_counts: a discrete label did not convert to int64");
            return Index::int64(std::move(*ints));
        }
    }
}

}  // namespace

// Counts by id, where ids number the distinct values in order of first appearance, then sorts the
// ids and gathers labels and counts through that one permutation. For b, a, a, c the counts are 1,
// 2, 1 and the first rows 0, 1, 3. Sorting descending gives the ids 1, 0, 2, so the rows taken are
// 1, 0, 3 and the result reads a: 2, b: 1, c: 1.
PyResult<SeriesRecord> value_counts_column(const SeriesRecord& series, bool normalize, bool sort, bool ascending,
                                           bool dropna) {
    if (!dropna)
        return glue::value_error(
            "value_counts(dropna=False) is unsupported: a sarnel index has no                  missing-label slot; "
            "count NA separately via isna().sum()");
    const series::ValueCounts d = series::count_values(series.column);
    const std::vector<std::int64_t>& counts = d.counts;
    // Starts as the identity, so with sort=False the result stays in order of first appearance and
    // `ascending` has no effect.
    std::vector<std::uint64_t> order(counts.size());
    for (std::uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    if (sort) {
        // By count, ties in order of first appearance: a stable radix sort of the counts.
        std::vector<std::uint64_t> keys(counts.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto c = static_cast<std::uint64_t>(counts[i]);  // a count is never negative
            // The sort runs upward on unsigned keys, and flipping the bits reverses their order:
            // counts 3 and 1 become keys with ~3 below ~1, so 3 comes first. Reversing a finished
            // ascending sort would also reverse the ties, which this avoids.
            keys[i] = ascending ? c : ~c;
        }
        order::radix_sort(keys, order);
    }
    std::vector<std::uint64_t> rows(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) rows[i] = d.first_rows[order[i]];
    // One representative row per distinct value is enough for the label, and taking rows keeps the
    // dtype that labels_of switches on.
    const Column values = series.column.take(rows);
    // This has to stand before labels_of. It looks at the column kind and not at the cells, so an
    // empty float series is refused as well.
    if (values.kind() == ColumnKind::F64 || values.kind() == ColumnKind::F32)
        return glue::type_error("value_counts needs discrete labels; sarnel has no float index — round or astype the series first");
    auto index = std::make_shared<Index>(labels_of(values, series));
    if (normalize) {
        // The denominator is the sum of the counts, not the length of the series: counts 2, 1, 1
        // become 0.5, 0.25, 0.25. With no counts the loop below does not run, so nothing is
        // divided by zero.
        std::int64_t total = 0;
        for (std::int64_t c : counts) total += c;
        std::vector<double> shares(order.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            shares[i] = static_cast<double>(counts[order[i]]) / static_cast<double>(total);
        // The result carries no name, with or without normalize, and its rows line up with the
        // index because both were built through `order`.
        return SeriesRecord{Column::from_f64(std::move(shares)), std::nullopt, std::move(index)};
    }
    std::vector<std::int64_t> out(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) out[i] = counts[order[i]];
    return SeriesRecord{Column::from_i64(std::move(out)), std::nullopt, std::move(index)};
}

// Returns every value that reaches the highest count, so ties give several rows. The modes are
// cells and not index labels, which is why float series are accepted here but not in
// value_counts_column.
SeriesRecord mode_column(const SeriesRecord& series) {
    const series::ValueCounts d = series::count_values(series.column);
    const std::vector<std::int64_t>& counts = d.counts;
    // max_element on an empty range returns the end iterator, which must not be dereferenced. The
    // 0 used instead is never compared, as the loop below then has no rounds.
    const std::int64_t top = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    std::vector<std::uint64_t> rows;
    for (std::size_t id = 0; id < counts.size(); ++id)
        if (counts[id] == top) rows.push_back(d.first_rows[id]);  // ids come in first-appearance order
    Column modes = series.column.take(rows);
    // The length is read before the move: braced initialisers run left to right, so `modes` would
    // already be moved from when the index is built.
    const std::uint64_t k = modes.len();
    return SeriesRecord{std::move(modes), series.name, std::make_shared<Index>(Index::range(k))};
}

namespace {

constexpr std::string_view value_counts_params[] = {"normalize", "sort", "ascending", "dropna"};
constexpr glue::ArgSpec value_counts_spec{.class_name = "Series", .name = "value_counts", .positional = value_counts_params};
constexpr std::string_view keep_params[] = {"keep"};
constexpr glue::ArgSpec duplicated_spec{.class_name = "Series", .name = "duplicated", .positional = keep_params};
constexpr glue::ArgSpec drop_duplicates_spec{.class_name = "Series", .name = "drop_duplicates", .positional = keep_params};

PyResult<Ref> value_counts(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[4];
    if (auto r = value_counts_spec.parse(call, args); !r) return error_of(r);
    bool flags[4];
    // Parallel to value_counts_params by position: normalize, sort, ascending, dropna. Reordering
    // either list, or the flags passed on below, changes which option a caller sets.
    constexpr bool defaults[4] = {false, true, false, true};
    for (int i = 0; i < 4; ++i) {
        auto b = glue::argument_or<bool>(value_counts_params[i], args[i], defaults[i], glue::extract_bool);
        if (!b) return error_of(b);
        flags[i] = *b;
    }
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        auto counts = value_counts_column(s, flags[0], flags[1], flags[2], flags[3]);
        if (!counts) return error_of(counts);
        return series::wrap(std::move(*counts));
    });
}

// Modes in ascending value order, as pandas gives them; the shared routine keeps first-appearance
// order for the frame's per-column mode.
PyResult<Ref> mode(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) {
        SeriesRecord modes = mode_column(s);
        std::vector<std::uint64_t> order(modes.column.len());
        // Sorts row positions instead of cells, since compare_at works on rows of the column.
        // Modes 3, 1 give the order 1, 0, and taking those rows yields 1, 3.
        for (std::uint64_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint64_t a, std::uint64_t b) { return modes.column.compare_at(a, b) < 0; });
        const std::uint64_t k = order.size();
        return series::wrap(SeriesRecord{modes.column.take(order), modes.name, std::make_shared<Index>(Index::range(k))});
    });
}

// Gathers whole rows through take instead of building new values, so the dtype is kept. The name
// stays, but the old labels are replaced by a range from 0.
PyResult<Ref> unique(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) {
        Column values = s.column.take(series::unique_rows(s.column));
        const std::uint64_t k = values.len();
        return series::wrap(SeriesRecord{std::move(values), s.name, std::make_shared<Index>(Index::range(k))});
    });
}

// Shared by duplicated and drop_duplicates so that both default to "first". The text is not
// checked here; it is passed on to duplicate_mask and kept_rows, whose errors are returned to the
// caller.
PyResult<std::string_view> keep_argument(PyObject* arg) {
    return glue::argument_or<std::string_view>("keep", arg, "first", glue::extract_str);
}

PyResult<Ref> duplicated(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = duplicated_spec.parse(call, args); !r) return error_of(r);
    auto keep = keep_argument(args[0]);
    if (!keep) return error_of(keep);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        auto flags = series::duplicate_mask(s.column, *keep);
        if (!flags) return error_of(flags);
        // The flags cover every row of `s`, so the result has the length of the source, unlike
        // drop_duplicates, which gathers only the kept rows.
        return series::wrap(series::bool_series_from_mask(s, std::move(*flags)));
    });
}

PyResult<Ref> drop_duplicates(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = drop_duplicates_spec.parse(call, args); !r) return error_of(r);
    auto keep = keep_argument(args[0]);
    if (!keep) return error_of(keep);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        auto kept = series::kept_rows(s.column, *keep);
        if (!kept) return error_of(kept);
        return series::wrap(series::take_rows(s, *kept));
    });
}

PyResult<Ref> is_unique(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        // Every present cell distinct, and at most one missing cell (missing cells are one value).
        const std::uint64_t missing = s.column.null_count();
        // For 1, 2, NA there is one missing cell and two distinct values against 3 - 1 = 2, so the
        // answer is True. Two missing cells fail the first test and the distinct count is skipped.
        // An empty series compares 0 with 0 and is unique.
        const bool unique = missing <= 1 && series::distinct_count(s.column) == s.column.len() - missing;
        return Ref::borrow(unique ? Py_True : Py_False);
    });
}

const PyMethodDef methods[] = {
    glue::method<value_counts>(
        "value_counts",
        "value_counts($self, normalize=False, sort=True, ascending=False, dropna=True)\n--\n\n"
        "Counts of unique values, most frequent first, indexed by the value (pandas `value_counts`). Discrete "
        "dtypes only: sarnel has no float index, so a float series must be rounded / astype'd first (C4 fail-loud)."),
    glue::method_noargs<mode>("mode", "mode($self)\n--\n\nThe most frequent value(s), ascending, on a fresh RangeIndex (pandas `mode`)."),
    glue::method_noargs<unique>(
        "unique",
        "unique($self)\n--\n\n"
        "The distinct values in order of first appearance (pandas `unique`), as a **`Series`** that preserves the "
        "dtype and `sarnel.NA` (API contract C1: a variable-length column result stays a `Series`, not a numpy array "
        "that would collapse a nullable int/bool to float64 + NaN). One missing slot is kept if the series has any "
        "NA; the result carries a fresh `RangeIndex` (the distinct values have no row correspondence to the "
        "original)."),
    glue::method<duplicated>("duplicated",
                             "duplicated($self, keep=\"first\")\n--\n\n"
                             "True for each duplicate occurrence other than the `keep` one (`'first'` | `'last'`; "
                             "pandas `duplicated`)."),
    glue::method<drop_duplicates>("drop_duplicates",
                                  "drop_duplicates($self, keep=\"first\")\n--\n\n"
                                  "Drop duplicate values, keeping the `keep` occurrence (`'first'` | `'last'`; pandas "
                                  "`drop_duplicates`)."),
};
const PyGetSetDef properties[] = {
    glue::property<is_unique>(
        "is_unique", "Whether every value is distinct (pandas `is_unique`); NA cells count as one shared \"missing\" value."),
};
// is_unique is read as an attribute, so it travels in the property table beside the methods; both
// tables must be defined above the registration.
glue::MethodBlock block{.methods = methods, .properties = properties};
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series_reshape
