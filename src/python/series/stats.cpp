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
#include "compute/window.h"
#include "core/stats.h"
#include "python/interchange/convert.h"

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

PresentSum present_sum(std::span<const double> values, double start) { return ops::present_sum(values, start); }

std::optional<PresentSum> lane_present_sum(const Column& column, double start) {
    if (const auto* d = column.as<F64Data>()) return ops::present_sum(d->values.span(), start);
    if (const auto* d = column.as<I64Data>()) return ops::exact_int_sum(d->values.span(), d->validity.get(), start);
    return std::nullopt;
}

PresentSum present_sum(const Column& column, double start) {
    if (auto sum = lane_present_sum(column, start)) return *sum;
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

void column_rows(const void* context, std::size_t from, std::size_t len, double* out) {
    static_cast<const Column*>(context)->write_f64_rows(from, from + len, out, 1);
}

bool whole_numbers(const Column& column) {
    return column.as<I64Data>() != nullptr || column.as<I32Data>() != nullptr || column.as<BoolData>() != nullptr;
}

}  // namespace

window::WholeValues whole_values(const Column& column) {
    if (const auto* d = column.as<F64Data>()) {
        const auto v = d->values.span();
        return {.size = v.size(), .data = v.data()};
    }
    if (const auto* d = column.as<I64Data>(); d != nullptr && !d->validity) {
        const auto v = d->values.span();
        return {.size = v.size(), .integers = v.data(), .whole_numbers = true};
    }
    return {.size = column.len(), .rows = column_rows, .context = &column, .whole_numbers = whole_numbers(column)};
}

window::WholeValues whole_values(const FloatView& view, const Column& column) {
    return {.size = view.values().size(), .data = view.values().data(), .whole_numbers = whole_numbers(column)};
}

double standard_error(const Column& column) { return window::whole_sem(whole_values(column), 1); }
double correlation(const window::WholeValues& x, const window::WholeValues& y) { return window::whole_corr(x, y); }
double covariance(const window::WholeValues& x, const window::WholeValues& y) { return window::whole_cov(x, y, 1); }

double present_mean(std::span<const double> values) {
    const PresentSum s = present_sum(values, -0.0);
    if (s.count == 0) return kNaN;
    return s.sum / static_cast<double>(s.count);
}

double present_extreme(const Column& column, bool max, ops::ZeroFrom zero) {
    if (const auto* d = column.as<F64Data>()) return ops::float_extreme(d->values.span(), max, zero).value_or(kNaN);
    if (const auto* d = column.as<F32Data>()) {
        const auto best = ops::float_extreme(d->values.span(), max, zero);
        return best ? static_cast<double>(*best) : kNaN;
    }
    if (const auto* d = column.as<I64Data>()) {
        const auto best = ops::int_extreme(d->values.span(), d->validity.get(), max);
        return best ? static_cast<double>(*best) : kNaN;
    }
    if (const auto* d = column.as<I32Data>()) {
        const auto best = ops::int_extreme(d->values.span(), d->validity.get(), max);
        return best ? static_cast<double>(*best) : kNaN;
    }
    const FloatView view(column);
    return ops::float_extreme(view.values(), max, zero).value_or(kNaN);
}

namespace {

// Below this many values, selection works in place; above, the values are first narrowed by radix.
constexpr std::size_t kSelectInPlace = 2048;
constexpr int kRadixBits = 12;  // 4096 counters stay in the first-level cache
constexpr std::size_t kBuckets = std::size_t{1} << kRadixBits;

// The values at sorted positions `ks` (ascending) of `v`, by selection in place: each position is
// found among the values not yet below an earlier one, the first of them as their minimum.
template <class T>
void select_in_place(std::span<T> v, std::span<const std::uint64_t> ks, T* out) {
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
        return select_in_place(std::span<double>(present), ks, out);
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

namespace {

// Pivots come from a sample of this many rows, evenly spaced, when a column holds at least
// kSampleFrom; a shorter one is counted by radix at once.
constexpr std::size_t kSample = std::size_t{1} << 14;
constexpr std::size_t kSampleFrom = std::size_t{1} << 17;
// Sample positions either side of a quantile's own: about four standard deviations of where the
// value at that position falls among the sample, so the pivots miss it only on rare inputs.
constexpr std::uint64_t kMargin = 256;

// The floor and the ceiling of q (count - 1) for each q, two per q.
std::vector<std::uint64_t> bracket_positions(std::span<const double> qs, std::uint64_t count) {
    std::vector<std::uint64_t> ks;
    ks.reserve(2 * qs.size());
    for (double q : qs) {
        const double x = q * static_cast<double>(count - 1);
        ks.push_back(static_cast<std::uint64_t>(std::floor(x)));
        ks.push_back(static_cast<std::uint64_t>(std::ceil(x)));
    }
    return ks;
}

// The value a stable sort puts at position k, given the value selected there is a zero: zeros of
// both signs compare equal, so it is the zero whose turn it is among the zeros in row order.
double stable_zero(std::span<const double> values, std::uint64_t k) {
    std::uint64_t turn = k;
    for (double x : values) turn -= x < 0 ? 1 : 0;
    for (double x : values) {
        if (x != 0) continue;
        if (turn == 0) return x;
        --turn;
    }
    internal_error("stable_zero: fewer zeros than the selection counted");
}

// The values at the floor and the ceiling of q (count - 1) for each q, as SortedValues::bracket gives
// them, where pivots taken from a sample of evenly spaced rows settle every position in one pass:
// float64 values (NaN missing) or int64 values with their bitmap, whose order statistics are those of
// their float64 images (the conversion keeps the order). None when the sample misleads.
template <class T>
std::optional<std::uint64_t> bracket_by_sample(std::span<const T> v, const ValidityBitmap* validity,
                                               std::span<const double> qs, double* out) {
    constexpr bool kFloat = std::is_floating_point_v<T>;
    auto present = [&](std::size_t i) {
        if constexpr (kFloat) return !std::isnan(v[i]);
        else return validity == nullptr || validity->get(i);
    };
    const std::size_t n = v.size();
    if (n < kSampleFrom) return std::nullopt;
    std::vector<T> sample;
    sample.reserve(kSample);
    const std::size_t stride = n / kSample;
    for (std::size_t i = 0; i < kSample; ++i)
        if (present(i * stride)) sample.push_back(v[i * stride]);
    // A sample mostly of missing rows tells too little; counting by radix costs the same whatever they are.
    if (sample.size() < kSample / 2) return std::nullopt;
    const std::uint64_t m = sample.size();
    // Each quantile's positions in the sample, widened by the margin; overlapping spans merge.
    struct Span {
        std::uint64_t first, last;  // sample positions; first 0 and last m - 1 stand for no bound
    };
    std::vector<Span> spans;
    for (std::uint64_t k : bracket_positions(qs, m)) {
        const std::uint64_t first = k > kMargin ? k - kMargin : 0;
        spans.push_back({first, std::min(m - 1, k + kMargin)});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    std::vector<Span> merged;
    for (const Span& sp : spans) {
        if (!merged.empty() && sp.first <= merged.back().last) merged.back().last = std::max(merged.back().last, sp.last);
        else merged.push_back(sp);
    }
    if (merged.size() > ops::kMaxPivotRanges) return std::nullopt;
    // The pivots: the sample's values at the spans' ends, or the ends of the type's range at the
    // sample's ends.
    std::vector<std::uint64_t> ends;
    for (const Span& sp : merged) {
        ends.push_back(sp.first);
        ends.push_back(sp.last);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    std::vector<T> end_values(ends.size());
    select_in_place(std::span<T>(sample), ends, end_values.data());
    auto pivot = [&](std::uint64_t at) {
        return end_values[static_cast<std::size_t>(std::lower_bound(ends.begin(), ends.end(), at) - ends.begin())];
    };
    constexpr T kLeast = kFloat ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::min();
    constexpr T kGreatest = kFloat ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::max();
    std::vector<ops::PivotRangeOf<T>> ranges(merged.size());
    for (std::size_t r = 0; r < merged.size(); ++r) {
        ranges[r].lo = merged[r].first == 0 ? kLeast : pivot(merged[r].first);
        ranges[r].hi = merged[r].last == m - 1 ? kGreatest : pivot(merged[r].last);
    }
    std::uint64_t skipped;
    if constexpr (kFloat) skipped = ops::split_around(v, ranges);
    else skipped = ops::split_around(v, validity, ranges);
    const std::uint64_t count = n - skipped;
    if (count == 0) return std::uint64_t{0};
    // Every position must fall within one range's counted values, else the sample misled.
    const std::vector<std::uint64_t> ks = bracket_positions(qs, count);
    std::vector<std::size_t> range_of(ks.size());
    for (std::size_t j = 0; j < ks.size(); ++j) {
        std::size_t r = 0;
        for (; r < ranges.size(); ++r) {
            const ops::PivotRangeOf<T>& pr = ranges[r];
            if (ks[j] >= pr.below && ks[j] - pr.below < pr.at_lo + pr.inside.size() + pr.at_hi) break;
        }
        if (r == ranges.size()) return std::nullopt;
        range_of[j] = r;
    }
    for (std::size_t r = 0; r < ranges.size(); ++r) {
        ops::PivotRangeOf<T>& pr = ranges[r];
        // The positions strictly inside are selected among the inside values, all at once.
        std::vector<std::uint64_t> inner;
        for (std::size_t j = 0; j < ks.size(); ++j) {
            if (range_of[j] != r) continue;
            const std::uint64_t t = ks[j] - pr.below;
            if (t >= pr.at_lo && t - pr.at_lo < pr.inside.size()) inner.push_back(t - pr.at_lo);
        }
        std::sort(inner.begin(), inner.end());
        inner.erase(std::unique(inner.begin(), inner.end()), inner.end());
        std::vector<T> found(inner.size());
        select_in_place(std::span<T>(pr.inside), inner, found.data());
        for (std::size_t j = 0; j < ks.size(); ++j) {
            if (range_of[j] != r) continue;
            const std::uint64_t t = ks[j] - pr.below;
            T x;
            if (t < pr.at_lo) x = pr.lo;
            else if (t - pr.at_lo < pr.inside.size())
                x = found[static_cast<std::size_t>(std::lower_bound(inner.begin(), inner.end(), t - pr.at_lo) - inner.begin())];
            else x = pr.hi;
            if constexpr (kFloat) out[j] = x == 0 ? stable_zero(v, ks[j]) : x;
            else out[j] = static_cast<double>(x);
        }
    }
    return count;
}

}  // namespace

SortedValues::SortedValues(const Column& column) : column_(column) {}

std::span<const double> SortedValues::floats() {
    if (!view_) view_.emplace(column_);
    return view_->values();
}

std::uint64_t SortedValues::bracket(std::span<const double> qs, double* out) {
    // int64 is read in place; every other kind through its float view (float64's own values).
    std::optional<std::uint64_t> count;
    if (const auto* d = column_.as<I64Data>()) count = bracket_by_sample(d->values.span(), d->validity.get(), qs, out);
    else count = bracket_by_sample(floats(), nullptr, qs, out);
    if (count) return *count;
    return bracket_by_radix(qs, out);
}

std::uint64_t SortedValues::bracket_by_radix(std::span<const double> qs, double* out) {
    const std::span<const double> values = floats();
    const ops::KeyRange range = ops::key_range(values);
    if (range.count == 0) return 0;
    const std::vector<std::uint64_t> ks = bracket_positions(qs, range.count);
    std::vector<std::uint64_t> distinct = ks;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<double> found(distinct.size());
    if (range.negative_zero && range.positive_zero) {
        // Selection can hand back either zero where a stable sort keeps their input order; equal
        // values of any other kind share one bit pattern, so only mixed zeros need the full sort.
        std::vector<double> sorted;
        sorted.reserve(range.count);
        for (double x : values)
            if (!std::isnan(x)) sorted.push_back(x);
        std::stable_sort(sorted.begin(), sorted.end());
        for (std::size_t j = 0; j < distinct.size(); ++j) found[j] = sorted[distinct[j]];
    } else {
        radix_select({values, range.count, range.lo, range.hi}, distinct, found.data());
    }
    for (std::size_t j = 0; j < ks.size(); ++j)
        out[j] = found[static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), ks[j]) - distinct.begin())];
    return range.count;
}

void SortedValues::quantiles(std::span<const double> qs, double* out) {
    std::vector<double> ends(2 * qs.size());
    const std::uint64_t count = bracket(qs, ends.data());
    for (std::size_t i = 0; i < qs.size(); ++i) {
        if (count == 0) {
            out[i] = kNaN;
            continue;
        }
        // Each quantile interpolates between the values at the floor and the ceiling of q (n - 1).
        const double x = qs[i] * static_cast<double>(count - 1);
        out[i] = stats::interpolate(ends[2 * i], ends[2 * i + 1], x - std::floor(x));
    }
}

double SortedValues::quantile(double q) {
    double out;
    quantiles(std::span<const double>(&q, 1), &out);
    return out;
}

double SortedValues::median() {
    constexpr double kHalf[] = {0.5};
    double m[2];
    const std::uint64_t count = bracket(kHalf, m);
    if (count == 0) return kNaN;
    // An odd count has one middle value (floor and ceiling agree), an even one two.
    return count % 2 == 1 ? m[0] : stats::midpoint(m[0], m[1]);
}

PyResult<double> quantile_linear(const Column& column, double q) {
    if (!(q >= 0.0 && q <= 1.0)) return glue::value_error(std::string(QUANTILE_RANGE_MESSAGE));
    return SortedValues(column).quantile(q);
}

double sample_variance(const Column& column) { return window::whole_var(whole_values(column), 1); }

std::span<const std::string_view> describe_labels() { return kDescribeLabels; }

PyResult<SeriesRecord> describe_column(const SeriesRecord& series) {
    const Column& column = series.column;
    if (!is_numeric(column.kind())) return std::unexpected(glue::to_exception(numeric_refusal(column.dtype())));
    const PresentSum s = present_sum(column, -0.0);
    const double n = static_cast<double>(s.count);
    const double mean = s.count == 0 ? kNaN : s.sum / n;
    const double std_dev = window::whole_std(whole_values(column), 1);
    // The first of equal extremes, as a running minimum and maximum keep it.
    const double lo = present_extreme(column, false, ops::ZeroFrom::First);
    const double hi = present_extreme(column, true, ops::ZeroFrom::First);
    double quartiles[3];
    constexpr double kQuartiles[] = {0.25, 0.5, 0.75};
    SortedValues(column).quantiles(kQuartiles, quartiles);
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
