#include "compute/indicators/trend/macd.h"

#include <algorithm>

#include "compute/kernels.h"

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

// The signal is the EMA of the line, fed row by row as the line is formed (its seed skips the line's
// NaN rows, as the EMA kernel's does), so the line needs no array of its own.
SARNEL_HOT_LOOP
std::vector<double> macd_signal(std::span<const double> values, std::uint64_t a, std::uint64_t b, std::uint64_t s) {
    std::vector<double> out = nan_vector(values.size());
    double* o = out.data();
    const double alpha_s = kernels::ema_alpha(s);
    kernels::EmaStage signal;
    kernels::macd_line_rows(values, a, b, [&](std::size_t i, double line) { o[i] = signal.push(line, s, alpha_s); });
    return out;
}

SARNEL_HOT_LOOP
std::vector<double> macd_histogram(std::span<const double> values, std::uint64_t a, std::uint64_t b,
                                   std::uint64_t s) {
    std::vector<double> out = nan_vector(values.size());
    double* o = out.data();
    const double alpha_s = kernels::ema_alpha(s);
    kernels::EmaStage signal;
    kernels::macd_line_rows(values, a, b,
                            [&](std::size_t i, double line) { o[i] = line - signal.push(line, s, alpha_s); });
    return out;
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
    if (!seed) return std::nullopt;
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
    if (state.size() != 3 || r > values.size()) return std::nullopt;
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
    if (r == 0 || r >= values.size() || state.size() != 3) return std::nullopt;
    double fast = state[0], slow = state[1];
    const double line = Pair(a, b).step(fast, slow, values[r]);
    const double signal = kernels::ema_step(state[2], line, kernels::ema_alpha(s));
    return histogram ? line - signal : signal;
}

}  // namespace sarnel::macd
