// Internal to the candle patterns: bar measures, window sums and the pass over blocks of bars.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compute/indicators/candles/settings.h"
#include "compute/state.h"
#include "core/error.h"

// The lane forms of the patterns (lanes.h) pass vectors between inlined helpers only; no vector
// crosses a real call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sarnel::candles::detail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// max and min that pass over a NaN operand (of two NaNs the result is NaN). The only branch is the
// rarely taken NaN test; the choice itself is maxsd/minsd, which yields the second operand when the
// first is NaN. (std::fmax is a library call here, and a branch on which of open and close is the
// larger mispredicts on every other bar.)
inline double max_of(double a, double b) {
    if (std::isnan(b)) return a;
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
    return a > b ? a : b;
#endif
}
inline double min_of(double a, double b) {
    if (std::isnan(b)) return a;
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
    return a < b ? a : b;
#endif
}

// The four price series of one call, read bar by bar. Pointers, not spans: the checks are done
// once here, and the patterns index only bars below n.
struct Bars {
    using Index = std::ptrdiff_t;

    const double* o;
    const double* h;
    const double* l;
    const double* c;
    std::size_t n;

    Bars(Prices open, Prices high, Prices low, Prices close)
        : o(open.data()), h(high.data()), l(low.data()), c(close.data()), n(close.size()) {
        if (open.size() < n || high.size() < n || low.size() < n)
            internal_error("candle pattern called with a price series shorter than close");
    }

    // The bars from `first` on, numbered from 0 there; the bars before `first` keep their place at
    // negative indexes, which is how a block reads the bars before it.
    Bars from(std::size_t first) const {
        Bars v = *this;
        v.o += first, v.h += first, v.l += first, v.c += first;
        v.n -= first;
        return v;
    }

    double body(Index k) const { return std::fabs(c[k] - o[k]); }
    double top(Index k) const { return max_of(o[k], c[k]); }
    double bottom(Index k) const { return min_of(o[k], c[k]); }
    double upper(Index k) const { return h[k] - top(k); }
    double lower(Index k) const { return bottom(k) - l[k]; }
    double range(Index k) const { return h[k] - l[k]; }
    double shadows(Index k) const { return upper(k) + lower(k); }
    bool white(Index k) const { return c[k] >= o[k]; }
    bool black(Index k) const { return !white(k); }
    int colour(Index k) const { return white(k) ? 1 : -1; }

    template <CandleRange R>
    double size(Index k) const {
        if constexpr (R == CandleRange::RealBody) return body(k);
        else if constexpr (R == CandleRange::HighLow) return range(k);
        else return shadows(k);
    }

    // The sizes of bars from..to-1 added to 0, oldest first.
    template <CandleRange R>
    double sum(std::size_t from, std::size_t to) const {
        double s = 0.0;
        for (std::size_t k = from; k < to; ++k) s += size<R>(k);
        return s;
    }
};

// The average the settings define, total / period × factor, halved for shadows, from the mean
// total / period (which the window sums hold ready).
template <class D>
[[gnu::always_inline]] inline D scaled(const CandleSetting& s, const D& mean) {
    const D a = mean * s.factor;
    return s.range_type == CandleRange::Shadows ? a / 2.0 : a;
}

// Bar sizes and window sums of a block of bars, several bars per instruction (window_sums.cpp).
// Each lane does exactly what the scalar forms do
// (Bars::size, Bars::sum, then a division by the period), so the bits are the same.
// out[j] = the size of bar first + j, for j < m.
void body_sizes(const Bars& b, std::size_t first, std::size_t m, double* out);
void range_sizes(const Bars& b, std::size_t first, std::size_t m, double* out);
void shadow_sizes(const Bars& b, std::size_t first, std::size_t m, double* out);
// sums[j] = the sizes sz[j] .. sz[j + period - 1] added to 0 in that order, mean[j] = sums[j] / period,
// for j < count; period 5 or 10. A null mean: the sums alone.
void window_sums(const double* sz, std::size_t count, std::size_t period, double* sums, double* mean);

template <CandleRange R>
void sizes(const Bars& b, std::size_t first, std::size_t m, double* out) {
    if constexpr (R == CandleRange::RealBody) body_sizes(b, first, m, out);
    else if constexpr (R == CandleRange::HighLow) range_sizes(b, first, m, out);
    else shadow_sizes(b, first, m, out);
}

inline constexpr std::size_t kBlock = 512;

// A pattern's pass, a block of bars at a time: `block(first, m, out)` writes the signals of bars
// first .. first + m - 1 to out[0 .. m - 1]. The bars before the lookback are NaN. The result is
// taken at once (in 2 MiB pages where the kernel gives them) and each block appended to it as it is
// done, so nothing passes over it before.
template <class Block>
[[gnu::always_inline]] inline std::vector<double> by_blocks(const Bars& b, std::size_t lookback,
                                                            Block&& block) {
    std::vector<double> v = util::reserved_vector<double>(b.n);
    v.assign(std::min(b.n, lookback), kNaN);
    double out[kBlock];
    std::size_t first = lookback;
    // Whole blocks pass their length as a constant, which lets the compiler take the bars of a
    // block several at a time.
    for (; first + kBlock <= b.n; first += kBlock) {
        block(first, static_cast<Bars::Index>(kBlock), out);
        v.insert(v.end(), out, out + kBlock);
    }
    if (first < b.n) {
        const std::size_t m = b.n - first;
        block(first, static_cast<Bars::Index>(m), out);
        v.insert(v.end(), out, out + m);
    }
    return v;
}

// The sums of one bar size over the `P` bars before each bar of a block, formed afresh at every bar
// (from 0, oldest bar first), so that each depends only on the bars of its period: a NaN (or an
// infinity) counts only while it lies inside the period, and a sum started at any bar equals the
// sum of a pass started anywhere else. Kept for the block's bars and the `Back` bars before it;
// `sum()[j]` and `mean()[j]` (the sum divided by the period) belong to bar first + j, for
// -Back <= j < m.
// With WithMean false only the sums are formed (mean() is not to be read): for a pattern that
// compares against its average in a way that spares the division.
template <CandleRange R, std::size_t P, std::size_t Back = 0, bool WithMean = true>
class Means {
    static_assert(P == 5 || P == 10);

public:
    // Readies bars from - Back .. to - 1 of the block at `first` (numbered from 0 there): the whole
    // block, or the lane groups that need them one by one. Needs first + from >= P + Back and
    // to <= kBlock.
    void fill(const Bars& b, std::size_t first, Bars::Index from, Bars::Index to) {
        if (from < 0 || to < from || static_cast<std::size_t>(to) > kBlock ||
            first + static_cast<std::size_t>(from) < P + Back || first + static_cast<std::size_t>(to) > b.n)
            internal_error("candle window sums outside the bars");
        const std::size_t at = static_cast<std::size_t>(from);
        const std::size_t count = static_cast<std::size_t>(to - from) + Back;
        double sz[kBlock + Back + P];
        sizes<R>(b, first + at - Back - P, count + P - 1, sz);
        window_sums(sz, count, P, sum_ + at, WithMean ? mean_ + at : nullptr);
    }
    const double* sum() const { return sum_ + Back; }
    const double* mean() const { return mean_ + Back; }

private:
    double sum_[kBlock + Back];
    double mean_[kBlock + Back];
};

// The averages the patterns read.
template <std::size_t Back = 0>
using BodyMeans = Means<CandleRange::RealBody, 10, Back>;
template <std::size_t Back = 0>
using RangeMeans = Means<CandleRange::HighLow, 10, Back>;
template <std::size_t Back = 0>
using ShadowMeans = Means<CandleRange::Shadows, 10, Back>;
template <std::size_t Back = 0>
using Range5Means = Means<CandleRange::HighLow, 5, Back>;

// Readies the averages of a stretch of a block: fills every one of `means` for it.
template <class... M>
auto fill_each(const Bars& b, M&... means) {
    return [&b, &means...](std::size_t first, Bars::Index from, Bars::Index to) {
        (means.fill(b, first, from, to), ...);
    };
}

}  // namespace sarnel::candles::detail
