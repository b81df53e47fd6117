// Summary statistics of one column, shared by the Series reductions and the DataFrame reductions
// and summaries, which call them column by column. Every helper reads the column's float view
// (missing rows as NaN, str rows NaN) and skips NaN.
#pragma once

#include <span>
#include <string_view>

#include "core/column.h"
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
    std::vector<double> owned_;
    std::span<const double> view_;
};

// The sum of the values that are not NaN, in row order, from `start`; their count beside it.
struct PresentSum {
    double sum;
    std::uint64_t count;
};
PresentSum present_sum(std::span<const double> values, double start);
// The mean of the present values (sum from -0.0 divided by the count); NaN when none.
double present_mean(std::span<const double> values);
// The sum of squared deviations from `mean` over the present values, in row order.
double squared_deviations(std::span<const double> values, double mean);
// The variance as sample_variance computes it, over a float view.
double sample_variance_of(std::span<const double> values);
// sqrt((ss / (n - 1)) / n) with ss the squared deviations from the mean; NaN below two values.
double standard_error(std::span<const double> values);

// The present values in ascending order as far as the caller asks: values at sorted positions are
// selected instead of sorted where that gives the same value, the sign of a zero included.
class SortedValues {
public:
    explicit SortedValues(std::span<const double> values);
    std::uint64_t size() const noexcept { return v_.size(); }
    // The value at sorted position k; positions must be asked for in non-decreasing order.
    double at(std::uint64_t k);
    // The linear interpolation at q (0 <= q <= 1, size() > 0).
    double quantile(double q);

private:
    std::vector<double> v_;
    std::uint64_t settled_ = 0;  // positions below this are final
    bool sorted_ = false;
};

}  // namespace sarnel::series
