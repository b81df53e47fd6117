// What the MA types' stages share with the passes that run the averages of every period of a
// variable-period average side by side (mavp_chains.cpp, mavp_kama.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "compute/indicators/trend/ma_type.h"
#include "compute/kernels.h"
#include "compute/restart.h"
#include "compute/state.h"
#include "core/util/int_math.h"

// The chains of every period run eight lanes to a vector in a build for processors with AVX-512 (the
// x86-64-v4 level), chosen at run time; the vectors stay in the function, flattened into it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_WIDE_LANES [[gnu::target("arch=x86-64-v4"), gnu::flatten]]
#include <immintrin.h>
#endif

namespace sarnel::exec {

// Rows counted in a state stay exact as doubles.
constexpr std::uint64_t kMaxRows = std::uint64_t{1} << 53;
// Input rows one stage keeps at most: beyond this a state would cost more to carry than it saves.
constexpr std::uint64_t kMaxKept = std::uint64_t{1} << 16;

// The binder's bound on both periods.
constexpr std::uint64_t kMaxPeriod = 100000;

// How a stage continues: a recursive type from its state, reading `kept` rows before the new ones
// (KAMA's window of changes, the cycle engine's reach); a bounded type by recomputing over its last
// `kept` input rows from a row where its sums restart (every multiple of `period`), which reproduces
// the full computation bit for bit.
struct StagePlan {
    bool recursive;
    std::uint64_t kept;
    std::uint64_t period;
};

inline std::optional<StagePlan> stage_plan(MaStage s) {
    if (s.code >= kMaTypeCount) return std::nullopt;
    if (ma_type_recursive(s.code)) {
        const std::uint64_t kept = s.code == 6 ? sat_add(s.n, 1) : s.code == 7 ? 16 : 0;
        if (kept > kMaxKept) return std::nullopt;
        return StagePlan{true, kept, 1};
    }
    // The windows of a bounded type (the triangular average's two means included) and the rows back
    // to their restarts fit in three times this span.
    const std::uint64_t span = sat_add(sat_add(ma_type_lookback(s.n, s.code), s.n), 2);
    const std::uint64_t period = kernels::restart_period(span);
    const std::uint64_t kept = sat_add(sat_mul(span, 3), period);
    if (kept > kMaxKept) return std::nullopt;
    return StagePlan{false, kept, period};
}

// The last `n` values of a buffer.
inline std::span<const double> last(std::span<const double> v, std::uint64_t n) {
    return v.subspan(v.size() - std::min<std::uint64_t>(n, v.size()));
}

// The stage's state over `series` from the recursive type's own state (none for a bounded type).
inline std::optional<IndicatorState> stage_state(std::span<const double> series, const StagePlan& plan,
                                                 const std::optional<IndicatorState>& own) {
    if (plan.recursive && !own) return std::nullopt;
    const std::span<const double> kept = last(series, plan.kept);
    IndicatorState out;
    out.reserve(2 + kept.size() + (own ? own->size() : 0));
    out.push_back(static_cast<double>(series.size()));
    out.push_back(static_cast<double>(kept.size()));
    out.insert(out.end(), kept.begin(), kept.end());
    if (own) out.insert(out.end(), own->begin(), own->end());
    return out;
}

// The state from the stage of every period; absent when one is.
inline std::optional<IndicatorState> mavp_state(std::span<const std::optional<IndicatorState>> stages) {
    IndicatorState out;
    for (const auto& stage : stages) {
        if (!stage) return std::nullopt;
        append_part(out, *stage);
        if (out.size() > kMaxKept) return std::nullopt;
    }
    return out;
}

// The part (period - p_min) of a row: mavp_period's clamp taken in floating point, where it
// vectorizes (NaN and values below the minimum give the minimum; a value inside the range truncates as
// the integer conversion does).
inline std::uint32_t part_of(double raw, double lo, double hi) {
    double v = raw >= lo ? raw : lo;
    v = v <= hi ? v : hi;
    return static_cast<std::uint32_t>(v) - static_cast<std::uint32_t>(lo);
}

// The vectors the chains run in: four lanes (sixteen 256-bit registers) or, on processors with
// AVX-512, eight (thirty-two 512-bit registers). Every lane takes the operations of one period's chain,
// whatever the width.
using Wide = double __attribute__((vector_size(64)));

// The averages of every period in one pass, a chunk of periods side by side: the exponential types'
// chains (EMA, DEMA, TEMA, T3) and the adaptive average. Nothing where such a pass cannot promise the
// bits of the averages run one by one.
std::optional<FirstPass> mavp_chain_first(std::span<const double> values, std::span<const double> periods,
                                          std::uint64_t p_min, std::uint64_t p_max, MaType code, std::size_t settled,
                                          bool seeds);
std::optional<IndicatorState> mavp_chain_seed(std::span<const double> values, std::uint64_t p_min, std::uint64_t p_max,
                                              MaType code);
std::optional<FirstPass> mavp_kama_first(std::span<const double> values, std::span<const double> periods,
                                         std::uint64_t p_min, std::uint64_t p_max, std::size_t settled, bool seeds);
std::optional<IndicatorState> mavp_kama_seed(std::span<const double> values, std::uint64_t p_min, std::uint64_t p_max);

}  // namespace sarnel::exec
