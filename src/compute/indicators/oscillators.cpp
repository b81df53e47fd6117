#include "compute/indicators/oscillators.h"

#include <cmath>

#include "compute/kernels.h"
#include "compute/recurrence.h"
#include "compute/segment_lanes.h"

namespace sarnel::oscillators {

namespace {

namespace lanes = kernels::lanes;

// --- RSI -----------------------------------------------------------------------------------------

// One row (double) or eight (lanes::F64x8); both branches are formed and one is chosen.
template <class T>
T rsi_value(T g, T l) noexcept {
    const T value = 100.0 - 100.0 / (g / l + 1.0);
    return lanes::select(lanes::abs(l) < 1e-10, lanes::constant<T>(100.0), value);
}

struct RsiRule {
    double dn, dn1;  // n and n - 1 as f64
    explicit RsiRule(std::uint64_t n) : dn(static_cast<double>(n)), dn1(static_cast<double>(n) + (-1.0)) {}
    // Advances the averages with the change c; a NaN change gives a NaN loss for good.
    template <class T>
    void step(T c, T& g, T& l) const noexcept {
        const auto up = c > 0.0;
        const T gain = lanes::keep_or_zero(up, c);
        const T loss = lanes::keep_or_zero(lanes::invert(up), -c);
        g = (dn1 * g + gain) / dn;
        // A NaN loss average stays the NaN it is: where a missing change's NaN meets it, which of the
        // two a sum gives depends on the order the compiler gives its operands, and every form (the
        // lanes of the batch, the resumed rows) must carry the same.
        l = lanes::select(l != l, l, (dn1 * l + loss) / dn);
    }
};

// The averages after row n (the mean gain and loss of changes 1..n); needs 0 < n < len. Over any
// reader (x[r] as float64).
template <class X>
void rsi_seed_averages(X x, std::size_t n, double& g, double& l) noexcept {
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

template <class T>
T cmo_value(T g, T l) noexcept {
    const T s = g + l;
    return lanes::select(s < 1e-14, lanes::constant<T>(0.0), ((g - l) * 100.0) / s);
}

// The batch form's value: NaN (the default one) once either average is NaN.
template <class T>
T cmo_batch_value(T g, T l) noexcept {
    return lanes::select(lanes::is_nan(g) | lanes::is_nan(l), lanes::constant<T>(kNaN), cmo_value(g, l));
}

// After the seed a change touching a NaN makes both averages NaN for good, in every form, as the
// batch form's smoothing does.
struct CmoRule {
    double decay, weight;
    explicit CmoRule(std::uint64_t n) : decay(kernels::wilder_decay(n)), weight(kernels::wilder_weight(n)) {}
    // s <- decay * s + (weight * x), as kernels::wilder_step.
    template <class T>
    T smooth(T s, T x) const noexcept {
        return lanes::fma(lanes::constant<T>(decay), s, weight * x);
    }
    template <class T>
    void step(T c, T& g, T& l) const noexcept {
        const auto missing = lanes::is_nan(c);
        const T nan = lanes::constant<T>(kNaN);
        g = smooth(g, lanes::select(missing, nan, lanes::keep_or_zero(c > 0.0, c)));
        l = smooth(l, lanes::select(missing, nan, lanes::keep_or_zero(-c > 0.0, -c)));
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

std::vector<double> rsi(std::span<const double> x, std::uint64_t n) { return rsi_first(x, n, x.size()).values; }

namespace {

// rsi_first over `len` rows of any reader: a float64 pointer or a widened column.
template <class X>
FirstPass rsi_rows(X p, std::size_t len, std::uint64_t n, std::uint64_t settled) {
    FirstPass res{nan_vector(len), std::nullopt};
    const std::size_t f = kernels::first_valid(p, len);  // the RSI starts there, as if no row came before
    if (n == 0 || n >= len - f) return res;
    const std::size_t w = static_cast<std::size_t>(n);
    double g = 0.0, l = 0.0;
    rsi_seed_averages(p + f, w, g, l);
    double* o = res.values.data();
    o[f + w] = rsi_value(g, l);
    // The averages of a long input advance as segments side by side (the divisions of one row wait
    // on those of the row before); every value is that of the plain recursion. The warm-ups start from
    // the averages followed roughly over the rows before them, close enough that they take a fifth of
    // the rows a start from any state would (and a warm-up row costs the divisions of a row).
    const RsiRule rule(n);
    using Pair = std::array<double, 2>;
    using Lanes = lanes::LaneState<2>;
    namespace rec = kernels::recurrence;
    const std::size_t first = f + w + 1;
    const double decay = rule.dn1 / rule.dn;
    const rec::Rough rough(decay, 1.0 / rule.dn);
    // Rows the rough averages run over from zero: a start shrunk by e^-36 is lost in their roundings.
    const std::size_t reach = rec::warmup_rows(decay, 36.0);
    const auto near = [&, p](std::size_t from) {
        const std::size_t a = from - first > reach ? from - reach : first;
        const bool seeded = a == first;
        // The gain and the loss of a change, as the rule takes them (a missing change a missing loss).
        const auto gain = [p](std::size_t r) { return lanes::keep_or_zero(p[r] - p[r - 1] > 0.0, p[r] - p[r - 1]); };
        const auto loss = [p](std::size_t r) { return lanes::keep_or_zero(!(p[r] - p[r - 1] > 0.0), p[r - 1] - p[r]); };
        const auto gains = [p](std::size_t r) {
            const lanes::F64x4 c = lanes::load(p + r) - lanes::load(p + (r - 1));
            return lanes::keep_or_zero(c > 0.0, c);
        };
        const auto losses = [p](std::size_t r) {
            const lanes::F64x4 c = lanes::load(p + r) - lanes::load(p + (r - 1));
            return lanes::keep_or_zero(~(c > 0.0), -c);
        };
        const Pair s{rough.advance(gain, gains, a, from, seeded ? g : 0.0),
                     rough.advance(loss, losses, a, from, seeded ? l : 0.0)};
        // A missing or non-finite change on the way: the warm-up meets it too, from any start.
        return std::isfinite(s[0]) && std::isfinite(s[1]) ? s : Pair{1.0, 1.0};
    };
    const auto [mid, last] = lanes::run_split<2>(
        first, static_cast<std::size_t>(std::min<std::uint64_t>(settled, len)), len, Pair{g, l},
        rec::warmup_rows(decay, 12.0),
        [&rule, p](Lanes& s, const lanes::Rows& r) { rule.step(lanes::gather(p, r) - lanes::gather_prev(p, r), s[0], s[1]); },
        [o](const Lanes& s, const lanes::Rows& r) { lanes::scatter(o, r, rsi_value(s[0], s[1])); },
        [&rule, p](Pair& s, std::size_t r) { rule.step(p[r] - p[r - 1], s[0], s[1]); },
        [o](const Pair& s, std::size_t r) { o[r] = rsi_value(s[0], s[1]); }, near);
    // The seed over the settled rows exists when they hold more than n rows from the first number.
    if (f + n < settled && settled <= len) res.state = IndicatorState{mid[0], mid[1]};
    return res;
}

}  // namespace

SARNEL_LANES_LOOP FirstPass rsi_first_stored(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t settled) {
    return kernels::with_reader(x, [&](auto p, std::size_t len) { return rsi_rows(p, len, n, settled); });
}

FirstPass rsi_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled) {
    return rsi_first_stored(x, n, settled);
}

std::optional<IndicatorState> rsi_seed(std::span<const double> x, std::uint64_t n) {
    const std::size_t f = kernels::first_valid(x);
    if (short_history(x.subspan(f), n)) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    double g = 0.0, l = 0.0;
    rsi_seed_averages(x.data() + f, w, g, l);
    const RsiRule rule(n);
    for (std::size_t r = f + w + 1; r < x.size(); ++r) rule.step(x[r] - x[r - 1], g, l);
    return IndicatorState{g, l};
}

std::optional<Resumed> rsi_resume(std::span<const double> x, std::uint64_t n, std::uint64_t start,
                                  std::span<const double> state) {
    return resume_of<RsiRule>(x, n, start, state, rsi_value<double>);
}

bool rsi_missing_for_good(double gain, double loss) {
    return std::isnan(gain) || std::isnan(loss) || (std::isinf(gain) && std::isinf(loss));
}

std::optional<std::array<double, 3>> rsi_step(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                                              std::span<const double> state) {
    return step_of<RsiRule>(x, n, r, state, rsi_value<double>);
}

std::vector<double> cmo(std::span<const double> x, std::uint64_t n) { return cmo_first(x, n, x.size()).values; }

// Wilder's smoothing of the gain and loss series, fused into one pass: a NaN change has NaN gain and
// loss, so it is skipped before the seed and poisons every row after it.
SARNEL_LANES_LOOP FirstPass cmo_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled) {
    const std::size_t len = x.size();
    FirstPass res{nan_vector(len), std::nullopt};
    if (n == 0) return res;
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
    if (count < n) return res;
    const double g = gs / static_cast<double>(n), l = ls / static_cast<double>(n);
    double* o = res.values.data();
    const double* p = x.data();
    o[r] = cmo_value(g, l);
    const CmoRule rule(n);
    using Pair = std::array<double, 2>;
    using Lanes = lanes::LaneState<2>;
    const auto [mid, last] = lanes::run_split<2>(
        r + 1, static_cast<std::size_t>(std::min<std::uint64_t>(settled, len)), len, Pair{g, l},
        kernels::recurrence::warmup_rows(rule.decay),
        [&rule, p](Lanes& s, const lanes::Rows& i) { rule.step(lanes::gather(p, i) - lanes::gather_prev(p, i), s[0], s[1]); },
        [o](const Lanes& s, const lanes::Rows& i) { lanes::scatter(o, i, cmo_batch_value(s[0], s[1])); },
        [&rule, p](Pair& s, std::size_t i) { rule.step(p[i] - p[i - 1], s[0], s[1]); },
        [o](const Pair& s, std::size_t i) { o[i] = cmo_batch_value(s[0], s[1]); },
        [](std::size_t) { return Pair{1.0, 1.0}; });
    // The seed over the settled rows exists when its n-th valid change lies among them.
    if (r < settled && settled <= len) res.state = IndicatorState{mid[0], mid[1]};
    return res;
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
    return resume_of<CmoRule>(x, n, start, state, cmo_batch_value<double>);
}

std::optional<std::array<double, 3>> cmo_step(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                                              std::span<const double> state) {
    return step_of<CmoRule>(x, n, r, state, cmo_batch_value<double>);
}

}  // namespace sarnel::oscillators
