// Dominant-cycle period, phasor components, dominant-cycle phase and sine wave, in their batch,
// first-read, seed and resume forms.
#include "compute/indicators/hilbert/forms.h"

namespace sarnel::hilbert {

using engine::kFirstStepRow;
using detail::run_from_start;
using detail::run_resumed;
using engine::StepOut;

namespace {

// Which engine value a cycle output gives.
enum class EngineValue : std::uint8_t { period, in_phase, quadrature };

// The engine's value W of each row and, with `state`, the state after row settled - 1 (the value a
// template argument, so that the loop over the rows holds no choice).
template <EngineValue W>
std::vector<double> engine_pass_of(std::span<const double> p, std::size_t settled, std::optional<IndicatorState>* state) {
    auto out = detail::run_batch<1>(
        p, kCycleFirstRow, settled,
        [](std::size_t, const StepOut& o, double* v) {
            v[0] = W == EngineValue::period ? o.smooth_period : W == EngineValue::in_phase ? o.i1 : o.q1;
        },
        [&](const HilbertEngine& e) {
            if (state) *state = e.save_state();
        });
    return std::move(out[0]);
}

// The engine's own values of each row and, with `state`, the state after row settled - 1. The batch
// and first-read forms of all three outputs run this one function, so that where NaNs of different
// payloads meet, they keep the same one. Needs len > 32. Built for processors with the fused
// multiply-add too, where the filter gain's std::fma is one instruction on the recursion's path rather
// than a library call; its value is the same.
SARNEL_LANES_LOOP std::vector<double> engine_pass(std::span<const double> p, EngineValue which, std::size_t settled,
                                                  std::optional<IndicatorState>* state) {
    switch (which) {
        case EngineValue::period:
            return engine_pass_of<EngineValue::period>(p, settled, state);
        case EngineValue::in_phase:
            return engine_pass_of<EngineValue::in_phase>(p, settled, state);
        case EngineValue::quadrature:
            break;
    }
    return engine_pass_of<EngineValue::quadrature>(p, settled, state);
}

std::vector<double> engine_batch(std::span<const double> p, EngineValue which) {
    if (p.size() <= kCycleFirstRow) return nan_vector(p.size());
    return engine_pass(p, which, 0, nullptr);
}

FirstPass engine_first(std::span<const double> p, EngineValue which, std::size_t settled) {
    settled = std::min(settled, p.size());
    if (p.size() <= kCycleFirstRow) return {nan_vector(p.size()), ht_dcperiod_seed(p.first(settled))};
    FirstPass out;
    out.values = engine_pass(p, which, settled, &out.state);
    return out;
}

template <class Pick>
std::optional<Resumed> engine_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                     std::span<const double> state, Pick pick) {
    auto e = detail::open_resume(p, start, row_origin, state, kEngineLayout, detail::kStepReach);
    if (!e) return std::nullopt;
    if (start >= p.size()) return detail::nothing_to_resume(state);
    std::vector<double> values(p.size() - start);
    run_resumed(*e, p, start, row_origin, [&](std::size_t i, std::uint64_t abs, const StepOut& o) {
        values[i - start] = abs < kCycleFirstRow ? kNaN : pick(o);
    });
    return Resumed{std::move(values), e->save_state()};
}

constexpr auto pick_period = [](const StepOut& o) { return o.smooth_period; };
constexpr auto pick_i1 = [](const StepOut& o) { return o.i1; };
constexpr auto pick_q1 = [](const StepOut& o) { return o.q1; };

EngineValue phasor_value(std::uint8_t selector) {
    return selector != 0 ? EngineValue::quadrature : EngineValue::in_phase;
}

IndicatorState phase_state(const HilbertEngine& e, const DcPhaseRing& ring) {
    IndicatorState out = e.save_state();
    ring.save_state(out);
    return out;
}

// The phase of each row (N = 1) or its sine and lead sine (N = 2) and, with `state`, the state after
// row settled - 1: one function per output for the batch and first-read forms. Needs len > 63.
template <std::size_t N>
std::array<std::vector<double>, N> phase_pass(std::span<const double> p, std::size_t settled,
                                              std::optional<IndicatorState>* state) {
    DcPhaseRing ring;
    return detail::run_batch<N>(
        p, kPhaseFirstRow, settled,
        [&](std::size_t, const StepOut& o, double* v) {
            const double ph = ring.next_phase(o.smoothed_price, o.smooth_period);
            if constexpr (N == 1) {
                v[0] = ph;
            } else {
                v[0] = detail::sine_of(ph);
                v[1] = detail::lead_sine_of(ph);
            }
        },
        [&](const HilbertEngine& e) {
            if (state) *state = phase_state(e, ring);
        });
}

template <class Value>
std::optional<Resumed> phase_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                    std::span<const double> state, Value&& value) {
    auto e = detail::open_resume(p, start, row_origin, state, kPhaseLayout, detail::kStepReach);
    if (!e) return std::nullopt;
    auto ring = DcPhaseRing::restore_state(state, kEngineLayout);
    if (!ring) return std::nullopt;
    if (start >= p.size()) return detail::nothing_to_resume(state);
    std::vector<double> values(p.size() - start);
    run_resumed(*e, p, start, row_origin, [&](std::size_t i, std::uint64_t abs, const StepOut& o) {
        const double ph = ring->next_phase(o.smoothed_price, o.smooth_period);
        values[i - start] = abs < kPhaseFirstRow ? kNaN : value(ph);
    });
    return Resumed{std::move(values), phase_state(*e, *ring)};
}

}  // namespace

std::vector<double> ht_dcperiod(std::span<const double> p) { return engine_batch(p, EngineValue::period); }

std::vector<double> ht_phasor(std::span<const double> p, std::uint8_t selector) {
    return engine_batch(p, phasor_value(selector));
}

std::vector<double> ht_dcphase(std::span<const double> p) {
    if (p.size() <= kPhaseFirstRow) return nan_vector(p.size());
    return std::move(phase_pass<1>(p, 0, nullptr)[0]);
}

SineLines ht_sine(std::span<const double> p) {
    if (p.size() <= kPhaseFirstRow) return {nan_vector(p.size()), nan_vector(p.size())};
    auto out = phase_pass<2>(p, 0, nullptr);
    return {std::move(out[0]), std::move(out[1])};
}

FirstPass ht_dcperiod_first(std::span<const double> p, std::size_t settled) {
    return engine_first(p, EngineValue::period, settled);
}

FirstPass ht_phasor_first(std::span<const double> p, std::uint8_t selector, std::size_t settled) {
    return engine_first(p, phasor_value(selector), settled);
}

FirstPass ht_dcphase_first(std::span<const double> p, std::size_t settled) {
    settled = std::min(settled, p.size());
    if (p.size() <= kPhaseFirstRow) return {nan_vector(p.size()), ht_dcphase_seed(p.first(settled))};
    FirstPass out;
    out.values = std::move(phase_pass<1>(p, settled, &out.state)[0]);
    return out;
}

// Both lines, as the batch form computes them, the one asked for kept.
FirstPass ht_sine_first(std::span<const double> p, std::uint8_t selector, std::size_t settled) {
    settled = std::min(settled, p.size());
    if (p.size() <= kPhaseFirstRow) return {nan_vector(p.size()), ht_dcphase_seed(p.first(settled))};
    FirstPass out;
    auto lines = phase_pass<2>(p, settled, &out.state);
    out.values = std::move(lines[selector != 0 ? 1 : 0]);
    return out;
}

std::optional<IndicatorState> ht_dcperiod_seed(std::span<const double> p) {
    if (p.size() <= kFirstStepRow) return std::nullopt;
    return run_from_start(p, [](std::size_t, const StepOut&) {}).save_state();
}

std::optional<IndicatorState> ht_dcphase_seed(std::span<const double> p) {
    if (p.size() <= kFirstStepRow) return std::nullopt;
    DcPhaseRing ring;
    const HilbertEngine e = run_from_start(p, [&](std::size_t, const StepOut& o) {
        ring.next_phase(o.smoothed_price, o.smooth_period);
    });
    return phase_state(e, ring);
}

std::optional<Resumed> ht_dcperiod_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                          std::span<const double> state) {
    return engine_resume(p, start, row_origin, state, pick_period);
}

std::optional<Resumed> ht_phasor_resume(std::span<const double> p, std::uint8_t selector, std::size_t start,
                                        std::uint64_t row_origin, std::span<const double> state) {
    return selector != 0 ? engine_resume(p, start, row_origin, state, pick_q1)
                         : engine_resume(p, start, row_origin, state, pick_i1);
}

std::optional<Resumed> ht_dcphase_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                         std::span<const double> state) {
    return phase_resume(p, start, row_origin, state, [](double ph) { return ph; });
}

std::optional<Resumed> ht_sine_resume(std::span<const double> p, std::uint8_t selector, std::size_t start,
                                      std::uint64_t row_origin, std::span<const double> state) {
    if (selector != 0) return phase_resume(p, start, row_origin, state, [](double ph) { return detail::lead_sine_of(ph); });
    return phase_resume(p, start, row_origin, state, [](double ph) { return detail::sine_of(ph); });
}

}  // namespace sarnel::hilbert
