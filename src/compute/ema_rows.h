// The exponential average's first pass over any reader (x[i] gives row i as float64): a float64
// pointer, a strided view, a widened column, or rows a kernel makes from other columns as it reads
// them, so that a series derived from its inputs (the force index's) needs no column of its own.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/recurrence.h"
#include "compute/state.h"
#include "core/column/elementwise.h"

namespace sarnel::kernels::detail {

// find_seed over the first `len` rows of a reader.
template <class X>
std::optional<Seed> seed_by(const X& x, std::size_t len, std::uint64_t n) noexcept {
    if (n == 0) return std::nullopt;
    double sum = 0.0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const double v = x[i];
        if (std::isnan(v)) continue;
        sum += v;
        if (++count == n) return Seed{i, sum / static_cast<double>(n)};
    }
    return std::nullopt;
}

// The state of a one-value recursion after row `settled` - 1, when its seed row comes before it.
inline std::optional<IndicatorState> settled_state(const Seed& seed, std::size_t settled, double value) {
    if (seed.row >= settled) return std::nullopt;
    return IndicatorState{value};
}

// ema_first over `len` rows of a reader, its values placed after `lead` NaN rows. With `fresh`, in
// FirstPass::fresh: memory nothing filled first, only the rows before the seed set to NaN (the
// segments write the rest out of order, each row at least once).
//
// Long periods on frames too short for segments of a warm-up from the input's own value start the
// warm-ups from the rough EMA instead, which takes a fifth of the rows, and let them reach back past
// the segments before (ema:200 over ten thousand rows runs in segments instead of one row at a time).
template <class X>
FirstPass ema_rows(X x, std::size_t len, std::uint64_t n, double alpha, std::size_t settled, std::size_t lead,
                   bool fresh = false) {
    using recurrence::guess_from;
    FirstPass out;
    double* all = nullptr;
    if (fresh) {
        out.fresh = ops::fresh_values<double>(lead + len, all);
    } else {
        out.values = nan_vector(lead + len);
        all = out.values.data();
    }
    const auto seed = seed_by(x, len, n);
    if (fresh) std::fill(all, all + lead + (seed ? seed->row : len), kNaN);
    if (!seed) return out;
    double* o = all + lead;
    o[seed->row] = seed->value;
    const recurrence::Rough rough(1.0 - alpha, alpha);
    // The rough EMA and the row it stands before, carried from one warm-up's start to the next.
    std::size_t at = seed->row + 1;
    double rough_value = seed->value;
    const auto ends = recurrence::run_split_near<recurrence::kSegments>(
        seed->row + 1, settled, len, seed->value, recurrence::warmup_rows(1.0 - alpha),
        recurrence::warmup_rows(1.0 - alpha, 12.0),
        [x, alpha](double& e, std::size_t i) { e = ema_step(e, x[i], alpha); },
        [o](double e, std::size_t i) { o[i] = e; }, [x](std::size_t i) { return guess_from(x[i]); },
        [&](std::size_t i) {
            if (i < at) {
                at = seed->row + 1;
                rough_value = seed->value;
            }
            rough_value = rough.advance(
                [x](std::size_t r) { return x[r]; },
                [x](std::size_t r) { return recurrence::Rough::V{x[r], x[r + 1], x[r + 2], x[r + 3]}; }, at, i,
                rough_value);
            at = i;
            // Past a missing or non-finite value the warm-up meets it too, from any start.
            return std::isfinite(rough_value) ? rough_value : guess_from(x[i]);
        });
    out.state = settled_state(*seed, settled, ends[0]);
    return out;
}

}  // namespace sarnel::kernels::detail
