#include "compute/kernels.h"

#include <algorithm>
#include <type_traits>

#include "compute/ema_rows.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/segment_lanes.h"
#include "core/util/cpu.h"

namespace sarnel::kernels {

namespace {

using recurrence::guess_from;
using recurrence::kSegments;
using detail::seed_by;
using detail::settled_state;

}  // namespace

std::vector<double> wilder_smooth(StridedView x, std::uint64_t n, double decay, double weight) {
    return wilder_smooth_first(x, n, decay, weight, x.size()).values;
}

namespace {

// wilder_smooth_first over `len` rows of any reader: a float64 pointer, a strided view, a widened column.
// With `fresh`, in FirstPass::fresh: memory nothing filled first, only the rows before the seed set to
// NaN (the segments write the rest out of order, each row at least once).
template <class X>
FirstPass wilder_rows(X x, std::size_t len, std::uint64_t n, double decay, double weight, std::size_t settled,
                      bool fresh) {
    FirstPass out;
    double* o = first_pass_rows(out, len, fresh);
    const auto seed = seed_by(x, len, n);
    if (fresh) nan_head_tail(o, seed ? seed->row : len, len, len);
    if (!seed) return out;
    o[seed->row] = seed->value;
    using One = std::array<double, 1>;
    const auto advance = [x, decay, weight](One& s, std::size_t i) { s[0] = wilder_step(s[0], x[i], decay, weight); };
    const auto emit = [o](const One& s, std::size_t i) { o[i] = s[0]; };
    const auto guess = [x](std::size_t i) { return One{guess_from(x[i])}; };
    const std::size_t warmup = recurrence::warmup_rows(decay);
    const auto ends = [&] {
        if constexpr (std::is_same_v<X, StridedView>) {
            return recurrence::run_split<kSegments>(seed->row + 1, settled, len, One{seed->value}, warmup, advance,
                                                    emit, guess);
        } else {
            // Four segments to a vector: each lane's rows loaded four at a time and its values stored
            // the same way, the step (wilder_step's product, then its fused multiply-add) issued once
            // for the four.
            const lanes::F64x4 vd = lanes::splat(decay), vw = lanes::splat(weight);
            const auto fours = [&]<std::size_t G = lanes::kGroups>(std::size_t w, const auto& start) {
                return lanes::run_fours_split<1, G>(
                    seed->row + 1, settled, len, One{seed->value}, w, o,
                    [x](std::size_t r) { return lanes::load(x + r); }, [x](std::size_t r) { return x[r]; },
                    [vd, vw](lanes::LaneState<1>& s, lanes::F64x4 v) { s[0] = lanes::fma(vd, s[0], vw * v); },
                    [](const lanes::LaneState<1>& s) { return s[0]; }, advance, emit, start);
            };
            const std::size_t first = seed->row + 1;
            if (recurrence::segment_starts<kSegments>(first, len, warmup)) return fours(warmup, guess);
            // A long period on a short frame, whose warm-ups from any state do not fit its segments:
            // warm-ups of a fifth of the rows from the smoothing followed roughly over the rows before
            // them (as RSI's), the seed where they reach it.
            const recurrence::Rough rough(decay, weight);
            const std::size_t reach = recurrence::warmup_rows(decay, 36.0);
            const std::size_t near_warmup = recurrence::warmup_rows(decay, 12.0);
            const auto near = [&, x](std::size_t from) {
                const std::size_t a = from - first > reach ? from - reach : first;
                const double s = rough.advance([x](std::size_t r) { return x[r]; },
                                               [x](std::size_t r) { return lanes::load(x + r); }, a, from,
                                               a == first ? seed->value : 0.0);
                // A NaN on the way stays in the recursion for good; an infinity may be the roughness's.
                return std::isinf(s) ? guess(from) : One{s};
            };
            // Where eight such segments do not fit either, four do on frames twice as short: one
            // vector's chain of steps instead of a row's.
            if (!recurrence::segment_starts<kSegments>(first, len, near_warmup) &&
                recurrence::segment_starts<lanes::kLanes>(first, len, near_warmup))
                return fours.template operator()<1>(near_warmup, near);
            return fours(near_warmup, near);
        }
    }();
    out.state = settled_state(*seed, settled, ends[0][0]);
    return out;
}

// wilder_rows over one kind of reader of a column read as stored, into fresh memory: a function of its
// own for each kind, so that each is flattened on its own.
template <class X>
SARNEL_LANES_LOOP FirstPass wilder_stored_rows(X x, std::size_t len, std::uint64_t n, double decay, double weight,
                                               std::size_t settled) {
    return wilder_rows(x, len, n, decay, weight, settled, true);
}

}  // namespace

SARNEL_LANES_LOOP
FirstPass wilder_smooth_first(StridedView x, std::uint64_t n, double decay, double weight, std::size_t settled) {
    if (x.contiguous()) return wilder_rows(x.data(), x.size(), n, decay, weight, settled, false);
    return wilder_rows(x, x.size(), n, decay, weight, settled, false);
}

FirstPass wilder_smooth_first_stored(const InputSpan& x, std::uint64_t n, double decay, double weight,
                                     std::size_t settled) {
    return with_reader(x,
                       [&](auto v, std::size_t len) { return wilder_stored_rows(v, len, n, decay, weight, settled); });
}

std::vector<double> ema(StridedView x, std::uint64_t n, double alpha) { return ema_first(x, n, alpha, x.size()).values; }

namespace {

using detail::ema_rows;

// ema_rows over one kind of reader of a column read as stored: a function of its own for each kind, so
// that each is flattened on its own.
template <class X>
SARNEL_HOT_LOOP FirstPass ema_stored_rows(X x, std::size_t len, std::uint64_t n, double alpha, std::size_t settled,
                                          bool fresh) {
    return ema_rows(x, len, n, alpha, settled, 0, fresh);
}

}  // namespace

SARNEL_HOT_LOOP
FirstPass ema_first(StridedView x, std::uint64_t n, double alpha, std::size_t settled, std::size_t lead,
                    bool fresh) {
    if (x.contiguous()) return ema_rows(x.data(), x.size(), n, alpha, settled, lead, fresh);
    return ema_rows(x, x.size(), n, alpha, settled, lead, fresh);
}

FirstPass ema_first_stored(const InputSpan& x, std::uint64_t n, double alpha, std::size_t settled, bool fresh) {
    return with_reader(x, [&](auto v, std::size_t len) { return ema_stored_rows(v, len, n, alpha, settled, fresh); });
}

std::vector<double> macd_line(std::span<const double> x, std::uint64_t a, std::uint64_t b) {
    return macd_line_first(x, a, b, x.size()).values;
}

namespace {

// The EMAs of periods a and b side by side, row i of `o` combine(EMA(a), EMA(b)) of that row. Rows
// before the later seed: NaN (`head` false, the MACD line), or the two averages as they stand there,
// NaN before each one's seed (`head` true). The state: both averages after row `settled` - 1, when
// both are seeded by then.
template <class Combine>
std::optional<IndicatorState> ema_pair_rows(std::span<const double> x, std::uint64_t a, std::uint64_t b,
                                            std::size_t settled, bool head, Combine combine, double* o) {
    const std::size_t len = x.size();
    const auto fast = find_seed(x, a);
    const auto slow = find_seed(x, b);
    const double alpha_a = ema_alpha(a), alpha_b = ema_alpha(b);
    const double* p = x.data();
    // The row both averages stand at, or the end.
    const std::size_t start = fast && slow ? std::max(fast->row, slow->row) : len;
    double f = kNaN, s = kNaN;
    for (std::size_t i = 0; i < len && i <= start; ++i) {
        if (fast && i >= fast->row) f = i == fast->row ? fast->value : ema_step(f, p[i], alpha_a);
        if (slow && i >= slow->row) s = i == slow->row ? slow->value : ema_step(s, p[i], alpha_b);
        o[i] = head || i == start ? combine(f, s) : kNaN;
    }
    if (start >= len) return std::nullopt;
    using Pair = std::array<double, 2>;
    const auto advance = [=](Pair& e, std::size_t i) {
        e[0] = ema_step(e[0], p[i], alpha_a);
        e[1] = ema_step(e[1], p[i], alpha_b);
    };
    const auto emit = [o, combine](const Pair& e, std::size_t i) { o[i] = combine(e[0], e[1]); };
    const auto guess = [p](std::size_t i) { return Pair{guess_from(p[i]), guess_from(p[i])}; };
    const std::size_t warmup = recurrence::warmup_rows(1.0 - std::min(alpha_a, alpha_b));
    const auto ends = [&] {
        if constexpr (!std::is_same_v<Combine, Percent>) {
            // Four segments to a vector: each lane's rows loaded four at a time and its values stored
            // the same way, both steps and the difference issued once for the four.
            const lanes::F64x4 va = lanes::splat(alpha_a), vb = lanes::splat(alpha_b);
            return lanes::run_fours_split<2>(
                start + 1, settled, len, Pair{f, s}, warmup, o, [p](std::size_t r) { return lanes::load(p + r); },
                [p](std::size_t r) { return p[r]; },
                [va, vb](lanes::LaneState<2>& e, lanes::F64x4 v) {
                    e[0] = lanes::fma(va, v - e[0], e[0]);
                    e[1] = lanes::fma(vb, v - e[1], e[1]);
                },
                [combine](const lanes::LaneState<2>& e) { return combine(e[0], e[1]); }, advance, emit, guess);
        } else {
            // A row's division takes longer than its two steps: four segments side by side in the
            // lanes of vectors, both steps and the combination issued once for the four, keep the
            // divider busy with half the warm-up rows of eight.
            return lanes::run_split<2, 1>(
                start + 1, settled, len, Pair{f, s}, warmup,
                [=](lanes::LaneState<2>& e, const lanes::Rows& r) {
                    const lanes::F64x4 v = lanes::gather(p, r);
                    e[0] = lanes::fma(lanes::splat(alpha_a), v - e[0], e[0]);
                    e[1] = lanes::fma(lanes::splat(alpha_b), v - e[1], e[1]);
                },
                [o, combine](const lanes::LaneState<2>& e, const lanes::Rows& r) {
                    lanes::scatter(o, r, combine(e[0], e[1]));
                },
                advance, emit, guess);
        }
    }();
    if (start >= settled) return std::nullopt;
    return IndicatorState{ends[0][0], ends[0][1]};
}

}  // namespace

SARNEL_LANES_LOOP
FirstPass macd_line_first(std::span<const double> x, std::uint64_t a, std::uint64_t b, std::size_t settled,
                          bool fresh) {
    FirstPass out;
    // Every row is written.
    double* o = first_pass_rows(out, x.size(), fresh);
    out.state = ema_pair_rows(x, a, b, settled, false, Difference{}, o);
    return out;
}

SARNEL_LANES_LOOP
FirstPass ema_pair_first(std::span<const double> x, std::uint64_t a, std::uint64_t b, bool percent,
                         std::size_t settled) {
    FirstPass out;
    double* o = nullptr;
    out.fresh = ops::fresh_values<double>(x.size(), o);
    out.state = percent ? ema_pair_rows(x, a, b, settled, true, Percent{}, o)
                        : ema_pair_rows(x, a, b, settled, true, Difference{}, o);
    return out;
}

SARNEL_HOT_LOOP
std::optional<std::array<double, 3>> triple_ema_state(std::span<const double> x, std::uint64_t n) {
    if (n == 0 || x.size() < sat_sub(sat_mul(3, n), 2)) return std::nullopt;
    const double alpha = ema_alpha(n);
    EmaStage s1, s2, s3;
    std::size_t i = 0;
    // Seeding checks run until every stage is seeded; a stage is never stepped before its seed.
    for (; i < x.size() && !s3.seeded; ++i) s3.push(s2.push(s1.push(x[i], n, alpha), n, alpha), n, alpha);
    if (!s3.seeded) return std::nullopt;
    double e1 = s1.value, e2 = s2.value, e3 = s3.value;
    for (; i < x.size(); ++i) {
        e1 = ema_step(e1, x[i], alpha);
        e2 = ema_step(e2, e1, alpha);
        e3 = ema_step(e3, e2, alpha);
    }
    return std::array<double, 3>{e1, e2, e3};
}

}  // namespace sarnel::kernels
