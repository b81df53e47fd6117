// Series ordering: sort_values, sort_index, nlargest and nsmallest.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/column/order.h"
#include "core/util/large_pages.h"
#include "core/util/quote.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/reshape.h"
#include "python/series/series.h"
#include "python/series/stats.h"

namespace sarnel::series_reshape {

using glue::PyResult;
using glue::Ref;

// Reorders a series by value or by label, or picks its extreme rows. sort_series first asks for
// values and rows sorted together; failing that, it sorts a list of row positions and gathers the
// column and labels through it. nlargest and nsmallest share n_extreme_rows, which selects with a
// bounded heap or a partial sort and fills up with missing rows when present ones run short. The
// Python entry points parse their arguments before they reach the record, and the table at the end
// registers them with the Series class.
PyResult<SeriesRecord> sort_series(const SeriesRecord& series, bool ascending, std::string_view na_position) {
    if (na_position != "first" && na_position != "last")
        return glue::value_error("sort_values: na_position must be 'first' or 'last', got " + util::quoted(na_position));
    const std::uint64_t n = series.column.len();
    // An empty result means this route does not serve the column, and the general sort below takes
    // over.
    if (auto sorted = order::sorted_rows(series.column, ascending, na_position == "first")) {
        // For a range index the sorted rows are moved in as the new labels. Other labels are
        // gathered through the same buffer read as unsigned, which has the same width and, for row
        // numbers, the same values.
        const SharedIndex index = series::index_of(series);
        // A range index's labels are the row numbers themselves.
        Index labels = index->as<RangeLabels>() ? Index{index->name, Int64Labels{std::move(sorted->rows)}}
                                                : index->take({reinterpret_cast<const std::uint64_t*>(sorted->rows.data()), n});
        return SeriesRecord{std::move(sorted->values), series.name, std::make_shared<Index>(std::move(labels))};
    }
    std::vector<std::uint64_t> positions = util::reserved_vector<std::uint64_t>(n);
    positions.resize(n);
    // Starts from input order, which a stable sort keeps among equal values. For values 3, 1, 2
    // ascending, the positions end as 1, 2, 0.
    std::iota(positions.begin(), positions.end(), std::uint64_t{0});
    // The sort may give the values in order too, the missing ones last.
    std::optional<Column> sorted;
    // The insertion sort for up to 20 rows never fills `sorted`, so short series go on to the
    // gathering steps below.
    if (n <= 20) order::insertion_sort_positions(positions, series.column, ascending);
    else order::sort_positions(positions, series.column, ascending, sorted);
    // Missing rows stand last after either sort, so the last position alone tells whether there
    // are any. The test for n != 0 keeps n - 1 from wrapping on an empty series.
    const bool missing_move_first = na_position == "first" && n != 0 && !series.column.is_valid(positions[n - 1]);
    // The ready column has its missing values at the end, so it serves only if none must move to
    // the front; otherwise the values would not match the rotated positions.
    if (sorted && !missing_move_first)
        return SeriesRecord{std::move(*sorted), series.name, std::make_shared<Index>(series::index_of(series)->take(positions))};
    if (na_position == "first") {
        // The missing block, last in input order, moves to the front.
        auto present_end = std::find_if(positions.begin(), positions.end(),
                                        [&](std::uint64_t p) { return !series.column.is_valid(p); });
        // Rotation keeps the order inside both blocks. With rows 1 and 3 missing, positions 2, 0,
        // 1, 3 become 1, 3, 2, 0. With nothing missing, present_end is the end and nothing moves.
        std::rotate(positions.begin(), present_end, positions.end());
    }
    return series::take_rows(series, positions);
}

}  // namespace sarnel::series_reshape

namespace sarnel::series {

SeriesRecord first_rows(const SeriesRecord& series, std::uint64_t n) {
    // A larger n gives the whole series and zero gives an empty one.
    const std::uint64_t k = std::min(n, series.column.len());
    std::vector<std::uint64_t> positions(k);
    for (std::uint64_t i = 0; i < k; ++i) positions[i] = i;
    return take_rows(series, positions);
}

}  // namespace sarnel::series

namespace sarnel::series_reshape {

namespace {

// The order here fixes the slots in args: ascending arrives in args[0], na_position in args[1].
constexpr std::string_view sort_values_params[] = {"ascending", "na_position"};
constexpr glue::ArgSpec sort_values_spec{.class_name = "Series", .name = "sort_values", .positional = sort_values_params};
constexpr std::string_view ascending_params[] = {"ascending"};
constexpr glue::ArgSpec sort_index_spec{.class_name = "Series", .name = "sort_index", .positional = ascending_params};
constexpr std::string_view n_params[] = {"n"};
constexpr glue::ArgSpec nlargest_spec{.class_name = "Series", .name = "nlargest", .positional = n_params, .required_positional = 1};
constexpr glue::ArgSpec nsmallest_spec{.class_name = "Series", .name = "nsmallest", .positional = n_params, .required_positional = 1};

PyResult<Ref> sort_values(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = sort_values_spec.parse(call, args); !r) return error_of(r);
    auto ascending = glue::argument_or<bool>("ascending", args[0], true, glue::extract_bool);
    if (!ascending) return error_of(ascending);
    // Only the type is checked here; sort_series refuses any text but the two it knows.
    auto na = glue::argument_or<std::string_view>("na_position", args[1], "last", glue::extract_str);
    if (!na) return error_of(na);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        auto sorted = sort_series(s, *ascending, *na);
        if (!sorted) return error_of(sorted);
        return series::wrap(std::move(*sorted));
    });
}

PyResult<Ref> sort_index(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = sort_index_spec.parse(call, args); !r) return error_of(r);
    auto ascending = glue::argument_or<bool>("ascending", args[0], true, glue::extract_bool);
    if (!ascending) return error_of(ascending);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) {
        // The local keeps the index alive through the argsort, also when it is a range made for
        // this call.
        const SharedIndex index = series::index_of(s);
        // Labels already in order: the result shares the values and the labels.
        if (index->in_order(*ascending)) return series::wrap(SeriesRecord{s.column, s.name, all_rows_in_order(index)});
        // The order comes from the labels alone, and take_rows applies it to values and labels
        // alike.
        const std::vector<std::uint64_t> positions = index->argsort(*ascending);
        return series::wrap(series::take_rows(s, positions));
    });
}

// The stable order's first n rows without sorting everything: present rows ordered by (value,
// position), missing rows after them in input order. Present values are never NaN, so (value,
// position) orders the rows totally and any selection gives the same rows in the same order.
SeriesRecord n_extreme_rows(const SeriesRecord& s, std::uint64_t n, bool largest) {
    const Column& c = s.column;
    std::vector<std::uint64_t> positions;
    // Appends up to n present rows to positions, best first. It is generic so that int64 and
    // double values share one body, each with its own test for presence.
    auto pick = [&](const auto& values, auto present) {
        using V = std::decay_t<decltype(values[0])>;
        using Candidate = std::pair<V, std::uint64_t>;
        // Ties go to the earlier row in both directions: the two largest of 5, 7, 7 are rows 1 and
        // 2, in that order.
        auto before = [largest](const Candidate& a, const Candidate& b) {
            if (a.first != b.first) return largest ? a.first > b.first : a.first < b.first;
            return a.second < b.second;
        };
        // The heap is used when at least 64 rows stand behind each one kept, so n = 100 needs 6400
        // rows. The limit of 4096 is tested first, which keeps n * 64 from overflowing; n = 0 goes
        // to the partial sort, since the heap needs a top.
        if (n >= 1 && n <= 4096 && n * 64 <= values.size()) {
            // A bounded heap whose top is the last of the rows kept so far. Rows come in position
            // order, so a row enters exactly when its value comes strictly before the top's: one
            // comparison turns most rows away (a NaN never enters).
            std::vector<Candidate> heap;
            heap.reserve(n);
            std::uint64_t i = 0;
            // Fills the heap with the first n present rows. The counter is declared outside so
            // that the second scan resumes where this one stops.
            for (; i < values.size() && heap.size() < n; ++i) {
                if (!present(i)) continue;
                heap.emplace_back(values[i], i);
                std::push_heap(heap.begin(), heap.end(), before);
            }
            // The direction arrives as a type, so the choice of comparison in the loop is a
            // compile-time constant.
            auto rest = [&](auto largest_first) {
                V bound = heap.front().first;
                for (; i < values.size(); ++i) {
                    const V v = values[i];
                    // Strict comparison turns away a value equal to the bound, as its row is later
                    // and ranks behind. Presence is tested last, so it is looked up just for rows
                    // that beat the bound.
                    if (!(decltype(largest_first)::value ? v > bound : v < bound) || !present(i)) continue;
                    // Moves the worst kept row to the back, where the new one overwrites it. With
                    // n = 2 and largest, 5 and 9 give bound 5; a 7 then replaces the 5 and the
                    // bound becomes 7.
                    std::pop_heap(heap.begin(), heap.end(), before);
                    heap.back() = Candidate{v, i};
                    std::push_heap(heap.begin(), heap.end(), before);
                    bound = heap.front().first;
                }
            };
            // A heap still short of n means the scan has already reached the end, and an empty one
            // has no front to read.
            if (heap.size() == n) {
                if (largest) rest(std::true_type{});
                else rest(std::false_type{});
            }
            // Under `before`, sorting the heap leaves the best row first.
            std::sort_heap(heap.begin(), heap.end(), before);
            for (const Candidate& row : heap) positions.push_back(row.second);
            return;
        }
        std::vector<Candidate> candidates;
        candidates.reserve(values.size());
        for (std::uint64_t i = 0; i < values.size(); ++i)
            if (present(i)) candidates.emplace_back(values[i], i);
        // Limited to the rows present, so the middle iterator below cannot pass the end.
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, candidates.size()));
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(), before);
        for (std::size_t i = 0; i < k; ++i) positions.push_back(candidates[i].second);
    };
    // int64 in its own type (exact past 2^53); every other numeric kind is exact as a double.
    if (const auto* d = c.as<I64Data>()) {
        // No bitmap means that every row is present.
        const ValidityBitmap* bits = d->validity.get();
        pick(d->values.span(), [bits](std::uint64_t i) { return bits == nullptr || bits->get(i); });
    } else if (const auto* d = c.as<F64Data>()) {
        const auto v = d->values.span();
        // For float64, presence is read from the values themselves: NaN is the missing mark.
        pick(v, [v](std::uint64_t i) { return !std::isnan(v[i]); });
    } else {
        pick(c.to_f64_values(), [&c](std::uint64_t i) { return c.is_valid(i); });
    }
    // Runs only while fewer than n rows are chosen. For 4, missing, 6 with n = 5 and largest, the
    // rows are 2, 0 and then 1; the result stops at the column's length.
    for (std::uint64_t i = 0; i < c.len() && positions.size() < n; ++i)
        if (!c.is_valid(i)) positions.push_back(i);
    return series::take_rows(s, positions);
}

template <bool Largest>
PyResult<Ref> n_extreme(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = (Largest ? nlargest_spec : nsmallest_spec).parse(call, args); !r) return error_of(r);
    // Read as a signed number so that a negative n can be refused; cast straight to unsigned, -1
    // would ask for every row.
    auto n = glue::argument("n", glue::extract_i64(args[0]));
    if (!n) return error_of(n);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        if (*n < 0) return glue::value_error("n must be >= 0");
        // Strings and datetimes are refused even for n = 0, while bool counts as numeric.
        if (!series::is_numeric(s.column.kind()))
            return std::unexpected(glue::to_exception(series::numeric_refusal(s.column.dtype())));
        return series::wrap(n_extreme_rows(s, static_cast<std::uint64_t>(*n), Largest));
    });
}

const PyMethodDef methods[] = {
    glue::method<sort_values>("sort_values",
                              "sort_values($self, ascending=True, na_position=\"last\")\n--\n\n"
                              "Sort by value (pandas `sort_values`), stable; `na_position` places the missing values "
                              "`'last'` (default) or `'first'`; the index follows."),
    glue::method<sort_index>("sort_index", "sort_index($self, ascending=True)\n--\n\nSort by index labels (pandas `sort_index`)."),
    glue::method<n_extreme<true>>("nlargest", "nlargest($self, n)\n--\n\nThe `n` largest values, descending (pandas `nlargest`)."),
    glue::method<n_extreme<false>>("nsmallest", "nsmallest($self, n)\n--\n\nThe `n` smallest values, ascending (pandas `nsmallest`)."),
};
// This block brings methods alone. It joins the same registry as the one in series.cpp, so the
// class gathers its members from several source files.
glue::MethodBlock block{.methods = methods};
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series_reshape
