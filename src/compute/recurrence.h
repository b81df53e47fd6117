// Long runs of a contracting recursion (an EMA, Wilder's smoothing: each step shrinks the distance
// between two states by a fixed factor below one) computed as several segments side by side.
//
// One row of such a recursion is a chain of dependent operations, so a single run waits on their
// latency; independent segments fill the idle units. Every segment but the first starts from a
// guessed state some rows before its first row and forgets the guess on the way. Its values are
// kept only when the state it starts its first row from equals, bit for bit, the state the previous
// segment ended with: from equal states the same operations on the same inputs give the same bits.
// Otherwise the true state is carried through that segment again, one row at a time. So the output
// is exactly that of the plain recursion whatever the guess; only the speed depends on it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

namespace sarnel::kernels::recurrence {

// Rows of warm-up for a recursion whose distance between states shrinks by `factor` per row:
// enough for a distance of the size of the values to fall far below one unit in the last place
// (by e^-depth; the default, e^-60 against the 2^-53 of a unit in the last place, leaves room for
// the last rounding steps to agree, and for states up to ten orders of magnitude smaller than the
// guess they start from); at least 64. A segment whose warm-up fell short is carried through again,
// so a shorter warm-up costs time on such input, never a value.
inline std::size_t warmup_rows(double factor, double depth = 60.0) noexcept {
    if (!(factor > 0.0)) return 64;
    if (!(factor < 1.0)) return static_cast<std::size_t>(-1);
    const double rows = depth / -std::log(factor);
    return rows >= 1e15 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(rows) + 64;
}

// A segment's warm-up may start from its first input; any start gives the same output.
inline double guess_from(double x) noexcept { return std::isnan(x) ? 0.0 : x; }

// The number of segments the exponential kernels run side by side: enough to hide the latency of a
// row's dependent operations.
inline constexpr std::size_t kSegments = 8;

// States are doubles, arrays of them, or records of them without padding.
template <class State>
bool same_bits(const State& a, const State& b) noexcept {
    static_assert(std::is_trivially_copyable_v<State> && sizeof(State) % sizeof(double) == 0);
    return std::memcmp(&a, &b, sizeof(State)) == 0;
}

// Rows [first, end) one at a time from `state`; returns the state after the last.
template <class State, class Advance, class Emit>
State run_rows(std::size_t first, std::size_t end, State state, Advance&& advance, Emit&& emit) {
    for (std::size_t i = first; i < end; ++i) {
        advance(state, i);
        emit(state, i);
    }
    return state;
}

// The first rows of K segments of [first, end) (and end), or nothing when the rows are too few, or
// the warm-up too long, for segments to pay: then the rows go one at a time. A segment is at least
// `per_warmup` warm-ups long (each warms up over the rows of the one before). Side by side the
// segments take as many steps as one of them has rows, warm-up included, each step about as long as
// one row alone, so even a segment of one warm-up takes a quarter of the steps of its rows one at a
// time: a frame of ten thousand rows runs as fast per row as one of millions wherever its warm-ups
// fit its segments.
template <std::size_t K>
std::optional<std::array<std::size_t, K + 1>> segment_starts(std::size_t first, std::size_t end, std::size_t warmup,
                                                            std::size_t per_warmup = 1) {
    const std::size_t total = end > first ? end - first : 0;
    // Rows per segment below which setting the segments up and joining them costs more than they save.
    constexpr std::size_t kMinSegment = 128;
    const std::size_t seg = total / K;
    if (warmup > seg / per_warmup || seg < kMinSegment) return std::nullopt;
    std::array<std::size_t, K + 1> start;
    for (std::size_t k = 0; k < K; ++k) start[k] = first + k * seg;
    start[K] = end;
    return start;
}

// Joins segments run side by side, in order: segment k's values stand when the state it started its
// first row from, entry(k), equals the true state before that row bit for bit; otherwise the true
// state is carried through its rows again. final(k) is the state segment k ended with. Returns the
// state after the last row.
template <std::size_t K, class State, class Entry, class Final, class Advance, class Emit>
State join(const std::array<std::size_t, K + 1>& start, Entry&& entry, Final&& final, Advance&& advance,
           Emit&& emit) {
    State truth = final(0);
    for (std::size_t k = 1; k < K; ++k) {
        truth = same_bits(truth, entry(k)) ? final(k) : run_rows(start[k], start[k + 1], truth, advance, emit);
    }
    return truth;
}

// The segments' rows side by side from their warmed-up states s (segment k's before row start[k]),
// the rows past the last whole segment after the last one, then the join (redo as in run_redo).
template <std::size_t K, class State, class Advance, class Emit, class Redo>
State run_warmed(const std::array<std::size_t, K + 1>& start, std::size_t seg, std::array<State, K> s,
                 Advance&& advance, Emit&& emit, Redo&& redo) {
    const std::array<State, K> entry = s;
    for (std::size_t t = 0; t < seg; ++t) {
#pragma GCC unroll 16
        for (std::size_t k = 0; k < K; ++k) {
            advance(s[k], start[k] + t);
            emit(s[k], start[k] + t);
        }
    }
    s[K - 1] = run_rows(start[K - 1] + seg, start[K], s[K - 1], advance, emit);
    return join<K, State>(
        start, [&entry](std::size_t k) { return entry[k]; }, [&s](std::size_t k) { return s[k]; }, redo, emit);
}

// Rows [first, end) of a recursion from `state` (the state before row `first`): advance(s, i) takes
// the state through row i, emit(s, i) writes row i's output from the state after it. guess(i) is any
// state to start a segment's warm-up with at row i. Returns the state after the last row.
//
// redo(s, i) is advance for rows carried through again after their first pass, for recursions that
// read a row's input from where emit then writes its output (it must give advance's bits); plain
// recursions pass advance itself.
template <std::size_t K, class State, class Advance, class Emit, class Guess, class Redo>
State run_redo(std::size_t first, std::size_t end, State state, std::size_t warmup, Advance&& advance, Emit&& emit,
               Guess&& guess, Redo&& redo) {
    const auto starts = segment_starts<K>(first, end, warmup);
    if (!starts) return run_rows(first, end, state, advance, emit);
    const std::array<std::size_t, K + 1>& start = *starts;
    const std::size_t seg = start[1] - start[0];
    std::array<State, K> s;
    s[0] = state;
    for (std::size_t k = 1; k < K; ++k) s[k] = guess(start[k] - warmup);
    for (std::size_t t = 0; t < warmup; ++t) {
#pragma GCC unroll 16
        for (std::size_t k = 1; k < K; ++k) advance(s[k], start[k] - warmup + t);
    }
    return run_warmed<K>(start, seg, s, advance, emit, redo);
}

template <std::size_t K, class State, class Advance, class Emit, class Guess>
State run(std::size_t first, std::size_t end, State state, std::size_t warmup, Advance&& advance, Emit&& emit,
          Guess&& guess) {
    return run_redo<K>(first, end, state, warmup, advance, emit, guess, advance);
}

// As run, and also the state after row split - 1: the rows before the split run as above, the rest
// continue from the state there. Returns {state at the split, final state}; a split before `first`
// counts as `first`.
template <std::size_t K, class State, class Advance, class Emit, class Guess>
std::array<State, 2> run_split(std::size_t first, std::size_t split, std::size_t end, State state,
                               std::size_t warmup, Advance&& advance, Emit&& emit, Guess&& guess) {
    split = std::clamp(split, first, std::max(first, end));
    const State mid = run<K>(first, split, state, warmup, advance, emit, guess);
    return {mid, run<K>(split, end, mid, warmup, advance, emit, guess)};
}

// A linear recursion s <- decay * s + weight * x (an EMA, Wilder's smoothing) followed roughly, in
// real arithmetic rather than the recursion's own roundings: from `s`, the state before row `from`,
// the state before row `to`; one(i) is the input of row i, four(i) those of rows i .. i + 3 as a
// Rough::V. Thirty-two rows at a time, as eight sums of four rows weighted by their distance to the
// block's end, each sum decayed by the block, so that no sum waits on another. It lands a few
// hundred units in the last place of the values from the recursion's states, where an input itself
// may be its whole swing away: a warm-up started there needs about a fifth of the rows.
class Rough {
public:
    using V = double __attribute__((vector_size(32)));

    Rough(double decay, double weight) : decay_(decay), weight_(weight) {
        double w = weight;
        for (std::size_t j = kBlock; j-- > 0;) {
            weights_[j / 4][j % 4] = w;
            w *= decay;
        }
        const double d4 = (decay * decay) * (decay * decay), d16 = (d4 * d4) * (d4 * d4);
        block_decay_ = d16 * d16;
    }

    template <class One, class Four>
    double advance(One&& one, Four&& four, std::size_t from, std::size_t to, double s) const noexcept {
        std::size_t r = from;
        for (; r < to && (to - r) % kBlock != 0; ++r) s = decay_ * s + weight_ * one(r);
        if (r == to) return s;
        const V d = V{} + block_decay_;
        std::array<V, kBlock / 4> sums{};
        sums[kBlock / 4 - 1][3] = s;
        for (; r < to; r += kBlock) {
#pragma GCC unroll 8
            for (std::size_t q = 0; q < kBlock / 4; ++q) {
                V w;
                std::memcpy(&w, weights_[q].data(), sizeof w);
                sums[q] = d * sums[q] + w * four(r + 4 * q);
            }
        }
        double total = 0.0;
        for (const V& v : sums) total += (v[0] + v[1]) + (v[2] + v[3]);
        return total;
    }

private:
    static constexpr std::size_t kBlock = 32;
    double decay_, weight_, block_decay_;
    std::array<std::array<double, 4>, kBlock / 4> weights_;
};

// Segments whose warm-ups may be longer than a segment, for recursions whose warm-up can start from
// a close estimate of the state and so take far fewer rows than one from any state, yet still more
// than the segments of a small frame hold. Segment k warms up from row start[k] - warmup; where that
// row comes before `first`, from `first` and the true state instead, so that it reaches its first row
// exactly. Side by side the segments take a warm-up and a segment's rows of steps: worth it while that
// is well under the rows one at a time.
template <std::size_t K, class State, class Advance, class Emit, class Guess>
State run_reaching(std::size_t first, std::size_t end, State state, std::size_t warmup, Advance&& advance,
                   Emit&& emit, Guess&& guess) {
    const std::size_t total = end > first ? end - first : 0;
    const std::size_t seg = total / K;
    constexpr std::size_t kMinSegment = 128;
    if (seg < kMinSegment || warmup > total / 2 - seg) return run_rows(first, end, state, advance, emit);
    std::array<std::size_t, K + 1> start;
    for (std::size_t k = 0; k < K; ++k) start[k] = first + k * seg;
    start[K] = end;
    std::array<State, K> s;
    // The warm-up steps a segment sits out: those before `first`.
    std::array<std::size_t, K> idle{};
    s[0] = state;
    for (std::size_t k = 1; k < K; ++k) {
        if (start[k] - first >= warmup) {
            s[k] = guess(start[k] - warmup);
        } else {
            s[k] = state;
            idle[k] = warmup - (start[k] - first);
        }
    }
    // Later segments sit out fewer steps (idle falls with k), so the steps run in phases, phase j
    // those where segments j .. K-1 advance, each phase a loop without a test per segment.
    const auto warm = [&]<std::size_t J>(std::size_t t0, std::size_t t1) {
        for (std::size_t t = t0; t < t1; ++t) {
#pragma GCC unroll 16
            for (std::size_t k = J; k < K; ++k) advance(s[k], start[k] - warmup + t);
        }
    };
    [&]<std::size_t... J>(std::index_sequence<J...>) {
        (([&] {
             constexpr std::size_t j = K - 1 - J;
             warm.template operator()<j>(idle[j], j == 1 ? warmup : idle[j - 1]);
         }()),
         ...);
    }(std::make_index_sequence<K - 1>{});
    return run_warmed<K>(start, seg, s, advance, emit, advance);
}

// As run where the rows hold segments of `warmup` rows from guess(i); else as run_reaching, with
// warm-ups of `near_warmup` rows from near(i), a close estimate of the state before row i (asked for
// in ascending rows).
template <std::size_t K, class State, class Advance, class Emit, class Guess, class Near>
State run_near(std::size_t first, std::size_t end, State state, std::size_t warmup, std::size_t near_warmup,
               Advance&& advance, Emit&& emit, Guess&& guess, Near&& near) {
    if (segment_starts<K>(first, end, warmup)) return run<K>(first, end, state, warmup, advance, emit, guess);
    return run_reaching<K>(first, end, state, near_warmup, advance, emit, near);
}

// run_split for run_near.
template <std::size_t K, class State, class Advance, class Emit, class Guess, class Near>
std::array<State, 2> run_split_near(std::size_t first, std::size_t split, std::size_t end, State state,
                                    std::size_t warmup, std::size_t near_warmup, Advance&& advance, Emit&& emit,
                                    Guess&& guess, Near&& near) {
    split = std::clamp(split, first, std::max(first, end));
    const State mid = run_near<K>(first, split, state, warmup, near_warmup, advance, emit, guess, near);
    return {mid, run_near<K>(split, end, mid, warmup, near_warmup, advance, emit, guess, near)};
}

}  // namespace sarnel::kernels::recurrence
