// Internal to the candle patterns: a pattern's tests written once and run on several bars side by
// side.
//
// A pattern's signal at a bar is a pure function of that bar, the few before it and their averages,
// so it is written as a generic function of `x` (the bars of a block) and `j` (a bar of the block).
// `x` is a `Lanes<D>`: with D = double it reads one bar, with a vector type it reads D's width of
// consecutive bars, one per lane, and every comparison yields a lane mask. Each lane does exactly
// the scalar arithmetic in the same order (no reassociation, no contraction), so the bits are those
// of the one-bar form; the tests are all evaluated, and joined with `&`, `&&` or `||` alike (on
// vectors these are lane-wise and evaluate both sides, which is harmless: every test is a pure
// comparison of bars the pattern reads anyway).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "compute/indicators/candles/bars.h"
#include "core/util/cpu.h"

// SARNEL_CANDLE_LANES_BASELINE builds the two-lane pass only, SARNEL_CANDLE_LANES_ONE the one-bar
// form only (bench/candles_bench.py --hash requires every build to give the same bits).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(SARNEL_CANDLE_LANES_BASELINE) && \
    !defined(SARNEL_CANDLE_LANES_ONE)
#define SARNEL_CANDLE_LANES_AVX2 1
#endif

// Marks a pattern's signal (a generic lambda) and the helpers it calls with lanes: each must be
// inlined into the pass of every lane width, as a vector must not cross a call between code built
// for different instruction sets (a helper left out of line would take its vectors by another ABI).
#define SARNEL_LANES __attribute__((always_inline))

namespace sarnel::candles::detail {

using V2 = double __attribute__((vector_size(16)));
using V4 = double __attribute__((vector_size(32)));

template <class D>
struct LaneTraits;

template <>
struct LaneTraits<double> {
    using Mask = bool;
    static constexpr Bars::Index width = 1;
    [[gnu::always_inline]] static double load(const double* p) { return *p; }
    [[gnu::always_inline]] static void store(double* p, double v) { *p = v; }
    [[gnu::always_inline]] static double splat(double v) { return v; }
    [[gnu::always_inline]] static double abs(double v) { return std::fabs(v); }
    [[gnu::always_inline]] static double max(double a, double b) { return max_of(a, b); }
    [[gnu::always_inline]] static double min(double a, double b) { return min_of(a, b); }
    [[gnu::always_inline]] static bool all(bool m) { return m; }
};

// The vector forms: unaligned loads and stores (memcpy of a vector's bytes is one instruction); max and min as maxsd/minsd lane by lane (the comparison picks the second operand
// when either is NaN), a NaN second operand then yielding the first, as max_of and min_of do.
template <class D, int N>
struct VectorLanes {
    using Mask = decltype(D{} < D{});
    static constexpr Bars::Index width = N;
    [[gnu::always_inline]] static D load(const double* p) {
        D v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void store(double* p, const D& v) { std::memcpy(p, &v, sizeof v); }
    [[gnu::always_inline]] static D splat(double v) { return D{} + v; }
    [[gnu::always_inline]] static D splat(const D& v) { return v; }
    [[gnu::always_inline]] static D abs(const D& v) {
        using Bits = decltype(D{} < D{});
        return reinterpret_cast<D>(reinterpret_cast<Bits>(v) & (Bits{} + static_cast<long long>(~(1ULL << 63))));
    }
    [[gnu::always_inline]] static D max(const D& a, const D& b) {
        const D m = a > b ? a : b;
        return b != b ? a : m;
    }
    [[gnu::always_inline]] static D min(const D& a, const D& b) {
        const D m = a < b ? a : b;
        return b != b ? a : m;
    }
    // Every lane of a mask set. Four lanes (code built for AVX only, as the four-lane pass is) on
    // x86: the lanes' sign bits gathered by one instruction, as a chain of shuffles would stand
    // between the comparison and the branch.
    [[gnu::always_inline]] static bool all(const Mask& m) {
        if constexpr (N == 4) {
#if defined(__x86_64__) && defined(__GNUC__)
            int bits;
            asm("vmovmskpd %1, %0" : "=r"(bits) : "x"(m));
            return bits == 0xF;
#else
            const Mask h = m & __builtin_shufflevector(m, m, 2, 3, 0, 1);
            return (h & __builtin_shufflevector(h, h, 1, 0, 3, 2))[0] != 0;
#endif
        } else {
            return (m & __builtin_shufflevector(m, m, 1, 0))[0] != 0;
        }
    }
};

template <>
struct LaneTraits<V2> : VectorLanes<V2, 2> {};
template <>
struct LaneTraits<V4> : VectorLanes<V4, 4> {};

// The bars of a block, numbered from 0 at its first bar (earlier bars at negative indexes), read
// `width` bars at a time: lane q of `body(k)` is the body of bar k + q.
template <class D>
struct Lanes {
    using T = LaneTraits<D>;
    using Mask = typename T::Mask;
    using Index = Bars::Index;

    const Bars& x;

    [[gnu::always_inline]] D open(Index k) const { return T::load(x.o + k); }
    [[gnu::always_inline]] D high(Index k) const { return T::load(x.h + k); }
    [[gnu::always_inline]] D low(Index k) const { return T::load(x.l + k); }
    [[gnu::always_inline]] D close(Index k) const { return T::load(x.c + k); }
    // Any other series of the block's bars (the averages of a block, indexed like the bars).
    [[gnu::always_inline]] D at(const double* p, Index k) const { return T::load(p + k); }

    [[gnu::always_inline]] D body(Index k) const { return T::abs(close(k) - open(k)); }
    [[gnu::always_inline]] D top(Index k) const { return T::max(open(k), close(k)); }
    [[gnu::always_inline]] D bottom(Index k) const { return T::min(open(k), close(k)); }
    [[gnu::always_inline]] D upper(Index k) const { return high(k) - top(k); }
    [[gnu::always_inline]] D lower(Index k) const { return bottom(k) - low(k); }
    [[gnu::always_inline]] D range(Index k) const { return high(k) - low(k); }
    [[gnu::always_inline]] Mask white(Index k) const { return close(k) >= open(k); }
    [[gnu::always_inline]] Mask black(Index k) const { return !white(k); }
    // +1 for a white bar, -1 for a black one.
    [[gnu::always_inline]] D colour(Index k) const { return pick(white(k), 1.0, -1.0); }
    // v for a white bar, -v for a black one.
    [[gnu::always_inline]] D by_colour(Index k, double v) const { return pick(white(k), v, -v); }

    [[gnu::always_inline]] static D splat(double v) { return T::splat(v); }
    [[gnu::always_inline]] static D max(const D& a, const D& b) { return T::max(a, b); }
    [[gnu::always_inline]] static D abs(const D& a) { return T::abs(a); }
    [[gnu::always_inline]] static bool all(const Mask& m) { return T::all(m); }
    // a where the mask holds, b elsewhere.
    template <class A, class B>
    [[gnu::always_inline]] static D pick(const Mask& m, const A& a, const B& b) {
        return m ? T::splat(a) : T::splat(b);
    }
};

// The pass of a pattern over blocks of bars, `D`'s width of bars at a time, the bars a block leaves
// over one at a time. `fill(first, m)` readies the block's averages; `signal(x, j)` gives the
// signals of bars j.. of the block; `then(first, m, out)` may rework the block's signals in bar
// order before they are appended.
template <class D, class Fill, class Signal, class Then>
[[gnu::always_inline]] inline std::vector<double> pass(const Bars& b, std::size_t lookback, Fill& fill,
                                                       Signal& signal, Then& then) {
    using T = LaneTraits<D>;
    return by_blocks(b, lookback, [&](std::size_t first, Bars::Index m, double* out) SARNEL_LANES {
        fill(first, m);
        const Bars x = b.from(first);
        const Lanes<D> lanes{x};
        const Lanes<double> one{x};
        const Bars::Index whole = m - m % T::width;
        for (Bars::Index j = 0; j < whole; j += T::width) T::store(out + j, signal(lanes, j));
        for (Bars::Index j = whole; j < m; ++j) out[j] = signal(one, j);
        then(first, m, out);
    });
}

template <class Fill, class Signal, class Then>
[[gnu::flatten]] std::vector<double> pass_sse2(const Bars& b, std::size_t lookback, Fill& fill, Signal& signal,
                                               Then& then) {
#ifdef SARNEL_CANDLE_LANES_ONE
    return pass<double>(b, lookback, fill, signal, then);
#else
    return pass<V2>(b, lookback, fill, signal, then);
#endif
}

#ifdef SARNEL_CANDLE_LANES_AVX2
// Four lanes where the processor has AVX2 (AVX-512 would lower the core's clock for little gain).
template <class Fill, class Signal, class Then>
[[gnu::target("avx2"), gnu::flatten]] std::vector<double> pass_avx2(const Bars& b, std::size_t lookback, Fill& fill,
                                                                   Signal& signal, Then& then) {
    return pass<V4>(b, lookback, fill, signal, then);
}
#endif

// For patterns without averages, and those whose signals need nothing after the lanes.
inline constexpr auto kNoAverages = [](std::size_t, Bars::Index) {};
inline constexpr auto kNothingAfter = [](std::size_t, Bars::Index, double*) {};

// The result of a pattern: NaN for the lookback bars, then `signal` at every later bar.
template <class Fill, class Signal, class Then = std::remove_const_t<decltype(kNothingAfter)>>
std::vector<double> by_lanes(const Bars& b, std::size_t lookback, Fill&& fill, Signal&& signal,
                             Then&& then = Then{}) {
#ifdef SARNEL_CANDLE_LANES_AVX2
    if (util::has_avx2()) return pass_avx2(b, lookback, fill, signal, then);
#endif
    return pass_sse2(b, lookback, fill, signal, then);
}

}  // namespace sarnel::candles::detail
