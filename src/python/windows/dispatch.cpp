/*
 * Runs rolling, expanding and exponentially weighted calculations on a series by choosing a
 * kernel, feeding it float64 values and wrapping the result under the source's name and index.
 * Float64 columns are read in place where possible, others through a converted copy. Centred
 * windows are made from trailing ones by padding the end with missing values and dropping as many
 * leading results. Functions over two series first check that the rows can be paired by position.
 * Counts take a last step from doubles to int64 with a validity bitmap, and first and last work on
 * row positions so that values are copied unchanged.
 */
#include "python/windows/dispatch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "compute/state.h"
#include "compute/window.h"
#include "core/util/int_math.h"
#include "core/util/quote.h"
#include "python/series/series.h"

namespace sarnel::window {

using glue::PyResult;

namespace {

constexpr std::string_view kDifferentIndexes =
    "operands have different indexes; sarnel aligns by position, not by label \xE2\x80\x94 reindex or slice them to a "
    "common index first";

// Rows past the end that a centred window reaches: floor((window - 1) / 2), never more than the
// series has rows (every centred window then already spans the whole series).
std::uint64_t centre_offset(const WindowSpec& spec, std::uint64_t n) {
    if (!spec.center) return 0;
    // Window 5 gives 2 and window 4 gives 1. The cap bounds the padding: window 1000 over 10 rows
    // would reach 499 rows past the end, but 10 are enough.
    return std::min<std::uint64_t>((spec.window - 1) / 2, n);
}

// Runs a kernel over the working values, padded with e missing values when centred, and keeps the
// n results that end e rows later.
template <class Kernel>
std::vector<double> centred(const WindowSpec& spec, std::vector<double> x, Kernel&& kernel) {
    const std::uint64_t n = x.size();
    const std::uint64_t e = centre_offset(spec, n);
    // Taken when the spec is not centred, when the window is 1 or 2, and for an empty series; no
    // padding is needed then.
    if (e == 0) return kernel(std::span<const double>(x));
    // A sum with window 3 and min_periods 1 over [1, 2, 3] has e = 1. The padded [1, 2, 3, NaN]
    // gives the trailing sums [1, 3, 6, 5], and dropping the first leaves the centred [3, 6, 5].
    x.resize(n + e, kNaN);
    std::vector<double> out = kernel(std::span<const double>(x));
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(e));
    return out;
}

// One reserved window size marks an expanding window. Functions with a separate expanding kernel
// test for it; those that do not, such as apply_sum, pass it to the rolling kernel as the window.
bool expanding(const WindowSpec& spec) { return spec.window == kExpanding; }

// float64 values are read in place unless centring pads them.
template <class Kernel>
std::vector<double> over_values(const WindowSpec& spec, const Column& column, Kernel&& kernel) {
    // The kernel gets a view of the column's own memory, which is read-only, so this path works
    // only when nothing has to be appended.
    if (const F64Data* d = column.as<F64Data>(); d != nullptr && centre_offset(spec, column.len()) == 0) {
        return kernel(d->values.span());
    }
    return centred(spec, column.to_f64_values(), kernel);
}

// The common path for methods with float results: pick the input, run the kernel, wrap the values.
template <class Kernel>
SeriesRecord run(const WindowSpec& spec, const SeriesRecord& s, Kernel&& kernel) {
    return wrap_result_series(s, over_values(spec, s.column, kernel));
}

std::string_view dtype_text(DType dtype) { return dtype_name(dtype); }

}  // namespace

// The index is taken over from the source, so values must hold one entry for each source row.
SeriesRecord wrap_result_series(const SeriesRecord& source, std::vector<double> values) {
    return SeriesRecord{Column::from_f64(std::move(values)), source.name, source.index};
}

// Kernels mark a row without a result by NaN, which int64 cannot hold. Such a row gets the value 0
// and a cleared validity bit: [NaN, 1, 2] becomes [0, 1, 2] with row 0 missing.
SeriesRecord counts_to_int64(const SeriesRecord& source, std::span<const double> counts) {
    std::vector<std::int64_t> values(counts.size(), 0);
    ValidityBitmap bits = ValidityBitmap::all_set(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const double c = counts[i];
        if (std::isnan(c)) {
            bits.clear(i);
        } else {
            values[i] = util::saturating_cast<std::int64_t>(c);
        }
    }
    return SeriesRecord{Column::from_i64_with_validity(std::move(values), ValidityBitmap::into_shared(std::move(bits))),
                        source.name, source.index};
}

namespace {

// What corr/cov ask of a pair: equal lengths, a numeric other, the same index.
PyResult<void> check_pair(const SeriesRecord& a, const SeriesRecord& b) {
    // Lengths are compared first, then the dtype of b, and the labels last. The dtype of a is not
    // tested here and is left to the caller.
    const std::uint64_t na = a.column.len();
    const std::uint64_t nb = b.column.len();
    if (na != nb) {
        return glue::value_error("cannot align series of different lengths (" + std::to_string(na) + " vs " +
                                 std::to_string(nb) + ")");
    }
    const DType other = b.column.dtype();
    if (other == DType::Str || other == DType::Datetime) {
        return glue::type_error("a numeric operation is not supported on a " + std::string(dtype_text(other)) + " column");
    }
    // Position pairs only mean something over one set of labels.
    if (a.index != b.index && !series::index_of(a)->eq(*series::index_of(b))) {
        // Reached only when the two index handles differ and their labels differ as well. Series
        // that share one index pass without a comparison of labels.
        return glue::value_error(std::string(kDifferentIndexes));
    }
    return {};
}

}  // namespace

// Returns fresh copies of both columns as float64, which the caller may pad or change without
// touching the series.
PyResult<std::pair<std::vector<double>, std::vector<double>>> align_pair(const SeriesRecord& a, const SeriesRecord& b) {
    if (auto ok = check_pair(a, b); !ok) return std::unexpected(std::move(ok.error()));
    return std::pair{a.column.to_f64_values(), b.column.to_f64_values()};
}

// Counts present values without a kernel. Here min_periods is compared with the number of rows in
// the window, not with the number of present values.
SeriesRecord apply_count(const WindowSpec& spec, const SeriesRecord& s) {
    const std::vector<double> x = s.column.to_f64_values();
    const std::uint64_t n = x.size();
    std::vector<double> counts(n, kNaN);
    if (expanding(spec)) {
        std::uint64_t present = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!std::isnan(x[i])) ++present;
            // For [1, NaN, 3] with min_periods 2, row 0 stays missing, row 1 gives 1 and row 2
            // gives 2. Row 1 qualifies although only one of its two rows holds a value.
            if (i + 1 >= spec.min_periods) counts[i] = static_cast<double>(present);
        }
        return counts_to_int64(s, counts);
    }
    // Prefix counts of present values; each window's rows are clipped to the series.
    std::vector<std::uint64_t> prefix(n + 1, 0);
    // For [1, NaN, 3] this gives [0, 1, 1, 2], so the count over any range of rows is the
    // difference of two entries.
    for (std::uint64_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + (std::isnan(x[i]) ? 0 : 1);
    const std::uint64_t e = centre_offset(spec, n);
    // A min_periods of 0 acts as 1 here.
    const std::uint64_t need = std::max<std::uint64_t>(spec.min_periods, 1);
    for (std::uint64_t i = 0; i < n; ++i) {
        // With 5 rows and a centred window of 3, e is 1. Row 4 has end 4, reach 6 and start 3, so
        // 2 rows; row 0 has end 1, reach 2 and start 0, also 2 rows. With min_periods 3 both stay
        // missing. For an empty series the loop never runs, so n - 1 cannot wrap.
        const std::uint64_t end = std::min(i + e, n - 1);           // inclusive
        const std::uint64_t reach = i + e + 1;                        // rows up to the window's end
        const std::uint64_t start = reach > spec.window ? reach - spec.window : 0;
        // The inner min keeps this unsigned subtraction from wrapping if start were past the
        // window's end.
        const std::uint64_t rows = end + 1 - std::min(start, end + 1);
        if (rows < need) continue;
        counts[i] = static_cast<double>(prefix[end + 1] - prefix[start]);
    }
    return counts_to_int64(s, counts);
}

// The kernel's distinct counts come back as doubles, so they take the same step to int64 as
// apply_count.
SeriesRecord apply_nunique(const WindowSpec& spec, const SeriesRecord& s) {
    const std::vector<double> counts = over_values(spec, s.column, [&](std::span<const double> v) {
        return rolling_nunique(v, spec.window, spec.min_periods);
    });
    return counts_to_int64(s, counts);
}

SeriesRecord apply_sum(const WindowSpec& spec, const SeriesRecord& s) {
    return run(spec, s, [&](std::span<const double> v) { return rolling_sum(v, spec.window, spec.min_periods); });
}
SeriesRecord apply_mean(const WindowSpec& spec, const SeriesRecord& s) {
    return run(spec, s, [&](std::span<const double> v) { return rolling_mean(v, spec.window, spec.min_periods); });
}
SeriesRecord apply_median(const WindowSpec& spec, const SeriesRecord& s) {
    return run(spec, s, [&](std::span<const double> v) { return rolling_median(v, spec.window, spec.min_periods); });
}
SeriesRecord apply_min(const WindowSpec& spec, const SeriesRecord& s) {
    // The last argument selects the direction: 1 here for the minimum, 0 in apply_max for the
    // maximum.
    return run(spec, s, [&](std::span<const double> v) { return rolling_min_max(v, spec.window, spec.min_periods, 1); });
}
SeriesRecord apply_max(const WindowSpec& spec, const SeriesRecord& s) {
    return run(spec, s, [&](std::span<const double> v) { return rolling_min_max(v, spec.window, spec.min_periods, 0); });
}
SeriesRecord apply_var(const WindowSpec& spec, const SeriesRecord& s, std::uint64_t ddof) {
    return run(spec, s, [&](std::span<const double> v) {
        // An expanding window begins at the first row, so its kernel takes no window size. The
        // same choice is made for the standard deviation, standard error, skewness, kurtosis,
        // correlation and covariance.
        return expanding(spec) ? expanding_var(v, spec.min_periods, ddof) : rolling_var(v, spec.window, spec.min_periods, ddof);
    });
}
SeriesRecord apply_std(const WindowSpec& spec, const SeriesRecord& s, std::uint64_t ddof) {
    return run(spec, s, [&](std::span<const double> v) {
        return expanding(spec) ? expanding_std(v, spec.min_periods, ddof) : rolling_std(v, spec.window, spec.min_periods, ddof);
    });
}
SeriesRecord apply_sem(const WindowSpec& spec, const SeriesRecord& s, std::uint64_t ddof) {
    return run(spec, s, [&](std::span<const double> v) {
        return expanding(spec) ? expanding_sem(v, spec.min_periods, ddof) : rolling_sem(v, spec.window, spec.min_periods, ddof);
    });
}
SeriesRecord apply_skew(const WindowSpec& spec, const SeriesRecord& s) {
    return run(spec, s, [&](std::span<const double> v) {
        return expanding(spec) ? expanding_skew(v, spec.min_periods) : rolling_skew(v, spec.window, spec.min_periods);
    });
}
SeriesRecord apply_kurt(const WindowSpec& spec, const SeriesRecord& s) {
    return run(spec, s, [&](std::span<const double> v) {
        return expanding(spec) ? expanding_kurt(v, spec.min_periods) : rolling_kurt(v, spec.window, spec.min_periods);
    });
}

namespace {

PyResult<void> check_quantile(double q, std::string_view interpolation) {
    constexpr std::string_view methods[] = {"linear", "lower", "higher", "nearest", "midpoint"};
    // The text is matched exactly, so the kernel only ever receives one of these five names.
    if (std::find(std::begin(methods), std::end(methods), interpolation) == std::end(methods)) {
        return glue::value_error("interpolation must be one of linear/lower/higher/nearest/midpoint, got " +
                                 util::quoted(interpolation));
    }
    // Written as a negated range test so that NaN is refused too; NaN would slip through a test
    // for q < 0 or q > 1.
    if (!(q >= 0.0 && q <= 1.0)) return glue::value_error("quantile q must be in [0, 1]");
    return {};
}

// Checked before any values are read, so an unknown method is an error even on an empty series.
PyResult<void> check_rank_method(std::string_view method) {
    if (method != "average" && method != "min" && method != "max") {
        return glue::value_error("rank method must be 'average', 'min' or 'max', got " + util::quoted(method));
    }
    return {};
}

}  // namespace

// Both arguments are checked first, so the kernel runs only with a known interpolation and a q
// from 0 to 1.
PyResult<SeriesRecord> apply_quantile(const WindowSpec& spec, const SeriesRecord& s, double q,
                                      std::string_view interpolation) {
    if (auto r = check_quantile(q, interpolation); !r) return std::unexpected(std::move(r.error()));
    return run(spec, s, [&](std::span<const double> v) {
        return rolling_quantile(v, spec.window, spec.min_periods, q, interpolation);
    });
}

PyResult<SeriesRecord> apply_rank(const WindowSpec& spec, const SeriesRecord& s, std::string_view method,
                                  bool ascending, bool pct) {
    if (auto r = check_rank_method(method); !r) return std::unexpected(std::move(r.error()));
    return run(spec, s, [&](std::span<const double> v) {
        return rolling_rank(v, spec.window, spec.min_periods, method, ascending, pct);
    });
}

// The kernel looks for positions in a mask of present rows instead of handling values. The result
// is then gathered from the source column, so large integers do not pass through double and lose
// digits.
SeriesRecord apply_first_last(const WindowSpec& spec, const SeriesRecord& s, bool last) {
    const Column& column = s.column;
    const std::uint64_t n = column.len();
    std::vector<std::uint8_t> mask(n);
    for (std::uint64_t i = 0; i < n; ++i) mask[i] = column.is_valid(i) ? 1 : 0;
    const std::uint64_t e = centre_offset(spec, n);
    // The padding rows are marked missing, which plays the part NaN plays in centred.
    mask.resize(n + e, 0);
    std::vector<RowPosition> found = rolling_first_last(mask, spec.window, spec.min_periods, last ? 1 : 0);
    // Dropping the first e results shifts the rows only. The positions still count from the start
    // of the column, because the padding was added at its end.
    found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(e));

    // Gather the values unchanged (integers stay exact); rows without a position become missing.
    std::vector<std::uint64_t> positions(n, 0);
    // Kept beside positions because take needs a real row for each entry, so row 0 stands in where
    // nothing was found. With no result, then 1 and 1, positions is [0, 1, 1] and gathered is
    // [none, 1, 1].
    std::vector<std::optional<std::uint64_t>> gathered(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (found[i].present) {
            positions[i] = found[i].position;
            gathered[i] = found[i].position;
        }
    }
    Column out = n == 0 ? column.clone() : column.take(positions);
    out.visit_mut([&](auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
            auto& v = d.values.make_mut();
            for (std::uint64_t i = 0; i < n; ++i) {
                if (!gathered[i]) v[i] = std::numeric_limits<typename std::decay_t<decltype(v)>::value_type>::quiet_NaN();
            }
        } else if constexpr (std::is_same_v<D, BoolData> || std::is_same_v<D, I64Data> || std::is_same_v<D, I32Data>) {
            auto& v = d.values.make_mut();
            for (std::uint64_t i = 0; i < n; ++i) {
                if (!gathered[i]) v[i] = 0;
            }
            d.validity = ValidityBitmap::into_shared(ValidityBitmap::from_gathered(n, gathered, column));
        }
    });
    return SeriesRecord{std::move(out), s.name, s.index};
}

namespace {

// corr and cov: the aligned pair, both padded alike when centred, through one two-series kernel.
template <class Kernel>
PyResult<SeriesRecord> over_pair(const WindowSpec& spec, const SeriesRecord& s, const SeriesRecord& other, Kernel&& kernel) {
    // Two float64 columns are read in place unless centring pads them.
    const F64Data* xd = s.column.as<F64Data>();
    const F64Data* yd = other.column.as<F64Data>();
    // Both columns must be float64 for this path; otherwise both go through align_pair and are
    // copied.
    if (xd != nullptr && yd != nullptr && centre_offset(spec, s.column.len()) == 0) {
        // This path skips align_pair, so it has to run the same check itself before the kernel
        // pairs the two spans.
        if (auto ok = check_pair(s, other); !ok) return std::unexpected(std::move(ok.error()));
        return wrap_result_series(s, kernel(xd->values.span(), yd->values.span()));
    }
    auto pair = align_pair(s, other);
    if (!pair) return std::unexpected(std::move(pair.error()));
    auto& [x, y] = *pair;
    const std::uint64_t n = x.size();
    const std::uint64_t e = centre_offset(spec, n);
    // Both sides get the same number of missing rows, so row i of one still meets row i of the
    // other. The leading e results are dropped below, as in centred.
    x.resize(n + e, kNaN);
    y.resize(n + e, kNaN);
    std::vector<double> out = kernel(std::span<const double>(x), std::span<const double>(y));
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(e));
    return wrap_result_series(s, std::move(out));
}

}  // namespace

PyResult<SeriesRecord> apply_corr(const WindowSpec& spec, const SeriesRecord& s, const SeriesRecord& other) {
    return over_pair(spec, s, other, [&](std::span<const double> x, std::span<const double> y) {
        return expanding(spec) ? expanding_corr(x, y, spec.min_periods) : rolling_corr(x, y, spec.window, spec.min_periods);
    });
}

// ddof goes to the kernel unchanged in both branches.
PyResult<SeriesRecord> apply_cov(const WindowSpec& spec, const SeriesRecord& s, const SeriesRecord& other,
                                 std::uint64_t ddof) {
    return over_pair(spec, s, other, [&](std::span<const double> x, std::span<const double> y) {
        return expanding(spec) ? expanding_cov(x, y, spec.min_periods, ddof)
                               : rolling_cov(x, y, spec.window, spec.min_periods, ddof);
    });
}

SeriesRecord apply_ewm_mean(const EwmSpec& spec, const SeriesRecord& s) {
    // A spec that is not centred, used only to share the in-place reading of over_values. The
    // window of 1 never reaches the kernel, which weights by alpha.
    const WindowSpec plain{1, 0, false};
    return wrap_result_series(s, over_values(plain, s.column, [&](std::span<const double> v) {
        return ewm_mean(v, spec.alpha, spec.adjust, spec.ignore_na, spec.min_periods);
    }));
}

std::vector<std::vector<double>> ewm_means_of(const EwmSpec& spec, std::span<const Column> columns) {
    // float64 columns are read in place, the others converted once.
    std::vector<std::vector<double>> converted;
    converted.reserve(columns.size());
    std::vector<std::span<const double>> values;
    // One span for each column in input order, pointing either into the column itself or into
    // converted. Both must therefore stay alive until the kernel has returned.
    values.reserve(columns.size());
    for (const Column& c : columns) {
        if (const F64Data* d = c.as<F64Data>(); d != nullptr) {
            values.push_back(d->values.span());
        } else {
            converted.push_back(c.to_f64_values());
            values.emplace_back(converted.back());
        }
    }
    return ewm_mean_columns(values, spec.alpha, spec.adjust, spec.ignore_na, spec.min_periods);
}

PyResult<SeriesRecord> apply_ewm_sum(const EwmSpec& spec, const SeriesRecord& s) {
    // Refused before any values are read; the kernel call below has no adjust argument.
    if (!spec.adjust) return glue::value_error("ewm sum is not implemented with adjust=False (pandas raises too)");
    return wrap_result_series(s, ewm_sum(s.column.to_f64_values(), spec.alpha, spec.ignore_na, spec.min_periods));
}

namespace {

// One covariance kernel serves variance, standard deviation, covariance and correlation. A
// min_periods of 0 is raised to 1.
std::vector<double> ewm_pair(const EwmSpec& spec, std::span<const double> x, std::span<const double> y, bool bias) {
    return ewm_cov(x, y, spec.alpha, spec.adjust, spec.ignore_na, bias, std::max<std::uint64_t>(spec.min_periods, 1));
}

}  // namespace

SeriesRecord apply_ewm_var(const EwmSpec& spec, const SeriesRecord& s, bool bias) {
    const std::vector<double> x = s.column.to_f64_values();
    // The variance is the covariance of a series with itself, so x is passed twice.
    return wrap_result_series(s, ewm_pair(spec, x, x, bias));
}

SeriesRecord apply_ewm_std(const EwmSpec& spec, const SeriesRecord& s, bool bias) {
    const std::vector<double> x = s.column.to_f64_values();
    std::vector<double> v = ewm_pair(spec, x, x, bias);
    // The root is taken in place, and a NaN row stays NaN.
    for (double& a : v) a = std::sqrt(a);
    return wrap_result_series(s, std::move(v));
}

// The pair is checked and copied before the kernel runs; the result takes the name and index of s,
// not of other.
PyResult<SeriesRecord> apply_ewm_cov(const EwmSpec& spec, const SeriesRecord& s, const SeriesRecord& other, bool bias) {
    auto pair = align_pair(s, other);
    if (!pair) return std::unexpected(std::move(pair.error()));
    return wrap_result_series(s, ewm_pair(spec, pair->first, pair->second, bias));
}

PyResult<SeriesRecord> apply_ewm_corr(const EwmSpec& spec, const SeriesRecord& s, const SeriesRecord& other) {
    auto pair = align_pair(s, other);
    if (!pair) return std::unexpected(std::move(pair.error()));
    const auto& [x, y] = *pair;
    const std::size_t n = x.size();
    // The covariance and both variances below use the same bias setting; changing only one of them
    // would change the ratio.
    const std::vector<double> cov = ewm_pair(spec, x, y, true);
    std::vector<double> xm(n, kNaN);
    std::vector<double> ym(n, kNaN);
    for (std::size_t i = 0; i < n; ++i) {
        // Only rows with both values are kept, so that the variances cover the same pairs as the
        // covariance. With x = [1, 2, NaN] and y = [4, NaN, 6], xm is [1, NaN, NaN] and ym is [4,
        // NaN, NaN].
        if (!std::isnan(x[i]) && !std::isnan(y[i])) {
            xm[i] = x[i];
            ym[i] = y[i];
        }
    }
    const std::vector<double> vx = ewm_pair(spec, xm, xm, true);
    const std::vector<double> vy = ewm_pair(spec, ym, ym, true);
    std::vector<double> out(n, kNaN);
    for (std::size_t i = 0; i < n; ++i) {
        const double product = vx[i] * vy[i];
        // A covariance of 2 with variances 1 and 16 gives 2 / 4 = 0.5. The test fails for a zero
        // product, as with a constant series, and for NaN, so those rows stay NaN and nothing is
        // divided by zero.
        if (product > 0.0) out[i] = cov[i] / std::sqrt(product);
    }
    return wrap_result_series(s, std::move(out));
}

}  // namespace sarnel::window
