#include "compute/indicators/oscillators.h"

#include <cmath>

#include "compute/kernels.h"
#include "compute/simd.h"

namespace sarnel::oscillators {

namespace {

// --- RSI -----------------------------------------------------------------------------------------

double rsi_value(double g, double l) noexcept {
    if (std::abs(l) < 1e-10) return 100.0;
    return 100.0 - 100.0 / (g / l + 1.0);
}

// rsi_value of two rows, lane by lane.
simd::F64x2 rsi_value_pair(simd::F64x2 g, simd::F64x2 l) noexcept {
    const simd::F64x2 hundred = simd::splat(100.0);
    const simd::F64x2 v = hundred - hundred / (g / l + simd::splat(1.0));
    return simd::select(simd::abs(l) < simd::splat(1e-10), hundred, v);
}

struct RsiRule {
    double dn, dn1;  // n and n - 1 as f64
    explicit RsiRule(std::uint64_t n) : dn(static_cast<double>(n)), dn1(static_cast<double>(n) + (-1.0)) {}
    // Advances the averages with the change c; a NaN change gives a NaN loss for good.
    void step(double c, double& g, double& l) const noexcept {
        const bool up = c > 0;
        const double gain = kernels::keep_or_zero(up, c);
        const double loss = kernels::keep_or_zero(!up, -c);
        g = (dn1 * g + gain) / dn;
        l = (dn1 * l + loss) / dn;
    }
};

// The gain and the loss of one change as a pair: the same selections as RsiRule::step.
inline simd::F64x2 gain_loss(double c) noexcept {
    const bool up = c > 0;
    return simd::pair(kernels::keep_or_zero(up, c), kernels::keep_or_zero(!up, -c));
}

// The averages after row n (the mean gain and loss of changes 1..n); needs 0 < n < len.
void rsi_first(std::span<const double> x, std::size_t n, double& g, double& l) noexcept {
    double gs = 0.0, ls = 0.0;
    for (std::size_t r = 1; r <= n; ++r) {
        const double c = x[r] - x[r - 1];
        const bool up = c > 0;
        gs += kernels::keep_or_zero(up, c);
        ls -= kernels::keep_or_zero(!up, c);
    }
    g = gs / static_cast<double>(n);
    l = ls / static_cast<double>(n);
}

// --- CMO -----------------------------------------------------------------------------------------

// Gain and loss of one change; a NaN change gives +0 in both (the callers decide what it means).
double gain_of(double c) noexcept { return kernels::keep_or_zero(c > 0, c); }
double loss_of(double c) noexcept { return kernels::keep_or_zero(-c > 0, -c); }

double cmo_value(double g, double l) noexcept {
    const double s = g + l;
    if (s < 1e-14) return 0.0;
    return ((g - l) * 100.0) / s;
}

// After the seed a change touching a NaN makes both averages NaN for good, in every form, as the
// batch form's smoothing does.
struct CmoRule {
    double decay, weight;
    explicit CmoRule(std::uint64_t n) : decay(kernels::wilder_decay(n)), weight(kernels::wilder_weight(n)) {}
    void step(double c, double& g, double& l) const noexcept {
        const bool missing = std::isnan(c);
        g = kernels::wilder_step(g, missing ? kNaN : gain_of(c), decay, weight);
        l = kernels::wilder_step(l, missing ? kNaN : loss_of(c), decay, weight);
    }
};

bool short_history(std::span<const double> x, std::uint64_t n) { return n == 0 || n >= x.size(); }

template <class Rule, class Value>
std::optional<Resumed> resume_of(std::span<const double> x, std::uint64_t n, std::uint64_t start,
                                 std::span<const double> state, Value value) {
    if (start == 0 || state.size() != 2) return std::nullopt;
    double g = state[0], l = state[1];
    if (start >= x.size()) return Resumed{{}, IndicatorState{g, l}};
    const Rule rule(n);
    Resumed res{std::vector<double>(x.size() - start), {}};
    for (std::size_t r = start; r < x.size(); ++r) {
        rule.step(x[r] - x[r - 1], g, l);
        res.values[r - start] = value(g, l);
    }
    res.state = {g, l};
    return res;
}

template <class Rule, class Value>
std::optional<std::array<double, 3>> step_of(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                                             std::span<const double> state, Value value) {
    if (r == 0 || r >= x.size() || state.size() != 2) return std::nullopt;
    double g = state[0], l = state[1];
    Rule(n).step(x[r] - x[r - 1], g, l);
    return std::array<double, 3>{value(g, l), g, l};
}

}  // namespace

std::vector<double> rsi(std::span<const double> x, std::uint64_t n) {
    std::vector<double> out = nan_vector(x.size());
    if (short_history(x, n)) return out;
    const std::size_t w = static_cast<std::size_t>(n);
    double g = 0.0, l = 0.0;
    rsi_first(x, w, g, l);
    out[w] = rsi_value(g, l);
    // The two averages advance as the lanes of one pair, and the values of two rows are formed
    // together: the divisions dominate, and this halves their count. Pairs run while the averages
    // are finite; from a NaN or infinite average on, which NaN an operation passes on depends on the
    // order the compiler gives its operands, so the rows are left to the one-row loop.
    const RsiRule rule(n);
    const simd::F64x2 dn1 = simd::splat(rule.dn1), dn = simd::splat(rule.dn);
    simd::F64x2 gl = simd::pair(g, l);
    const auto advance = [&](std::size_t r) { gl = (dn1 * gl + gain_loss(x[r] - x[r - 1])) / dn; };
    const std::size_t len = x.size();
    double* o = out.data();
    std::size_t r = w + 1;
    while (r + 1 < len && simd::all_finite(gl)) {
        advance(r);
        const simd::F64x2 first = gl;
        if (!simd::all_finite(first)) {
            o[r] = rsi_value(first[0], first[1]);
            ++r;
            break;
        }
        advance(r + 1);
        simd::store(o + r, rsi_value_pair(simd::pair(first[0], gl[0]), simd::pair(first[1], gl[1])));
        r += 2;
    }
    g = gl[0];
    l = gl[1];
    for (; r < len; ++r) {
        rule.step(x[r] - x[r - 1], g, l);
        o[r] = rsi_value(g, l);
    }
    return out;
}

std::optional<IndicatorState> rsi_seed(std::span<const double> x, std::uint64_t n) {
    if (short_history(x, n)) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    double g = 0.0, l = 0.0;
    rsi_first(x, w, g, l);
    const RsiRule rule(n);
    for (std::size_t r = w + 1; r < x.size(); ++r) rule.step(x[r] - x[r - 1], g, l);
    return IndicatorState{g, l};
}

std::optional<Resumed> rsi_resume(std::span<const double> x, std::uint64_t n, std::uint64_t start,
                                  std::span<const double> state) {
    return resume_of<RsiRule>(x, n, start, state, rsi_value);
}

std::optional<std::array<double, 3>> rsi_step(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                                              std::span<const double> state) {
    return step_of<RsiRule>(x, n, r, state, rsi_value);
}

// Wilder's smoothing of the gain and loss series, fused into one pass: a NaN change has NaN gain and
// loss, so it is skipped before the seed and poisons every row after it.
SARNEL_HOT_LOOP std::vector<double> cmo(std::span<const double> x, std::uint64_t n) {
    const std::size_t len = x.size();
    std::vector<double> out = nan_vector(len);
    if (n == 0) return out;
    double gs = 0.0, ls = 0.0;
    std::uint64_t count = 0;
    std::size_t r = 1;
    for (; r < len; ++r) {
        const double c = x[r] - x[r - 1];
        if (std::isnan(c)) continue;
        gs += gain_of(c);
        ls += loss_of(c);
        if (++count == n) break;
    }
    if (count < n) return out;
    double g = gs / static_cast<double>(n), l = ls / static_cast<double>(n);
    out[r] = cmo_value(g, l);
    const double decay = kernels::wilder_decay(n), weight = kernels::wilder_weight(n);
    for (++r; r < len; ++r) {
        const double c = x[r] - x[r - 1];
        const bool missing = std::isnan(c);
        g = kernels::wilder_step(g, missing ? kNaN : gain_of(c), decay, weight);
        l = kernels::wilder_step(l, missing ? kNaN : loss_of(c), decay, weight);
        out[r] = std::isnan(g) || std::isnan(l) ? kNaN : cmo_value(g, l);
    }
    return out;
}

std::optional<IndicatorState> cmo_seed(std::span<const double> x, std::uint64_t n) {
    if (short_history(x, n)) return std::nullopt;
    // The batch form's seed: the first n changes that touch no NaN.
    double gs = 0.0, ls = 0.0;
    std::uint64_t count = 0;
    std::size_t r = 1;
    for (; r < x.size(); ++r) {
        const double c = x[r] - x[r - 1];
        if (std::isnan(c)) continue;
        gs += gain_of(c);
        ls += loss_of(c);
        if (++count == n) break;
    }
    if (count < n) return std::nullopt;
    double g = gs / static_cast<double>(n), l = ls / static_cast<double>(n);
    const CmoRule rule(n);
    for (++r; r < x.size(); ++r) rule.step(x[r] - x[r - 1], g, l);
    return IndicatorState{g, l};
}

std::optional<Resumed> cmo_resume(std::span<const double> x, std::uint64_t n, std::uint64_t start,
                                  std::span<const double> state) {
    return resume_of<CmoRule>(x, n, start, state, cmo_value);
}

std::optional<std::array<double, 3>> cmo_step(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                                              std::span<const double> state) {
    return step_of<CmoRule>(x, n, r, state, cmo_value);
}

}  // namespace sarnel::oscillators
