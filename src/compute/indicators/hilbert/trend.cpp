// Instantaneous trendline and trend-versus-cycle mode, in their batch, first-read, seed and resume
// forms.
//
// Every form adds each trend average's prices directly, newest first: a value depends only on the
// prices of its own average (a prefix sum over the whole history would carry that history's rounding
// into every difference), so resumed values equal the batch ones bit for bit.
#include "compute/indicators/hilbert/forms.h"
#include "compute/output.h"

namespace sarnel::hilbert {

using detail::run_from_start;
using detail::run_resumed;
using detail::TrendAverages;
using detail::TrendFlag;
using engine::kFirstStepRow;
using engine::StepOut;

namespace {

// Slots after the engine (and, for the trend mode, after the phase ring).
constexpr std::size_t kTrendlineIt = kEngineLayout;       // 54..56: it of the last three rows
constexpr std::size_t kModeIt = kPhaseLayout;             // 106..108
constexpr std::size_t kModeDays = kPhaseLayout + 3;       // 109
constexpr std::size_t kModePrevPhase = kPhaseLayout + 4;  // 110

void save_averages(const TrendAverages& ta, IndicatorState& out) {
    out.push_back(ta.it1);
    out.push_back(ta.it2);
    out.push_back(ta.it3);
}

TrendAverages restore_averages(std::span<const double> state, std::size_t at) {
    return {state[at], state[at + 1], state[at + 2]};
}

IndicatorState trendline_state(const HilbertEngine& e, const TrendAverages& ta) {
    IndicatorState out = e.save_state();
    save_averages(ta, out);
    return out;
}

IndicatorState trendmode_state(const HilbertEngine& e, const DcPhaseRing& ring, const TrendAverages& ta,
                               const TrendFlag& flag) {
    IndicatorState out = e.save_state();
    ring.save_state(out);
    save_averages(ta, out);
    out.push_back(static_cast<double>(flag.days));
    out.push_back(flag.prev_ph);
    return out;
}

// The engine's recursion is the critical path and leaves most of the processor idle. While it runs
// over a block of rows, the trend averages of the block before it are summed four rows at a time
// between its steps (work the processor overlaps with the recursion); then the short trendline
// recursion runs over that earlier block. Every value is the same sum of the same prices as a row
// at a time gives. With `state`, also the state after row settled - 1, from the same pass. Needs
// len > 63.
SARNEL_LANES_LOOP std::vector<double> trendline_pass(std::span<const double> p, std::size_t settled,
                                                     std::optional<IndicatorState>* state) {
    // One vector of rows at a time: larger groups crowd out the recursion's own work.
    constexpr std::size_t kGroup = kernels::segments::kLanes;
    auto out = kernels::reserved(p.size());
    kernels::append_nan(out, kFirstStepRow);
    HilbertEngine e = HilbertEngine::start(p);
    TrendAverages ta;
    IndicatorState engine_after;
    alignas(64) double period[2][kernels::kOutBlock];
    alignas(64) double avg[kernels::kOutBlock];
    alignas(64) double buf[kernels::kOutBlock];
    // The previous block: rows [pb, pe), their periods in period[last], averages summed below `done`.
    std::size_t pb = kFirstStepRow, pe = kFirstStepRow, done = kFirstStepRow;
    std::size_t last = 1;
    const auto averages = [&](std::size_t to) {
        detail::trend_averages<1>(p, done, to, period[last] + (done - pb), avg + (done - pb));
        done = to;
    };
    const auto finish_previous = [&] {
        averages(pe);
        for (std::size_t i = pb; i < pe; ++i) {
            const double tl = ta.push(avg[i - pb]);
            buf[i - pb] = i >= kPhaseFirstRow ? tl : kNaN;
            if (state && i + 1 == settled) {
                save_averages(ta, engine_after);
                *state = std::move(engine_after);
            }
        }
        out.insert(out.end(), buf, buf + (pe - pb));
    };
    for (std::size_t b = kFirstStepRow; b < p.size();) {
        const std::size_t end = b + std::min(kernels::kOutBlock, p.size() - b);
        double* now = period[last ^ 1];
        for (std::size_t i = b; i < end; ++i) {
            now[i - b] = e.step(p, i, i).smooth_period;
            if (state && i + 1 == settled) engine_after = e.save_state();
            if ((i - b) % kGroup == kGroup - 1 && done + kGroup <= pe) averages(done + kGroup);
        }
        finish_previous();
        pb = done = b;
        pe = b = end;
        last ^= 1;
    }
    finish_previous();
    return out;
}

// The trend flag of each row and, with `state`, the state after row settled - 1: one function for the
// batch and first-read forms. Needs len > 63.
std::vector<double> trendmode_pass(std::span<const double> p, std::size_t settled, std::optional<IndicatorState>* state) {
    DcPhaseRing ring;
    TrendAverages ta;
    TrendFlag flag;
    auto out = detail::run_batch<1>(
        p, kPhaseFirstRow, settled,
        [&](std::size_t i, const StepOut& o, double* v) {
            const double ph = ring.next_phase(o.smoothed_price, o.smooth_period);
            const double tl = ta.push(detail::trend_average_direct(p, i, o.smooth_period));
            v[0] = flag.next(ph, o.smooth_period, o.smoothed_price, tl);
        },
        [&](const HilbertEngine& e) {
            if (state) *state = trendmode_state(e, ring, ta, flag);
        });
    return std::move(out[0]);
}

}  // namespace

std::vector<double> ht_trendline(std::span<const double> p) {
    if (p.size() <= kPhaseFirstRow) return nan_vector(p.size());
    return trendline_pass(p, 0, nullptr);
}

std::vector<double> ht_trendmode(std::span<const double> p) {
    if (p.size() <= kPhaseFirstRow) return nan_vector(p.size());
    return trendmode_pass(p, 0, nullptr);
}

FirstPass ht_trendline_first(std::span<const double> p, std::size_t settled) {
    settled = std::min(settled, p.size());
    if (p.size() <= kPhaseFirstRow) return {nan_vector(p.size()), ht_trendline_seed(p.first(settled))};
    FirstPass out;
    out.values = trendline_pass(p, settled, &out.state);
    return out;
}

FirstPass ht_trendmode_first(std::span<const double> p, std::size_t settled) {
    settled = std::min(settled, p.size());
    if (p.size() <= kPhaseFirstRow) return {nan_vector(p.size()), ht_trendmode_seed(p.first(settled))};
    FirstPass out;
    out.values = trendmode_pass(p, settled, &out.state);
    return out;
}

std::optional<IndicatorState> ht_trendline_seed(std::span<const double> p) {
    if (p.size() <= kFirstStepRow) return std::nullopt;
    TrendAverages ta;
    const HilbertEngine e = run_from_start(p, [&](std::size_t i, const StepOut& o) {
        ta.push(detail::trend_average_direct(p, i, o.smooth_period));
    });
    return trendline_state(e, ta);
}

std::optional<IndicatorState> ht_trendmode_seed(std::span<const double> p) {
    if (p.size() <= kFirstStepRow) return std::nullopt;
    DcPhaseRing ring;
    TrendAverages ta;
    TrendFlag flag;
    const HilbertEngine e = run_from_start(p, [&](std::size_t i, const StepOut& o) {
        const double ph = ring.next_phase(o.smoothed_price, o.smooth_period);
        const double tl = ta.push(detail::trend_average_direct(p, i, o.smooth_period));
        flag.next(ph, o.smooth_period, o.smoothed_price, tl);
    });
    return trendmode_state(e, ring, ta, flag);
}

std::optional<Resumed> ht_trendline_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                           std::span<const double> state) {
    auto e = detail::open_resume(p, start, row_origin, state, kTrendlineLayout, detail::kTrendReach);
    if (!e) return std::nullopt;
    if (start >= p.size()) return detail::nothing_to_resume(state);
    TrendAverages ta = restore_averages(state, kTrendlineIt);
    std::vector<double> values(p.size() - start);
    run_resumed(*e, p, start, row_origin, [&](std::size_t i, std::uint64_t abs, const StepOut& o) {
        const double tl = ta.push(detail::trend_average_direct(p, i, o.smooth_period));
        values[i - start] = abs < kPhaseFirstRow ? kNaN : tl;
    });
    return Resumed{std::move(values), trendline_state(*e, ta)};
}

std::optional<Resumed> ht_trendmode_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                           std::span<const double> state) {
    auto e = detail::open_resume(p, start, row_origin, state, kTrendModeLayout, detail::kTrendReach);
    if (!e) return std::nullopt;
    auto ring = DcPhaseRing::restore_state(state, kEngineLayout);
    if (!ring) return std::nullopt;
    if (start >= p.size()) return detail::nothing_to_resume(state);
    TrendAverages ta = restore_averages(state, kModeIt);
    TrendFlag flag(engine::to_i32_saturating(state[kModeDays]), state[kModePrevPhase]);
    std::vector<double> values(p.size() - start);
    run_resumed(*e, p, start, row_origin, [&](std::size_t i, std::uint64_t abs, const StepOut& o) {
        const double ph = ring->next_phase(o.smoothed_price, o.smooth_period);
        const double tl = ta.push(detail::trend_average_direct(p, i, o.smooth_period));
        const double mode = flag.next(ph, o.smooth_period, o.smoothed_price, tl);
        values[i - start] = abs < kPhaseFirstRow ? kNaN : mode;
    });
    return Resumed{std::move(values), trendmode_state(*e, *ring, ta, flag)};
}

}  // namespace sarnel::hilbert
