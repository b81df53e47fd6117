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

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "compute/indicators/candles/bars.h"
#include "core/util/cpu.h"

// SARNEL_CANDLE_LANES_BASELINE builds the two-lane pass only, SARNEL_CANDLE_LANES_ONE the one-bar
// form only, the hikkake confirmations walked bar by bar (bench/candles_bench.py --hash requires
// every build to give the same bits). A build with AddressSanitizer builds the baseline passes only,
// as the other kernels' builds for particular processors are left out there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(SARNEL_CANDLE_LANES_BASELINE) && \
    !defined(SARNEL_CANDLE_LANES_ONE) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_CANDLE_LANES_AVX2 1
#endif

// Marks a pattern's signal (a generic lambda) and the helpers it calls with lanes: each must be
// inlined into the pass of every lane width, as a vector must not cross a call between code built
// for different instruction sets (a helper left out of line would take its vectors by another ABI).
// With AddressSanitizer every pass is built for the baseline, so nothing needs forcing: forced into
// the passes unoptimised and checked, the signals took minutes of compiling per pattern file.
#ifdef __SANITIZE_ADDRESS__
#define SARNEL_LANES
#else
#define SARNEL_LANES __attribute__((always_inline))
#endif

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
    [[gnu::always_inline]] static bool any(bool m) { return m; }
    [[gnu::always_inline]] static unsigned bits(bool m) { return m ? 1u : 0u; }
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
    // Some lane of a mask set.
    [[gnu::always_inline]] static bool any(const Mask& m) {
        if constexpr (N == 4) {
#if defined(__x86_64__) && defined(__GNUC__)
            int bits;
            asm("vmovmskpd %1, %0" : "=r"(bits) : "x"(m));
            return bits != 0;
#else
            const Mask h = m | __builtin_shufflevector(m, m, 2, 3, 0, 1);
            return (h | __builtin_shufflevector(h, h, 1, 0, 3, 2))[0] != 0;
#endif
        } else {
            return (m | __builtin_shufflevector(m, m, 1, 0))[0] != 0;
        }
    }
    // The lanes of a mask as bits, lane q at bit q (the sign bits gathered, as all() does; the
    // two-lane pass is built for the baseline, which has the instruction's SSE2 form only).
    [[gnu::always_inline]] static unsigned bits(const Mask& m) {
#if defined(__x86_64__) && defined(__GNUC__)
        int b;
        if constexpr (N == 4) asm("vmovmskpd %1, %0" : "=r"(b) : "x"(m));
        else asm("movmskpd %1, %0" : "=r"(b) : "x"(m));
        return static_cast<unsigned>(b);
#else
        unsigned b = 0;
        for (int q = 0; q < N; ++q) b |= (m[q] != 0 ? 1u : 0u) << q;
        return b;
#endif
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

// The price series a pattern reads, which its pass asks for a block ahead of the bars it is at (the
// four series of a block are read in turns, a few KiB each, faster than the processor would fetch
// them on its own once they come from memory). A series the pattern does not read is not asked for.
struct Series {
    bool open, high, low, close;
};
inline constexpr Series kOHLC{true, true, true, true};
inline constexpr Series kOC{true, false, false, true};
inline constexpr Series kOHC{true, true, false, true};
inline constexpr Series kOLC{true, false, true, true};
inline constexpr Series kHLC{false, true, true, true};
inline constexpr Series kHL{false, true, true, false};

// Asks for bar first + j + kBlock of each series in S, where that bar exists, at every eighth j (a
// cache line's worth of bars): a pass calls it for each bar j of the block at `first` it starts a
// lane group at.
template <Series S>
[[gnu::always_inline]] inline void ask_ahead(const Bars& b, std::size_t first, Bars::Index j) {
    constexpr Bars::Index kLine = 64 / sizeof(double);
    const std::size_t k = first + static_cast<std::size_t>(j) + kBlock;
    if (j % kLine != 0 || k >= b.n) return;
    if constexpr (S.open) __builtin_prefetch(b.o + k);
    if constexpr (S.high) __builtin_prefetch(b.h + k);
    if constexpr (S.low) __builtin_prefetch(b.l + k);
    if constexpr (S.close) __builtin_prefetch(b.c + k);
}

// A cheap necessary condition of a pattern, a test without averages that every bar with a signal
// passes (a gap most often): where it fails the bar gets 0 without the rest of the tests, and a
// block of bars where few pass readies the averages of those bars alone. kEveryBar: the pattern has
// none.
struct EveryBar {};
inline constexpr EveryBar kEveryBar{};

// A block whose bars passing the necessary condition (counted by whole lane groups) are at most
// this many takes them one lane group at a time, each with its own averages; a block with more
// takes its averages at once and every lane group through the whole pattern, as a pattern without
// a necessary condition does (where a test passes at random, a branch per lane group would be
// mispredicted at every other one).
// The hash check (bench/candles_bench.py --hash) also builds the patterns with every block taken a
// lane group at a time (SARNEL_CANDLE_GROUP_BY_GROUP) and with the conditions left out
// (SARNEL_CANDLE_CONDITIONS_OFF), and requires the bits of the build as it stands.
#ifdef SARNEL_CANDLE_GROUP_BY_GROUP
inline constexpr Bars::Index kFewBars = static_cast<Bars::Index>(kBlock);
#else
inline constexpr Bars::Index kFewBars = 64;
#endif
// After a block with more, the next blocks are taken whole without testing the condition first:
// one, then twice as many after each such block in a row, up to this many; a block with few starts
// over. Bars where gaps are common so pay for the test on a block now and then only.
inline constexpr std::size_t kMostUntested = 32;

// The pass of a pattern over blocks of bars, `D`'s width of bars at a time, the bars a block leaves
// over one at a time. `fill(first, from, to)` readies the averages of the block's bars from .. to - 1;
// `maybe(x, j)` is the pattern's necessary condition (or kEveryBar); `signal(x, j)` gives the signals
// of bars j.. of the block; `then(x, first, m, out)` may rework the block's signals in bar order before
// they are appended (x: the block's bars, D's width at a time).
template <class D, Series S, Series C, class Fill, class Maybe, class Signal, class Then>
[[gnu::always_inline]] inline std::vector<double> pass(const Bars& b, std::size_t lookback, Fill& fill, Maybe& maybe,
                                                       Signal& signal, Then& then) {
    using T = LaneTraits<D>;
    using Index = Bars::Index;
    // Blocks still to take whole untested, and how many the next block with many passing bars sets.
    std::size_t untested = 0, next_untested = 1;
    return by_blocks(b, lookback, [&](std::size_t first, Index m, double* out) SARNEL_LANES {
        const Bars x = b.from(first);
        const Lanes<D> lanes{x};
        const Lanes<double> one{x};
        const Index whole = m - m % T::width;
        const auto all = [&] SARNEL_LANES {
            fill(first, 0, m);
            for (Index j = 0; j < whole; j += T::width) {
                ask_ahead<S>(b, first, j);
                T::store(out + j, signal(lanes, j));
            }
            for (Index j = whole; j < m; ++j) out[j] = signal(one, j);
        };
#ifdef SARNEL_CANDLE_CONDITIONS_OFF
        constexpr bool kConditions = false;
#else
        constexpr bool kConditions = !std::is_same_v<std::remove_cvref_t<Maybe>, EveryBar>;
#endif
        if constexpr (!kConditions) {
            all();
        } else if (untested > 0) {
            --untested;
            all();
        } else {
            // passes[j]: whether a lane of the group at bar j (or the left-over bar j) passes.
            bool passes[kBlock];
            Index passing = 0;
            for (Index j = 0; j < whole; j += T::width) {
                ask_ahead<C>(b, first, j);
                passes[j] = T::any(maybe(lanes, j));
                passing += passes[j] ? T::width : 0;
            }
            for (Index j = whole; j < m; ++j) {
                passes[j] = maybe(one, j);
                passing += passes[j] ? 1 : 0;
            }
            if (passing > kFewBars) {
                all();
                untested = next_untested;
                next_untested = std::min(2 * next_untested, kMostUntested);
            } else {
                next_untested = 1;
                for (Index j = 0; j < whole; j += T::width) {
                    if (!passes[j]) {
                        T::store(out + j, T::splat(0.0));
                        continue;
                    }
                    fill(first, j, j + T::width);
                    T::store(out + j, signal(lanes, j));
                }
                for (Index j = whole; j < m; ++j) {
                    if (!passes[j]) {
                        out[j] = 0.0;
                        continue;
                    }
                    fill(first, j, j + 1);
                    out[j] = signal(one, j);
                }
            }
        }
        then(lanes, first, m, out);
    });
}

template <Series S, Series C, class Fill, class Maybe, class Signal, class Then>
[[gnu::flatten]] std::vector<double> pass_sse2(const Bars& b, std::size_t lookback, Fill& fill, Maybe& maybe,
                                               Signal& signal, Then& then) {
#ifdef SARNEL_CANDLE_LANES_ONE
    return pass<double, S, C>(b, lookback, fill, maybe, signal, then);
#else
    return pass<V2, S, C>(b, lookback, fill, maybe, signal, then);
#endif
}

#ifdef SARNEL_CANDLE_LANES_AVX2
// Four lanes where the processor has AVX2 (AVX-512 would lower the core's clock for little gain).
template <Series S, Series C, class Fill, class Maybe, class Signal, class Then>
[[gnu::target("avx2"), gnu::flatten]] std::vector<double> pass_avx2(const Bars& b, std::size_t lookback, Fill& fill,
                                                                   Maybe& maybe, Signal& signal, Then& then) {
    return pass<V4, S, C>(b, lookback, fill, maybe, signal, then);
}
#endif

// For patterns without averages, and those whose signals need nothing after the lanes.
inline constexpr auto kNoAverages = [](std::size_t, Bars::Index, Bars::Index) {};
inline constexpr auto kNothingAfter = [](const auto&, std::size_t, Bars::Index, double*) {};

// The result of a pattern that reads the price series S (its necessary condition, those in C): NaN
// for the lookback bars, then `signal` at every later bar (0 where `maybe` fails).
template <Series S = kOHLC, Series C = kOC, class Fill, class Maybe, class Signal,
          class Then = std::remove_const_t<decltype(kNothingAfter)>>
std::vector<double> by_lanes(const Bars& b, std::size_t lookback, Fill&& fill, Maybe&& maybe, Signal&& signal,
                             Then&& then = Then{}) {
#ifdef SARNEL_CANDLE_LANES_AVX2
    if (util::has_avx2()) return pass_avx2<S, C>(b, lookback, fill, maybe, signal, then);
#endif
    return pass_sse2<S, C>(b, lookback, fill, maybe, signal, then);
}

}  // namespace sarnel::candles::detail
