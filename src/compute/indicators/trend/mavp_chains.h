// The exponential averages of every period of mavp side by side (EMA, DEMA, TEMA and T3 chains, a
// chunk of periods to the lanes of a few vectors): the passes, templates over the vector and the type,
// for the files that build them.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/ma_type_parts.h"
#include "compute/output.h"
#include "compute/segments.h"
#include "core/column/elementwise.h"

namespace sarnel::exec::chains {

using Span = std::span<const double>;
namespace seg = kernels::segments;

// A chain of K exponential stages (the EMA alone, or DEMA's, TEMA's or T3's) for each period, with the
// formula that gives the chain's value from its stages.
struct EmaChain {
    static constexpr std::size_t K = 1;
    template <class T>
    T operator()(const std::array<T, 1>& e) const noexcept {
        return e[0];
    }
};

template <class V>
inline constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
template <class V>
inline V vsplat(double v) noexcept {
    V r;
    for (std::size_t k = 0; k < kWidth<V>; ++k) r[k] = v;
    return r;
}
template <class V>
inline void vstore(double* p, V v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
template <class V>
inline V vfma(V a, V b, V c) noexcept {
    V r;
    for (std::size_t k = 0; k < kWidth<V>; ++k) r[k] = std::fma(a[k], b[k], c[k]);
    return r;
}

// Vectors of periods' chains that one pass holds, so that their stages stay in registers; a wider
// range takes a pass per chunk of that many.
template <std::size_t K, class V>
constexpr std::size_t chain_groups() {
    if constexpr (kWidth<V> == 8) return K == 1 ? 8 : std::max<std::size_t>(1, 24 / K);
    return K == 1 ? 8 : std::max<std::size_t>(1, 12 / K);
}

// A lane's first value: the row that seeds its last stage and the stages after it (no row when the
// chain never seeds).
template <std::size_t K>
struct LaneSeed {
    std::size_t row;
    cascade::Stages<K> stages;
};

// What the passes read and write. Row r (from `first` on, below `rows`) takes the part
// part_of(periods[r], lo, hi); lane 0 holds part `lead` (the first row's) and lane i + 1 part i below
// it, so that while the rows keep the first row's period a value is lane 0 of the first vector. A
// chunk holds the lanes base .. base + (lanes of a vector) x its vectors - 1. Values go to out (none when it is null).
struct EmaRows {
    const double* x;
    const double* periods;
    double lo, hi;
    std::size_t first, rows;
    std::uint32_t lead;
    double* out;

    // Whether row r's period has the bits of the first row's (and so takes the lead part).
    bool as_first(std::size_t r) const noexcept {
        return std::bit_cast<std::uint64_t>(periods[r]) == std::bit_cast<std::uint64_t>(periods[first]);
    }
    std::uint32_t lane(std::size_t r) const noexcept {
        const std::uint32_t j = part_of(periods[r], lo, hi);
        return j < lead ? j + 1 : j == lead ? 0 : j;
    }
};

// How a run of rows gives its values: not at all, from lane 0 while the rows take the lead part (the
// run stops at the first row that does not), or from the chunk's lane of each row.
enum class Emit { none, lead, each };

// A vector's chains through one row, as cascade's chains and ema_step step them: stage 0 takes x,
// stage j the new value of stage j - 1. Every stage is named by a constant index.
template <class V, std::size_t... J>
inline void chain_step(std::array<V, sizeof...(J)>& e, V x, V a, std::index_sequence<J...>) {
    ((std::get<J>(e) = vfma(a, (J == 0 ? x : std::get<(J == 0 ? 0 : J - 1)>(e)) - std::get<J>(e), std::get<J>(e))),
     ...);
}

// Rows [a, b) of a chunk's vectors: each lane's chain steps a row, and the row's value is taken as E
// says. Returns the row the run stopped at. Every vector is named by a constant index, so that the
// stages stay in registers across the rows.
template <Emit E, class Formula, class V, std::size_t K, std::size_t... I>
inline std::size_t chain_lane_rows(const EmaRows& c, std::uint32_t base, const Formula& formula,
                                   std::array<std::array<V, K>, sizeof...(I)>& e,
                                   const std::array<V, sizeof...(I)>& alpha, std::size_t a, std::size_t b,
                                   std::index_sequence<I...>) {
    constexpr std::size_t G = sizeof...(I), L = kWidth<V>;
    constexpr auto stages = std::make_index_sequence<K>{};
    std::array<std::array<V, K>, G> s = e;
    std::array<V, G> w = alpha;
    alignas(sizeof(V)) double lane[L * G];
    std::size_t r = a;
    for (; r < b; ++r) {
        if constexpr (E == Emit::lead)
            if (!c.as_first(r) && c.lane(r) != 0) break;
        // The weights are read from memory on every row, as operands of the multiply-adds: the
        // registers are the stages'.
        asm("" : "+m"(w));
        const V v = vsplat<V>(c.x[r]);
        (chain_step(std::get<I>(s), v, std::get<I>(w), stages), ...);
        if constexpr (E == Emit::lead) c.out[r] = formula(std::get<0>(s))[0];
        if constexpr (E == Emit::each) {
            const std::uint32_t k = c.lane(r) - base;
            if (k < L * G) {
                (vstore(lane + L * I, formula(std::get<I>(s))), ...);
                c.out[r] = lane[k];
            }
        }
    }
    e = s;
    return r;
}

// One chunk of seeds.size() lanes from row r0 (the first seed) to `end`, every value after r0 finite.
// Each lane holds NaN until its seed row, where it takes its stages; `ends` gets every lane's stages
// after row settled - 1 when r0 < settled <= end.
template <std::size_t G, class V, std::size_t K, class Formula>
inline void chain_chunk(const EmaRows& c, std::uint32_t base, const Formula& formula,
                        std::span<const LaneSeed<K>> seeds, std::span<const double> alphas, std::size_t r0,
                        std::size_t end, std::size_t settled, cascade::Stages<K>* ends) {
    constexpr auto groups = std::make_index_sequence<G>{};
    constexpr std::size_t L = kWidth<V>;
    std::array<std::array<V, K>, G> e;
    std::array<V, G> alpha;
    for (std::size_t g = 0; g < G; ++g) {
        e[g].fill(vsplat<V>(kNaN));
        alpha[g] = vsplat<V>(alphas[0]);
        for (std::size_t k = 0; k < L && L * g + k < alphas.size(); ++k) alpha[g][k] = alphas[L * g + k];
    }
    const auto stages_of = [&](std::size_t j) {
        cascade::Stages<K> out;
        for (std::size_t k = 0; k < K; ++k) out[k] = e[j / L][k][j % L];
        return out;
    };
    // The rows where lanes seed, in order.
    std::vector<std::pair<std::size_t, std::uint32_t>> events;
    for (std::size_t j = 0; j < seeds.size(); ++j)
        if (seeds[j].row < end) events.emplace_back(seeds[j].row, static_cast<std::uint32_t>(j));
    std::sort(events.begin(), events.end());
    // Values from lane 0 alone until a row takes another period (the lead part is in the first chunk).
    bool lead = base == 0;
    const auto run = [&](std::size_t a, std::size_t b) {
        const std::size_t m = std::clamp(c.out ? c.rows : a, a, b);
        if (lead) {
            a = chain_lane_rows<Emit::lead>(c, base, formula, e, alpha, a, m, groups);
            lead = a == m;
        }
        chain_lane_rows<Emit::each>(c, base, formula, e, alpha, a, m, groups);
        chain_lane_rows<Emit::none>(c, base, formula, e, alpha, m, b, groups);
    };
    const auto emit = [&](std::size_t r) {
        if (!c.out || r >= c.rows) return;
        const std::uint32_t k = c.lane(r) - base;
        if (k < seeds.size()) c.out[r] = formula(stages_of(k));
    };
    const auto capture = [&] {
        for (std::size_t j = 0; j < seeds.size(); ++j) ends[j] = stages_of(j);
    };
    // Row r0 has no step: every lane seeded there takes its stages, the others are NaN.
    std::size_t k = 0, r = r0;
    bool stepped = false;
    while (r < end) {
        if (k < events.size() && events[k].first == r) {
            // A lane seeding on this row: the others step through it first.
            if (stepped) chain_lane_rows<Emit::none>(c, base, formula, e, alpha, r, r + 1, groups);
            for (; k < events.size() && events[k].first == r; ++k) {
                const std::uint32_t j = events[k].second;
                for (std::size_t s = 0; s < K; ++s) e[j / L][s][j % L] = seeds[j].stages[s];
            }
            emit(r);
            ++r;
        } else {
            std::size_t stop = k < events.size() ? events[k].first : end;
            if (r < settled) stop = std::min(stop, settled);
            run(r, stop);
            r = stop;
        }
        stepped = true;
        if (r == settled) capture();
    }
}

// The chained exponential averages of periods p_min .. p_max, period p over the values from row
// first - K(p - 1) on (its first value then lands on row `first` = K(p_max - 1), as in the one-by-one
// pass), in one pass a chunk of periods side by side: each row's value from the average of its period
// (none without `periods`), and every period's stages after row settled - 1. Each lane does what the
// one-period first read and seed form do, step by step, so its bits are theirs while every value read
// after the first seed is finite; nothing otherwise (which of two NaN payloads a fused multiply-add
// keeps depends on how it was compiled), nor when a state is asked for and some period has not seeded
// by row settled - 1 (such a stage may be missing for good, which the one-period forms tell).
template <std::size_t K>
struct ChainJoint {
    Buffer<double> values;
    std::vector<cascade::Stages<K>> ends;
};

template <class V, class Formula>
inline std::optional<ChainJoint<Formula::K>> chain_joint(Span values, const double* periods, std::uint64_t p_min,
                                                         std::uint64_t p_max, std::size_t rows, std::size_t settled,
                                                         const Formula& formula) {
    constexpr std::size_t K = Formula::K;
    const std::size_t len = values.size();
    if (p_min < 1 || p_min > p_max || p_max > kMaxPeriod || p_max > len) return std::nullopt;
    const std::size_t count = static_cast<std::size_t>(p_max - p_min + 1);
    const std::size_t first = K * static_cast<std::size_t>(p_max - 1);
    if (!periods) rows = 0;
    const std::size_t end = std::max(rows, settled);
    const double lo = static_cast<double>(p_min), hi = static_cast<double>(p_max);
    const EmaRows c{values.data(), periods, lo, hi, first, rows,
                    first < rows ? part_of(periods[first], lo, hi) : 0, nullptr};
    // Lane i holds period p_min + order[i]: the lead part, then the others in order.
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::rotate(order.begin(), order.begin() + c.lead, order.begin() + c.lead + 1);
    std::vector<LaneSeed<K>> seeds(count, LaneSeed<K>{len, {}});
    std::vector<double> alphas(count);
    std::size_t r0 = end;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t p = p_min + order[i];
        const std::size_t start = first - K * static_cast<std::size_t>(p - 1);
        alphas[i] = kernels::ema_alpha(p);
        if (const auto next = cascade::warm_up<K>(values.subspan(start), p, alphas[i], seeds[i].stages)) {
            seeds[i].row = start + *next - 1;
            r0 = std::min(r0, seeds[i].row);
        } else if (settled > 0) {
            return std::nullopt;
        }
        if (settled > 0 && seeds[i].row >= settled) return std::nullopt;
    }
    {
        seg::M bad{};
        std::size_t i = std::min(r0 + 1, end);
        for (; i + seg::kLanes <= end; i += seg::kLanes) bad |= seg::non_finite(seg::load(c.x + i));
        bool non_finite = seg::any(bad);
        for (; i < end; ++i) non_finite |= !std::isfinite(c.x[i]);
        if (non_finite) return std::nullopt;
    }
    ChainJoint<K> out{{}, std::vector<cascade::Stages<K>>(count)};
    EmaRows with_out = c;
    if (periods) {
        double* o = nullptr;
        out.values = ops::fresh_values<double>(len, o);
        kernels::nan_head_tail(o, std::min(r0, len), std::min(std::max(r0, rows), len), len);
        with_out.out = o;
    }
    std::vector<cascade::Stages<K>> ends(count);
    constexpr std::size_t L = kWidth<V>, kChunk = L * chain_groups<K, V>();
    for (std::size_t base = 0; base < count; base += kChunk) {
        const std::size_t lanes = std::min(kChunk, count - base);
        const auto s = std::span<const LaneSeed<K>>(seeds).subspan(base, lanes);
        const auto a = std::span<const double>(alphas).subspan(base, lanes);
        cascade::Stages<K>* e = ends.data() + base;
        const auto b = static_cast<std::uint32_t>(base);
        const std::size_t g = (lanes + L - 1) / L;
        [&]<std::size_t... N>(std::index_sequence<N...>) {
            // The chunk's pass for its count of vectors, N + 1 of them.
            ((g == N + 1 ? chain_chunk<N + 1, V>(with_out, b, formula, s, a, r0, end, settled, e) : void()), ...);
        }(std::make_index_sequence<chain_groups<K, V>()>{});
    }
    for (std::size_t i = 0; i < count; ++i) out.ends[order[i]] = ends[i];
    return out;
}

// The state of mavp from the joint pass: each period's stage over the settled rows from its own first
// row, as ma_stage_first and ma_stage_seed give it.
template <std::size_t K>
std::optional<IndicatorState> chain_state(Span values, const ChainJoint<K>& joint, std::uint64_t p_min,
                                          std::uint64_t p_max, MaType code, std::size_t settled) {
    const auto plan = stage_plan(MaStage{p_min, code});
    if (!plan || !plan->recursive || plan->kept != 0 || settled > kMaxRows) return std::nullopt;
    const std::size_t first = K * static_cast<std::size_t>(p_max - 1);
    std::vector<std::optional<IndicatorState>> stages(joint.ends.size());
    for (std::size_t j = 0; j < stages.size(); ++j) {
        const std::size_t start = first - K * static_cast<std::size_t>(p_min + j - 1);
        stages[j] = stage_state(values.subspan(start, settled - start), *plan,
                                IndicatorState(joint.ends[j].begin(), joint.ends[j].end()));
    }
    return mavp_state(stages);
}

// The pass of one type's chains over vectors V, with the state when `seeds`.
template <class V, class Formula>
std::optional<FirstPass> chain_first(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                     std::size_t settled, bool seeds, const Formula& formula) {
    const std::size_t rows = std::min(values.size(), periods.size());
    if (ma_type_lookback(p_max, code) >= rows) return std::nullopt;
    const std::size_t want = seeds ? settled : 0;
    auto joint = chain_joint<V>(values, periods.data(), p_min, p_max, rows, want, formula);
    if (!joint) return std::nullopt;
    FirstPass out;
    out.fresh = std::move(joint->values);
    if (seeds) {
        out.state = chain_state(values, *joint, p_min, p_max, code, settled);
        if (!out.state) return std::nullopt;
    }
    return out;
}

// The state of one type's chains after every row, over vectors V.
template <class V, class Formula>
std::optional<IndicatorState> chain_seed(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                         const Formula& formula) {
    const std::size_t settled = values.size();
    const auto joint = chain_joint<V>(values, nullptr, p_min, p_max, 0, settled, formula);
    if (!joint) return std::nullopt;
    return chain_state(values, *joint, p_min, p_max, code, settled);
}

// Each type's pass a function of its own, flattened on its own: four lanes to a vector (built for
// x86-64-v3 and the baseline, the loader picking one) or, for the chains of two stages or more, eight
// (built for AVX-512). Over four lanes, the first reads are in mavp_chains_first_*.cpp and the states in
// mavp_chains_seed_*.cpp; over eight, in mavp_chains_wide_first.cpp and mavp_chains_wide_seed.cpp.
std::optional<FirstPass> first_narrow(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                      std::size_t settled, bool seeds, const EmaChain& formula);
std::optional<FirstPass> first_narrow(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                      std::size_t settled, bool seeds, const cascade::Dema& formula);
std::optional<FirstPass> first_narrow(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                      std::size_t settled, bool seeds, const cascade::Tema& formula);
std::optional<FirstPass> first_narrow(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                      std::size_t settled, bool seeds, const cascade::T3& formula);
std::optional<IndicatorState> seed_narrow(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                          const EmaChain& formula);
std::optional<IndicatorState> seed_narrow(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                          const cascade::Dema& formula);
std::optional<IndicatorState> seed_narrow(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                          const cascade::Tema& formula);
std::optional<IndicatorState> seed_narrow(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                          const cascade::T3& formula);
#ifdef SARNEL_WIDE_LANES
std::optional<FirstPass> first_wide(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                    std::size_t settled, bool seeds, const cascade::Dema& formula);
std::optional<FirstPass> first_wide(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                    std::size_t settled, bool seeds, const cascade::Tema& formula);
std::optional<FirstPass> first_wide(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                    std::size_t settled, bool seeds, const cascade::T3& formula);
std::optional<IndicatorState> seed_wide(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                        const cascade::Dema& formula);
std::optional<IndicatorState> seed_wide(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                        const cascade::Tema& formula);
std::optional<IndicatorState> seed_wide(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                        const cascade::T3& formula);
#endif

}  // namespace sarnel::exec::chains
