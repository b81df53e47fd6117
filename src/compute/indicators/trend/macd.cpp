#include "compute/indicators/trend/macd.h"

#include <algorithm>
#include <cmath>

#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/segment_lanes.h"
#include "core/column/elementwise.h"

namespace sarnel::macd {

namespace {

// One row of the line's recursion, shared by every form.
struct Pair {
    double alpha_a, alpha_b;
    Pair(std::uint64_t a, std::uint64_t b) : alpha_a(kernels::ema_alpha(a)), alpha_b(kernels::ema_alpha(b)) {}
    double step(double& fast, double& slow, double x) const noexcept {
        fast = kernels::ema_step(fast, x, alpha_a);
        slow = kernels::ema_step(slow, x, alpha_b);
        return fast - slow;
    }
};

double ema_after(std::span<const double> x, const kernels::Seed& seed, double alpha) {
    double e = seed.value;
    for (std::size_t i = seed.row + 1; i < x.size(); ++i) e = kernels::ema_step(e, x[i], alpha);
    return e;
}

}  // namespace

std::vector<double> macd(std::span<const double> values, std::uint64_t a, std::uint64_t b) {
    return kernels::macd_line(values, a, b);
}
FirstPass macd_first(std::span<const double> values, std::uint64_t a, std::uint64_t b, std::uint64_t settled) {
    return kernels::macd_line_first(values, a, b, settled, true);
}

namespace {

// A signal state of the averages and a missing signal: two values longer than a seeded one's, so that
// neither it nor it cut short by one is taken for one.
bool signal_missing(std::span<const double> state) {
    return state.size() == 5 && std::isnan(state[2]) && std::isnan(state[3]) && std::isnan(state[4]);
}

// The signal is the EMA of the line, fed row by row as the line is formed (its seed skips the line's
// NaN rows, as the EMA kernel's does), so the line needs no array of its own. Once the signal is
// seeded the three averages run as one recursion, in segments side by side, which also gives the
// state after row `settled` - 1. With `fresh`, the rows go into memory nothing filled first, the rows
// without a value set to NaN.
template <bool Histogram>
FirstPass signal_rows(std::span<const double> values, std::uint64_t a, std::uint64_t b, std::uint64_t s,
                      std::size_t settled, bool fresh) {
    FirstPass out;
    double* o = kernels::first_pass_rows(out, values.size(), fresh);
    // Never seeded: the state over the settled rows is the seed form's (NaNs when missing for good);
    // the rows from `from` on carry no value.
    const auto unseeded = [&](std::size_t from) {
        if (fresh) kernels::nan_head_tail(o, 0, from, values.size());
        out.state = macd_signal_seed(values.first(std::min(settled, values.size())), a, b, s);
        return out;
    };
    const auto start = kernels::macd_line_start(values, a, b);
    if (!start) return unseeded(0);
    if (fresh) kernels::nan_head_tail(o, start->row, values.size(), values.size());
    const double* p = values.data();
    const Pair pair(a, b);
    const double alpha_s = kernels::ema_alpha(s);
    double fast = start->fast, slow = start->slow;
    kernels::EmaStage signal;
    std::size_t i = start->row;
    for (double line = fast - slow;;) {
        const double v = signal.push(line, s, alpha_s);
        o[i] = Histogram ? line - v : v;
        if (signal.seeded || ++i >= values.size()) break;
        line = pair.step(fast, slow, p[i]);
    }
    if (!signal.seeded) return unseeded(i);
    using Triple = std::array<double, 3>;
    namespace lanes = kernels::lanes;
    // Four segments to a vector: each lane's rows come four at a time from one load, its values go out
    // the same way, and every operation of a row is issued once for the four (the same operations as
    // the row-by-row step, lane by lane).
    const auto step = [&pair, p, alpha_s](Triple& e, std::size_t r) {
        const double line = pair.step(e[0], e[1], p[r]);
        e[2] = kernels::ema_step(e[2], line, alpha_s);
    };
    const auto emit = [o](const Triple& e, std::size_t r) { o[r] = Histogram ? (e[0] - e[1]) - e[2] : e[2]; };
    const lanes::F64x4 va = lanes::splat(pair.alpha_a), vb = lanes::splat(pair.alpha_b), vs = lanes::splat(alpha_s);
    const auto ends = lanes::run_fours_split<3>(
        i + 1, settled, values.size(), Triple{fast, slow, signal.value},
        kernels::recurrence::warmup_rows(1.0 - std::min({pair.alpha_a, pair.alpha_b, alpha_s})), o,
        [p](std::size_t r) { return lanes::load(p + r); }, [p](std::size_t r) { return p[r]; },
        [va, vb, vs](lanes::LaneState<3>& e, lanes::F64x4 x) {
            e[0] = lanes::fma(va, x - e[0], e[0]);
            e[1] = lanes::fma(vb, x - e[1], e[1]);
            const lanes::F64x4 line = e[0] - e[1];
            e[2] = lanes::fma(vs, line - e[2], e[2]);
        },
        [](const lanes::LaneState<3>& e) { return Histogram ? (e[0] - e[1]) - e[2] : e[2]; }, step, emit,
        [p](std::size_t r) {
            const double g = kernels::recurrence::guess_from(p[r]);
            return Triple{g, g, 0.0};
        });
    if (i < settled) out.state = IndicatorState(ends[0].begin(), ends[0].end());
    return out;
}

}  // namespace

std::vector<double> macd_signal(std::span<const double> values, std::uint64_t a, std::uint64_t b, std::uint64_t s) {
    return macd_signal_first(values, a, b, s, false, values.size()).values;
}

std::vector<double> macd_histogram(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                   std::uint64_t s) {
    return macd_signal_first(values, a, b, s, true, values.size()).values;
}

SARNEL_LANES_LOOP
FirstPass macd_signal_first(std::span<const double> values, std::uint64_t a, std::uint64_t b, std::uint64_t s,
                            bool histogram, std::uint64_t settled, bool fresh) {
    return histogram ? signal_rows<true>(values, a, b, s, settled, fresh)
                     : signal_rows<false>(values, a, b, s, settled, fresh);
}

std::optional<std::array<double, 2>> ema_pair_state(std::span<const double> values, std::uint64_t a,
                                                    std::uint64_t b) {
    const auto fast = kernels::find_seed(values, a);
    const auto slow = kernels::find_seed(values, b);
    if (!fast || !slow) return std::nullopt;
    return std::array<double, 2>{ema_after(values, *fast, kernels::ema_alpha(a)),
                                 ema_after(values, *slow, kernels::ema_alpha(b))};
}

std::optional<IndicatorState> macd_seed(std::span<const double> values, std::uint64_t a, std::uint64_t b) {
    const auto pair = ema_pair_state(values, a, b);
    if (!pair) return std::nullopt;
    return IndicatorState{(*pair)[0], (*pair)[1]};
}

std::optional<IndicatorState> macd_signal_seed(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                               std::uint64_t s) {
    const auto pair = ema_pair_state(values, a, b);
    if (!pair || s == 0) return std::nullopt;
    const auto line = kernels::macd_line(values, a, b);
    const auto seed = kernels::find_seed(line, s);
    if (!seed) {
        // A NaN average keeps the line NaN for good, so the signal never seeds: the averages go on
        // (the histogram is the line minus the unseeded signal's NaN), the signal stays missing.
        if (!std::isnan((*pair)[0]) && !std::isnan((*pair)[1])) return std::nullopt;
        return IndicatorState{(*pair)[0], (*pair)[1], kNaN, kNaN, kNaN};
    }
    return IndicatorState{(*pair)[0], (*pair)[1], ema_after(line, *seed, kernels::ema_alpha(s))};
}

std::optional<Resumed> macd_resume(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                   std::uint64_t r, std::span<const double> state) {
    if (state.size() != 2 || r > values.size()) return std::nullopt;
    const Pair pair(a, b);
    double fast = state[0], slow = state[1];
    Resumed res{std::vector<double>(values.size() - r), {}};
    for (std::size_t i = r; i < values.size(); ++i) res.values[i - r] = pair.step(fast, slow, values[i]);
    res.state = {fast, slow};
    return res;
}

std::optional<Resumed> macd_signal_resume(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                          std::uint64_t s, bool histogram, std::uint64_t r,
                                          std::span<const double> state) {
    if (r > values.size()) return std::nullopt;
    if (signal_missing(state)) {
        const Pair pair(a, b);
        double fast = state[0], slow = state[1];
        Resumed res{std::vector<double>(values.size() - r), {}};
        for (std::size_t i = r; i < values.size(); ++i) {
            const double line = pair.step(fast, slow, values[i]);
            res.values[i - r] = histogram ? line - kNaN : kNaN;
        }
        res.state = {fast, slow, kNaN, kNaN, kNaN};
        return res;
    }
    if (state.size() != 3) return std::nullopt;
    const Pair pair(a, b);
    const double alpha_s = kernels::ema_alpha(s);
    double fast = state[0], slow = state[1], signal = state[2];
    Resumed res{std::vector<double>(values.size() - r), {}};
    for (std::size_t i = r; i < values.size(); ++i) {
        const double line = pair.step(fast, slow, values[i]);
        signal = kernels::ema_step(signal, line, alpha_s);
        res.values[i - r] = histogram ? line - signal : signal;
    }
    res.state = {fast, slow, signal};
    return res;
}

std::optional<double> macd_peek(std::span<const double> values, std::uint64_t a, std::uint64_t b, std::uint64_t r,
                                std::span<const double> state) {
    if (r == 0 || r >= values.size() || state.size() != 2) return std::nullopt;
    double fast = state[0], slow = state[1];
    return Pair(a, b).step(fast, slow, values[r]);
}

std::optional<double> macd_signal_peek(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                       std::uint64_t s, bool histogram, std::uint64_t r,
                                       std::span<const double> state) {
    if (r == 0 || r >= values.size()) return std::nullopt;
    if (signal_missing(state)) {
        double fast = state[0], slow = state[1];
        const double line = Pair(a, b).step(fast, slow, values[r]);
        return histogram ? line - kNaN : kNaN;
    }
    if (state.size() != 3) return std::nullopt;
    double fast = state[0], slow = state[1];
    const double line = Pair(a, b).step(fast, slow, values[r]);
    const double signal = kernels::ema_step(state[2], line, kernels::ema_alpha(s));
    return histogram ? line - signal : signal;
}

}  // namespace sarnel::macd
