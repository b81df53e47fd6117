// Summary statistics of one column. Sums add one value at a time in row order: the order of
// operations fixes the last bits, and the frame reductions must agree with the series ones.
#include "python/series/stats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "python/convert.h"

namespace sarnel::series {

using glue::PyResult;
using glue::Ref;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr std::string_view kDescribeLabels[] = {"count", "mean", "std", "min", "25%", "50%", "75%", "max"};

}  // namespace

bool is_numeric(ColumnKind kind) noexcept { return kind != ColumnKind::Str && kind != ColumnKind::Datetime; }

CoreError numeric_refusal(DType dtype) {
    std::string text = "a numeric operation is not supported on a ";
    write_dtype_name(text, dtype);
    text += " column";
    return CoreError::type(std::move(text));
}

FloatView::FloatView(const Column& column) {
    if (const auto* d = column.as<F64Data>()) {
        view_ = d->values.span();
    } else {
        owned_ = column.to_f64_values();
        view_ = owned_;
    }
}

PresentSum present_sum(std::span<const double> values, double start) {
    double sum = start;
    std::uint64_t count = 0;
    // Adding -0.0 leaves every sum unchanged (its sign of zero included), so a NaN costs no branch.
    for (double x : values) {
        const bool nan = std::isnan(x);
        sum += nan ? -0.0 : x;
        count += nan ? 0 : 1;
    }
    return {sum, count};
}

PresentSum present_sum(const Column& column, double start) {
    return with_float_rows(column, [start](std::size_t n, auto at) {
        double sum = start;
        std::uint64_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = at(i);
            const bool nan = std::isnan(x);
            sum += nan ? -0.0 : x;
            count += nan ? 0 : 1;
        }
        return PresentSum{sum, count};
    });
}

namespace {

double squared_deviations(const Column& column, double mean) {
    return with_float_rows(column, [mean](std::size_t n, auto at) {
        double ss = -0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = at(i);
            const double d = x - mean;
            ss += std::isnan(x) ? -0.0 : d * d;
        }
        return ss;
    });
}

}  // namespace

double standard_error(const Column& column) {
    const PresentSum s = present_sum(column, -0.0);
    if (s.count < 2) return kNaN;
    const double n = static_cast<double>(s.count);
    const double ss = squared_deviations(column, s.sum / n);
    return std::sqrt((ss / (n - 1.0)) / n);
}

double present_mean(std::span<const double> values) {
    const PresentSum s = present_sum(values, -0.0);
    if (s.count == 0) return kNaN;
    return s.sum / static_cast<double>(s.count);
}

double squared_deviations(std::span<const double> values, double mean) {
    double ss = -0.0;
    for (double x : values) {
        const double d = x - mean;
        ss += std::isnan(x) ? -0.0 : d * d;
    }
    return ss;
}

double sample_variance_of(std::span<const double> values) {
    const PresentSum s = present_sum(values, -0.0);
    if (s.count < 2) return kNaN;
    const double mean = s.sum / static_cast<double>(s.count);
    return squared_deviations(values, mean) / static_cast<double>(s.count - 1);
}

SortedValues::SortedValues(std::span<const double> values) {
    v_.reserve(values.size());
    bool negative_zero = false, positive_zero = false;
    for (double x : values) {
        if (std::isnan(x)) continue;
        if (x == 0.0) (std::signbit(x) ? negative_zero : positive_zero) = true;
        v_.push_back(x);
    }
    // Selection can hand back either zero where a stable sort keeps their input order; equal
    // values of any other kind share one bit pattern, so only mixed zeros need the full sort.
    if (negative_zero && positive_zero) {
        std::stable_sort(v_.begin(), v_.end());
        sorted_ = true;
    }
}

double SortedValues::at(std::uint64_t k) {
    if (k >= v_.size()) internal_error("SortedValues::at: position past the end");
    if (sorted_ || k < settled_) return v_[k];
    const auto first = v_.begin() + static_cast<std::ptrdiff_t>(settled_);
    const auto nth = v_.begin() + static_cast<std::ptrdiff_t>(k);
    if (nth == first) {
        std::iter_swap(first, std::min_element(first, v_.end()));
    } else {
        std::nth_element(first, nth, v_.end());
    }
    settled_ = k + 1;
    return v_[k];
}

double SortedValues::quantile(double q) {
    const double x = q * static_cast<double>(v_.size() - 1);
    const double lo = std::floor(x), hi = std::ceil(x);
    const double a = at(static_cast<std::uint64_t>(lo));
    const double b = at(static_cast<std::uint64_t>(hi));
    return a + (x - lo) * (b - a);
}

PyResult<double> quantile_linear(const Column& column, double q) {
    if (!(q >= 0.0 && q <= 1.0)) return glue::value_error(std::string(QUANTILE_RANGE_MESSAGE));
    const FloatView view(column);
    SortedValues sorted(view.values());
    if (sorted.size() == 0) return kNaN;
    return sorted.quantile(q);
}

double sample_variance(const Column& column) {
    const PresentSum s = present_sum(column, -0.0);
    if (s.count < 2) return kNaN;
    const double mean = s.sum / static_cast<double>(s.count);
    return squared_deviations(column, mean) / static_cast<double>(s.count - 1);
}

std::span<const std::string_view> describe_labels() { return kDescribeLabels; }

PyResult<SeriesRecord> describe_column(const SeriesRecord& series) {
    const Column& column = series.column;
    if (!is_numeric(column.kind())) return std::unexpected(glue::to_exception(numeric_refusal(column.dtype())));
    const FloatView view(column);
    const std::span<const double> v = view.values();
    const PresentSum s = present_sum(v, -0.0);
    const double n = static_cast<double>(s.count);
    const double mean = s.count == 0 ? kNaN : s.sum / n;
    const double std_dev = std::sqrt(sample_variance_of(v));
    double lo = kNaN, hi = kNaN;
    bool seen = false;
    for (double x : v) {
        if (std::isnan(x)) continue;
        if (!seen) {
            lo = hi = x;
            seen = true;
            continue;
        }
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    }
    double q25 = kNaN, q50 = kNaN, q75 = kNaN;
    SortedValues sorted(v);
    if (sorted.size() > 0) {
        q25 = sorted.quantile(0.25);
        q50 = sorted.quantile(0.5);
        q75 = sorted.quantile(0.75);
    }
    std::vector<std::string> labels(kDescribeLabels, kDescribeLabels + std::size(kDescribeLabels));
    return SeriesRecord{Column::from_f64({n, mean, std_dev, lo, q25, q50, q75, hi}), series.name,
                        std::make_shared<Index>(Index::strings(std::move(labels)))};
}

Ref to_np_float(ColumnKind kind, double value) {
    Ref number = Ref::steal(PyFloat_FromDouble(value));
    if (!number) glue::fatal("cannot make a float");
    return convert::box_numpy_scalar(
        kind == ColumnKind::F32 ? convert::NumpyScalarKind::Float32 : convert::NumpyScalarKind::Float64, number.get());
}

}  // namespace sarnel::series
