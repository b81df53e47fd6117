// Window kernels with pandas' rolling / expanding / ewm semantics: for every row, a statistic of the
// present (non-NaN) values of a trailing window.
//
// Common contract:
// - The window of row i holds rows max(0, i + 1 - w) .. i; w = kExpanding (2^64 - 1) is the expanding
//   window. w is at least 1 (callers check it).
// - Missing values are skipped. A row gets a value only when its window holds at least max(m, 1)
//   present values (m = min_periods), plus each statistic's own minimum.
// - Results have the input's length, NaN where a row gets no value. Centring is the caller's: it
//   pads the input with NaN and drops the leading results.
// - Two-sequence kernels read only the rows both sequences have (callers pass equal lengths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sarnel::window {

inline constexpr std::uint64_t kExpanding = UINT64_MAX;

// Running kernels: a sum and a count carried from row to row.
std::vector<double> rolling_sum(std::span<const double> x, std::uint64_t w, std::uint64_t m);
std::vector<double> rolling_mean(std::span<const double> x, std::uint64_t w, std::uint64_t m);
// rolling_mean whose sums are also cut at every multiple of `align` rows (a power of two, at least w):
// each row's value depends on its window and on its row number modulo align alone, so a
// recomputation over the rows from such a multiple on gives the same bits. Row numbers count from
// `origin`, the absolute number of x's first row.
std::vector<double> rolling_mean_aligned(std::span<const double> x, std::uint64_t w, std::uint64_t m,
                                         std::uint64_t align, std::uint64_t origin = 0);
// Writes rows from .. from + len of series 0, 1 (or 2) to out.
using PairRows = void (*)(const void* context, std::size_t series, std::size_t from, std::size_t len, double* out);
// The ratio of two series' window sums, each rolling_mean_aligned(x, w, w, align, origin) times w, in
// one pass over `n` rows: the series' rows are made a stretch at a time by `rows`, with no column of
// their own.
std::vector<double> window_sum_ratio(std::size_t n, std::uint64_t w, std::uint64_t align, std::uint64_t origin,
                                     PairRows rows, const void* context);
// window_sum_ratio into out[0 .. n), memory nothing filled first.
void window_sum_ratio_into(std::size_t n, std::uint64_t w, std::uint64_t align, std::uint64_t origin, PairRows rows,
                           const void* context, double* out);
// (c / 2 + a) / (c / 2 + b) x 100 of three series' window sums a, b and c (the volume ratio), each as
// window_sum_ratio takes them, in one pass over `n` rows.
std::vector<double> window_volume_ratio(std::size_t n, std::uint64_t w, std::uint64_t align, std::uint64_t origin,
                                        PairRows rows, const void* context);

// Moments (window_moments.cpp): every row's statistic from summaries of its window's finite values
// (count, mean, sums of powers of the deviations) built in blocks placed by the restart period of w,
// row numbers counted from `origin` (compute/restart.h): constant work a row, and a value depends on
// its window's rows and its row number modulo that period alone. A window holding an infinity is
// NaN; one whose values are all equal has var, std, sem and cov 0, skew and kurt `flat` and corr
// NaN; var, std, sem and cov beyond the largest double are infinities of their sign, skew, kurt and
// corr NaN where a sum of powers (of squares for corr) they are formed from is.
std::vector<double> rolling_var(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t ddof,
                                std::uint64_t origin = 0);
std::vector<double> rolling_std(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t ddof,
                                std::uint64_t origin = 0);
std::vector<double> rolling_sem(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint64_t ddof,
                                std::uint64_t origin = 0);
std::vector<double> rolling_cov(std::span<const double> x, std::span<const double> y, std::uint64_t w,
                                std::uint64_t m, std::uint64_t ddof, std::uint64_t origin = 0);
std::vector<double> rolling_corr(std::span<const double> x, std::span<const double> y, std::uint64_t w,
                                 std::uint64_t m, std::uint64_t origin = 0);
std::vector<double> rolling_skew(std::span<const double> x, std::uint64_t w, std::uint64_t m,
                                 std::uint64_t origin = 0, double flat = 0.0);
std::vector<double> rolling_kurt(std::span<const double> x, std::uint64_t w, std::uint64_t m,
                                 std::uint64_t origin = 0, double flat = 0.0);
// Recomputed: every row's mean absolute deviation from its window's present values, two passes
// (mean, then the deviations), each sum from -0.0 in row order.
std::vector<double> rolling_mean_abs_dev(std::span<const double> x, std::uint64_t w, std::uint64_t m);

// flag 0: maximum, 1: minimum.
std::vector<double> rolling_min_max(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::uint8_t flag);

// One row's position of the first or last present row of its window, when the row has one.
struct RowPosition {
    bool present = false;
    std::uint64_t position = 0;
    bool operator==(const RowPosition&) const = default;
};

// Over a presence mask (1 present, 0 missing); flag 0: first, 1: last. The caller gathers the values
// at those positions, which keeps the column's type.
std::vector<RowPosition> rolling_first_last(std::span<const std::uint8_t> present, std::uint64_t w, std::uint64_t m,
                                            std::uint8_t flag);

// Distinct present values by bit pattern (0.0 and -0.0 are two values).
std::vector<double> rolling_nunique(std::span<const double> x, std::uint64_t w, std::uint64_t m);

// Sorted-window kernels: one ascending array of the window's present values, updated by one removal
// and one insertion per row.
std::vector<double> rolling_median(std::span<const double> x, std::uint64_t w, std::uint64_t m);
// interpolation: "lower", "higher", "nearest", "midpoint", anything else linear. 0 <= q <= 1.
std::vector<double> rolling_quantile(std::span<const double> x, std::uint64_t w, std::uint64_t m, double q,
                                     std::string_view interpolation);
// method: "min", "max", anything else average. A row whose own value is missing is NaN.
std::vector<double> rolling_rank(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::string_view method,
                                 bool ascending, bool pct);
// The most frequent present value; among equally frequent values the smallest.
std::vector<double> rolling_mode(std::span<const double> x, std::uint64_t w, std::uint64_t m);

// Exponentially weighted covariance of x and y (every row sees the whole history). Callers pass
// min_periods already raised to at least 1. The result has min(len x, len y) rows.
std::vector<double> ewm_cov(std::span<const double> x, std::span<const double> y, double alpha, bool adjust,
                            bool ignore_na, bool bias, std::uint64_t min_periods);

// Expanding (all-history) moments in one pass: each row's exact central sums rounded once, then the
// windowed forms' finishing; too few values or an infinity give NaN, equal values no spread (var 0,
// skew and kurt 0.0, cov 0, corr NaN), a value beyond the doubles an infinity of its sign (a ratio
// whose moments lie beyond them: NaN).
std::vector<double> expanding_var(std::span<const double> x, std::uint64_t m, std::uint64_t ddof);
std::vector<double> expanding_std(std::span<const double> x, std::uint64_t m, std::uint64_t ddof);
std::vector<double> expanding_sem(std::span<const double> x, std::uint64_t m, std::uint64_t ddof);
std::vector<double> expanding_skew(std::span<const double> x, std::uint64_t m);
std::vector<double> expanding_kurt(std::span<const double> x, std::uint64_t m);
std::vector<double> expanding_cov(std::span<const double> x, std::span<const double> y, std::uint64_t m,
                                  std::uint64_t ddof);
std::vector<double> expanding_corr(std::span<const double> x, std::span<const double> y, std::uint64_t m);

// A sequence's values for the whole-sequence statistics: `data` in memory, `integers` (64-bit, each
// the nearest double, as a conversion gives it) or else written a stretch at a time by `rows` (another
// type's column, converted as it is read); `whole_numbers` when every value is an integer.
struct WholeValues {
    std::size_t size = 0;
    const double* data = nullptr;
    const std::int64_t* integers = nullptr;
    void (*rows)(const void* context, std::size_t from, std::size_t len, double* out) = nullptr;
    const void* context = nullptr;
    bool whole_numbers = false;
};

// The same statistics of every present value (of the pairs where both values are present, up to the
// shorter length): the last row of the expanding form, bit for bit, without forming the other rows.
double whole_var(const WholeValues& x, std::uint64_t ddof);
double whole_std(const WholeValues& x, std::uint64_t ddof);
double whole_sem(const WholeValues& x, std::uint64_t ddof);
double whole_skew(const WholeValues& x);
double whole_kurt(const WholeValues& x);
double whole_cov(const WholeValues& x, const WholeValues& y, std::uint64_t ddof);
double whole_corr(const WholeValues& x, const WholeValues& y);
double whole_var(std::span<const double> x, std::uint64_t ddof);
double whole_std(std::span<const double> x, std::uint64_t ddof);
double whole_sem(std::span<const double> x, std::uint64_t ddof);
double whole_skew(std::span<const double> x);
double whole_kurt(std::span<const double> x);
double whole_cov(std::span<const double> x, std::span<const double> y, std::uint64_t ddof);
double whole_corr(std::span<const double> x, std::span<const double> y);

// pandas' exponentially weighted mean and (un-normalised) sum recurrences; a cell gets a value once
// max(min_periods, 1) present rows have been seen.
std::vector<double> ewm_mean(std::span<const double> x, double alpha, bool adjust, bool ignore_na,
                             std::uint64_t min_periods);
// ewm_mean of each sequence (the same values), several sequences in one pass over the rows.
std::vector<std::vector<double>> ewm_mean_columns(std::span<const std::span<const double>> xs, double alpha,
                                                  bool adjust, bool ignore_na, std::uint64_t min_periods);
std::vector<double> ewm_sum(std::span<const double> x, double alpha, bool ignore_na, std::uint64_t min_periods);

}  // namespace sarnel::window
