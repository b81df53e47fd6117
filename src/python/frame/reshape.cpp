// DataFrame row selection and ordering: the row index from a column, leading and trailing runs of
// the visible rows, the rows holding a column's extreme values, and the rows ordered by their labels. Results are new plain
// frames; head and tail carry cached directive entries as a row slice does.
#include <algorithm>
#include <cmath>

#include "core/util/int_math.h"
#include "core/util/quote.h"
#include "python/frame/method.h"
#include "python/frame/reshape.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/stats.h"

namespace sarnel::frame_reshape {

using glue::PyResult;
using glue::Ref;

PyResult<py::DataFrameState> set_index_by_column(const py::DataFrameState& state, std::string_view name) {
    if (auto fresh = frame::check_not_stale(state); !fresh) return std::unexpected(std::move(fresh.error()));
    auto frame = frame::visible_frame(state)->set_index_from_column(name);
    if (!frame) return std::unexpected(glue::to_exception(std::move(frame.error())));
    // The frame was built from the visible rows alone, so the source's window and retained rows no
    // longer describe it and are reset, as is `tf_state`.
    return py::DataFrameState{.window = std::nullopt, .retained_rows = 0, .tf_state = std::nullopt, .frame = std::move(*frame)};
}

// The column becomes a vector of doubles, the rows with a usable value become (value, row) pairs,
// and a partial sort brings the wanted ones to the front. For the 2 largest of [3, NaN, 5, 5] the
// pairs are (3, 0), (5, 2) and (5, 3), and the result is rows 2 and 3. Staleness is not checked
// here; n_extreme does that before it calls.
PyResult<DataFrameState> n_extreme_rows(const DataFrameState& state, std::uint64_t n, std::string_view column,
                                        bool smallest) {
    // `c` below refers into this visible frame, and the positions count its rows, so it has to
    // live until take_rows is done.
    const frame::VisibleFrame visible = frame::visible_frame(state);
    auto found = visible->column_by_name(column);
    if (!found) return std::unexpected(glue::to_exception(std::move(found.error())));
    const Column& c = **found;
    if (!series::is_numeric(c.kind())) return std::unexpected(glue::to_exception(series::numeric_refusal(c.dtype())));
    const std::vector<double> values = c.to_f64_values();
    // NaN in the float view marks every row that is missing or NaN: those are never candidates.
    std::vector<std::pair<double, std::uint64_t>> candidates;
    candidates.reserve(values.size());
    for (std::uint64_t i = 0; i < values.size(); ++i)
        if (!std::isnan(values[i])) candidates.emplace_back(values[i], i);
    // Ordering by (value, position) is the stable order by value; only the first n need sorting.
    const auto before = [smallest](const auto& a, const auto& b) {
        // Equal values fall through to the row number, which makes every pair distinct.
        // partial_sort is not stable, so without it ties could come out in any order. NaN had to
        // be filtered out beforehand because it would break the strict ordering the sort requires.
        if (a.first != b.first) return smallest ? a.first < b.first : a.first > b.first;
        return a.second < b.second;
    };
    // An n beyond the number of candidates takes all of them, so rows without a value stay out
    // even when n equals the frame's height.
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, candidates.size()));
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(take), candidates.end(),
                      before);
    std::vector<std::uint64_t> positions(take);
    for (std::size_t i = 0; i < take; ++i) positions[i] = candidates[i].second;
    return frame::derived(visible->take_rows(positions));
}

// Only builds the ValueError; finding the clash is up to the caller.
std::unexpected<glue::PyErr> reset_index_name_taken(std::string_view name) {
    return glue::value_error("reset_index: column name " + util::quoted(name) + " already exists (would duplicate)");
}

namespace {

constexpr std::string_view n_params[] = {"n"};
constexpr glue::ArgSpec head_spec{.class_name = "DataFrame", .name = "head", .positional = n_params};
constexpr glue::ArgSpec tail_spec{.class_name = "DataFrame", .name = "tail", .positional = n_params};

// head(n) keeps rows [0, e) of the visible rows and tail(n) rows [b, v), with Python's slicing rule
// for a negative n; both slice the physical frame at once, the window's start folded in.
template <bool Head>
PyResult<Ref> head_tail(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = (Head ? head_spec : tail_spec).parse(call, args); !r) return error_of(r);
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    // An omitted n counts as 5.
    auto count = glue::argument_or<std::int64_t>("n", args[0], 5, glue::extract_i64);
    if (!count) return error_of(count);
    const std::int64_t n = *count;
    if (auto fresh = frame::check_not_stale(**state); !fresh) return error_of(fresh);
    const frame::VisibleSpan span = frame::visible_span(**state);
    // The magnitude is kept unsigned because negating the smallest 64-bit integer would overflow.
    const std::uint64_t v = span.visible, s = span.hidden, mag = util::unsigned_magnitude(n);
    std::uint64_t start = 0, end = 0;
    if (Head) {
        // With v = 10, n = 3 gives e = 3 and n = -3 gives e = 7. For n = -12 the test 12 >= 10
        // gives e = 0; without it the unsigned subtraction would wrap around.
        const std::uint64_t e = n >= 0 ? std::min(mag, v) : (mag >= v ? 0 : v - mag);
        start = s;
        end = s + e;
    } else {
        // With v = 10, n = 3 gives b = 7, n = -3 gives b = 3 and n = -12 gives b = 10, an empty
        // run. n = 0 also gives b = 10, so tail(0) is empty, whereas a literal Python slice [-0:]
        // would keep everything.
        const std::uint64_t b = n >= 0 ? (mag >= v ? 0 : v - mag) : std::min(v, mag);
        start = s + b;
        end = s + v;
    }
    return py::DataFrame::create_object(frame::derived((*state)->frame.slice_rows(start, end)));
}

constexpr std::string_view extreme_params[] = {"n", "column"};
constexpr glue::ArgSpec nlargest_spec{
    .class_name = "DataFrame", .name = "nlargest", .positional = extreme_params, .required_positional = 2};
constexpr glue::ArgSpec nsmallest_spec{
    .class_name = "DataFrame", .name = "nsmallest", .positional = extreme_params, .required_positional = 2};

template <bool Smallest>
PyResult<Ref> n_extreme(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = (Smallest ? nsmallest_spec : nlargest_spec).parse(call, args); !r) return error_of(r);
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    auto n = glue::argument("n", glue::extract_i64(args[0]));
    if (!n) return error_of(n);
    auto column = glue::argument("column", glue::extract_str(args[1]));
    if (!column) return error_of(column);
    if (auto fresh = frame::check_not_stale(**state); !fresh) return error_of(fresh);
    // Refused before the cast to unsigned: -1 would become the largest 64-bit value and return
    // every row that has a value.
    if (*n < 0) return glue::value_error("n must be >= 0");
    auto result = n_extreme_rows(**state, static_cast<std::uint64_t>(*n), *column, Smallest);
    if (!result) return error_of(result);
    return py::DataFrame::create_object(std::move(*result));
}

constexpr std::string_view sort_index_params[] = {"ascending"};
constexpr glue::ArgSpec sort_index_spec{
    .class_name = "DataFrame", .name = "sort_index", .positional = sort_index_params};

PyResult<Ref> sort_index(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = sort_index_spec.parse(call, args); !r) return error_of(r);
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    auto ascending = glue::argument_or("ascending", args[0], true, glue::extract_bool);
    if (!ascending) return error_of(ascending);
    if (auto fresh = frame::check_not_stale(**state); !fresh) return error_of(fresh);
    // `f` refers into `visible`, and the positions from argsort count its rows. They must be
    // applied to this same frame; on the physical frame they would be off by the hidden rows.
    const frame::VisibleFrame visible = frame::visible_frame(**state);
    const Frame& f = visible.get();
    // Labels already in order: the result shares the columns and the labels.
    if (f.index().in_order(*ascending))
        return py::DataFrame::create_object(frame::derived(Frame::from_parts(f, f.columns(), all_rows_in_order(f.index_shared()))));
    const std::vector<std::uint64_t> positions = f.index().argsort(*ascending);
    return py::DataFrame::create_object(frame::derived(f.take_rows(positions)));
}

constexpr const char* HEAD_DOC =
    "head($self, n=5)\n--\n\nFirst `n` rows (pandas `head` = `iloc[:n]`, so a negative `n` drops the\n"
    "last `-n` rows — Python slicing semantics).";
constexpr const char* TAIL_DOC =
    "tail($self, n=5)\n--\n\nLast `n` rows (pandas `tail` = `iloc[-n:]`, so a negative `n` drops the\n"
    "first `-n` rows — Python slicing semantics).";
constexpr const char* NLARGEST_DOC =
    "nlargest($self, n, column)\n--\n\nThe `n` rows with the largest values in `column` (pandas `nlargest`).";
constexpr const char* NSMALLEST_DOC =
    "nsmallest($self, n, column)\n--\n\nThe `n` rows with the smallest values in `column` (pandas `nsmallest`).";
constexpr const char* SORT_INDEX_DOC = "sort_index($self, ascending=True)\n--\n\nSort rows by index label (pandas `sort_index`).";

// The template argument means something different in each pair: true selects head in head_tail but
// the smallest values in n_extreme, so nlargest is the instance with false.
const PyMethodDef methods[] = {
    glue::method<head_tail<true>>("head", HEAD_DOC),
    glue::method<head_tail<false>>("tail", TAIL_DOC),
    glue::method<n_extreme<false>>("nlargest", NLARGEST_DOC),
    glue::method<n_extreme<true>>("nsmallest", NSMALLEST_DOC),
    glue::method<sort_index>("sort_index", SORT_INDEX_DOC),
};
glue::MethodBlock block{.methods = methods};
// The methods reach the DataFrame class through this namespace-scope object; no function here
// hands them over.
const glue::Register registered{py::DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::frame_reshape
