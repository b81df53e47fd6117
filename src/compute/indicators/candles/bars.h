// Internal to the candle patterns: bar measures, running totals and the result's warm-up.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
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

// The result, allocated once at its final length: NaN everywhere, so the bars before the lookback
// stay NaN and the pattern's pass overwrites the rest.
inline std::vector<double> warm_up(std::size_t n, std::size_t /*lookback*/) {
    return std::vector<double>(n, kNaN);
}

// The average by division the settings define: total / period × factor, halved for shadows.
inline double avg(const CandleSetting& s, double total) {
    double a = total / static_cast<double>(s.avg_period) * s.factor;
    return s.range_type == CandleRange::Shadows ? a / 2.0 : a;
}

// The sum of one bar size over the `P` bars before a bar, formed afresh at every bar (from 0,
// oldest bar first), so that it depends only on the bars of its period: a NaN (or an infinity)
// counts only while it lies inside the period, and a sum started at any bar equals the sum of a
// pass started anywhere else. `at` is its value at the bar it stands for.
template <CandleRange R, std::size_t P>
struct Total {
    double at;

    // Started for bar k, which needs k >= P.
    static Total start(const Bars& b, std::size_t k) { return {b.sum<R>(k - P, k)}; }
    // From bar k to bar k+1.
    void move(const Bars& b, std::size_t k) { at = b.sum<R>(k + 1 - P, k + 1); }
};

// One such sum seen at the last N bars: v[N-1] at the current bar, v[0] at the bar N-1 before.
template <CandleRange R, std::size_t P, std::size_t N>
struct Trail {
    std::array<double, N> v;

    // Started at bar s and moved up to bar s + N - 1.
    static Trail start(const Bars& b, std::size_t s) {
        Trail t;
        for (std::size_t j = 0; j < N; ++j) t.v[j] = b.sum<R>(s + j - P, s + j);
        return t;
    }
    // After the current bar k has been evaluated.
    void move(const Bars& b, std::size_t k) {
        for (std::size_t j = 0; j + 1 < N; ++j) v[j] = v[j + 1];
        v[N - 1] = b.sum<R>(k + 1 - P, k + 1);
    }
    // The value at bar (current - back).
    double back(std::size_t d) const { return v[N - 1 - d]; }
};

// The setting's average at bar k summed anew over its window (k >= avg_period), as
// CandleSetting::average forms it.
template <CandleRange R>
double fresh_avg(const CandleSetting& s, const Bars& b, std::size_t k) {
    return avg(s, b.sum<R>(k - s.avg_period, k));
}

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
