// Reading saved states and guarding multi-column inputs; the saturating period arithmetic lives in
// compute/state.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>

#include "compute/state.h"

namespace sarnel::checked {

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// A float read from a saved state as a row number: NaN and negatives give 0, values of 2^64 and
// above give the largest value.
inline std::uint64_t f64_to_u64_sat(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return kU64Max;
    return static_cast<std::uint64_t>(v);
}

// The larger (smaller) of two values, the other operand when one is NaN, NaN when both are:
// std::fmax / std::fmin without the library call, ties to the first operand. Written as one select
// (bitwise or, no short circuit) so it compiles without a branch to mispredict.
inline double max_ignoring_nan(double a, double b) {
    const bool keep_a = (a >= b) | std::isnan(b);
    return keep_a ? a : b;
}
inline double min_ignoring_nan(double a, double b) {
    const bool keep_a = (a <= b) | std::isnan(b);
    return keep_a ? a : b;
}

// A running total's step, total + term; once the total is NaN it keeps its own NaN whatever the term
// (the choice between two NaNs is made here, not left to the order the compiler gives the operands,
// so every form of an indicator carries the same bits). The test is a branch the predictor keeps,
// off the chain of additions.
inline double add_keeping_nan(double total, double term) {
    if (std::isnan(total)) [[unlikely]]
        return total;
    return total + term;
}

// The rows every input of one call has: callers pass columns of one frame, but a shorter input must
// never be read past its end.
inline std::size_t common_len(std::initializer_list<std::span<const double>> inputs) {
    std::size_t n = std::numeric_limits<std::size_t>::max();
    for (auto s : inputs) n = std::min(n, s.size());
    return inputs.size() == 0 ? 0 : n;
}

}  // namespace sarnel::checked
