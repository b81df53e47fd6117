// The block arithmetic of the window sums: bar sizes and sums of a block of bars, four bars per
// vector. Built for AVX2 and the baseline, the loader picking what the processor runs (AVX-512 would
// lower the core's clock for the scalar pass that follows); every
// lane adds and divides exactly as the scalar forms do, in the same order, so each build gives the
// same bits.
#include <cstddef>

#include "compute/indicators/candles/bars.h"
#include "compute/indicators/candles/lanes.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_CANDLE_BLOCK [[gnu::target_clones("avx2", "default"), gnu::flatten]]
#else
#define SARNEL_CANDLE_BLOCK
#endif

namespace sarnel::candles::detail {
namespace {

// The four-lane forms the patterns' lanes use (each forced inline).
using L4 = LaneTraits<V4>;

// With WithMean false only the sums are kept (mean is not written).
template <std::size_t P, bool WithMean>
[[gnu::always_inline]] inline void sums_of(const double* sz, std::size_t count, double* sums, double* mean) {
    constexpr double period = static_cast<double>(P);
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        V4 v = {};  // +0.0 in every lane
#pragma GCC unroll 16
        for (std::size_t q = 0; q < P; ++q) v += L4::load(sz + j + q);
        L4::store(sums + j, v);
        if constexpr (WithMean) L4::store(mean + j, v / period);
    }
    for (; j < count; ++j) {
        double v = 0.0;
        for (std::size_t q = 0; q < P; ++q) v += sz[j + q];
        sums[j] = v;
        if constexpr (WithMean) mean[j] = v / period;
    }
}

}  // namespace

SARNEL_CANDLE_BLOCK void body_sizes(const Bars& b, std::size_t first, std::size_t m, double* out) {
    const double* o = b.o + first;
    const double* c = b.c + first;
    std::size_t j = 0;
    for (; j + 4 <= m; j += 4) L4::store(out + j, L4::abs(L4::load(c + j) - L4::load(o + j)));
    for (; j < m; ++j) out[j] = b.body(first + j);
}

SARNEL_CANDLE_BLOCK void range_sizes(const Bars& b, std::size_t first, std::size_t m, double* out) {
    const double* h = b.h + first;
    const double* l = b.l + first;
    std::size_t j = 0;
    for (; j + 4 <= m; j += 4) L4::store(out + j, L4::load(h + j) - L4::load(l + j));
    for (; j < m; ++j) out[j] = b.range(first + j);
}

SARNEL_CANDLE_BLOCK void shadow_sizes(const Bars& b, std::size_t first, std::size_t m, double* out) {
    const double* o = b.o + first;
    const double* h = b.h + first;
    const double* l = b.l + first;
    const double* c = b.c + first;
    std::size_t j = 0;
    for (; j + 4 <= m; j += 4) {
        const V4 oo = L4::load(o + j), cc = L4::load(c + j);
        L4::store(out + j, (L4::load(h + j) - L4::max(oo, cc)) + (L4::min(oo, cc) - L4::load(l + j)));
    }
    for (; j < m; ++j) out[j] = b.shadows(first + j);
}

SARNEL_CANDLE_BLOCK void window_sums(const double* sz, std::size_t count, std::size_t period, double* sums,
                                     double* mean) {
    if (mean == nullptr) {
        if (period == 5) sums_of<5, false>(sz, count, sums, mean);
        else sums_of<10, false>(sz, count, sums, mean);
    } else {
        if (period == 5) sums_of<5, true>(sz, count, sums, mean);
        else sums_of<10, true>(sz, count, sums, mean);
    }
}

}  // namespace sarnel::candles::detail
