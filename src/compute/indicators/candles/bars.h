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

// The result, allocated once at its final length, the bars before the lookback NaN; the pattern's
// pass writes every later bar. (Zeroing is a plain memset, where a NaN fill of every bar would be a
// second pass over memory the pattern writes anyway.)
inline std::vector<double> warm_up(std::size_t n, std::size_t lookback) {
    std::vector<double> out(n);
    std::fill_n(out.begin(), std::min(n, lookback), kNaN);
    return out;
}

// The average by division the settings define: total / period × factor, halved for shadows.
inline double avg(const CandleSetting& s, double total) {
    double a = total / static_cast<double>(s.avg_period) * s.factor;
    return s.range_type == CandleRange::Shadows ? a / 2.0 : a;
}

// Bar sizes and window sums of a block of bars, two bars per instruction. Each lane does exactly
// what the scalar forms do (Bars::size, Bars::sum), so the bits are the same.
#if defined(__SSE2__)
using V2 = double __attribute__((vector_size(16)));
using V2i = long long __attribute__((vector_size(16)));

inline V2 load2(const double* p) {
    V2 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store2(double* p, V2 v) { __builtin_memcpy(p, &v, sizeof v); }

// max_of and min_of lane by lane: the comparison picks the second operand when either is NaN (as
// maxsd does), and a NaN second operand then yields the first.
inline V2 max2(V2 a, V2 b) {
    const V2 m = a > b ? a : b;
    return b != b ? a : m;
}
inline V2 min2(V2 a, V2 b) {
    const V2 m = a < b ? a : b;
    return b != b ? a : m;
}
#endif

// out[j] = the size of bar first + j, for j < m.
template <CandleRange R>
void sizes(const Bars& b, std::size_t first, std::size_t m, double* out) {
    std::size_t j = 0;
#if defined(__SSE2__)
    const double* o = b.o + first;
    const double* h = b.h + first;
    const double* l = b.l + first;
    const double* c = b.c + first;
    for (; j + 2 <= m; j += 2) {
        V2 v;
        if constexpr (R == CandleRange::RealBody) {
            const V2i sign = {static_cast<long long>(1ULL << 63), static_cast<long long>(1ULL << 63)};
            v = reinterpret_cast<V2>(reinterpret_cast<V2i>(load2(c + j) - load2(o + j)) & ~sign);
        } else if constexpr (R == CandleRange::HighLow) {
            v = load2(h + j) - load2(l + j);
        } else {
            const V2 oo = load2(o + j), cc = load2(c + j);
            v = (load2(h + j) - max2(oo, cc)) + (min2(oo, cc) - load2(l + j));
        }
        store2(out + j, v);
    }
#endif
    for (; j < m; ++j) out[j] = b.size<R>(first + j);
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
    // To the next bar; the bar argument keeps the call sites' reading (which bar is being left).
    void move(const Bars& b, std::size_t) {
        if (++cur_ == end_) {
            for (std::size_t j = 0; j + 1 < N; ++j) buf_[j] = buf_[cur_ - (N - 1) + j];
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
        double* dst = buf_ + at;
        std::size_t j = 0;
#if defined(__SSE2__)
        for (; j + 2 <= count; j += 2) {
            V2 v = {0.0, 0.0};
#pragma GCC unroll 16
            for (std::size_t q = 0; q < P; ++q) v += load2(sz + j + q);
            store2(dst + j, v);
        }
#endif
        for (; j < count; ++j) {
            double v = 0.0;
            for (std::size_t q = 0; q < P; ++q) v += sz[j + q];
            dst[j] = v;
        }
        bar_ = k - at;
        end_ = at + count;
    }

    std::size_t bar_;  // the bar of buf_[0]
    std::size_t cur_;  // index of the current bar in buf_
    std::size_t end_;  // one past the last sum in buf_
    double buf_[kBlock + N - 1];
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
