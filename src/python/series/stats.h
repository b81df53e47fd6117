// Summary statistics of one column, shared by the Series reductions and the DataFrame reductions
// and summaries, which call them column by column. Every helper reads the column's float view
// (missing rows as NaN, str rows NaN) and skips NaN.
#pragma once

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "compute/window.h"
#include "core/column.h"
#include "core/column/reduce.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::series {

inline constexpr std::string_view QUANTILE_RANGE_MESSAGE = "quantile: q must be in [0, 1]";

// The q-quantile of the present values by linear interpolation between the neighbouring sorted
// values; NaN when none. q outside [0, 1] (NaN included) is refused before the column is read.
glue::PyResult<double> quantile_linear(const Column& column, double q);

// The sample variance (divisor n - 1) of the present values; NaN below two.
double sample_variance(const Column& column);

// count, mean, std, min, 25%, 50%, 75%, max of the present values as a float64 series labelled by
// describe_labels, under the input's name; str and datetime columns are refused.
glue::PyResult<SeriesRecord> describe_column(const SeriesRecord& series);

// "count", "mean", "std", "min", "25%", "50%", "75%", "max".
std::span<const std::string_view> describe_labels();

// A statistic as the NumPy float of its column: float32 (rounded) for a float32 column, else float64.
glue::Ref to_np_float(ColumnKind kind, double value);

// The refusal of a numeric statistic on a str or datetime column, naming the dtype.
CoreError numeric_refusal(DType dtype);
bool is_numeric(ColumnKind kind) noexcept;

// ---- building blocks over the float view (NaN skipped) ----

// The float view of a column without copying a float64 column's buffer.
class FloatView {
public:
    explicit FloatView(const Column& column);
    // The view points into the owned copy, which a move keeps in place and a copy would not.
    FloatView(const FloatView&) = delete;
    FloatView& operator=(const FloatView&) = delete;
    FloatView(FloatView&&) noexcept = default;
    FloatView& operator=(FloatView&&) noexcept = default;
    std::span<const double> values() const noexcept { return view_; }

private:
    Buffer<double> owned_;  // from the reused large blocks, so a long view does not fault in fresh pages
    std::span<const double> view_;
};

// The sum of the values that are not NaN, in row order, from `start`; their count beside it.
using PresentSum = ops::PresentSum;
PresentSum present_sum(std::span<const double> values, double start);
// The same over a column's float view, read row by row without building it, `start` a zero.
PresentSum present_sum(const Column& column, double start);
// present_sum of a float64 column, or of an int64 column whose integer sum gives the same bits, in
// lanes (the one chain of additions then runs as fast as several folded side by side); none for the
// other columns.
std::optional<PresentSum> lane_present_sum(const Column& column, double start);
// The standard error of the mean (ddof 1) of the present values; NaN below two.
double standard_error(const Column& column);
// A column's values as the whole-column moments read them: a float64 column's in place, another's
// written a block at a time as its float view holds them (an integer or bool column's as whole
// numbers), or those of a float view already made of it.
window::WholeValues whole_values(const Column& column);
window::WholeValues whole_values(const FloatView& view, const Column& column);
// Pearson's correlation and the sample covariance (ddof 1) of the pairs of two columns' values where
// both are present, below the shorter length.
double correlation(const window::WholeValues& x, const window::WholeValues& y);
double covariance(const window::WholeValues& x, const window::WholeValues& y);

// The least (max: greatest) value of the float view, a zero's sign as `zero` says; NaN when none.
// Integer columns are read in place: their float images keep the order, and a zero is +0.0.
double present_extreme(const Column& column, bool max, ops::ZeroFrom zero);

// Calls `f(n, at)` where at(i) is row i of the column's float view (missing rows and str rows NaN).
template <class F>
decltype(auto) with_float_rows(const Column& column, F&& f);
// The mean of the present values (sum from -0.0 divided by the count); NaN when none.
double present_mean(std::span<const double> values);

// Folds the float views of several equally long columns at once, each in its own row order:
// `step(acc[c], x)` for every row of column c. The columns' chains are independent, so running up to
// four side by side hides the latency of each floating-point step without changing any result bit.
// Float64 columns are read in place, the others converted a block at a time.
template <class Acc, class Step>
void fold_side_by_side(std::span<const Column* const> columns, std::span<Acc> accs, Step step);

// The present values in ascending order as far as the caller asks: values at sorted positions are
// selected instead of sorted where that gives the same value, the sign of a zero included. The
// values read must outlive it.
class SortedValues {
public:
    // The column must outlive it.
    explicit SortedValues(const Column& column);
    // The linear interpolation at each q (0 <= q <= 1) into out; NaN when no value is present.
    void quantiles(std::span<const double> qs, double* out);
    double quantile(double q);
    // The middle value, or the mean of the two middle ones; NaN when no value is present.
    double median();

private:
    // For each q, the values at the floor and at the ceiling of q (count - 1) into out (two per q),
    // count being the number of present values, which it returns (nothing written when 0). Pivots
    // taken from a sample of the rows settle the positions in one pass where they can.
    std::uint64_t bracket(std::span<const double> qs, double* out);
    // The same by counting the values' keys by their leading bits.
    std::uint64_t bracket_by_radix(std::span<const double> qs, double* out);
    // The column's float view, made on first use.
    std::span<const double> floats();

    const Column& column_;
    std::optional<FloatView> view_;
};

namespace detail {

inline constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

}  // namespace detail

template <class F>
decltype(auto) with_float_rows(const Column& column, F&& f) {
    return column.visit([&](const auto& d) -> decltype(auto) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            return f(d.strings.rows(), [](std::size_t) { return detail::kMissing; });
        } else {
            const auto v = d.values.span();
            if constexpr (std::is_same_v<D, F64Data>) {
                return f(v.size(), [v](std::size_t i) { return v[i]; });
            } else if constexpr (std::is_same_v<D, F32Data>) {
                return f(v.size(), [v](std::size_t i) { return static_cast<double>(v[i]); });
            } else if constexpr (std::is_same_v<D, DatetimeData>) {
                return f(v.size(), [v](std::size_t i) { return v[i] == NAT ? detail::kMissing : static_cast<double>(v[i]); });
            } else {
                const ValidityBitmap* b = d.validity.get();
                if constexpr (std::is_same_v<D, BoolData>) {
                    return f(v.size(), [v, b](std::size_t i) {
                        return b && !b->get(i) ? detail::kMissing : (v[i] != 0 ? 1.0 : 0.0);
                    });
                } else if (!b) {
                    return f(v.size(), [v](std::size_t i) { return static_cast<double>(v[i]); });
                } else {
                    return f(v.size(), [v, b](std::size_t i) {
                        return !b->get(i) ? detail::kMissing : static_cast<double>(v[i]);
                    });
                }
            }
        }
    });
}

namespace detail {

inline constexpr std::size_t kFoldBlock = 2048;

// Rows [start, start + n) of the column's float view: in place for float64, else written into
// `scratch` by the column's own conversion (vector lanes where the processor has them).
inline std::span<const double> float_block(const Column& column, std::size_t start, std::size_t n, double* scratch) {
    if (const auto* d = column.as<F64Data>()) return d->values.span().subspan(start, n);
    column.write_f64_rows(start, start + n, scratch, 1);
    return {scratch, n};
}

// The group's accumulators are named by constant indices only (a pack, not a loop over g), so they
// stay in registers: an accumulator array indexed by a loop variable lives in memory, and every
// step would wait for the store of the one before.
template <class Acc, class Step, std::size_t... G>
void fold_group(const Column* const* columns, Acc* accs, Step& step, std::index_sequence<G...>) {
    constexpr std::size_t kGroup = sizeof...(G);
    const std::size_t n = columns[0]->len();
    if (((columns[G]->len() != n) || ...)) internal_error("fold_side_by_side: columns of different lengths");
    std::vector<double> scratch(kGroup * kFoldBlock);
    for (std::size_t start = 0; start < n; start += kFoldBlock) {
        const std::size_t len = std::min(kFoldBlock, n - start);
        const double* p[kGroup] = {float_block(*columns[G], start, len, &scratch[G * kFoldBlock]).data()...};
        // Taken afresh after the conversions' calls, which would otherwise keep them on the stack.
        Acc a[kGroup] = {accs[G]...};
        for (std::size_t i = 0; i < len; ++i) (step(a[G], p[G][i]), ...);
        ((accs[G] = a[G]), ...);
    }
}

}  // namespace detail

// A column the pair kernels read in place, rows [0, n): float64 and int64; none for the others.
inline std::optional<ops::PairColumn> in_place_pair_column(const Column& c, std::size_t n) {
    if (const auto* d = c.as<F64Data>()) return ops::PairColumn(d->values.span().first(n));
    if (const auto* d = c.as<I64Data>()) return ops::PairColumn(d->values.span().first(n), d->validity.get());
    return std::nullopt;
}

// Calls `f(x, y)` over consecutive equally long blocks (ops::PairColumn) of two columns' float views,
// the rows below the shorter length in order: float64 and int64 columns in place (at once when both
// are), the others converted a block at a time. A `blocks` argument of stats::pair_moments.
template <class F>
void pair_blocks(const Column& x, const Column& y, F&& f) {
    const std::size_t n = std::min(x.len(), y.len());
    const auto px = in_place_pair_column(x, n), py = in_place_pair_column(y, n);
    if (px && py) return f(*px, *py);
    std::vector<double> scratch(2 * detail::kFoldBlock);
    for (std::size_t start = 0; start < n; start += detail::kFoldBlock) {
        const std::size_t len = std::min(detail::kFoldBlock, n - start);
        f(ops::PairColumn(detail::float_block(x, start, len, scratch.data())),
          ops::PairColumn(detail::float_block(y, start, len, scratch.data() + detail::kFoldBlock)));
    }
}

template <class Acc, class Step>
void fold_side_by_side(std::span<const Column* const> columns, std::span<Acc> accs, Step step) {
    if (columns.size() != accs.size()) internal_error("fold_side_by_side: one accumulator per column");
    std::size_t k = 0;
    for (; k + 4 <= columns.size(); k += 4) detail::fold_group(&columns[k], &accs[k], step, std::make_index_sequence<4>());
    switch (columns.size() - k) {
        case 3: detail::fold_group(&columns[k], &accs[k], step, std::make_index_sequence<3>()); break;
        case 2: detail::fold_group(&columns[k], &accs[k], step, std::make_index_sequence<2>()); break;
        case 1: detail::fold_group(&columns[k], &accs[k], step, std::make_index_sequence<1>()); break;
        default: break;
    }
}

}  // namespace sarnel::series
