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
// between its steps (work the processor overlaps with the recursion); then the trendline of that
// earlier block is formed from them. Every value is the same sum of the same prices, and the same
// trendline of the same averages, as a row at a time gives. With `state`, also the state after row settled - 1, from the same pass. Needs
// len > 63.
SARNEL_LANES_LOOP std::vector<double> trendline_pass(std::span<const double> p, std::size_t settled,
                                                     std::optional<IndicatorState>* state) {
    // One vector of rows at a time: larger groups crowd out the recursion's own work.
    constexpr std::size_t kGroup = kernels::segments::kLanes;
    auto out = kernels::reserved(p.size());
    kernels::append_nan(out, kFirstStepRow);
    HilbertEngine e = HilbertEngine::start(p);
    // The fast step whatever the prices: the engine gives the trendline only a count of rows (a NaN
    // period gives none), so which of two NaNs the engine keeps never shows.
    const engine::PeriodLimits& limits = engine::build_period_limits();
    TrendAverages ta;
    IndicatorState engine_after;
    alignas(64) double period[2][kernels::kOutBlock];
    // The averages of the previous block after the three before it (the trendline reads four).
    alignas(64) double history[3 + kernels::kOutBlock];
    double* const avg = history + 3;
    alignas(64) double buf[kernels::kOutBlock];
    // The previous block: rows [pb, pe), their periods in period[last], averages summed below `done`.
    std::size_t pb = kFirstStepRow, pe = kFirstStepRow, done = kFirstStepRow;
    std::size_t last = 1;
    const auto averages = [&](std::size_t to) {
        detail::trend_averages<1>(p, done, to, period[last] + (done - pb), avg + (done - pb));
        done = to;
    };
    // The trendline of the previous block, four rows at a time (it is no recursion: each row reads
    // four averages).
    const auto finish_previous = [&] {
        namespace seg = kernels::segments;
        averages(pe);
        const std::size_t n = pe - pb;
        history[0] = ta.it3;
        history[1] = ta.it2;
        history[2] = ta.it1;
        const double* h = history;
        std::size_t j = 0;
        for (; j + seg::kLanes <= n; j += seg::kLanes)
            seg::store(buf + j, TrendAverages::line(seg::load(h + j + 3), seg::load(h + j + 2), seg::load(h + j + 1),
                                                    seg::load(h + j)));
        for (; j < n; ++j) buf[j] = TrendAverages::line(h[j + 3], h[j + 2], h[j + 1], h[j]);
        for (std::size_t i = pb; i < std::min(pe, kPhaseFirstRow); ++i) buf[i - pb] = kNaN;
        if (state && settled > pb && settled <= pe) {
            const std::size_t r = settled - 1 - pb;
            save_averages({h[r + 3], h[r + 2], h[r + 1]}, engine_after);
            *state = std::move(engine_after);
        }
        if (n > 0) ta = {h[n + 2], h[n + 1], h[n]};
        out.insert(out.end(), buf, buf + n);
    };
    for (std::size_t b = kFirstStepRow; b < p.size();) {
        const std::size_t end = b + std::min(kernels::kOutBlock, p.size() - b);
        double* now = period[last ^ 1];
        // Rows from .. to - 1 of the block, with no test of the settled row in the loop (and the engine
        // saved from a copy): the engine's values then stay in registers from row to row.
        const auto steps = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                now[i - b] = e.step_fast(p, i, i, limits).smooth_period;
                if ((i - b) % kGroup == kGroup - 1 && done + kGroup <= pe) averages(done + kGroup);
            }
        };
        if (state && settled > b && settled <= end) {
            steps(b, settled);
            engine_after = HilbertEngine(e).save_state();
            steps(settled, end);
        } else {
            steps(b, end);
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
