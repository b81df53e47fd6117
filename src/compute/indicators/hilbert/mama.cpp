// The MESA adaptive moving average (and its following average), in batch, seed and resume forms.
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

}  // namespace

std::vector<double> mama(std::span<const double> p, double fast, double slow, std::uint8_t selector) {
    std::vector<double> out(p.size(), kNaN);
    if (p.size() <= kCycleFirstRow) return out;
    MamaRecursion m;
    run_from_start(p, [&](std::size_t i, const StepOut& o) {
        m.next(p[i], o.i1, o.q1, fast, slow);
        if (i >= kCycleFirstRow) out[i] = pick(m, selector);
    });
    return out;
}

std::optional<IndicatorState> mama_seed(std::span<const double> p, double fast, double slow) {
    if (p.size() <= kFirstStepRow) return std::nullopt;
    MamaRecursion m;
    const HilbertEngine e = run_from_start(p, [&](std::size_t i, const StepOut& o) {
        m.next(p[i], o.i1, o.q1, fast, slow);
    });
    IndicatorState out = e.save_state();
    out.push_back(m.mama);
    out.push_back(m.fama);
    out.push_back(m.prev_phase);
    return out;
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
    IndicatorState out = e->save_state();
    out.push_back(m.mama);
    out.push_back(m.fama);
    out.push_back(m.prev_phase);
    return Resumed{std::move(values), std::move(out)};
}

}  // namespace sarnel::hilbert
