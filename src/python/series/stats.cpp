// Summary statistics of one column. Sums add one value at a time in row order: the order of
// operations fixes the last bits, and the frame reductions must agree with the series ones.
#include "python/series/stats.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "core/column/elementwise.h"
#include "core/column/order.h"
#include "core/column/reduce.h"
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
        double* out = nullptr;
        owned_ = ops::fresh_values<double>(column.len(), out);
        column.write_f64_rows(0, column.len(), out, 1);
        view_ = std::span<const double>(out, column.len());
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

SortedValues::SortedValues(std::span<const double> values) : values_(values) {
    const ops::KeyRange range = ops::key_range(values);
    size_ = range.count;
    lo_ = range.lo;
    hi_ = range.hi;
    const bool negative_zero = range.negative_zero, positive_zero = range.positive_zero;
    // Selection can hand back either zero where a stable sort keeps their input order; equal
    // values of any other kind share one bit pattern, so only mixed zeros need the full sort.
    if (negative_zero && positive_zero) {
        sorted_values_.reserve(size_);
        for (double x : values)
            if (!std::isnan(x)) sorted_values_.push_back(x);
        std::stable_sort(sorted_values_.begin(), sorted_values_.end());
        sorted_ = true;
    }
}

namespace {

// Below this many values, selection works in place; above, the values are first narrowed by radix.
constexpr std::size_t kSelectInPlace = 2048;
constexpr int kRadixBits = 12;  // 4096 counters stay in the first-level cache
constexpr std::size_t kBuckets = std::size_t{1} << kRadixBits;

// The values at sorted positions `ks` (ascending) of `v`, by selection in place: each position is
// found among the values not yet below an earlier one, the first of them as their minimum.
void select_in_place(std::span<double> v, std::span<const std::uint64_t> ks, double* out) {
    std::size_t settled = 0;
    for (std::size_t j = 0; j < ks.size(); ++j) {
        const std::size_t k = ks[j];
        if (k >= settled) {
            const auto first = v.begin() + static_cast<std::ptrdiff_t>(settled);
            const auto nth = v.begin() + static_cast<std::ptrdiff_t>(k);
            if (nth == first) std::iter_swap(first, std::min_element(first, v.end()));
            else std::nth_element(first, nth, v.end());
            settled = k + 1;
        }
        out[j] = v[k];
    }
}

// Values to select among: `count` of them are not NaN (the others are passed over), their keys
// between lo and hi.
struct Candidates {
    std::span<const double> values;
    std::uint64_t count;
    std::uint64_t lo, hi;
};

// The values at sorted positions `ks` (ascending) of the candidates, which hold not both zeros: the
// counts of the keys by their leading bits place each position in one bucket, and the position is
// found among that bucket's values alone. Equal values hold equal bits, so the value at a position
// is the same whichever way it is found.
void radix_select(const Candidates& c, std::span<const std::uint64_t> ks, double* out) {
    const std::span<const double> v = c.values;
    if (c.count <= kSelectInPlace || v.size() >= std::numeric_limits<std::uint32_t>::max() || ks.size() > 64) {
        std::vector<double> present;
        present.reserve(c.count);
        for (double x : v)
            if (!std::isnan(x)) present.push_back(x);
        return select_in_place(present, ks, out);
    }
    if (c.lo == c.hi) {
        const double only = *std::find_if(v.begin(), v.end(), [](double x) { return !std::isnan(x); });
        for (std::size_t j = 0; j < ks.size(); ++j) out[j] = only;
        return;
    }
    const std::uint64_t lo = c.lo;
    const int shift = std::max(0, static_cast<int>(std::bit_width(c.hi - lo)) - kRadixBits);
    // A NaN counts in the bucket past the last, which no position asks for.
    auto bucket = [lo, shift](double x) {
        return std::isnan(x) ? kBuckets : static_cast<std::size_t>((order::order_key(x) - lo) >> shift);
    };
    std::vector<std::uint32_t> counts(kBuckets + 1, 0);
    for (double x : v) ++counts[bucket(x)];
    // The bucket of each position and the first position of that bucket.
    std::vector<std::size_t> bucket_of(ks.size()), start_of(ks.size());
    std::size_t b = 0, below = 0;
    for (std::size_t j = 0; j < ks.size(); ++j) {
        while (below + counts[b] <= ks[j]) below += counts[b++];
        bucket_of[j] = b;
        start_of[j] = below;
    }
    // The values of the buckets asked for, one part per distinct bucket, with their least and
    // greatest keys.
    std::vector<std::uint8_t> part_of(kBuckets + 1, 0);
    std::vector<std::vector<double>> parts;
    for (std::size_t j = 0; j < ks.size(); ++j) {
        if (part_of[bucket_of[j]] != 0) continue;
        parts.emplace_back().reserve(counts[bucket_of[j]]);
        part_of[bucket_of[j]] = static_cast<std::uint8_t>(parts.size());
    }
    std::vector<std::uint64_t> part_lo(parts.size(), std::numeric_limits<std::uint64_t>::max()), part_hi(parts.size(), 0);
    for (double x : v) {
        const std::uint8_t p = part_of[bucket(x)];
        if (p == 0) continue;
        parts[p - 1].push_back(x);
        const std::uint64_t k = order::order_key(x);
        part_lo[p - 1] = std::min(part_lo[p - 1], k);
        part_hi[p - 1] = std::max(part_hi[p - 1], k);
    }
    for (std::size_t j = 0; j < ks.size();) {
        // The positions in one bucket are consecutive in ks: they are found together.
        std::size_t e = j;
        std::vector<std::uint64_t> inner;
        while (e < ks.size() && bucket_of[e] == bucket_of[j]) inner.push_back(ks[e++] - start_of[j]);
        const std::size_t p = part_of[bucket_of[j]] - 1;
        radix_select({parts[p], parts[p].size(), part_lo[p], part_hi[p]}, inner, out + j);
        j = e;
    }
}

}  // namespace

void SortedValues::select(std::span<const std::uint64_t> ks, double* out) {
    for (std::size_t j = 0; j < ks.size(); ++j)
        if (ks[j] >= size_ || (j > 0 && ks[j] < ks[j - 1]))
            internal_error("SortedValues::select: positions out of order or past the end");
    if (sorted_) {
        for (std::size_t j = 0; j < ks.size(); ++j) out[j] = sorted_values_[ks[j]];
        return;
    }
    radix_select({values_, size_, lo_, hi_}, ks, out);
}

double SortedValues::at(std::uint64_t k) {
    double out;
    select(std::span<const std::uint64_t>(&k, 1), &out);
    return out;
}

void SortedValues::quantiles(std::span<const double> qs, double* out) {
    // Each quantile interpolates between the values at the floor and the ceiling of q (n - 1).
    std::vector<std::uint64_t> ks;
    std::vector<double> xs;
    for (double q : qs) {
        const double x = q * static_cast<double>(size_ - 1);
        xs.push_back(x);
        ks.push_back(static_cast<std::uint64_t>(std::floor(x)));
        ks.push_back(static_cast<std::uint64_t>(std::ceil(x)));
    }
    std::vector<std::uint64_t> distinct = ks;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<double> found(distinct.size());
    select(distinct, found.data());
    auto value_at = [&](std::uint64_t k) {
        return found[static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), k) - distinct.begin())];
    };
    for (std::size_t i = 0; i < qs.size(); ++i) {
        const double lo = std::floor(xs[i]);
        const double a = value_at(ks[2 * i]);
        const double b = value_at(ks[2 * i + 1]);
        out[i] = a + (xs[i] - lo) * (b - a);
    }
}

double SortedValues::quantile(double q) {
    double out;
    quantiles(std::span<const double>(&q, 1), &out);
    return out;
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
    // The variance as sample_variance_of computes it, from the sum already taken.
    const double variance = s.count < 2 ? kNaN : squared_deviations(v, mean) / static_cast<double>(s.count - 1);
    const double std_dev = std::sqrt(variance);
    // The first of equal extremes, as a running minimum and maximum keep it.
    const double lo = ops::float_extreme(v, false, ops::ZeroFrom::First).value_or(kNaN);
    const double hi = ops::float_extreme(v, true, ops::ZeroFrom::First).value_or(kNaN);
    double quartiles[3] = {kNaN, kNaN, kNaN};
    SortedValues sorted(v);
    if (sorted.size() > 0) {
        constexpr double kQuartiles[] = {0.25, 0.5, 0.75};
        sorted.quantiles(kQuartiles, quartiles);
    }
    const double q25 = quartiles[0], q50 = quartiles[1], q75 = quartiles[2];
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
