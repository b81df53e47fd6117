#include "compute/indicators/trend/kama.h"

#include <algorithm>
#include <cmath>

#include "compute/kernels.h"

namespace sarnel::kama {

namespace {

constexpr double kFast = 0.6021505376344085;   // 2/3 - 2/31
constexpr double kSlow = 0.06451612903225806;  // 2/31
constexpr double kCeiling = 0.44444444444444425;  // (kFast + kSlow)^2 as rounded in f64, not 4/9

double smoothing(double change, double vol) noexcept {
    if (std::abs(vol) < 1e-14 || change >= vol) return kCeiling;
    const double er = std::abs(change / vol);
    const double t = std::fma(er, kFast, kSlow);
    return t * t;
}

// Row i >= n + 1 of x from the average k and the volatility sum of row i - 1.
double step(std::span<const double> x, std::size_t n, std::size_t i, double& k, double& vol) noexcept {
    vol = (vol - std::abs(x[i - n - 1] - x[i - n])) + std::abs(x[i] - x[i - 1]);
    k = std::fma(smoothing(x[i] - x[i - n], vol), x[i] - k, k);
    return k;
}

// The average and the volatility sum after a row.
struct Run {
    double k, vol;
};

// Rows from .. to-1 of y into out. Taken and given by value, so the loop keeps both in registers.
Run rows(std::span<const double> y, std::size_t n, std::size_t from, std::size_t to, double* out, Run r) noexcept {
    double k = r.k, vol = r.vol;
    for (std::size_t i = from; i < to; ++i) out[i] = step(y, n, i, k, vol);
    return {k, vol};
}

// The average at row n of y (its first value) with the volatility sum there.
Run first_value(std::span<const double> y, std::size_t n) noexcept {
    double vol = 0.0;
    for (std::size_t i = 1; i <= n; ++i) vol += std::abs(y[i - 1] - y[i]);
    return {std::fma(smoothing(y[n] - y[0], vol), y[n] - y[n - 1], y[n - 1]), vol};
}

// The input from its first valid row, or an empty span when fewer than n + 1 rows remain.
std::span<const double> cut(std::span<const double> x, std::uint64_t n, std::size_t& f) {
    f = 0;
    while (f < x.size() && std::isnan(x[f])) ++f;
    if (n == 0 || x.size() - f <= n) return {};
    return x.subspan(f);
}

}  // namespace

std::vector<double> kama(std::span<const double> values, std::uint64_t n) {
    return kama_first(values, n, values.size()).values;
}

SARNEL_HOT_LOOP FirstPass kama_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled) {
    FirstPass res{nan_vector(values.size()), std::nullopt};
    std::size_t f = 0;
    const auto y = cut(values, n, f);
    if (y.empty()) return res;
    const std::size_t w = static_cast<std::size_t>(n);
    double* out = res.values.data() + f;
    Run r = first_value(y, w);
    out[w] = r.k;
    // Rows of y before the settled end, then the rest.
    const std::size_t mid = settled > f ? std::clamp<std::size_t>(settled - f, w + 1, y.size()) : w + 1;
    // The state is stored after both loops: a call between them would take the loop's registers.
    const Run at_mid = rows(y, w, w + 1, mid, out, r);
    rows(y, w, mid, y.size(), out, at_mid);
    if (settled > f + w) res.state = IndicatorState{at_mid.k, at_mid.vol};
    return res;
}

std::optional<IndicatorState> kama_seed(std::span<const double> values, std::uint64_t n) {
    std::size_t f = 0;
    const auto y = cut(values, n, f);
    if (y.empty()) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    auto [k, vol] = first_value(y, w);
    for (std::size_t i = w + 1; i < y.size(); ++i) step(y, w, i, k, vol);
    return IndicatorState{k, vol};
}

std::optional<Resumed> kama_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state) {
    if (r > values.size() || n == 0 || r <= n || state.size() != 2) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    double k = state[0], vol = state[1];
    Resumed res{std::vector<double>(values.size() - r), {}};
    for (std::size_t i = r; i < values.size(); ++i) res.values[i - r] = step(values, w, i, k, vol);
    res.state = {k, vol};
    return res;
}

std::optional<double> kama_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state) {
    if (n == 0 || r <= n || r >= values.size() || state.size() != 2) return std::nullopt;
    double k = state[0], vol = state[1];
    return step(values, static_cast<std::size_t>(n), static_cast<std::size_t>(r), k, vol);
}

}  // namespace sarnel::kama
