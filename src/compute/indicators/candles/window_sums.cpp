// The block arithmetic of the window sums: bar sizes and sums of a block of bars, four bars per
// vector. Built for AVX2 and the baseline, the loader picking what the processor runs (AVX-512 would
// lower the core's clock for the scalar pass that follows); every
// lane adds and divides exactly as the scalar forms do, in the same order, so each build gives the
// same bits.
#include <cstddef>

#include "compute/indicators/candles/bars.h"

// The four-lane helpers below are always inlined: no vector crosses a call, whatever the build.
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_CANDLE_BLOCK [[gnu::target_clones("avx2", "default"), gnu::flatten]]
#else
#define SARNEL_CANDLE_BLOCK
#endif

namespace sarnel::candles::detail {
namespace {

using V4 = double __attribute__((vector_size(32)));
using V4i = long long __attribute__((vector_size(32)));

// Unaligned access through a may_alias type: the compiler's own idiom for a vector load or store.
using V4u = double __attribute__((vector_size(32), aligned(8), may_alias));

inline V4 load4(const double* p) { return *reinterpret_cast<const V4u*>(p); }
inline void store4(double* p, const V4& v) { *reinterpret_cast<V4u*>(p) = v; }

// max_of and min_of lane by lane: the comparison picks the second operand when either is NaN (as
// maxsd does), and a NaN second operand then yields the first.
inline V4 max4(const V4& a, const V4& b) {
    const V4 m = a > b ? a : b;
    return b != b ? a : m;
}
inline V4 min4(const V4& a, const V4& b) {
    const V4 m = a < b ? a : b;
    return b != b ? a : m;
}

template <std::size_t P>
inline void sums_of(const double* sz, std::size_t count, double* sums, double* mean) {
    constexpr double period = static_cast<double>(P);
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        V4 v = {};  // +0.0 in every lane
#pragma GCC unroll 16
        for (std::size_t q = 0; q < P; ++q) v += load4(sz + j + q);
        store4(sums + j, v);
        store4(mean + j, v / period);
    }
    for (; j < count; ++j) {
        double v = 0.0;
        for (std::size_t q = 0; q < P; ++q) v += sz[j + q];
        sums[j] = v;
        mean[j] = v / period;
    }
}

}  // namespace

SARNEL_CANDLE_BLOCK void body_sizes(const Bars& b, std::size_t first, std::size_t m, double* out) {
    const double* o = b.o + first;
    const double* c = b.c + first;
    const V4i magnitude = V4i{} + static_cast<long long>(~(1ULL << 63));
    std::size_t j = 0;
    for (; j + 4 <= m; j += 4)
        store4(out + j, reinterpret_cast<V4>(reinterpret_cast<V4i>(load4(c + j) - load4(o + j)) & magnitude));
    for (; j < m; ++j) out[j] = b.body(first + j);
}

SARNEL_CANDLE_BLOCK void range_sizes(const Bars& b, std::size_t first, std::size_t m, double* out) {
    const double* h = b.h + first;
    const double* l = b.l + first;
    std::size_t j = 0;
    for (; j + 4 <= m; j += 4) store4(out + j, load4(h + j) - load4(l + j));
    for (; j < m; ++j) out[j] = b.range(first + j);
}

SARNEL_CANDLE_BLOCK void shadow_sizes(const Bars& b, std::size_t first, std::size_t m, double* out) {
    const double* o = b.o + first;
    const double* h = b.h + first;
    const double* l = b.l + first;
    const double* c = b.c + first;
    std::size_t j = 0;
    for (; j + 4 <= m; j += 4) {
        const V4 oo = load4(o + j), cc = load4(c + j);
        store4(out + j, (load4(h + j) - max4(oo, cc)) + (min4(oo, cc) - load4(l + j)));
    }
    for (; j < m; ++j) out[j] = b.shadows(first + j);
}

SARNEL_CANDLE_BLOCK void window_sums(const double* sz, std::size_t count, std::size_t period, double* sums,
                                     double* mean) {
    if (period == 5) sums_of<5>(sz, count, sums, mean);
    else sums_of<10>(sz, count, sums, mean);
}

}  // namespace sarnel::candles::detail
