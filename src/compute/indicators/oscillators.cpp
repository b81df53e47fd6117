#include "compute/indicators/oscillators.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "compute/divisor.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/segment_lanes.h"
#include "core/util/cpu.h"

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

// Fused: the lanes' divisions by n take the fused quotient (divisor.h) where both dividends allow it,
// in code built for the fused multiply-add; the divider is then left to the two divisions of the
// value. One row at a time the division is the shorter chain, and it stays.
template <bool Fused = false>
struct RsiRule {
    double dn, dn1;  // n and n - 1 as f64
    kernels::Divisor by_n;
    explicit RsiRule(std::uint64_t n)
        : dn(static_cast<double>(n)), dn1(static_cast<double>(n) + (-1.0)), by_n(static_cast<double>(n)) {}
    // Advances the averages with the change c; a NaN change gives a NaN loss for good.
    template <class T>
    void step(T c, T& g, T& l) const noexcept {
        const auto up = c > 0.0;
        const T gain = lanes::keep_or_zero(up, c);
        const T loss = lanes::keep_or_zero(lanes::invert(up), -c);
        const T a = dn1 * g + gain, b = dn1 * l + loss;
        const bool fused = Fused && !std::is_same_v<T, double> && by_n.fused && kernels::fits(a, b);
        g = fused ? kernels::quotient_in_range(a, by_n) : a / dn;
        // A NaN loss average stays the NaN it is: where a missing change's NaN meets it, which of the
        // two a sum gives depends on the order the compiler gives its operands, and every form (the
        // lanes of the batch, the resumed rows) must carry the same.
        l = lanes::select(l != l, l, fused ? kernels::quotient_in_range(b, by_n) : b / dn);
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

// rsi_first over `len` rows of any reader: a float64 pointer or a widened column. With `fresh`, into
// memory nothing filled first (FirstPass::fresh), the rows before the first value set to NaN.
template <bool Fused, class X>
FirstPass rsi_rows(X p, std::size_t len, std::uint64_t n, std::uint64_t settled, bool fresh) {
    FirstPass res;
    double* o = kernels::first_pass_rows(res, len, fresh);
    const std::size_t f = kernels::first_valid(p, len);  // the RSI starts there, as if no row came before
    const bool none = n == 0 || n >= len - f;
    if (fresh) kernels::nan_head_tail(o, none ? len : f + static_cast<std::size_t>(n), len, len);
    if (none) return res;
    const std::size_t w = static_cast<std::size_t>(n);
    double g = 0.0, l = 0.0;
    rsi_seed_averages(p + f, w, g, l);
    o[f + w] = rsi_value(g, l);
    // The averages of a long input advance as segments side by side (the divisions of one row wait
    // on those of the row before); every value is that of the plain recursion. The warm-ups start from
    // the averages followed roughly over the rows before them, close enough that they take a fifth of
    // the rows a start from any state would (and a warm-up row costs the divisions of a row).
    const RsiRule<Fused> rule(n);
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
    // Each lane's changes come four rows at a time from consecutive loads, its values go out the same way.
    const auto [mid, last] = lanes::run_fours_split<2>(
        first, static_cast<std::size_t>(std::min<std::uint64_t>(settled, len)), len, Pair{g, l},
        rec::warmup_rows(decay, 12.0), o,
        [p](std::size_t r) { return lanes::load(p + r) - lanes::load(p + (r - 1)); },
        [p](std::size_t r) { return p[r] - p[r - 1]; },
        [&rule](Lanes& s, lanes::F64x4 c) { rule.step(c, s[0], s[1]); },
        [](const Lanes& s) { return rsi_value(s[0], s[1]); },
        [&rule, p](Pair& s, std::size_t r) { rule.step(p[r] - p[r - 1], s[0], s[1]); },
        [o](const Pair& s, std::size_t r) { o[r] = rsi_value(s[0], s[1]); }, near);
    // The seed over the settled rows exists when they hold more than n rows from the first number.
    if (f + n < settled && settled <= len) res.state = IndicatorState{mid[0], mid[1]};
    return res;
}

// rsi_rows over one kind of reader, a function of its own for each kind so that each is flattened on its
// own: the divided quotient built for x86-64-v3 and the baseline, the fused one for AVX2 with FMA.
template <class X>
SARNEL_LANES_LOOP FirstPass rsi_divided(X p, std::size_t len, std::uint64_t n, std::uint64_t settled, bool fresh) {
    return rsi_rows<false>(p, len, n, settled, fresh);
}

#ifdef SARNEL_FUSED_LOOP
template <class X>
SARNEL_FUSED_LOOP FirstPass rsi_fused(X p, std::size_t len, std::uint64_t n, std::uint64_t settled, bool fresh) {
    return rsi_rows<true>(p, len, n, settled, fresh);
}
#endif

// rsi_rows in the fastest form the processor has. The fused quotient only with AVX-512: on a
// processor without it (Zen 3) its multiply-adds cost more than the divisions they spare, the lanes
// that divide ~1.4x faster at 10^4 and 10^6 rows.
FirstPass rsi_any(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t settled, bool fresh) {
    return kernels::with_reader(x, [&](auto p, std::size_t len) {
#ifdef SARNEL_FUSED_LOOP
        if (util::has_avx2_fma() && util::has_x86_64_v4()) return rsi_fused(p, len, n, settled, fresh);
#endif
        return rsi_divided(p, len, n, settled, fresh);
    });
}

}  // namespace

FirstPass rsi_first_stored(const kernels::InputSpan& x, std::uint64_t n, std::uint64_t settled) {
    return rsi_any(x, n, settled, true);
}

FirstPass rsi_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled, bool fresh) {
    return rsi_any(x, n, settled, fresh);
}

std::optional<IndicatorState> rsi_seed(std::span<const double> x, std::uint64_t n) {
    const std::size_t f = kernels::first_valid(x);
    if (short_history(x.subspan(f), n)) return std::nullopt;
    const std::size_t w = static_cast<std::size_t>(n);
    double g = 0.0, l = 0.0;
    rsi_seed_averages(x.data() + f, w, g, l);
    const RsiRule<> rule(n);
    for (std::size_t r = f + w + 1; r < x.size(); ++r) rule.step(x[r] - x[r - 1], g, l);
    return IndicatorState{g, l};
}

std::optional<Resumed> rsi_resume(std::span<const double> x, std::uint64_t n, std::uint64_t start,
                                  std::span<const double> state) {
    return resume_of<RsiRule<>>(x, n, start, state, rsi_value<double>);
}

bool rsi_missing_for_good(double gain, double loss) {
    return std::isnan(gain) || std::isnan(loss) || (std::isinf(gain) && std::isinf(loss));
}

std::optional<std::array<double, 3>> rsi_step(std::span<const double> x, std::uint64_t n, std::uint64_t r,
                                              std::span<const double> state) {
    return step_of<RsiRule<>>(x, n, r, state, rsi_value<double>);
}

std::vector<double> cmo(std::span<const double> x, std::uint64_t n) { return cmo_first(x, n, x.size()).values; }

// Wilder's smoothing of the gain and loss series, fused into one pass: a NaN change has NaN gain and
// loss, so it is skipped before the seed and poisons every row after it.
// With `fresh`, into memory nothing filled first (FirstPass::fresh), the rows before the first value
// set to NaN.
SARNEL_LANES_LOOP FirstPass cmo_first(std::span<const double> x, std::uint64_t n, std::uint64_t settled, bool fresh) {
    const std::size_t len = x.size();
    FirstPass res;
    double* o = kernels::first_pass_rows(res, len, fresh);
    if (n == 0) {
        if (fresh) kernels::nan_head_tail(o, len, len, len);
        return res;
    }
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
    if (fresh) kernels::nan_head_tail(o, count < n ? len : r, len, len);
    if (count < n) return res;
    const double g = gs / static_cast<double>(n), l = ls / static_cast<double>(n);
    const double* p = x.data();
    o[r] = cmo_value(g, l);
    const CmoRule rule(n);
    using Pair = std::array<double, 2>;
    using Lanes = lanes::LaneState<2>;
    // Each lane's changes come four rows at a time from consecutive loads, its values go out the same way.
    const auto [mid, last] = lanes::run_fours_split<2>(
        r + 1, static_cast<std::size_t>(std::min<std::uint64_t>(settled, len)), len, Pair{g, l},
        kernels::recurrence::warmup_rows(rule.decay), o,
        [p](std::size_t i) { return lanes::load(p + i) - lanes::load(p + (i - 1)); },
        [p](std::size_t i) { return p[i] - p[i - 1]; },
        [&rule](Lanes& s, lanes::F64x4 c) { rule.step(c, s[0], s[1]); },
        [](const Lanes& s) { return cmo_batch_value(s[0], s[1]); },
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
