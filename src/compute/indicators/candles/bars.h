// Internal to the candle patterns: bar measures, window sums and the result's warm-up.
//
// Many patterns join their tests with `&` rather than `&&`: every test is evaluated and no branch is
// taken per test, which is faster where the outcome of each test is close to a coin toss; the
// patterns whose first tests rarely hold keep `&&`. (Each test is a pure comparison of bars the
// pattern reads anyway, so the result is the same.)
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compute/indicators/candles/settings.h"
#include "core/error.h"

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

    double body(std::size_t k) const { return std::fabs(c[k] - o[k]); }
    double top(std::size_t k) const { return max_of(o[k], c[k]); }
    double bottom(std::size_t k) const { return min_of(o[k], c[k]); }
    double upper(std::size_t k) const { return h[k] - top(k); }
    double lower(std::size_t k) const { return bottom(k) - l[k]; }
    double range(std::size_t k) const { return h[k] - l[k]; }
    double shadows(std::size_t k) const { return upper(k) + lower(k); }
    bool white(std::size_t k) const { return c[k] >= o[k]; }
    bool black(std::size_t k) const { return !white(k); }
    int colour(std::size_t k) const { return white(k) ? 1 : -1; }

    template <CandleRange R>
    double size(std::size_t k) const {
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

// The result, filled bar by bar: the bars before the lookback NaN, then each signal as the pass
// gives it, in bar order. Room is reserved once, so nothing passes over the result before the
// pattern's own pass writes it.
class Signals {
public:
    Signals(std::size_t n, std::size_t lookback) {
        v_.reserve(n);
        v_.assign(std::min(n, lookback), kNaN);
    }
    void put(double signal) { v_.push_back(signal); }
    operator std::vector<double>() && { return std::move(v_); }

private:
    std::vector<double> v_;
};

inline Signals warm_up(std::size_t n, std::size_t lookback) { return Signals(n, lookback); }

// The average the settings define, total / period × factor, halved for shadows, from the mean
// total / period (which the window sums hold ready).
inline double scaled(const CandleSetting& s, double mean) {
    const double a = mean * s.factor;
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
// for j < count; period 5 or 10.
void window_sums(const double* sz, std::size_t count, std::size_t period, double* sums, double* mean);

template <CandleRange R>
void sizes(const Bars& b, std::size_t first, std::size_t m, double* out) {
    if constexpr (R == CandleRange::RealBody) body_sizes(b, first, m, out);
    else if constexpr (R == CandleRange::HighLow) range_sizes(b, first, m, out);
    else shadow_sizes(b, first, m, out);
}

inline constexpr std::size_t kBlock = 512;

// The sum of one bar size over the `P` bars before a bar, formed afresh at every bar (from 0,
// oldest bar first), so that it depends only on the bars of its period: a NaN (or an infinity)
// counts only while it lies inside the period, and a sum started at any bar equals the sum of a
// pass started anywhere else. The sums are formed a block of bars at a time and read as the
// pattern's pass moves along: `at()` at the current bar, `back(d)` at the bar d before it (d < N).
template <CandleRange R, std::size_t P, std::size_t N = 1>
class Sums {
public:
    // The current bar is s + N - 1; sums are kept back to bar s, which needs s >= P.
    static Sums start(const Bars& b, std::size_t s) {
        Sums t;
        t.cur_ = 0;
        t.end_ = 0;
        t.fill(b, s, 0);
        t.cur_ = N - 1;
        return t;
    }
    double at() const { return buf_[cur_]; }
    double back(std::size_t d) const { return buf_[cur_ - d]; }
    // The sum divided by the period, at the current bar and d bars before it.
    double mean() const { return mean_[cur_]; }
    double mean_back(std::size_t d) const { return mean_[cur_ - d]; }
    // To the next bar; the bar argument keeps the call sites' reading (which bar is being left).
    void move(const Bars& b, std::size_t) {
        if (++cur_ == end_) {
            for (std::size_t j = 0; j + 1 < N; ++j) {
                buf_[j] = buf_[cur_ - (N - 1) + j];
                mean_[j] = mean_[cur_ - (N - 1) + j];
            }
            fill(b, bar_ + cur_, N - 1);
            cur_ = N - 1;
        }
    }

private:
    // Sums of bars k, k+1, ... into buf_ from `at` on, as many as fit and exist (bar n included:
    // its sum reads only bars before it).
    void fill(const Bars& b, std::size_t k, std::size_t at) {
        if (k > b.n) internal_error("candle window sums moved past the last bar");
        const std::size_t count = std::min(kBlock + N - 1 - at, b.n + 1 - k);
        double sz[kBlock + N - 1 + P];
        sizes<R>(b, k - P, count + P - 1, sz);
        static_assert(P == 5 || P == 10);
        window_sums(sz, count, P, buf_ + at, mean_ + at);
        bar_ = k - at;
        end_ = at + count;
    }

    std::size_t bar_;  // the bar of buf_[0]
    std::size_t cur_;  // index of the current bar in buf_
    std::size_t end_;  // one past the last sum in buf_
    double buf_[kBlock + N - 1];
    double mean_[kBlock + N - 1];
};

template <CandleRange R, std::size_t P>
using Total = Sums<R, P, 1>;
template <CandleRange R, std::size_t P, std::size_t N>
using Trail = Sums<R, P, N>;

using BodyTotal = Total<CandleRange::RealBody, 10>;
using RangeTotal = Total<CandleRange::HighLow, 10>;
using ShadowTotal = Total<CandleRange::Shadows, 10>;
using Range5Total = Total<CandleRange::HighLow, 5>;
template <std::size_t N>
using BodyTrail = Trail<CandleRange::RealBody, 10, N>;
template <std::size_t N>
using RangeTrail = Trail<CandleRange::HighLow, 10, N>;
template <std::size_t N>
using ShadowTrail = Trail<CandleRange::Shadows, 10, N>;
template <std::size_t N>
using Range5Trail = Trail<CandleRange::HighLow, 5, N>;

}  // namespace sarnel::candles::detail
