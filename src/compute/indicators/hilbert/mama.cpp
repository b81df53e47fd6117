// The MESA adaptive moving average (and its following average), in batch, first-read, seed and resume
// forms.
#include "compute/indicators/hilbert/forms.h"

namespace sarnel::hilbert {

using detail::MamaRecursion;
using detail::run_from_start;
using detail::run_resumed;
using engine::kFirstStepRow;
using engine::StepOut;

namespace {

constexpr std::size_t kMamaSlots = kEngineLayout;  // 54 mama, 55 fama, 56 previous phase

double pick(const MamaRecursion& m, std::uint8_t selector) { return selector != 0 ? m.fama : m.mama; }

IndicatorState mama_state(const HilbertEngine& e, const MamaRecursion& m) {
    IndicatorState out = e.save_state();
    out.push_back(m.mama);
    out.push_back(m.fama);
    out.push_back(m.prev_phase);
    return out;
}

// mama_pass over prices without NaN (the engine's fast step), the phases taken lazily (MamaLazyPhase).
// The average of a row is formed kLag rows after its engine step, from the bracket that step left: its
// test of the bracket then reads values long known, so a row that needs the exact phases costs a
// branch the processor resolves at once, not one that throws away the engine's work in flight.
template <bool kFama>
std::vector<double> mama_lazy_pass(std::span<const double> p, double fast, double slow, std::size_t settled,
                                   std::optional<IndicatorState>* state) {
    constexpr std::size_t kLag = 2;
    constexpr std::size_t kRing = 4;  // a power of two above kLag
    auto out = kernels::reserved(p.size());
    kernels::append_nan(out, kFirstStepRow);
    HilbertEngine e = HilbertEngine::start(p);
    const engine::PeriodLimits& limits = engine::build_period_limits();
    detail::MamaLazyPhase m(fast, slow);
    double ring_i1[kRing], ring_q1[kRing], ring_lo[kRing], ring_hi[kRing];
    alignas(64) double buf[kernels::kOutBlock];
    const auto engine_row = [&](std::size_t i) {
        const StepOut o = e.step_fast(p, i, i, limits);
        const std::size_t t = i % kRing;
        detail::MamaLazyPhase::bracket(o.i1, o.q1, ring_lo[t], ring_hi[t]);
        ring_i1[t] = o.i1;
        ring_q1[t] = o.q1;
    };
    const auto average_row = [&](std::size_t j, std::size_t b) {
        const std::size_t t = j % kRing;
        m.next(p[j], ring_i1[t], ring_q1[t], ring_lo[t], ring_hi[t]);
        buf[j - b] = kFama ? m.fama : m.mama;
    };
    // Rows from .. to - 1 of the block starting at b, every average formed by the end.
    const auto rows = [&](std::size_t b, std::size_t from, std::size_t to) {
        std::size_t i = from;
        for (; i < to && i < from + kLag; ++i) engine_row(i);
        for (; i < to; ++i) {
            engine_row(i);
            average_row(i - kLag, b);
        }
        for (std::size_t j = to - std::min(kLag, to - from); j < to; ++j) average_row(j, b);
    };
    for (std::size_t b = kFirstStepRow; b < p.size();) {
        const std::size_t end = b + std::min(kernels::kOutBlock, p.size() - b);
        if (state && settled > b && settled <= end) {
            rows(b, b, settled);
            *state = mama_state(HilbertEngine(e), m.recursion());
            rows(b, settled, end);
        } else {
            rows(b, b, end);
        }
        for (std::size_t r = b; r < std::min(end, kCycleFirstRow); ++r) buf[r - b] = kNaN;
        out.insert(out.end(), buf, buf + (end - b));
        b = end;
    }
    return out;
}

// mama_pass with the line kept a template argument, so that the loop over the rows holds no choice.
template <bool kFama>
std::vector<double> mama_pass_of(std::span<const double> p, double fast, double slow, std::size_t settled,
                                 std::optional<IndicatorState>* state) {
    if (!kernels::block::any_nan(p.data(), p.size())) return mama_lazy_pass<kFama>(p, fast, slow, settled, state);
    MamaRecursion m;
    auto out = detail::run_batch<1>(
        p, kCycleFirstRow, settled,
        [&](std::size_t i, const StepOut& o, double* v) {
            m.next(p[i], o.i1, o.q1, fast, slow);
            v[0] = kFama ? m.fama : m.mama;
        },
        [&](const HilbertEngine& e) {
            // A copy saves, so that the recursion's own values never leave the registers.
            if (state) *state = mama_state(e, MamaRecursion(m));
        });
    return std::move(out[0]);
}

// The batch values and, with `state`, the state after row settled - 1. The batch, first-read and
// (past the first value row) seed forms all run this one function, so that where NaNs of different
// payloads meet, all three keep the same one. Needs len > 32. Built for processors with the fused
// multiply-add too (the filter gain's std::fma in one instruction rather than a library call).
SARNEL_LANES_LOOP std::vector<double> mama_pass(std::span<const double> p, double fast, double slow,
                                                std::uint8_t selector, std::size_t settled,
                                                std::optional<IndicatorState>* state) {
    if (selector != 0) return mama_pass_of<true>(p, fast, slow, settled, state);
    return mama_pass_of<false>(p, fast, slow, settled, state);
}

}  // namespace

std::vector<double> mama(std::span<const double> p, double fast, double slow, std::uint8_t selector) {
    if (p.size() <= kCycleFirstRow) return nan_vector(p.size());
    return mama_pass(p, fast, slow, selector, 0, nullptr);
}

FirstPass mama_first(std::span<const double> p, double fast, double slow, std::uint8_t selector,
                     std::size_t settled) {
    settled = std::min(settled, p.size());
    if (p.size() <= kCycleFirstRow) return {mama(p, fast, slow, selector), mama_seed(p.first(settled), fast, slow)};
    FirstPass out;
    out.values = mama_pass(p, fast, slow, selector, settled, &out.state);
    return out;
}

std::optional<IndicatorState> mama_seed(std::span<const double> p, double fast, double slow) {
    if (p.size() <= kFirstStepRow) return std::nullopt;
    if (p.size() > kCycleFirstRow) {
        std::optional<IndicatorState> state;
        mama_pass(p, fast, slow, 0, p.size(), &state);
        return state;
    }
    MamaRecursion m;
    const HilbertEngine e = run_from_start(p, [&](std::size_t i, const StepOut& o) {
        m.next(p[i], o.i1, o.q1, fast, slow);
    });
    return mama_state(e, m);
}

std::optional<Resumed> mama_resume(std::span<const double> p, double fast, double slow, std::uint8_t selector,
                                   std::size_t start, std::uint64_t row_origin, std::span<const double> state) {
    auto e = detail::open_resume(p, start, row_origin, state, kMamaLayout, detail::kStepReach);
    if (!e) return std::nullopt;
    if (start >= p.size()) return detail::nothing_to_resume(state);
    MamaRecursion m{state[kMamaSlots], state[kMamaSlots + 1], state[kMamaSlots + 2]};
    std::vector<double> values(p.size() - start);
    run_resumed(*e, p, start, row_origin, [&](std::size_t i, std::uint64_t abs, const StepOut& o) {
        m.next(p[i], o.i1, o.q1, fast, slow);
        values[i - start] = abs < kCycleFirstRow ? kNaN : pick(m, selector);
    });
    return Resumed{std::move(values), mama_state(*e, m)};
}

}  // namespace sarnel::hilbert
