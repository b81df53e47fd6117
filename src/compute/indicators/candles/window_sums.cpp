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

SARNEL_CANDLE_BLOCK bool pair_sums_of_ten(const double* sz, std::size_t count, double* shared) {
    // One pass, the pair sums p(k) = sz[k] + sz[k + 1] and the quad sums q(k) = p(k) + p(k + 2) kept in
    // registers: at bar k it holds q(k ..) and p(k + 4 ..), forms p(k + 8 ..), and p(k + 6 ..) from lanes
    // of the two pair vectors. shared[k] = (q(k) + q(k + 4)) + p(k + 8). Each size is checked in the
    // same pass, as it is first loaded.
    const V4 inf = L4::splat(__builtin_inf());
    const V4 a0 = L4::load(sz), a4 = L4::load(sz + 4);
    L4::Mask ok = ((a0 >= 0.0) & (a0 < inf)) & ((a4 >= 0.0) & (a4 < inf));
    V4 p4 = a4 + L4::load(sz + 5);
    V4 q0 = a0 + L4::load(sz + 1);
    q0 += __builtin_shufflevector(q0, p4, 2, 3, 4, 5);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const V4 a = L4::load(sz + k + 8);
        ok &= (a >= 0.0) & (a < inf);
        const V4 p8 = a + L4::load(sz + k + 9);
        const V4 q4 = p4 + __builtin_shufflevector(p4, p8, 2, 3, 4, 5);
        L4::store(shared + k, (q0 + q4) + p8);
        q0 = q4;
        p4 = p8;
    }
    // Sizes 0 .. k + 7 are checked. Lane by lane (once a block): L4::all gathers the lanes with an
    // AVX instruction, which the baseline build of this function must not hold.
    bool fine = (ok[0] & ok[1] & ok[2] & ok[3]) != 0;
    for (std::size_t t = k + 8; t < count + 9; ++t) fine &= sz[t] >= 0.0 && sz[t] < __builtin_inf();
    if (!fine) return false;
    for (; k < count; ++k) {
        const double* p = sz + k;
        shared[k] = (((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]))) + (p[8] + p[9]);
    }
    return true;
}

}  // namespace sarnel::candles::detail
