// Small helpers shared by the extended indicators of groups A and B.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "compute/indicators/checked.h"
#include "compute/kernels.h"
#include "compute/output.h"
#include "compute/segment_lanes.h"
#include "compute/state.h"
#include "compute/typed_input.h"
#include "core/column/elementwise.h"

namespace sarnel {

// A half-open run of rows [begin, end).
struct RowRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

namespace group_util {

// Grows a result computed over the rows every input holds to the length the caller promised,
// leaving the rows no input could fill NaN.
inline std::vector<double> pad(std::vector<double> v, std::size_t len) {
    if (v.size() < len) v.resize(len, kNaN);
    return v;
}

// Every element multiplied by k (NaN stays NaN).
inline std::vector<double> scaled(std::vector<double> v, double k) {
    for (double& e : v) e *= k;
    return v;
}

using kernels::first_valid;

// A running total's values and its state after row settled - 1 (the seed form's over those rows), in
// one pass: row 0 holds `total`, the rows from 1 on what run(total, begin, end, o) writes to o[begin ..
// end) (returning the total after them), the rows past `rows` (those some input lacks) NaN.
// state_of(total, i) packs the state after row i; there is none when no row is settled. The values
// are in FirstPass::fresh.
template <class Run, class StateOf>
FirstPass running_first_by(std::size_t len, std::size_t rows, std::size_t settled, double total, Run&& run,
                           StateOf&& state_of) {
    FirstPass out;
    double* o = nullptr;
    out.fresh = ops::fresh_values<double>(len, o);
    kernels::nan_head_tail(o, 0, rows, len);
    if (rows == 0) return out;
    settled = std::min(settled, rows);
    o[0] = total;
    // The state is packed after both runs: a total live across its allocation would be kept in memory,
    // a store and a load on every row's chain.
    const std::size_t split = std::max<std::size_t>(settled, 1);
    const double mid = run(total, 1, split, o);
    run(mid, split, rows, o);
    if (settled > 0) out.state = state_of(mid, settled - 1);
    return out;
}

// running_first_by with rows one at a time: each row i the total step(total, i) gives.
template <class Step, class StateOf>
FirstPass running_first(std::size_t len, std::size_t rows, std::size_t settled, double total, Step&& step,
                        StateOf&& state_of) {
    const auto run = [&](double t, std::size_t begin, std::size_t end, double* o) {
        for (std::size_t i = begin; i < end; ++i) o[i] = t = step(t, i);
        return t;
    };
    return running_first_by(len, rows, settled, total, run, state_of);
}

// Whether kernels::ema over x with period n seeded: x holds n values that are not NaN.
inline bool ema_seeded(std::span<const double> x, std::uint64_t n) noexcept {
    return kernels::find_seed(x, n).has_value();
}

// Whether `ema`, kernels::ema over x with period n, seeded and ends on NaN: an EMA that took a NaN, or
// seeded on one (the mean of +inf and -inf), keeps it, and an average fed from it never seeds.
inline bool missing_for_good(std::span<const double> x, std::uint64_t n, std::span<const double> ema) noexcept {
    return !ema.empty() && std::isnan(ema.back()) && ema_seeded(x, n);
}

// The rate of change of x at row t over k rows, in percent; NaN when t is below k.
inline double rate_of_change_at(std::span<const double> x, std::size_t t, std::uint64_t k) noexcept {
    return t >= k ? (x[t] / x[t - k] - 1.0) * 100.0 : kNaN;
}

// rate_of_change_at for each row of the range (clamped to x).
inline std::vector<double> rate_of_change(std::span<const double> x, std::uint64_t k, RowRange rows) {
    const std::size_t end = rows.end < x.size() ? rows.end : x.size();
    const std::size_t begin = rows.begin < end ? rows.begin : end;
    std::vector<double> out(end - begin);
    for (std::size_t t = begin; t < end; ++t) out[t - begin] = rate_of_change_at(x, t, k);
    return out;
}

}  // namespace group_util
}  // namespace sarnel
