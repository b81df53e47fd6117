// DataFrame reductions and summaries: one value per column (as a series labelled by column names),
// truthiness and extreme labels per column, `describe`, and the pairwise correlation and covariance
// matrices. Each reads the visible rows of a frame whose directive columns are up to date.
#include "python/frame/reduce.h"

#include <cmath>
#include <limits>

#include "compute/window.h"
#include "core/column/reduce.h"
#include "python/frame/method.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/keys.h"
#include "python/series/stats.h"

namespace sarnel::frame_reduce {

using glue::PyResult;
using glue::Ref;

namespace {

// The mean of a column without present values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Which column kinds a reduction takes; the others are passed over without an entry.
enum class Takes : std::uint8_t { Numbers, NumbersAndBool, Everything };

// Bool columns fall outside Numbers, so a reduction over Numbers gives them no entry at all rather
// than treating them as 0 and 1.
bool takes(Takes t, ColumnKind kind) {
    switch (t) {
        case Takes::Numbers:
            return kind == ColumnKind::F64 || kind == ColumnKind::F32 || kind == ColumnKind::I64 ||
                   kind == ColumnKind::I32;
        case Takes::NumbersAndBool: return series::is_numeric(kind);
        case Takes::Everything: return true;
    }
    // Reached only if `t` holds none of the listed values; such a selection takes no column.
    return false;
}

// Walks the taken columns in frame order; `value(column)` gives one number or the error to raise.
template <Takes T, class F>
PyResult<SeriesRecord> reduce_columns(const Frame& visible, F&& value) {
    // Both lists grow only for taken columns, which keeps each value beside its label: int64 a,
    // text s and float64 b give the labels a, b.
    std::vector<std::string> labels;
    std::vector<double> values;
    for (std::size_t i = 0; i < visible.width(); ++i) {
        const Column& column = visible.columns()[i];
        if (!takes(T, column.kind())) continue;
        // The first failing column ends the walk, and the values gathered so far are dropped with
        // it.
        PyResult<double> v = value(column);
        if (!v) return error_of(v);
        labels.push_back(visible.names()[i]);
        values.push_back(*v);
    }
    return frame::per_column_series(Column::from_f64(std::move(values)), std::move(labels));
}

// The per-column function is a template argument, so each reduction becomes a function of its own
// with the plain signature that the method table needs, and the lambdas have nothing to capture.
template <Takes T, double (*Value)(const Column&)>
PyResult<Ref> float_reduction(PyObject* self) {
    return frame::with_visible(self, [](const DataFrameState&, const Frame& visible) -> PyResult<Ref> {
        auto result = reduce_columns<T>(visible, [](const Column& c) -> PyResult<double> { return Value(c); });
        if (!result) return error_of(result);
        return series::wrap(std::move(*result));
    });
}

// The taken columns and their names, for the folds below.
struct Taken {
    std::vector<std::string> labels;
    // Points into the visible frame's columns, in the same order as `labels`; use it only while
    // that frame is alive.
    std::vector<const Column*> columns;
};

// The same selection as in reduce_columns, but made up front, because a fold over several columns
// needs all of them at once.
Taken take_columns(const Frame& visible, Takes t) {
    Taken out;
    for (std::size_t i = 0; i < visible.width(); ++i) {
        const Column& c = visible.columns()[i];
        if (!takes(t, c.kind())) continue;
        out.labels.push_back(visible.names()[i]);
        out.columns.push_back(&c);
    }
    return out;
}

// A reduction whose per-column work is a fold over the float view: all taken columns are folded
// together, each giving the same bits as folding it alone.
template <Takes T, std::vector<double> (*Values)(std::span<const Column* const>)>
PyResult<Ref> folded_reduction(PyObject* self) {
    return frame::with_visible(self, [](const DataFrameState&, const Frame& visible) -> PyResult<Ref> {
        // `Values` must return exactly one number per pointer and in the same order, since the
        // labels are attached by position alone.
        Taken taken = take_columns(visible, T);
        return series::wrap(
            frame::per_column_series(Column::from_f64(Values(taken.columns)), std::move(taken.labels)));
    });
}

using Spans = std::span<const Column* const>;

// Folds each column as `step(acc[i], x)` over its float view in row order; a column that
// `alone(column, acc[i])` reduces by itself (with the same bits, returning true) is passed over by the
// fold, which runs the others side by side.
template <class Acc, class Alone, class Step>
void fold_columns(Spans columns, std::vector<Acc>& acc, Alone alone, Step step) {
    // These three lists run in parallel: a column left for the fold, its accumulator, and its
    // place in `columns`.
    std::vector<const Column*> folded;
    std::vector<Acc> part;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // When `alone` returns true it has already stored the result in acc[i]. When it returns
        // false it must leave acc[i] as it was, because the fold starts from that value.
        if (alone(*columns[i], acc[i])) continue;
        folded.push_back(columns[i]);
        part.push_back(acc[i]);
        at.push_back(i);
    }
    series::fold_side_by_side<Acc>(folded, part, step);
    // Puts the folded results back in their places. If the middle one of three columns was reduced
    // alone, `at` is 0, 2 and part[1] goes to acc[2].
    for (std::size_t j = 0; j < folded.size(); ++j) acc[at[j]] = part[j];
}

// The columns the lane kernels take are summed alone, the others folded together.
std::vector<series::PresentSum> present_sums(Spans columns) {
    // The seed is -0.0 because adding it changes no value, not even the sign of a zero: 0.0 + -0.0
    // is 0.0, so a positive seed would turn a sum of negative zeros positive.
    std::vector<series::PresentSum> acc(columns.size(), series::PresentSum{-0.0, 0});
    auto alone = [](const Column& c, series::PresentSum& a) {
        // An empty result means the lane kernel does not take this column; the accumulator then
        // keeps its seed and the column goes to the fold.
        const auto sum = series::lane_present_sum(c, a.sum);
        if (sum) a = *sum;
        return sum.has_value();
    };
    fold_columns(columns, acc, alone, [](series::PresentSum& a, double x) {
        // A NaN adds -0.0 to the sum and 0 to the count, which leaves both unchanged: 1.5, NaN,
        // 2.5 ends with sum 4.0 and count 2.
        const bool nan = std::isnan(x);
        a.sum += nan ? -0.0 : x;
        a.count += nan ? 0 : 1;
    });
    return acc;
}

// The sums alone, without the counts: the fold's step is a single addition.
std::vector<double> sums(Spans columns) {
    // Uses the same seed and the same replacement for NaN as present_sums, so that a sum does not
    // depend on which of the two functions made it.
    std::vector<double> acc(columns.size(), -0.0);
    auto alone = [](const Column& c, double& a) {
        // The kernel counts as well; only its sum is kept.
        const auto sum = series::lane_present_sum(c, a);
        if (sum) a = sum->sum;
        return sum.has_value();
    };
    fold_columns(columns, acc, alone, [](double& a, double x) { a += std::isnan(x) ? -0.0 : x; });
    return acc;
}

std::vector<double> products(Spans columns) {
    // One is the neutral factor, used both as the seed and in place of NaN: 2, NaN, 3 gives 6, and
    // a column in which each value is NaN gives 1. All columns go through the fold here, with no
    // separate path for some of them.
    std::vector<double> acc(columns.size(), 1.0);
    series::fold_side_by_side<double>(columns, acc, [](double& a, double x) { a *= std::isnan(x) ? 1.0 : x; });
    return acc;
}

// The direction is a template parameter so that extremes<false> and extremes<true> are two
// functions that fit the `Values` parameter of folded_reduction.
template <bool Max>
std::vector<double> extremes(Spans columns) {
    std::vector<double> out;
    // A present value replaces the running one unless the running one is already smaller (larger),
    // so of equal zeros the last one's sign stays.
    for (const Column* c : columns) out.push_back(series::present_extreme(*c, Max, ops::ZeroFrom::Last));
    return out;
}

// Divides by the number of present values, not by the number of rows: 1.5, NaN, 2.5 gives 4.0 / 2
// = 2.0. A count of zero is answered with NaN before any division.
std::vector<double> means(Spans columns) {
    std::vector<double> out;
    for (const series::PresentSum& s : present_sums(columns))
        out.push_back(s.count == 0 ? kNaN : s.sum / static_cast<double>(s.count));
    return out;
}

// The moments of one column: those of its float view (a float64 column's own values, another's
// converted a block at a time as they are read).
double column_var(const Column& c) { return window::whole_var(series::whole_values(c), 1); }
// The 1 is the ddof, as for the variance above and the standard error below: the squared
// deviations are divided by n - 1. For 1 and 3 they add up to 2, so the variance is 2 and this is
// its square root.
double column_std(const Column& c) { return window::whole_std(series::whole_values(c), 1); }
double column_sem(const Column& c) { return window::whole_sem(series::whole_values(c), 1); }
// The skewness and the kurtosis take no ddof argument.
double column_skew(const Column& c) { return window::whole_skew(series::whole_values(c)); }
double column_kurt(const Column& c) { return window::whole_kurt(series::whole_values(c)); }
// The result is dereferenced without a check, which relies on 0.5 lying inside the range that
// quantile_linear accepts.
double column_median(const Column& c) { return *series::quantile_linear(c, 0.5); }

constexpr std::string_view q_params[] = {"q"};
// Nothing is required: without `q` the method uses 0.5 and gives the medians.
constexpr glue::ArgSpec quantile_spec{.class_name = "DataFrame", .name = "quantile", .positional = q_params};

// Goes through the steps of with_visible by hand, because the argument has to be converted between
// borrowing the receiver and the stale guard.
PyResult<Ref> quantile(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = quantile_spec.parse(call, args); !r) return error_of(r);
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    // Only the type of `q` is settled here, so a value that is no number is refused even when the
    // frame has no column to reduce.
    auto q = glue::argument_or("q", args[0], 0.5, glue::extract_f64);
    if (!q) return error_of(q);
    if (auto fresh = frame::check_not_stale(**state); !fresh) return error_of(fresh);
    const frame::VisibleFrame visible = frame::visible_frame(**state);
    // The range of q is checked as the first taken column is reduced: without one, nothing refuses it.
    auto result = reduce_columns<Takes::NumbersAndBool>(
        visible.get(), [q = *q](const Column& c) { return series::quantile_linear(c, q); });
    if (!result) return error_of(result);
    return series::wrap(std::move(*result));
}

// Applies no selection by kind: text and datetime columns have an entry too, so the labels are
// simply all the frame's names.
PyResult<Ref> count(PyObject* self) {
    return frame::with_visible(self, [](const DataFrameState&, const Frame& visible) -> PyResult<Ref> {
        std::vector<std::int64_t> counts;
        for (const Column& c : visible.columns()) counts.push_back(static_cast<std::int64_t>(c.count_present()));
        return series::wrap(frame::per_column_series(Column::from_i64(std::move(counts)), visible.names()));
    });
}

// Distinct present cells by their equality keys: floats by bit pattern (0.0 and -0.0 differ).
PyResult<Ref> nunique(PyObject* self) {
    return frame::with_visible(self, [](const DataFrameState&, const Frame& visible) -> PyResult<Ref> {
        // As in `count`, each column has an entry whatever its kind, and the result is int64.
        std::vector<std::int64_t> counts;
        for (const Column& c : visible.columns())
            counts.push_back(static_cast<std::int64_t>(series::distinct_count(c)));
        return series::wrap(frame::per_column_series(Column::from_i64(std::move(counts)), visible.names()));
    });
}

}  // namespace

// Does not look for stale directive columns itself; a caller has to do that first, as
// any_all_method does.
SeriesRecord any_all(const DataFrameState& state, bool any) {
    const frame::VisibleFrame visible = frame::visible_frame(state);
    std::vector<std::uint8_t> results;
    for (const Column& c : visible->columns()) {
        const std::vector<std::uint8_t> truth = c.truth_mask();
        // The answer when no present cell decides otherwise: false for `any`, true for `all`. An
        // empty column and one with only missing cells therefore give those values.
        bool result = !any;
        for (std::uint64_t row = 0; row < truth.size(); ++row) {
            // A missing cell is passed over before its truth byte is read, so it can neither
            // satisfy `any` nor break `all`.
            if (!c.is_valid(row)) continue;
            // `any` looks for a true cell and `all` for a false one, and the first found settles
            // the column, with `any` itself as the result. For the cells 0, missing, 3, `any`
            // stops at the last with true and `all` at the first with false.
            if (any ? truth[row] != 0 : truth[row] == 0) {
                result = any;
                break;
            }
        }
        results.push_back(result ? 1 : 0);
    }
    return frame::per_column_series(Column::from_bool(std::move(results)), visible->names());
}

// Like any_all, this leaves the stale guard to its caller. It finds one row position per column
// and turns them all into index labels in one step at the end.
PyResult<SeriesRecord> idx_extreme(const DataFrameState& state, bool max) {
    const frame::VisibleFrame visible = frame::visible_frame(state);
    std::vector<std::uint64_t> positions;
    for (const Column& c : visible->columns()) {
        const auto pos = c.arg_extreme(max);
        // A single column without an extreme fails the whole call; there is no entry that stands
        // for a missing label.
        if (!pos) return glue::value_error("Encountered all NA values");
        positions.push_back(*pos);
    }
    // Positions count visible rows, so they must be looked up in the visible index. They follow
    // column order and may repeat: with index x, y, z the positions 2, 0, 2 give z, x, z.
    return frame::per_column_series(visible->index().take(positions).to_column(), visible->names());
}

// Unlike any_all and idx_extreme, this makes the stale check itself. The result is a square frame
// whose columns and rows are both labelled by the numeric columns, in frame order.
PyResult<DataFrameState> pairwise_matrix(const DataFrameState& state, PairStatistic statistic) {
    if (auto fresh = frame::check_not_stale(state); !fresh) return error_of(fresh);
    const frame::VisibleFrame visible = frame::visible_frame(state);
    std::vector<std::string> names;
    // float64 columns are read in place, the others converted once for all their pairs.
    std::vector<series::FloatView> views;
    std::vector<window::WholeValues> values;
    // Each entry of `values` is built from a reference to an element of `views`. Reserving the
    // full width, which the loop cannot exceed, keeps the vector from reallocating and leaving
    // those references dangling.
    views.reserve(visible->width());
    for (std::size_t i = 0; i < visible->width(); ++i) {
        const Column& c = visible->columns()[i];
        if (!takes(Takes::Numbers, c.kind())) continue;
        names.push_back(visible->names()[i]);
        values.push_back(series::whole_values(views.emplace_back(c), c));
    }
    const std::size_t k = names.size();
    // Both statistics are symmetric in their arguments bit for bit (each moment is the exact one
    // rounded, and the finishing's products commute), so each pair is computed once.
    std::vector<std::vector<double>> matrix(k, std::vector<double>(k));
    // Runs over the pairs with i up to j and writes each result to both mirrored cells, so three
    // columns need 6 calls instead of 9. The diagonal is computed by the statistic like any other
    // pair, not filled in as a constant.
    for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t i = 0; i <= j; ++i) matrix[j][i] = matrix[i][j] = statistic(values[i], values[j]);
    }
    std::vector<Column> columns;
    columns.reserve(k);
    // Each inner vector becomes one column of the result; the matrix being symmetric, it makes no
    // difference whether it is seen as a row or a column.
    for (auto& col : matrix) columns.push_back(Column::from_f64(std::move(col)));
    // `names` is copied, not moved, because it serves both as the column names and as the index
    // labels.
    auto made = Frame::create(names, std::move(columns), Index::strings(names));
    if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
    return frame::derived(std::move(*made));
}

namespace {

template <bool Any>
PyResult<Ref> any_all_method(PyObject* self) {
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    // This guard is what any_all relies on; it has to come before the call.
    if (auto fresh = frame::check_not_stale(**state); !fresh) return error_of(fresh);
    return series::wrap(any_all(**state, Any));
}

template <bool Max>
PyResult<Ref> idx_method(PyObject* self) {
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    // Needed here because idx_extreme reads the columns without checking them.
    if (auto fresh = frame::check_not_stale(**state); !fresh) return error_of(fresh);
    auto result = idx_extreme(**state, Max);
    if (!result) return error_of(result);
    return series::wrap(std::move(*result));
}

// Has no stale guard of its own, since pairwise_matrix begins with one.
template <bool Correlation>
PyResult<Ref> pair_method(PyObject* self) {
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return error_of(state);
    auto result = pairwise_matrix(**state, Correlation ? PairStatistic{series::correlation} : PairStatistic{series::covariance});
    if (!result) return error_of(result);
    return py::DataFrame::create_object(std::move(*result));
}

// Describes each numeric column as a series and puts the results side by side, so the summaries
// must all have the rows of describe_labels in that order.
PyResult<Ref> describe(PyObject* self) {
    return frame::with_visible(self, [](const DataFrameState&, const Frame& visible) -> PyResult<Ref> {
        std::vector<std::string> names;
        std::vector<Column> columns;
        for (std::size_t i = 0; i < visible.width(); ++i) {
            const Column& c = visible.columns()[i];
            if (!takes(Takes::Numbers, c.kind())) continue;
            // The summary function takes a whole series, hence the clone with its name and the
            // shared index. Only the column of its result is kept; the labels are set once for the
            // frame below.
            auto summary = series::describe_column(SeriesRecord{c.clone(), visible.names()[i], visible.index_shared()});
            if (!summary) return error_of(summary);
            names.push_back(visible.names()[i]);
            columns.push_back(std::move(summary->column));
        }
        std::vector<std::string> labels;
        // Without numeric columns the labels are left out as well, so the result is an empty frame
        // and not eight labelled rows without columns. The test has to come before `names` is
        // moved into the new frame.
        if (!names.empty()) {
            for (std::string_view l : series::describe_labels()) labels.emplace_back(l);
        }
        auto made = Frame::create(std::move(names), std::move(columns), Index::strings(std::move(labels)));
        if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
        return py::DataFrame::create_object(frame::derived(std::move(*made)));
    });
}

// In these texts the part before the "--" line is the signature that CPython shows, and the rest
// is the help text.
constexpr const char* COUNT_DOC =
    "count($self)\n--\n\nPer-column count of non-missing values (pandas `count`) -> a Series indexed\n"
    "by column name (`int64`), reading each column's validity.";
constexpr const char* SUM_DOC =
    "sum($self)\n--\n\nPer-column NaN-skipping sum (pandas `df.sum()`; non-numeric skipped).";
constexpr const char* PROD_DOC = "prod($self)\n--\n\nPer-column NaN-skipping product (pandas `df.prod()`).";
constexpr const char* MEAN_DOC = "mean($self)\n--\n\nPer-column NaN-skipping mean (pandas `df.mean()`).";
constexpr const char* VAR_DOC = "var($self)\n--\n\nPer-column sample variance (ddof=1, pandas `df.var()`).";
constexpr const char* STD_DOC = "std($self)\n--\n\nPer-column sample standard deviation (pandas `df.std()`).";
constexpr const char* MEDIAN_DOC = "median($self)\n--\n\nPer-column NaN-skipping median (pandas `df.median()`).";
// The default written here is text only and has to match the 0.5 that `quantile` passes to
// argument_or.
constexpr const char* QUANTILE_DOC = "quantile($self, q=0.5)\n--\n\nPer-column `q`-quantile (pandas `df.quantile(q)`).";
constexpr const char* MIN_DOC =
    "min($self)\n--\n\nPer-column NaN-skipping minimum (pandas `df.min()`; numeric columns).";
constexpr const char* MAX_DOC = "max($self)\n--\n\nPer-column NaN-skipping maximum (pandas `df.max()`).";
constexpr const char* NUNIQUE_DOC =
    "nunique($self)\n--\n\nPer-column count of distinct present values (pandas `df.nunique()`).";
constexpr const char* SEM_DOC = "sem($self)\n--\n\nPer-column standard error of the mean (pandas `sem`).";
constexpr const char* SKEW_DOC = "skew($self)\n--\n\nPer-column unbiased skewness (pandas `skew`).";
constexpr const char* KURT_DOC = "kurt($self)\n--\n\nPer-column unbiased excess kurtosis (pandas `kurt`).";
constexpr const char* ANY_DOC =
    "any($self)\n--\n\nPer-column truthiness `any` (pandas `df.any()`): a present, non-zero /\n"
    "True / non-empty cell counts.";
constexpr const char* ALL_DOC = "all($self)\n--\n\nPer-column truthiness `all` (pandas `df.all()`), NA-skipping.";
constexpr const char* IDXMAX_DOC =
    "idxmax($self)\n--\n\nPer-column index label of the maximum (pandas `df.idxmax()`).";
constexpr const char* IDXMIN_DOC =
    "idxmin($self)\n--\n\nPer-column index label of the minimum (pandas `df.idxmin()`).";
constexpr const char* DESCRIBE_DOC =
    "describe($self)\n--\n\nPer-column summary statistics over the numeric columns (pandas `describe`):\n"
    "a frame indexed by `count / mean / std / min / 25% / 50% / 75% / max`.";
constexpr const char* CORR_DOC =
    "corr($self)\n--\n\nPairwise Pearson correlation matrix over the numeric columns (pandas\n"
    "`corr`): a square frame indexed and labelled by those column names.";
constexpr const char* COV_DOC =
    "cov($self)\n--\n\nPairwise sample covariance matrix over the numeric columns (pandas `cov`).";

// The `Takes` argument decides which columns appear in a result. Sum, prod, min, max, sem, skew
// and kurt leave bool columns out, while mean, var, std and median take them, as does quantile in
// its own body. Changing one changes the labels that users get back.
const PyMethodDef methods[] = {
    glue::method_noargs<count>("count", COUNT_DOC),
    glue::method_noargs<folded_reduction<Takes::Numbers, sums>>("sum", SUM_DOC),
    glue::method_noargs<folded_reduction<Takes::Numbers, products>>("prod", PROD_DOC),
    glue::method_noargs<folded_reduction<Takes::NumbersAndBool, means>>("mean", MEAN_DOC),
    glue::method_noargs<float_reduction<Takes::NumbersAndBool, column_var>>("var", VAR_DOC),
    glue::method_noargs<float_reduction<Takes::NumbersAndBool, column_std>>("std", STD_DOC),
    glue::method_noargs<float_reduction<Takes::NumbersAndBool, column_median>>("median", MEDIAN_DOC),
    glue::method<quantile>("quantile", QUANTILE_DOC),
    glue::method_noargs<folded_reduction<Takes::Numbers, extremes<false>>>("min", MIN_DOC),
    glue::method_noargs<folded_reduction<Takes::Numbers, extremes<true>>>("max", MAX_DOC),
    glue::method_noargs<nunique>("nunique", NUNIQUE_DOC),
    glue::method_noargs<any_all_method<true>>("any", ANY_DOC),
    glue::method_noargs<any_all_method<false>>("all", ALL_DOC),
    glue::method_noargs<idx_method<true>>("idxmax", IDXMAX_DOC),
    glue::method_noargs<idx_method<false>>("idxmin", IDXMIN_DOC),
    glue::method_noargs<float_reduction<Takes::Numbers, column_sem>>("sem", SEM_DOC),
    glue::method_noargs<float_reduction<Takes::Numbers, column_skew>>("skew", SKEW_DOC),
    glue::method_noargs<float_reduction<Takes::Numbers, column_kurt>>("kurt", KURT_DOC),
    glue::method_noargs<describe>("describe", DESCRIBE_DOC),
    glue::method_noargs<pair_method<true>>("corr", CORR_DOC),
    glue::method_noargs<pair_method<false>>("cov", COV_DOC),
};
glue::MethodBlock block{.methods = methods};
// Constructed when the module's statics are initialised, which adds the block to the DataFrame
// registry without a call from elsewhere; `block` has to be declared before it.
const glue::Register registered{py::DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::frame_reduce
