// The numerical building blocks the indicator families share: rolling extremes, the simple moving
// average, Wilder's smoothing, rolling mean with standard deviation, the EMA, the MACD line and the
// triple-EMA state. Pure functions: each allocates its result and keeps nothing between calls.
//
// Three rules hold for every recursive indicator built on these, in all of its forms:
//  - seed: NaNs before the seed are skipped; the seed is the mean of the first n valid values
//    (summed in row order from 0.0, divided by n as f64) at the row of the n-th;
//  - NaN: after the seed every row advances the recursion, so a NaN input poisons the rest;
//  - step: ema_step and wilder_step below, each exactly one fused multiply-add.
//
// The window sums (rolling mean, mean with standard deviation) hold only their window's rows
// (compute/running_sums.h): a value depends only on the rows of its window and its row number modulo
// the restart period (compute/restart.h), and a NaN, an infinity or a huge value stops mattering once
// it has left the window. After a NaN or infinite input this differs from TA-Lib, whose sums stay NaN
// for the rest of the series.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/state.h"
#include "compute/strided.h"
#include "compute/typed_input.h"

// Hot loops are built twice, with and without the fused multiply-add instruction, and the loader
// picks the one the processor runs. Results are identical: std::fma rounds once either way, the
// library call is only slower. Everything the function calls is inlined into each copy.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_HOT_LOOP [[gnu::target_clones("fma", "default"), gnu::flatten]]
#else
#define SARNEL_HOT_LOOP
#endif

namespace sarnel::kernels {

// alpha = 2 / (n + 1), formed in f64.
inline double ema_alpha(std::uint64_t n) noexcept { return 2.0 / (static_cast<double>(n) + 1.0); }
// Wilder's decay (n - 1) / n and weight 1 / n, formed in f64.
inline double wilder_decay(std::uint64_t n) noexcept {
    return (static_cast<double>(n) + (-1.0)) / static_cast<double>(n);
}
inline double wilder_weight(std::uint64_t n) noexcept { return 1.0 / static_cast<double>(n); }

// e <- alpha * (x - e) + e, one rounding for the product and the sum.
inline double ema_step(double e, double x, double alpha) noexcept { return std::fma(alpha, x - e, e); }
// s <- decay * s + (weight * x), the bracket rounded on its own first.
inline double wilder_step(double s, double x, double decay, double weight) noexcept {
    return std::fma(decay, s, weight * x);
}

// The larger (smaller) of a and b where a NaN operand gives way to the other; NaN only when both are.
// Written so the comparison compiles to maxsd/minsd (a NaN first operand yields the second) and only
// the rare NaN second operand takes a branch.
inline double max_ignore_nan(double a, double b) noexcept {
    if (std::isnan(b)) return a;
    return a > b ? a : b;
}
inline double min_ignore_nan(double a, double b) noexcept {
    if (std::isnan(b)) return a;
    return a < b ? a : b;
}

// v when keep is true, else +0.0, without a branch (the choice is data-dependent in the per-row terms of
// several indicators, where a mispredicted branch costs more than the arithmetic).
inline double keep_or_zero(bool keep, double v) noexcept {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & -static_cast<std::uint64_t>(keep));
}

// The seed of an exponential recursion: the row of the n-th valid value and the mean of the first n.
struct Seed {
    std::size_t row;
    double value;
};
// Absent when n == 0 or fewer than n values are valid.
std::optional<Seed> find_seed(StridedView x, std::uint64_t n) noexcept;

// One EMA stage that seeds itself by the seed rule and then steps on every row.
struct EmaStage {
    double value = 0.0;
    double sum = 0.0;
    std::uint64_t count = 0;
    bool seeded = false;

    // Feeds one row; the stage's value after it, or NaN while it is not seeded.
    double push(double x, std::uint64_t n, double alpha) noexcept {
        if (seeded) {
            value = ema_step(value, x, alpha);
            return value;
        }
        if (!std::isnan(x)) {
            sum += x;
            if (++count == n) {
                value = sum / static_cast<double>(n);
                seeded = true;
                return value;
            }
        }
        return kNaN;
    }
};

// Whether a chain of K stages fed with x is missing for good before its last stage seeds: a seeded
// stage that took a NaN keeps it, and the stages after it skip NaN, so they never seed. Such a
// chain's state is K NaNs, which continue as NaN, as its batch form gives NaN on every row.
template <std::size_t K>
bool chain_missing_for_good(std::span<const double> x, std::uint64_t n, double alpha) noexcept {
    std::array<EmaStage, K> st{};
    for (const double v0 : x) {
        double v = v0;
        for (auto& s : st) v = s.push(v, n, alpha);
        if (st[K - 1].seeded) return false;
        for (const auto& s : st)
            if (s.seeded && std::isnan(s.value)) return true;
    }
    return false;
}

std::vector<double> rolling_max(StridedView x, std::uint64_t n);
std::vector<double> rolling_min(StridedView x, std::uint64_t n);
// (rolling_max(high, n) + rolling_min(low, n)) * 0.5 row by row over the rows both inputs have.
std::vector<double> rolling_midrange(std::span<const double> high, std::span<const double> low, std::uint64_t n);
// The same rows in memory nothing filled first, NaN on rows past the shorter input up to out_len.
Buffer<double> rolling_midrange_fresh(std::span<const double> high, std::span<const double> low, std::uint64_t n,
                                      std::size_t out_len);
// rolling_max and rolling_min over a column read as it is stored; nothing where it holds a NaN (the
// caller then runs them over the converted column).
std::optional<std::vector<double>> rolling_max_stored(const InputSpan& x, std::uint64_t n);
std::optional<std::vector<double>> rolling_min_stored(const InputSpan& x, std::uint64_t n);
// `origin` in the window-sum kernels: the absolute number of the input's first row, which places
// their blocks (compute/running_sums.h). The mean of a window is its block's reference plus the sum of
// its rows' deviations from it over n: NaN where the window holds a NaN, infinite where it holds an
// infinity (NaN for both infinities).
std::vector<double> rolling_mean(StridedView x, std::uint64_t n, std::uint64_t origin = 0);
// The mean of a sum carried from row to row (the entering row added, the leaving one subtracted, formed
// afresh on restart rows and after a non-finite value left), NaN where the window holds a NaN: for a
// kernel that continues such a sum from a state of its own. It keeps the rounding of rows that left
// (rolling_mean does not).
std::vector<double> rolling_mean_carried(std::span<const double> x, std::uint64_t n, std::uint64_t origin = 0);
// rolling_mean over a column read as it is stored (always a value: every input is taken).
std::optional<std::vector<double>> rolling_mean_stored(const InputSpan& x, std::uint64_t n, std::uint64_t origin = 0);
// The same values in a buffer nothing wrote before them: the form a first read keeps as its column.
std::optional<Buffer<double>> rolling_mean_fresh(const InputSpan& x, std::uint64_t n, std::uint64_t origin = 0);
// rolling_mean(x, n) after `lead` NaN rows: a result of lead + x.size() rows (origin: of x's first row).
std::vector<double> rolling_mean_after(std::size_t lead, std::span<const double> x, std::uint64_t n,
                                       std::uint64_t origin = 0);
std::vector<double> wilder_smooth(StridedView x, std::uint64_t n, double decay, double weight);
// Each with its one-value state after row `settled` - 1, absent when not seeded by then.
FirstPass wilder_smooth_first(StridedView x, std::uint64_t n, double decay, double weight, std::size_t settled);
// The same over a column read as it is stored, its values in FirstPass::fresh.
FirstPass wilder_smooth_first_stored(const InputSpan& x, std::uint64_t n, double decay, double weight,
                                     std::size_t settled);

struct MeanStd {
    std::vector<double> mean;
    std::vector<double> std;
};
// The mean as rolling_mean's and the population standard deviation, the root of the var command's
// variance (running_sums.h's Spread) where it is above 0, 0 for any other variance (an infinity in the
// window), NaN where the mean is NaN.
MeanStd rolling_mean_std(StridedView x, std::uint64_t n, std::uint64_t origin = 0);
// Per row mean + k * sd (upper) or mean - k * sd, mean and sd as rolling_mean_std gives them and the
// product rounded on its own, without building the two arrays; NaN where those are NaN.
std::vector<double> rolling_band(std::span<const double> x, std::uint64_t n, double k, bool upper,
                                 std::uint64_t origin = 0);
// The same over a column read as it is stored; nothing for a NaN k (the caller then runs rolling_band
// over the converted column).
std::optional<std::vector<double>> rolling_band_stored(const InputSpan& x, std::uint64_t n, double k, bool upper,
                                                       std::uint64_t origin = 0);
// The width of the two bands two deviations either side of the mean, as a share of it: (4 x sd) / mean
// per row, mean and sd as rolling_mean_std gives them, in one pass without their arrays. Absent for a
// window outside the input.
std::optional<std::vector<double>> rolling_width_contiguous(std::span<const double> x, std::uint64_t n,
                                                            std::uint64_t origin = 0);
// The two bands and the mean between them in one pass: rolling_band's upper and lower band and
// rolling_mean's values, bit for bit. Absent for a NaN k or a window outside the input: the caller
// then runs the three kernels.
struct Bollinger {
    std::vector<double> upper, middle, lower;
};
std::optional<Bollinger> rolling_bands_contiguous(std::span<const double> x, std::uint64_t n, double k,
                                                 std::uint64_t origin = 0);

std::vector<double> ema(StridedView x, std::uint64_t n, double alpha);
// With `lead` > 0 the values have that many NaN rows before the rows of x (settled counts rows of x);
// with `fresh`, they are in FirstPass::fresh (memory nothing filled first).
FirstPass ema_first(StridedView x, std::uint64_t n, double alpha, std::size_t settled, std::size_t lead = 0,
                    bool fresh = false);
// The same over a column read as it is stored.
FirstPass ema_first_stored(const InputSpan& x, std::uint64_t n, double alpha, std::size_t settled,
                           bool fresh = false);

// How two averages of one row combine in the oscillators built from them: fast - slow, or the
// difference as a percentage of the slow one, ((fast - slow) / slow) x 100 (in that order). For one
// row (double) or several side by side (vectors: the same operations lane by lane).
struct Difference {
    template <class T>
    T operator()(T fast, T slow) const noexcept {
        return fast - slow;
    }
};
struct Percent {
    template <class T>
    T operator()(T fast, T slow) const noexcept {
        return ((fast - slow) / slow) * 100.0;
    }
};

// EMA(a) - EMA(b) from the row where both exist; NaN before.
std::vector<double> macd_line(std::span<const double> x, std::uint64_t a, std::uint64_t b);
// With the two averages after row `settled` - 1 (absent before the line's first row).
// With `fresh`, in FirstPass::fresh (memory nothing filled first).
FirstPass macd_line_first(std::span<const double> x, std::uint64_t a, std::uint64_t b, std::size_t settled,
                          bool fresh = false);
// EMA(a) - EMA(b) on every row, or with `percent` ((EMA(a) - EMA(b)) / EMA(b)) x 100: what the two
// averages as ema() gives them combine to row by row, also on the rows before both exist (where one
// is NaN), in one pass. With the two averages after row `settled` - 1 as macd_line_first gives
// them. The values are in FirstPass::fresh.
FirstPass ema_pair_first(std::span<const double> x, std::uint64_t a, std::uint64_t b, bool percent,
                         std::size_t settled);

// Where the MACD line starts: its first row, with both averages advanced through it. Each average
// starts at its own seed row and is advanced to the later of the two; with the fast period not above
// the slow one that is the slow seed row. Either way the line is EMA(a) - EMA(b) from there on.
struct MacdStart {
    std::size_t row;
    double fast, slow;
};
template <class = void>  // a template, so that the hot loops calling it inline it
std::optional<MacdStart> macd_line_start(std::span<const double> x, std::uint64_t a, std::uint64_t b) {
    const auto fast = find_seed(x, a);
    const auto slow = find_seed(x, b);
    if (!fast || !slow) return std::nullopt;
    const double alpha_a = ema_alpha(a), alpha_b = ema_alpha(b);
    const std::size_t start = std::max(fast->row, slow->row);
    double f = fast->value, s = slow->value;
    for (std::size_t i = fast->row + 1; i <= start; ++i) f = ema_step(f, x[i], alpha_a);
    for (std::size_t i = slow->row + 1; i <= start; ++i) s = ema_step(s, x[i], alpha_b);
    return MacdStart{start, f, s};
}

// Three cascaded EMA stages after the last row (stage 1 reads the input, stage k the stage k-1 value);
// absent when n == 0 or some stage is not seeded by the last row.
std::optional<std::array<double, 3>> triple_ema_state(std::span<const double> x, std::uint64_t n);

// The two paths behind the public kernels, exposed so tests can hold them equal.
namespace detail {
std::vector<double> rolling_max_block(std::span<const double> x, std::uint64_t n);
std::vector<double> rolling_max_queue(StridedView x, std::uint64_t n);
std::vector<double> rolling_min_block(std::span<const double> x, std::uint64_t n);
std::vector<double> rolling_min_queue(StridedView x, std::uint64_t n);
// The short-window path at any window (NaN rows where it declines the input).
std::vector<double> rolling_max_doubling(std::span<const double> x, std::uint64_t n);
std::vector<double> rolling_min_doubling(std::span<const double> x, std::uint64_t n);
// The contiguous and the strided reading of the same window sums (always a value), both with `lead` NaN
// rows before the rows of x.
std::optional<std::vector<double>> rolling_mean_contiguous(std::span<const double> x, std::uint64_t n,
                                                           std::size_t lead = 0, std::uint64_t origin = 0);
std::vector<double> rolling_mean_general(StridedView x, std::uint64_t n, std::size_t lead = 0,
                                         std::uint64_t origin = 0);
std::optional<MeanStd> rolling_mean_std_contiguous(std::span<const double> x, std::uint64_t n,
                                                   std::uint64_t origin = 0);
MeanStd rolling_mean_std_general(StridedView x, std::uint64_t n, std::uint64_t origin = 0);
// x[i - shift] - rolling_mean(x, n, origin)[i] for rows i >= shift, NaN before, in one pass (shift <=
// n); empty for a window or shift outside the input.
std::optional<std::vector<double>> rolling_mean_shifted_less(std::span<const double> x, std::uint64_t n,
                                                             std::size_t shift, std::uint64_t origin = 0);
// The contiguous mean row by row: the reference its runs side by side equal.
std::optional<std::vector<double>> rolling_mean_contiguous_rows(std::span<const double> x, std::uint64_t n,
                                                                std::uint64_t origin = 0);
}  // namespace detail

}  // namespace sarnel::kernels
