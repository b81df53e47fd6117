// The Hilbert-transform dominant-cycle engine shared by the ht_* indicators and MAMA: a 4-row
// weighted smoothing of the price, four Hilbert filter units, a homodyne period discriminator, and
// the phase ring that correlates the last smoothed prices against a sine/cosine table.
//
// Every form (batch, seed, resume) runs the same inline step, so equal input rows give bit-identical
// engine values whatever form computed them. The order of every floating-point operation below is
// deliberate; do not reassociate.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/state.h"

namespace sarnel::hilbert {

namespace engine {

inline constexpr std::size_t kStateLen = 54;     // saved engine values
inline constexpr std::size_t kRingSlots = 50;    // prices kept by the phase ring
inline constexpr std::size_t kFirstStepRow = 12; // rows 0..11 only prime the price smoothing
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kDegToRad = 0.017453292519943295;

// Saturating float -> unsigned conversion, truncating toward zero; NaN and negatives give 0.
inline std::uint64_t to_u64_saturating(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

// Saturating float -> int32 conversion, truncating toward zero; NaN gives 0.
inline std::int32_t to_i32_saturating(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// The measured period within hi and lo (the limits taken beforehand: hi = old * 1.5, lo = old * 0.67),
// then within 6 and 50 (a NaN passes).
inline double limit_period(double measured, double hi, double lo) {
    double v = measured;
    // Branches rather than min and max instructions: mostly predicted, they keep the two limits off
    // the recursion's critical path (the empty asm stops the compiler from turning them back).
    if (hi < v) {
        v = hi;
#if defined(__GNUC__) && defined(__x86_64__)
        asm("" : "+x"(v));
#endif
    }
    if (lo > v) {
        v = lo;
#if defined(__GNUC__) && defined(__x86_64__)
        asm("" : "+x"(v));
#endif
    }
    if (v < 6.0) {
        v = 6.0;
    } else if (v > 50.0) {
        v = 50.0;
    }
    return v;
}

// The measured period within 1.5 and 0.67 times the previous one, then within 6 and 50 (a NaN passes).
inline double limit_period(double measured, double old) { return limit_period(measured, old * 1.5, old * 0.67); }

// Where the measured period lies beyond the limits that follow it (at most hi = old * 1.5 and at
// least lo = old * 0.67, then within 6 and 50), the limited value is the same whatever the measured
// value: every value above min(hi, 50) gives what +inf gives, every value below max(lo, 6) what -inf
// gives, and the arctangent need not be taken. measured = 360 / (atan(r) in degrees) is above a
// bound b exactly when atan(r) < 2 pi / b, that is r < tan(2 pi / b), and below it when
// r > tan(2 pi / b) or r is negative. The table holds these bounds on a grid of the previous period
// (steps of 1/16 from 6 to 50), taken at the grid point that makes each test the stricter one (both
// bounds grow with the period, so their tangents fall), each moved inward by a millionth of its
// angle. That margin is far above every rounding involved (the library's arctangent and tangent,
// within a few units in the last place, and the products and quotients around them), so wherever a
// test holds, the arctangent's own value would have been limited the same way.
struct PeriodLimits {
    static constexpr double kSteps = 16.0;   // grid points per unit of period
    static constexpr double kFirst = 6.0;    // the least period the limits leave
    static constexpr double kLast = 50.0;    // the greatest
    static constexpr std::size_t kPoints = static_cast<std::size_t>((kLast - kFirst) * kSteps) + 2;
    std::array<double, kPoints> above{};  // r below this: measured above min(old * 1.5, 50)
    std::array<double, kPoints> below{};  // r above this: measured below max(old * 0.67, 6)
};

// Built on first use, once per process, immutable afterwards.
const PeriodLimits& build_period_limits();

// 360 / (atan(r) x kRadToDeg), or +inf / -inf where that value certainly lies above min(old * 1.5,
// 50) / below max(old * 0.67, 6) (PeriodLimits), which the limits then turn into the same period.
inline double measured_period(double r, double old) {
    if (old >= PeriodLimits::kFirst && old <= PeriodLimits::kLast) {
        const PeriodLimits& t = build_period_limits();
        // old * 16 is exact, so grid point k is at most old and point k + 1 above it.
        const std::size_t k = static_cast<std::size_t>(old * PeriodLimits::kSteps) -
                              static_cast<std::size_t>(PeriodLimits::kFirst * PeriodLimits::kSteps);
        // +0 too: atan(+0) is +0 and the quotient +inf.
        if (!std::signbit(r) && r < t.above[k + 1]) return HUGE_VAL;
        // Negative r, -0 and -inf give a negative angle: the quotient is negative or -inf.
        if (r > t.below[k] || (std::signbit(r) && r == r)) return -HUGE_VAL;
    }
    return 360.0 / (std::atan(r) * kRadToDeg);
}

// The grid point of the previous period in PeriodLimits, or kNoGridPoint outside 6..50.
inline constexpr std::size_t kNoGridPoint = SIZE_MAX;
inline std::size_t grid_point(double old) {
    if (!(old >= PeriodLimits::kFirst && old <= PeriodLimits::kLast)) return kNoGridPoint;
    // old * 16 is exact, so grid point k is at most old and point k + 1 above it.
    return static_cast<std::size_t>(old * PeriodLimits::kSteps) -
           static_cast<std::size_t>(PeriodLimits::kFirst * PeriodLimits::kSteps);
}

// measured_period with the previous period's grid point (grid_point) and the table taken beforehand:
// the same tests and the same operations.
[[gnu::always_inline]] inline double measured_period(double r, std::size_t k, const PeriodLimits& t) {
    if (k != kNoGridPoint) {
        if (!std::signbit(r) && r < t.above[k + 1]) return HUGE_VAL;
        if (r > t.below[k] || (std::signbit(r) && r == r)) return -HUGE_VAL;
    }
    return 360.0 / (std::atan(r) * kRadToDeg);
}

// One Hilbert filter block with separate buffers for odd and even rows.
struct HilbertUnit {
    std::array<double, 3> odd{};
    std::array<double, 3> even{};
    double prev_odd = 0.0;
    double prev_even = 0.0;
    double prev_input_odd = 0.0;
    double prev_input_even = 0.0;

    // adj x (0.0962 v[i] + 0.5769 v[i-2] - 0.5769 v[i-4] - 0.0962 v[i-6]) over rows of one parity.
    double filter(bool odd_row, std::size_t k, double v, double adj) {
        double* slots = odd_row ? odd.data() : even.data();
        double& prev = odd_row ? prev_odd : prev_even;
        double& prev_input = odd_row ? prev_input_odd : prev_input_even;
        const double t = 0.0962 * v;
        double r = t - slots[k];
        slots[k] = t;
        r = r - prev;
        prev = 0.5769 * prev_input;
        r = r + prev;
        prev_input = v;
        return adj * r;
    }

    void save_state(IndicatorState& out) const;
    // Reads ten values at the cursor and advances it; the caller has checked the length.
    static HilbertUnit restore_state(std::span<const double> values, std::size_t& cursor);
};

// What one step yields for its row.
struct StepOut {
    double smooth_period;
    double smoothed_price;
    double i1;
    double q1;
};

struct HilbertEngine {
    HilbertUnit detrender;
    HilbertUnit q1;
    HilbertUnit ji;
    HilbertUnit jq;
    double wma_sub = 0.0;
    double wma_sum = 0.0;
    double wma_trailing = 0.0;
    std::uint64_t hilbert_index = 0;
    double period = 0.0;
    double smooth_period = 0.0;
    double prev_i2 = 0.0;
    double prev_q2 = 0.0;
    double re = 0.0;
    double im = 0.0;
    double i1_odd_prev3 = 0.0;
    double i1_even_prev3 = 0.0;
    double i1_odd_prev2 = 0.0;
    double i1_even_prev2 = 0.0;

    // A fresh engine primed with rows 0..11 (the caller guarantees at least 12 rows).
    static HilbertEngine start(std::span<const double> p);

    // Advances by row i of p. `row` is the row's absolute number, whose parity picks the odd or even
    // buffers; it equals i unless rows were cut from the front of the sequence. Needs i >= 3.
    // Kept out of line, as the compiler has always built it: the order it gives the operands of a sum
    // or product, and so which of two NaNs the result keeps, then stays what it was (see step_fast).
    [[gnu::noinline]] StepOut step(std::span<const double> p, std::size_t i, std::uint64_t row) {
        return step_rows<false>(p, i, row, nullptr);
    }

    // step for the batch passes over prices without NaN: the same operations in the same order, built
    // into the pass's own loop so that the engine's values can stay in registers from row to row (the
    // period is the recursion's path: a trip through memory is on it). Where the prices hold NaNs of
    // different payloads, which one a sum or product keeps depends on the order the compiler gives its
    // operands; `step` keeps the one it always has, and without NaN prices every NaN is the same one.
    [[gnu::always_inline]] StepOut step_fast(std::span<const double> p, std::size_t i, std::uint64_t row,
                                             const PeriodLimits& limits) {
        return step_rows<true>(p, i, row, &limits);
    }

    template <bool kFast>
    [[gnu::always_inline]] StepOut step_rows(std::span<const double> p, std::size_t i, std::uint64_t row,
                                             const PeriodLimits* limits) {
        const double x = p[i];
        wma_sub = (x + wma_sub) - wma_trailing;
        wma_trailing = p[i - 3];
        const double w = x * 4.0 + wma_sum;
        wma_sum = w - wma_sub;
        const double s = w * 0.1;

        const double adj = std::fma(period, 0.075, 0.54);
        // The fast form takes here everything the end of the row takes from the previous period: kept
        // through the row, the period would be the value the compiler puts in memory for want of
        // registers (the empty asm keeps these products here).
        [[maybe_unused]] double hi = 0.0, lo = 0.0, kept = 0.0;
        [[maybe_unused]] std::size_t k_grid = kNoGridPoint;
        if constexpr (kFast) {
            hi = period * 1.5;
            lo = period * 0.67;
            kept = period * 0.8;
            k_grid = grid_point(period);
#if defined(__GNUC__) && defined(__x86_64__)
            asm("" : "+x"(hi), "+x"(lo), "+x"(kept));
#endif
        }
        const bool odd_row = (row & 1U) != 0;
        const std::size_t k = static_cast<std::size_t>(hilbert_index);

        const double det = detrender.filter(odd_row, k, s, adj);
        const double q1v = q1.filter(odd_row, k, det, adj);
        const double i1 = odd_row ? i1_odd_prev3 : i1_even_prev3;
        const double jiv = ji.filter(odd_row, k, i1, adj);
        const double jqv = jq.filter(odd_row, k, q1v, adj);

        if (odd_row) {
            i1_even_prev3 = i1_even_prev2;
            i1_even_prev2 = det;
        } else {
            i1_odd_prev3 = i1_odd_prev2;
            i1_odd_prev2 = det;
            hilbert_index = hilbert_index >= 2 ? 0 : hilbert_index + 1;
        }

        const double i2 = 0.2 * (i1 - jqv) + 0.8 * prev_i2;
        const double q2 = 0.2 * (q1v + jiv) + 0.8 * prev_q2;
        re = 0.8 * re + 0.2 * (i2 * prev_i2 + q2 * prev_q2);
        im = 0.2 * (i2 * prev_q2 - q2 * prev_i2) + 0.8 * im;
        prev_i2 = i2;
        prev_q2 = q2;

        const double old = period;
        double measured = old;
        if constexpr (kFast) {
            if (re != 0.0 && im != 0.0) measured = measured_period(im / re, k_grid, *limits);
            const double v = limit_period(measured, hi, lo);
            period = v * 0.2 + kept;
        } else {
            if (re != 0.0 && im != 0.0) measured = measured_period(im / re, old);
            const double v = limit_period(measured, old);
            period = v * 0.2 + old * 0.8;
        }
        smooth_period = period * 0.33 + smooth_period * 0.67;
        return {smooth_period, s, i1, q1v};
    }

    IndicatorState save_state() const;
    // Absent when start <= 12, fewer than 54 values are given, or the Hilbert index is one this
    // engine never writes (anything but 0, 1 or 2 would address outside the three-slot buffers).
    static std::optional<HilbertEngine> restore_state(std::span<const double> values, std::uint64_t start);
};

// 51 rows of 50 (sin, cos) pairs: row p holds the angles 2*pi*k/p for k < p, zeros elsewhere.
struct SinCosTable {
    std::array<std::array<std::array<double, 2>, kRingSlots>, kRingSlots + 1> rows{};
};

// Built on first use, once per process, immutable afterwards.
const SinCosTable& build_sincos_table();

// The last 50 smoothed prices and the dominant-cycle phase they give.
struct DcPhaseRing {
    std::array<double, kRingSlots> prices{};
    std::size_t position = 0;  // the slot the next price goes to, 0..49
    double phase = 0.0;

    double next_phase(double s, double sp);
    void save_state(IndicatorState& out) const;
    // Reads phase, position and 50 prices at the cursor; absent when the position is not 0..49.
    static std::optional<DcPhaseRing> restore_state(std::span<const double> values, std::size_t cursor);
};

}  // namespace engine

using engine::DcPhaseRing;
using engine::HilbertEngine;
using engine::HilbertUnit;

// One row of engine_series: the values after the step of that row.
struct EngineRecord {
    double smooth_period = 0.0;
    double smoothed_price = 0.0;
    double i1 = 0.0;
    double q1 = 0.0;
};

// Rows 0..11 (all rows when len <= 12) are all zero; row i >= 12 holds the step of row i.
std::vector<EngineRecord> engine_series(std::span<const double> p);

}  // namespace sarnel::hilbert
