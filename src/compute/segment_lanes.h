// The segments of recurrence.h held in the lanes of vectors, for recursions whose row costs more
// than its latency: divisions (RSI), selections of gains and losses (CMO, directional movement). The
// scalar run keeps eight states in separate registers and issues every operation eight times; here
// each operation is issued once for four segments.
//
// Each lane performs exactly the IEEE operation of the scalar step (selections choose, they do not
// compute), so a step written once as a template over `double` and `F64x4` gives the same bits in
// either form. The guessed starts, the bit-for-bit check of each segment's starting state and the
// fallback to the true state are those of `recurrence::run`.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "compute/kernels.h"
#include "compute/recurrence.h"
#include "compute/typed_input.h"

// Vectors wider than the baseline registers are split by the compiler. The lane steps are inlined
// into the kernels (SARNEL_LANES_LOOP flattens them), so no vector crosses a call and the ABI note
// the compiler gives for such functions does not apply; it stays off in the files that use lanes.
#pragma GCC diagnostic ignored "-Wpsabi"

// Kernels that run segments in lanes are built twice: for processors with AVX2 and FMA (x86-64-v3),
// whose 256-bit integer and compare instructions carry the masks and whose fused multiply-add gives
// std::fma's correctly rounded result in one instruction, and for the baseline; the loader picks one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_LANES_LOOP [[gnu::target_clones("arch=x86-64-v3", "default"), gnu::flatten]]
#else
#define SARNEL_LANES_LOOP
#endif

namespace sarnel::kernels::lanes {

// Four lanes fill one 256-bit register; the eight segments run as two groups of four.
using F64x4 = double __attribute__((vector_size(32)));
using Mask4 = std::int64_t __attribute__((vector_size(32)));
inline constexpr std::size_t kLanes = 4;
inline constexpr std::size_t kGroups = 2;
static_assert(kLanes * kGroups == recurrence::kSegments);

// The row each lane of a group is at.
using Rows = std::array<std::size_t, kLanes>;

inline F64x4 splat(double v) noexcept { return F64x4{v, v, v, v}; }
inline F64x4 gather(const double* p, const Rows& r) noexcept { return F64x4{p[r[0]], p[r[1]], p[r[2]], p[r[3]]}; }
// The row before each lane's (every row is at least 1).
inline F64x4 gather_prev(const double* p, const Rows& r) noexcept {
    return F64x4{p[r[0] - 1], p[r[1] - 1], p[r[2] - 1], p[r[3] - 1]};
}
// Four consecutive rows from p.
inline F64x4 load(const double* p) noexcept {
    F64x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Four consecutive rows, each widened as x[i] widens it (lanes::load for float64 values).
template <class T>
inline F64x4 load(Widened<T> x) noexcept {
    return load_rows<F64x4>(x);
}
template <class T>
inline F64x4 gather(Widened<T> x, const Rows& r) noexcept {
    return F64x4{x[r[0]], x[r[1]], x[r[2]], x[r[3]]};
}
template <class T>
inline F64x4 gather_prev(Widened<T> x, const Rows& r) noexcept {
    return F64x4{x[r[0] - 1], x[r[1] - 1], x[r[2] - 1], x[r[3] - 1]};
}

// Four consecutive rows to p.
inline void store(double* p, F64x4 v) noexcept { std::memcpy(p, &v, sizeof v); }
// Rows as columns: lane j of out[i] is lane i of in[j] (the bits moved as they are).
inline void transpose(F64x4& a, F64x4& b, F64x4& c, F64x4& d) noexcept {
    const F64x4 ab0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), ab1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const F64x4 cd0 = __builtin_shufflevector(c, d, 0, 4, 2, 6), cd1 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
    c = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
    d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}
inline void scatter(double* p, const Rows& r, F64x4 v) noexcept {
    p[r[0]] = v[0];
    p[r[1]] = v[1];
    p[r[2]] = v[2];
    p[r[3]] = v[3];
}

// The operations a step may use, for one row (double) and for four (F64x4).
template <class T>
T constant(double v) noexcept {
    if constexpr (std::is_same_v<T, double>) return v;
    else return splat(v);
}
inline double fma(double a, double b, double c) noexcept { return std::fma(a, b, c); }
inline F64x4 fma(F64x4 a, F64x4 b, F64x4 c) noexcept {
    F64x4 r;
    for (std::size_t k = 0; k < kLanes; ++k) r[k] = std::fma(a[k], b[k], c[k]);
    return r;
}
inline double select(bool m, double a, double b) noexcept { return m ? a : b; }
inline F64x4 select(Mask4 m, F64x4 a, F64x4 b) noexcept { return m ? a : b; }
inline bool invert(bool m) noexcept { return !m; }
inline Mask4 invert(Mask4 m) noexcept { return ~m; }
inline double keep_or_zero(bool keep, double v) noexcept { return kernels::keep_or_zero(keep, v); }
inline F64x4 keep_or_zero(Mask4 keep, F64x4 v) noexcept {
    return reinterpret_cast<F64x4>(reinterpret_cast<Mask4>(v) & keep);
}
inline double abs(double v) noexcept { return std::abs(v); }
inline F64x4 abs(F64x4 v) noexcept {
    return reinterpret_cast<F64x4>(reinterpret_cast<Mask4>(v) & (Mask4{} + INT64_MAX));
}
inline bool is_nan(double v) noexcept { return std::isnan(v); }
inline Mask4 is_nan(F64x4 v) noexcept { return v != v; }
// kernels::max_ignore_nan: the larger, a NaN operand giving way to the other.
inline double max_ignore_nan(double a, double b) noexcept { return kernels::max_ignore_nan(a, b); }
inline F64x4 max_ignore_nan(F64x4 a, F64x4 b) noexcept { return b != b ? a : (a > b ? a : b); }

// The four lanes of a state record (an array of M doubles) as M vectors.
template <std::size_t M>
using LaneState = std::array<F64x4, M>;

template <std::size_t M>
std::array<double, M> lane(const LaneState<M>& s, std::size_t k) noexcept {
    std::array<double, M> out;
    for (std::size_t j = 0; j < M; ++j) out[j] = s[j][k];
    return out;
}
template <std::size_t M>
void set_lane(LaneState<M>& s, std::size_t k, const std::array<double, M>& v) noexcept {
    for (std::size_t j = 0; j < M; ++j) s[j][k] = v[j];
}

namespace detail {

// The lanes' states and rows for the warm-ups of K segments starting at start[k]: segment k from
// guess() at its warm-up's first row, segment 0 beside segment 1 (it is then given the true state).
template <std::size_t M, std::size_t G, std::size_t K, class Guess>
void warmup_lanes(const std::array<std::size_t, K + 1>& start, std::size_t warmup, std::array<LaneState<M>, G>& s,
                  std::array<Rows, G>& rows, Guess& guess) {
    for (std::size_t k = 0; k < K; ++k) {
        const std::size_t from = start[k == 0 ? 1 : k] - warmup;
        set_lane(s[k / kLanes], k % kLanes, guess(from));
        rows[k / kLanes][k % kLanes] = from;
    }
}

// After the segments' `seg` steps: the last segment's rows past them one at a time, then the join
// of the segments from the states they started from (entry) and ended with (s).
template <std::size_t M, std::size_t G, std::size_t K, class Advance, class Emit>
std::array<double, M> join_lanes(const std::array<std::size_t, K + 1>& start, std::size_t seg, std::size_t end,
                                 const std::array<LaneState<M>, G>& entry, const std::array<LaneState<M>, G>& s,
                                 Advance& advance, Emit& emit) {
    using State = std::array<double, M>;
    const auto state_of = [](const std::array<LaneState<M>, G>& v, std::size_t k) {
        return lane(v[k / kLanes], k % kLanes);
    };
    const State last = recurrence::run_rows(start[K - 1] + seg, end, state_of(s, K - 1), advance, emit);
    return recurrence::join<K, State>(
        start, [&](std::size_t k) { return state_of(entry, k); },
        [&](std::size_t k) { return k + 1 == K ? last : state_of(s, k); }, advance, emit);
}

// A step's inputs for four rows or four lanes: one vector, or an array of them (several inputs per
// row). Each input's vectors turned from rows into lanes (transpose), and the lanes of four rows'
// inputs (a double or an array of doubles per row) gathered into vectors.
inline void transpose_inputs(F64x4& a, F64x4& b, F64x4& c, F64x4& d) noexcept { transpose(a, b, c, d); }
template <std::size_t I>
inline void transpose_inputs(std::array<F64x4, I>& a, std::array<F64x4, I>& b, std::array<F64x4, I>& c,
                             std::array<F64x4, I>& d) noexcept {
    for (std::size_t j = 0; j < I; ++j) transpose(a[j], b[j], c[j], d[j]);
}
inline F64x4 lanes_of(double a, double b, double c, double d) noexcept { return F64x4{a, b, c, d}; }
template <std::size_t I>
inline std::array<F64x4, I> lanes_of(const std::array<double, I>& a, const std::array<double, I>& b,
                                     const std::array<double, I>& c, const std::array<double, I>& d) noexcept {
    std::array<F64x4, I> v;
    for (std::size_t j = 0; j < I; ++j) v[j] = F64x4{a[j], b[j], c[j], d[j]};
    return v;
}

}  // namespace detail

// Rows [first, end) from `state` as recurrence::run computes them, segment 4g + k in lane k of
// group g. advance_lanes(LaneState&, const Rows&) and emit_lanes(const LaneState&, const Rows&)
// take every lane of a group through its own row; advance(State&, i) and emit(const State&, i) are
// the same step for one row (the remainder of the last segment, and segments carried through
// again). guess(i) is a state to start a warm-up with at row i.
//
// G groups of four segments: two hide the latency of a short step; a step whose divisions take
// longer than its chain of dependent operations is already bound by their throughput, so one group
// does the same work with half the warm-up rows (which count most in frames of a few thousand rows).
template <std::size_t M, std::size_t G = kGroups, class AdvanceLanes, class EmitLanes, class Advance, class Emit,
          class Guess>
std::array<double, M> run(std::size_t first, std::size_t end, std::array<double, M> state, std::size_t warmup,
                          AdvanceLanes&& advance_lanes, EmitLanes&& emit_lanes, Advance&& advance, Emit&& emit,
                          Guess&& guess) {
    static_assert(G == 1 || G == 2);
    constexpr std::size_t K = kLanes * G;
    const auto starts = recurrence::segment_starts<K>(first, end, warmup);
    if (!starts) return recurrence::run_rows(first, end, state, advance, emit);
    const std::array<std::size_t, K + 1>& start = *starts;
    const std::size_t seg = start[1] - start[0];
    std::array<LaneState<M>, G> s;
    std::array<Rows, G> rows;
    detail::warmup_lanes<M, G, K>(start, warmup, s, rows, guess);
    for (std::size_t t = 0; t < warmup; ++t) {
        advance_lanes(s[0], rows[0]);
        if constexpr (G == 2) advance_lanes(s[1], rows[1]);
        for (std::size_t k = 0; k < kLanes; ++k)
            for (std::size_t g = 0; g < G; ++g) ++rows[g][k];
    }
    set_lane(s[0], 0, state);
    const std::array<LaneState<M>, G> entry = s;
    for (std::size_t k = 0; k < K; ++k) rows[k / kLanes][k % kLanes] = start[k];
    for (std::size_t t = 0; t < seg; ++t) {
        advance_lanes(s[0], rows[0]);
        emit_lanes(s[0], rows[0]);
        if constexpr (G == 2) {
            advance_lanes(s[1], rows[1]);
            emit_lanes(s[1], rows[1]);
        }
        for (std::size_t k = 0; k < kLanes; ++k)
            for (std::size_t g = 0; g < G; ++g) ++rows[g][k];
    }
    return detail::join_lanes<M, G, K>(start, seg, end, entry, s, advance, emit);
}

// As run, and also the state after row split - 1 (the state a first read keeps when the last row is
// still forming): the rows before the split run as above, the rest continue from the state there.
// Returns {state at the split, final state}; a split before `first` counts as `first`.
template <std::size_t M, std::size_t G = kGroups, class AdvanceLanes, class EmitLanes, class Advance, class Emit,
          class Guess>
std::array<std::array<double, M>, 2> run_split(std::size_t first, std::size_t split, std::size_t end,
                                               std::array<double, M> state, std::size_t warmup,
                                               AdvanceLanes&& advance_lanes, EmitLanes&& emit_lanes,
                                               Advance&& advance, Emit&& emit, Guess&& guess) {
    split = std::clamp(split, first, std::max(first, end));
    const auto mid = run<M, G>(first, split, state, warmup, advance_lanes, emit_lanes, advance, emit, guess);
    return {mid, run<M, G>(split, end, mid, warmup, advance_lanes, emit_lanes, advance, emit, guess)};
}

// As run, for a step that takes one input value per row and gives one value per row, four steps at a
// time: each lane's four rows of input come from one load, turned into the four steps' inputs
// (transpose), and the four steps' values are turned back into rows and stored four at a time, where
// run gathers and scatters a row of every lane at each step. in4(r) gives the inputs of rows r .. r+3,
// in(r) that of row r; step(LaneState&, F64x4) takes every lane of a group through one step's inputs,
// value(const LaneState&) gives the lanes' values after it (F64x4), written to out at their rows.
// advance, emit and guess are those of run, for one row. A step of several inputs per row takes them
// as std::array<F64x4, I>: in4 gives that array (input j of rows r .. r+3 in vector j), in an
// std::array<double, I>.
template <std::size_t M, std::size_t G = kGroups, class In4, class In, class Step, class Value, class Advance,
          class Emit, class Guess>
std::array<double, M> run_fours(std::size_t first, std::size_t end, std::array<double, M> state, std::size_t warmup,
                                double* out, In4&& in4, In&& in, Step&& step, Value&& value, Advance&& advance,
                                Emit&& emit, Guess&& guess) {
    static_assert(G == 1 || G == 2);
    constexpr std::size_t K = kLanes * G;
    const auto starts = recurrence::segment_starts<K>(first, end, warmup);
    if (!starts) return recurrence::run_rows(first, end, state, advance, emit);
    const std::array<std::size_t, K + 1>& start = *starts;
    const std::size_t seg = start[1] - start[0];
    std::array<LaneState<M>, G> s;
    // Step t of lane k of group g is at row base[g][k] + t.
    std::array<Rows, G> base;
    detail::warmup_lanes<M, G, K>(start, warmup, s, base, guess);
    // Steps t .. t+3 of every group, the groups' steps interleaved.
    const auto fours = [&]<bool kEmit>(std::size_t t) {
        // Unrolled, so that the states and the rows stay in registers.
        std::array<std::array<decltype(in4(t)), kLanes>, G> x;
        std::array<std::array<F64x4, kLanes>, G> v;
#pragma GCC unroll 2
        for (std::size_t g = 0; g < G; ++g) {
#pragma GCC unroll 4
            for (std::size_t k = 0; k < kLanes; ++k) x[g][k] = in4(base[g][k] + t);
            detail::transpose_inputs(x[g][0], x[g][1], x[g][2], x[g][3]);
        }
#pragma GCC unroll 4
        for (std::size_t j = 0; j < kLanes; ++j) {
#pragma GCC unroll 2
            for (std::size_t g = 0; g < G; ++g) {
                step(s[g], x[g][j]);
                if constexpr (kEmit) v[g][j] = value(s[g]);
            }
        }
        if constexpr (kEmit) {
#pragma GCC unroll 2
            for (std::size_t g = 0; g < G; ++g) {
                transpose(v[g][0], v[g][1], v[g][2], v[g][3]);
#pragma GCC unroll 4
                for (std::size_t k = 0; k < kLanes; ++k) store(out + (base[g][k] + t), v[g][k]);
            }
        }
    };
    // Step t of every group alone.
    const auto one = [&]<bool kEmit>(std::size_t t) {
        for (std::size_t g = 0; g < G; ++g) {
            Rows r;
            for (std::size_t k = 0; k < kLanes; ++k) r[k] = base[g][k] + t;
            step(s[g], detail::lanes_of(in(r[0]), in(r[1]), in(r[2]), in(r[3])));
            if constexpr (kEmit) scatter(out, r, value(s[g]));
        }
    };
    std::size_t t = 0;
    for (; t + kLanes <= warmup; t += kLanes) fours.template operator()<false>(t);
    for (; t < warmup; ++t) one.template operator()<false>(t);
    set_lane(s[0], 0, state);
    const std::array<LaneState<M>, G> entry = s;
    for (std::size_t k = 0; k < K; ++k) base[k / kLanes][k % kLanes] = start[k];
    for (t = 0; t + kLanes <= seg; t += kLanes) fours.template operator()<true>(t);
    for (; t < seg; ++t) one.template operator()<true>(t);
    return detail::join_lanes<M, G, K>(start, seg, end, entry, s, advance, emit);
}

// run_split for run_fours.
template <std::size_t M, std::size_t G = kGroups, class In4, class In, class Step, class Value, class Advance,
          class Emit, class Guess>
std::array<std::array<double, M>, 2> run_fours_split(std::size_t first, std::size_t split, std::size_t end,
                                                     std::array<double, M> state, std::size_t warmup, double* out,
                                                     In4&& in4, In&& in, Step&& step, Value&& value,
                                                     Advance&& advance, Emit&& emit, Guess&& guess) {
    split = std::clamp(split, first, std::max(first, end));
    const auto mid = run_fours<M, G>(first, split, state, warmup, out, in4, in, step, value, advance, emit, guess);
    return {mid, run_fours<M, G>(split, end, mid, warmup, out, in4, in, step, value, advance, emit, guess)};
}

}  // namespace sarnel::kernels::lanes
