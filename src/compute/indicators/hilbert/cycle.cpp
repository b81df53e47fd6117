// Dominant-cycle period, phasor components, dominant-cycle phase and sine wave, in their batch, seed
// and resume forms.
#include "compute/indicators/hilbert/forms.h"

namespace sarnel::hilbert {

using engine::kFirstStepRow;
using detail::run_from_start;
using detail::run_resumed;
using engine::StepOut;

namespace {

template <class Pick>
std::vector<double> engine_batch(std::span<const double> p, Pick pick) {
    std::vector<double> out(p.size(), kNaN);
    if (p.size() <= kCycleFirstRow) return out;
    run_from_start(p, [&](std::size_t i, const StepOut& o) {
        if (i >= kCycleFirstRow) out[i] = pick(o);
    });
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

// The phase of each row, written by `emit` from the first value row on.
template <class Emit>
void phase_batch(std::span<const double> p, Emit&& emit) {
    if (p.size() <= kPhaseFirstRow) return;
    DcPhaseRing ring;
    run_from_start(p, [&](std::size_t i, const StepOut& o) {
        const double ph = ring.next_phase(o.smoothed_price, o.smooth_period);
        if (i >= kPhaseFirstRow) emit(i, ph);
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
    IndicatorState out = e->save_state();
    ring->save_state(out);
    return Resumed{std::move(values), std::move(out)};
}

}  // namespace

std::vector<double> ht_dcperiod(std::span<const double> p) { return engine_batch(p, pick_period); }

std::vector<double> ht_phasor(std::span<const double> p, std::uint8_t selector) {
    return selector != 0 ? engine_batch(p, pick_q1) : engine_batch(p, pick_i1);
}

std::vector<double> ht_dcphase(std::span<const double> p) {
    std::vector<double> out(p.size(), kNaN);
    phase_batch(p, [&](std::size_t i, double ph) { out[i] = ph; });
    return out;
}

SineLines ht_sine(std::span<const double> p) {
    SineLines out{std::vector<double>(p.size(), kNaN), std::vector<double>(p.size(), kNaN)};
    phase_batch(p, [&](std::size_t i, double ph) {
        out.sine[i] = detail::sine_of(ph);
        out.lead_sine[i] = detail::lead_sine_of(ph);
    });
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
    IndicatorState out = e.save_state();
    ring.save_state(out);
    return out;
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
