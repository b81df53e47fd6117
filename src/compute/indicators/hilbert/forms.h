// Per-row pieces shared by the batch, seed and resume forms of the Hilbert family, so that the forms
// cannot drift apart. Internal to the family.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "compute/block_extremes.h"
#include "compute/indicators/hilbert/engine.h"
#include "compute/indicators/hilbert/hilbert.h"
#include "compute/output.h"
#include "compute/segments.h"

namespace sarnel::hilbert::detail {

// The step reads the price three rows back.
inline constexpr std::size_t kStepReach = 3;
// The trend average sums up to 50 prices back (the smoothed period never exceeds 50).
inline constexpr std::size_t kTrendReach = 50;

// Checks shared by every resume form and restores the engine. `reach` is the least start row that
// keeps every read of the resumed rows inside p.
inline std::optional<HilbertEngine> open_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                                std::span<const double> state, std::size_t layout,
                                                std::size_t reach) {
    if (start < reach) return std::nullopt;
    if (state.size() != layout) return std::nullopt;
    const std::uint64_t rows = std::max<std::uint64_t>(p.size(), start);
    if (row_origin > UINT64_MAX - rows) return std::nullopt;
    return HilbertEngine::restore_state(state, row_origin + start);
}

// Runs the engine over rows 12 .. len - 1 of a batch or seed, handing each step to `row`.
template <class Row>
HilbertEngine run_from_start(std::span<const double> p, Row&& row) {
    HilbertEngine e = HilbertEngine::start(p);
    for (std::size_t i = engine::kFirstStepRow; i < p.size(); ++i) row(i, e.step(p, i, i));
    return e;
}

// The batch frame of the forms that write N values per row, in one pass: a fresh engine runs over rows
// 12 .. len - 1 (the caller guarantees len > first_value > 12); `row(i, step, v)` advances the
// indicator's own quantities and writes row i's values into v[0 .. N), kept from row `first_value` on
// and NaN before. The results are written a block at a time, so their memory is passed over once.
// `save(engine)` is called right after the step of row settled - 1 (never when settled < 13): the
// state of a first read comes from the same pass as its values.
template <std::size_t N, class Row, class Save>
std::array<std::vector<double>, N> run_batch(std::span<const double> p, std::size_t first_value, std::size_t settled,
                                             Row&& row, Save&& save) {
    std::array<std::vector<double>, N> out;
    for (auto& o : out) {
        o = kernels::reserved(p.size());
        kernels::append_nan(o, engine::kFirstStepRow);
    }
    HilbertEngine e = HilbertEngine::start(p);
    double v[N];
    std::size_t i = engine::kFirstStepRow;
    alignas(64) double buf[N][kernels::kOutBlock];
    // Prices without NaN take the engine's fast step (see step_fast).
    const bool fast = !kernels::block::any_nan(p.data(), p.size());
    const engine::PeriodLimits& limits = engine::build_period_limits();
    // The rows of a block up to `to`. One loop for every row, with no test of the settled row in it
    // (and the engine handed to `save` as a copy): the engine's values then stay in registers from row
    // to row.
    const auto rows = [&](std::size_t b, std::size_t to) {
        if (fast) {
            for (; i < to; ++i) {
                row(i, e.step_fast(p, i, i, limits), v);
                for (std::size_t k = 0; k < N; ++k) buf[k][i - b] = v[k];
            }
        } else {
            for (; i < to; ++i) {
                row(i, e.step(p, i, i), v);
                for (std::size_t k = 0; k < N; ++k) buf[k][i - b] = v[k];
            }
        }
    };
    while (i < p.size()) {
        const std::size_t b = i, end = b + std::min(kernels::kOutBlock, p.size() - b);
        if (settled > b && settled <= end) {
            rows(b, settled);
            save(HilbertEngine(e));
        }
        rows(b, end);
        for (std::size_t r = b; r < std::min(end, first_value); ++r)
            for (std::size_t k = 0; k < N; ++k) buf[k][r - b] = kNaN;
        for (std::size_t k = 0; k < N; ++k) out[k].insert(out[k].end(), buf[k], buf[k] + (end - b));
    }
    return out;
}

// Runs a restored engine over rows start .. len - 1, handing each step and its absolute row to `row`.
template <class Row>
void run_resumed(HilbertEngine& e, std::span<const double> p, std::size_t start, std::uint64_t row_origin, Row&& row) {
    for (std::size_t i = start; i < p.size(); ++i) {
        const std::uint64_t abs = row_origin + i;
        row(i, abs, e.step(p, i, abs));
    }
}

// The answer to a resume from the end of the input: no values, the state as given.
inline Resumed nothing_to_resume(std::span<const double> state) {
    return {{}, IndicatorState(state.begin(), state.end())};
}

// Prices summed from row i back over min(q, i + 1) rows, newest first, divided by q. q = 0 (before
// the period settles, or for good after a NaN price) gives 0 / 0 = NaN.
inline double trend_average_direct(std::span<const double> p, std::size_t i, double smooth_period) {
    const std::uint64_t q = engine::to_u64_saturating(smooth_period + 0.5);
    const std::uint64_t m = std::min<std::uint64_t>(q, i + 1);
    double sum = 0.0;
    for (std::uint64_t k = 0; k < m; ++k) sum = sum + p[i - k];
    return sum / static_cast<double>(q);
}

// trend_average_direct of rows from .. to-1 into avg[i - from], given each row's smoothed period in
// period[i - from]. Neighbouring rows, four to a vector and kVectors vectors at a time, share each
// step k of their sums (row i adds p[i - k] while k is below its own count), so every sum is the
// same additions in the same order, and the sums of different rows no longer wait on each other.
template <std::size_t kVectors>
inline void trend_averages(std::span<const double> p, std::size_t from, std::size_t to, const double* period,
                           double* avg) {
    namespace seg = kernels::segments;
    constexpr std::size_t kRows = kVectors * seg::kLanes;
    std::size_t i = from;
    for (; i + kRows <= to; i += kRows) {
        double q[kRows];
        seg::I m[kVectors];
        std::int64_t most = 0, least = INT64_MAX;
        for (std::size_t j = 0; j < kRows; ++j) {
            const std::uint64_t qj = engine::to_u64_saturating(period[i - from + j] + 0.5);
            const std::uint64_t mj = std::min<std::uint64_t>(qj, i + j + 1);
            q[j] = static_cast<double>(qj);
            m[j / seg::kLanes][j % seg::kLanes] = static_cast<std::int64_t>(mj);
            most = std::max(most, static_cast<std::int64_t>(mj));
            least = std::min(least, static_cast<std::int64_t>(mj));
        }
        // The first row reads furthest back: a count beyond its row would read before the input.
        if (static_cast<std::uint64_t>(most) > i + 1) break;
        seg::V sum[kVectors];
        for (auto& v : sum) v = seg::splat(0.0);
        std::int64_t k = 0;
        // The smoothed period moves slowly, so most steps are taken by every row of the group alike.
        for (; k < least; ++k) {
            const double* at = p.data() + (i - static_cast<std::size_t>(k));
            for (std::size_t g = 0; g < kVectors; ++g) sum[g] = sum[g] + seg::load(at + g * seg::kLanes);
        }
        for (; k < most; ++k) {
            const seg::I kk{k, k, k, k};
            const double* at = p.data() + (i - static_cast<std::size_t>(k));
            for (std::size_t g = 0; g < kVectors; ++g)
                sum[g] = seg::select(kk < m[g], sum[g] + seg::load(at + g * seg::kLanes), sum[g]);
        }
        for (std::size_t g = 0; g < kVectors; ++g)
            seg::store(avg + (i - from + g * seg::kLanes), sum[g] / seg::load(q + g * seg::kLanes));
    }
    for (; i < to; ++i) avg[i - from] = trend_average_direct(p, i, period[i - from]);
}

// The last three trend averages and the trendline they give with the newest one.
struct TrendAverages {
    double it1 = 0.0;  // it(i - 1)
    double it2 = 0.0;  // it(i - 2)
    double it3 = 0.0;  // it(i - 3)

    // The trendline of a row from its average it0 and the three before it: one row, or four rows side
    // by side with the same operations in each lane.
    template <class T>
    static T line(T it0, T it1, T it2, T it3) {
        return (((it1 * 3.0 + it0 * 4.0) + (it2 + it2)) + it3) / 10.0;
    }

    double push(double it0) {
        const double tl = line(it0, it1, it2, it3);
        it3 = it2;
        it2 = it1;
        it1 = it0;
        return tl;
    }
};

inline double sine_of(double ph) { return std::sin(ph * engine::kDegToRad); }
inline double lead_sine_of(double ph) { return std::sin((ph + 45.0) * engine::kDegToRad); }

// The trend-versus-cycle flag: crossings of the sine and lead sine reset a day count.
struct TrendFlag {
    std::int32_t days = 0;
    double prev_ph = 0.0;
    double prev_sine = 0.0;
    double prev_lead = 0.0;

    explicit TrendFlag(std::int32_t days_in = 0, double prev_ph_in = 0.0)
        : days(days_in), prev_ph(prev_ph_in), prev_sine(sine_of(prev_ph_in)), prev_lead(lead_sine_of(prev_ph_in)) {}

    double next(double ph, double sp, double s, double tl) {
        const double sine = sine_of(ph);
        const double lead = lead_sine_of(ph);
        bool trend;
        if ((sine > lead && prev_sine <= prev_lead) || (sine < lead && prev_sine >= prev_lead)) {
            days = 1;
            trend = false;
        } else {
            // Saturates: a count this long only comes from a foreign state.
            if (days < INT32_MAX) days = days + 1;
            trend = true;
        }
        if (sp * 0.5 > static_cast<double>(days)) trend = false;
        const double d = ph - prev_ph;
        if (sp != 0.0 && d > 241.20000000000002 / sp && d < 540.0 / sp) trend = false;
        if (tl != 0.0 && std::fabs((s - tl) / tl) >= 0.015) trend = true;
        prev_ph = ph;
        prev_sine = sine;
        prev_lead = lead;
        return trend ? 1.0 : 0.0;
    }
};

// The smoothing factor of a row whose phase fell by `delta` degrees: fast over the fall (taken as at
// least one degree), but never under slow; a NaN quotient takes slow, a NaN slow the quotient.
inline double mama_alpha(double delta, double fast, double slow) {
    if (1.0 > delta) delta = 1.0;
    if (!(delta > 1.0)) return fast;
    const double a = fast / delta;
    if (std::isnan(a)) return slow;
    if (std::isnan(slow)) return a;
    return a > slow ? a : slow;
}

// The MESA adaptive moving average and its following average.
struct MamaRecursion {
    double mama = 0.0;
    double fama = 0.0;
    double prev_phase = 0.0;

    void next(double x, double i1, double q1, double fast, double slow) {
        const double phase = i1 != 0.0 ? std::atan(q1 / i1) * engine::kRadToDeg : 0.0;
        const double alpha = mama_alpha(prev_phase - phase, fast, slow);
        mama = x * alpha + (1.0 - alpha) * mama;
        fama = (1.0 - alpha * 0.5) * fama + mama * (alpha * 0.5);
        prev_phase = phase;
    }
};

// MamaRecursion with each row's phase first bracketed, and its arctangent taken only where the
// smoothing factor depends on its value. The factor is `fast` wherever the phase change (previous
// phase - phase) is at most 1, and `slow` wherever it is so large that fast / change is at most slow:
// about nine rows in ten on market prices, and bounds on the two phases tell which. A row that neither
// bound settles takes the phases exactly (the previous one too, if it was only bracketed) and the
// very operations of MamaRecursion::next, so every value is the same.
struct MamaLazyPhase {
    // A polynomial in x = min(|r|, 1 / |r|) within 6.6e-4 degrees of atan(x) in degrees on [0, 1]
    // (measured at 2e8 evenly spaced points: the error is a smooth function of x); the bracket is three
    // times wider, which also covers the library's arctangent, the rounding of the products and
    // 1 / |r|.
    static constexpr double kSlack = 2e-3;
    static constexpr double kC1 = 0.9998660 * engine::kRadToDeg;
    static constexpr double kC3 = -0.3302995 * engine::kRadToDeg;
    static constexpr double kC5 = 0.1801410 * engine::kRadToDeg;
    static constexpr double kC7 = -0.0851330 * engine::kRadToDeg;
    static constexpr double kC9 = 0.0208351 * engine::kRadToDeg;

    double fast;
    double slow;
    // The least phase change whose factor is certainly `slow` (+inf where the limits give none).
    double slow_from = HUGE_VAL;
    double mama = 0.0;
    double fama = 0.0;
    // The previous phase lies in [prev_lo, prev_hi]; both are the phase where it was taken exactly.
    double prev_lo = 0.0;
    double prev_hi = 0.0;
    double prev_i1 = 0.0;
    double prev_q1 = 0.0;
    bool prev_exact = true;

    MamaLazyPhase(double fast_in, double slow_in) : fast(fast_in), slow(slow_in) {
        // For a change d >= slow_from, fast / d is at most fast / slow_from (both rounded alike), which
        // this test holds to at most slow: the factor is then max(fast / d, slow) = slow.
        const double from = fast / slow * (1.0 + 1e-9);
        if (std::isfinite(fast) && std::isfinite(slow) && fast > 0.0 && slow > 0.0 && from > 1.0 && fast / from <= slow)
            slow_from = from;
    }

    // The phase's bracket [lo, hi] for in-phase i1 and quadrature q1 (NaN where r is NaN: no bound).
    // Branch-free: which half of the arctangent a row is on does not follow a pattern.
    static void bracket(double i1, double q1, double& lo, double& hi) {
        typedef double V2 __attribute__((vector_size(16)));
        const double r = q1 / i1;
        const double a = std::fabs(r);
        const V2 av = {a, a};
        const V2 one = {1.0, 1.0};
        const V2 inv = one / av;
        const auto big = av > one;
        const V2 x = big ? inv : av;
        const V2 x2 = x * x;
        const V2 poly = x * (kC1 + x2 * (kC3 + x2 * (kC5 + x2 * (kC7 + x2 * kC9))));
        const V2 v = big ? 90.0 - poly : poly;
        const double est = std::copysign(v[0], r);
        // i1 = 0 gives the phase 0 exactly.
        const V2 zero = V2{i1, i1} == V2{0.0, 0.0} ? V2{0.0, 0.0} : V2{est - kSlack, est + kSlack};
        lo = zero[0];
        hi = zero[1];
    }

    // One row, given its bracket from `bracket`.
    [[gnu::always_inline]] void next(double x, double i1, double q1, double lo, double hi) {
        // Bounds on the rounded change prev_phase - phase (rounding keeps the order of differences).
        const double most = prev_hi - lo;
        const double least = prev_lo - hi;
        double alpha;
        bool exact = lo == hi;
        if (__builtin_expect(!(most <= 1.0 || least >= slow_from), 0)) {
            const double prev_phase = previous_phase();
            const double phase = i1 != 0.0 ? std::atan(q1 / i1) * engine::kRadToDeg : 0.0;
            alpha = mama_alpha(prev_phase - phase, fast, slow);
            lo = hi = phase;
            exact = true;
        } else {
            typedef double V2 __attribute__((vector_size(16)));
            const V2 pick = V2{most, most} <= V2{1.0, 1.0} ? V2{fast, fast} : V2{slow, slow};
            alpha = pick[0];
        }
        mama = x * alpha + (1.0 - alpha) * mama;
        fama = (1.0 - alpha * 0.5) * fama + mama * (alpha * 0.5);
        prev_lo = lo;
        prev_hi = hi;
        prev_i1 = i1;
        prev_q1 = q1;
        prev_exact = exact;
    }

    // The previous phase taken exactly (a row with i1 = 0 was bracketed exactly, at 0).
    double previous_phase() const {
        return prev_exact ? prev_lo : std::atan(prev_q1 / prev_i1) * engine::kRadToDeg;
    }

    // The recursion's state as MamaRecursion keeps it.
    MamaRecursion recursion() const { return {mama, fama, previous_phase()}; }
};

}  // namespace sarnel::hilbert::detail
