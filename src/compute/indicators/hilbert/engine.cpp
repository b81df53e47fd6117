/*
 * Primes, saves and restores the recursion that measures a price cycle, builds its two lookup
 * tables, and turns smoothed prices into a phase angle. An engine begins in start and then takes
 * one step per row, in row order. Saved state is a flat run of doubles without tags, so each save
 * and its restore agree by position alone and must change together. The phase ring has its own
 * state, which callers append after the engine's.
 */
#include "compute/indicators/hilbert/engine.h"

#include <algorithm>

namespace sarnel::hilbert {

namespace engine {

void HilbertUnit::save_state(IndicatorState& out) const {
    out.insert(out.end(), odd.begin(), odd.end());
    out.insert(out.end(), even.begin(), even.end());
    out.push_back(prev_odd);
    out.push_back(prev_even);
    out.push_back(prev_input_odd);
    out.push_back(prev_input_even);
}

HilbertUnit HilbertUnit::restore_state(std::span<const double> values, std::size_t& cursor) {
    HilbertUnit u;
    for (double& v : u.odd) v = values[cursor++];
    for (double& v : u.even) v = values[cursor++];
    u.prev_odd = values[cursor++];
    u.prev_even = values[cursor++];
    u.prev_input_odd = values[cursor++];
    u.prev_input_even = values[cursor++];
    return u;
}

// Runs the 4-3-2-1 weighted sum up to row 11 without forming a smoothed price. At row 3, wma_sub
// becomes p0+p1+p2+p3, w is 4p3+3p2+2p1+p0, and subtracting wma_sub leaves 3p3+2p2+p1, ready for
// row 4.
HilbertEngine HilbertEngine::start(std::span<const double> p) {
    HilbertEngine e;
    e.wma_sub = (p[0] + p[1]) + p[2];
    e.wma_sum = (p[0] + p[1] * 2.0) + p[2] * 3.0;
    // Only three rows are in wma_sub so far, so the first update has nothing to drop.
    e.wma_trailing = 0.0;
    for (std::size_t i = 3; i < kFirstStepRow; ++i) {
        const double x = p[i];
        e.wma_sub = (x + e.wma_sub) - e.wma_trailing;
        e.wma_trailing = p[i - 3];
        const double w = x * 4.0 + e.wma_sum;
        e.wma_sum = w - e.wma_sub;
    }
    return e;
}

// The layout is 4 smoothing and index values, 4 units of 10, then 10 recursion values: 54, which
// is kStateLen.
IndicatorState HilbertEngine::save_state() const {
    IndicatorState out;
    out.reserve(kStateLen);
    out.push_back(wma_sub);
    out.push_back(wma_sum);
    out.push_back(wma_trailing);
    out.push_back(static_cast<double>(hilbert_index));
    detrender.save_state(out);
    q1.save_state(out);
    ji.save_state(out);
    jq.save_state(out);
    for (double v : {period, smooth_period, prev_i2, prev_q2, re, im, i1_odd_prev3, i1_even_prev3,
                     i1_odd_prev2, i1_even_prev2}) {
        out.push_back(v);
    }
    return out;
}

std::optional<HilbertEngine> HilbertEngine::restore_state(std::span<const double> values, std::uint64_t start) {
    // Row 12 is the first one stepped, so the earliest row that can follow a saved state is 13.
    if (start <= kFirstStepRow || values.size() < kStateLen) return std::nullopt;
    HilbertEngine e;
    e.wma_sub = values[0];
    e.wma_sum = values[1];
    e.wma_trailing = values[2];
    e.hilbert_index = to_u64_saturating(values[3]);
    if (e.hilbert_index > 2) return std::nullopt;
    std::size_t cursor = 4;
    e.detrender = HilbertUnit::restore_state(values, cursor);
    e.q1 = HilbertUnit::restore_state(values, cursor);
    e.ji = HilbertUnit::restore_state(values, cursor);
    e.jq = HilbertUnit::restore_state(values, cursor);
    for (double* f : {&e.period, &e.smooth_period, &e.prev_i2, &e.prev_q2, &e.re, &e.im, &e.i1_odd_prev3,
                      &e.i1_even_prev3, &e.i1_odd_prev2, &e.i1_even_prev2}) {
        *f = values[cursor++];
    }
    return e;
}

const SinCosTable& build_sincos_table() {
    // A function-local static: built by the first caller, other first callers wait for it.
    static const SinCosTable table = [] {
        SinCosTable t;
        // Row 0 stays zero, since a window of no prices has no angles; next_phase handles that
        // case without the table.
        for (std::size_t p = 1; p <= kRingSlots; ++p) {
            const double step = 6.283185307179586 / static_cast<double>(p);
            for (std::size_t k = 0; k < p; ++k) {
                const double angle = step * static_cast<double>(k);
                t.rows[p][k] = {std::sin(angle), std::cos(angle)};
            }
        }
        return t;
    }();
    return table;
}

const PeriodLimits& build_period_limits() {
    // A function-local static: built by the first caller, other first callers wait for it.
    static const PeriodLimits table = [] {
        constexpr double kTwoPi = 6.283185307179586;
        constexpr double kMargin = 1e-6;
        PeriodLimits t;
        // The last point, k = 705, is 50.0625: a previous period of exactly 50 sits at k = 704 and
        // its lookup also reads k + 1.
        for (std::size_t k = 0; k < PeriodLimits::kPoints; ++k) {
            const double old = PeriodLimits::kFirst + static_cast<double>(k) / PeriodLimits::kSteps;
            // Above min(hi, 50) and below max(lo, 6) the limited period is the same: the angles of
            // both stay between 2 pi / 50 and 2 pi / 6, inside a quarter turn.
            const double high = std::min(old * 1.5, PeriodLimits::kLast);
            const double low = std::max(old * 0.67, PeriodLimits::kFirst);
            // For old = 20 the limits are 30 and 13.4, so ratios under about 0.213 or over about
            // 0.507 need no arctangent.
            t.above[k] = std::tan(kTwoPi / high * (1.0 - kMargin));
            t.below[k] = std::tan(kTwoPi / low * (1.0 + kMargin));
        }
        return t;
    }();
    return table;
}

// Correlates the newest n prices, n being the rounded period, with one turn of sine and cosine,
// and takes the angle from the two sums. Every call stores a price and moves the ring on, so it
// must run exactly once per row.
double DcPhaseRing::next_phase(double s, double sp) {
    std::size_t j = position;
    prices[j] = s;
    // smooth_period never exceeds 50 (the period is limited to 6..50) in any state this system
    // writes; the cap only keeps a foreign state inside the table.
    std::uint64_t n = to_u64_saturating(sp + 0.5);
    if (n > kRingSlots) n = kRingSlots;

    double ph;
    // A NaN period, or one below 0.5, rounds to no window at all, so the angle continues from the
    // previous phase.
    if (n == 0) {
        ph = 360.0 / sp + (phase + 90.0);
    } else {
        const auto& row = build_sincos_table().rows[n];
        double real = 0.0;
        double imag = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double v = prices[j];
            real = real + v * row[k][0];
            imag = imag + v * row[k][1];
            // Walks back from the newest price, wrapping from slot 0 to 49.
            j = j == 0 ? kRingSlots - 1 : j - 1;
        }
        if (imag != 0.0 && !std::isnan(imag)) {
            ph = 360.0 / sp + (std::atan(real / imag) * kRadToDeg + 90.0);
            // The arctangent covers only half a turn; the sign of imag picks the other half.
            if (imag < 0.0) ph = ph + 180.0;
        } else if (std::fabs(imag) <= 0.01 && real != 0.0) {
            // Only a zero or NaN imag reaches this test, and NaN fails it.
            ph = 360.0 / sp + ((real < 0.0 ? -90.0 : 90.0) + phase + 90.0);
        } else {
            ph = 360.0 / sp + (phase + 90.0);
        }
    }
    // For example, 18 + 80 + 90 + 180 = 368 becomes 8.
    if (ph > 315.0) ph = ph - 360.0;
    phase = ph;
    position = position + 1 >= kRingSlots ? 0 : position + 1;
    return ph;
}

void DcPhaseRing::save_state(IndicatorState& out) const {
    out.push_back(phase);
    out.push_back(static_cast<double>(position));
    out.insert(out.end(), prices.begin(), prices.end());
}

// Needs 52 values from the cursor on; the position is checked because it indexes prices directly.
std::optional<DcPhaseRing> DcPhaseRing::restore_state(std::span<const double> values, std::size_t cursor) {
    DcPhaseRing r;
    r.phase = values[cursor];
    const std::uint64_t pos = to_u64_saturating(values[cursor + 1]);
    if (pos >= kRingSlots) return std::nullopt;
    r.position = static_cast<std::size_t>(pos);
    for (std::size_t k = 0; k < kRingSlots; ++k) r.prices[k] = values[cursor + 2 + k];
    return r;
}

}  // namespace engine

std::vector<EngineRecord> engine_series(std::span<const double> p) {
    std::vector<EngineRecord> out(p.size());
    if (p.size() <= engine::kFirstStepRow) return out;
    HilbertEngine e = HilbertEngine::start(p);
    for (std::size_t i = engine::kFirstStepRow; i < p.size(); ++i) {
        // The span starts at the sequence's first row, so i also serves as the absolute row whose
        // parity picks the buffers.
        const engine::StepOut o = e.step(p, i, i);
        out[i] = {o.smooth_period, o.smoothed_price, o.i1, o.q1};
    }
    return out;
}

}  // namespace sarnel::hilbert
