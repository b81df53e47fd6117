#include "compute/divisor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/util/cpu.h"

// Vectors wider than the baseline registers cross the calls of the tested forms (built for AVX2
// and AVX-512 only); the ABI note the compiler gives for them does not apply within one binary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace sarnel {
namespace {

using kernels::Divisor;

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SARNEL_TEST_FUSED 1
using F64x2 = double __attribute__((vector_size(16)));
using F64x4 = double __attribute__((vector_size(32)));
using F64x8 = double __attribute__((vector_size(64)));

// The quotients in the builds the kernels use: one value and two lanes with the fused instruction,
// four lanes with AVX2 and eight with AVX-512.
[[gnu::target("fma"), gnu::noinline]] void one_at_a_time(const std::vector<double>& a, const Divisor& d,
                                                         std::vector<double>& out) {
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = kernels::quotient_fused(a[i], d);
}

template <class V>
inline void in_lanes(const std::vector<double>& a, const Divisor& d, std::vector<double>& out) {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
    for (std::size_t i = 0; i + kLanes <= a.size(); i += kLanes) {
        V v;
        std::memcpy(&v, a.data() + i, sizeof v);
        const V q = kernels::quotient_fused(v, d);
        std::memcpy(out.data() + i, &q, sizeof q);
    }
}

[[gnu::target("fma"), gnu::noinline]] void two_at_a_time(const std::vector<double>& a, const Divisor& d,
                                                         std::vector<double>& out) {
    in_lanes<F64x2>(a, d, out);
}

[[gnu::target("arch=x86-64-v3"), gnu::noinline]] void four_at_a_time(const std::vector<double>& a, const Divisor& d,
                                                                     std::vector<double>& out) {
    in_lanes<F64x4>(a, d, out);
}

[[gnu::target("arch=x86-64-v4"), gnu::noinline]] void eight_at_a_time(const std::vector<double>& a,
                                                                      const Divisor& d, std::vector<double>& out) {
    in_lanes<F64x8>(a, d, out);
}
#endif

// Dividends for one divisor: random values over the whole range and near 1, exact multiples of b
// and their neighbours, dividends whose quotient lies a few ulps from a rounding midpoint, the
// edges of the fused range (2^-900, the largest value), subnormals, zeros, infinities and NaNs with
// payloads and signs. A multiple of eight long, so every lane form takes every value.
std::vector<double> dividends(double b, std::mt19937_64& rng) {
    std::vector<double> a;
    std::uniform_int_distribution<std::uint64_t> bits;
    std::uniform_real_distribution<double> unit(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-1000, 1000);
    std::uniform_int_distribution<int> ulps(-3, 3);
    const auto push_signed = [&](double v) {
        a.push_back(v);
        a.push_back(-v);
    };
    for (int k = 0; k < 24; ++k) a.push_back(std::bit_cast<double>(bits(rng)));
    for (int k = 0; k < 24; ++k) push_signed(std::ldexp(unit(rng), exponent(rng)));
    for (int k = 0; k < 16; ++k) push_signed(unit(rng) * 1000.0);
    for (int k = 0; k < 24; ++k) {
        // a = k b exactly when it is representable, and its neighbours.
        const double m = std::floor(std::ldexp(unit(rng), std::uniform_int_distribution<int>(0, 60)(rng)));
        double v = m * b;
        for (int u = ulps(rng); u != 0; u += u > 0 ? -1 : 1) v = std::nextafter(v, u > 0 ? 1e308 : -1e308);
        push_signed(v);
    }
    for (int k = 0; k < 24; ++k) {
        // Near a midpoint: b (q + ulp(q) / 2) in extended precision, rounded, then a few ulps off.
        const double q = std::ldexp(unit(rng), std::uniform_int_distribution<int>(-60, 60)(rng));
        const long double mid = static_cast<long double>(q) + (static_cast<long double>(std::nextafter(q, 4.0 * q)) - q) / 2;
        double v = static_cast<double>(mid * static_cast<long double>(b));
        for (int u = ulps(rng); u != 0; u += u > 0 ? -1 : 1) v = std::nextafter(v, u > 0 ? 1e308 : -1e308);
        push_signed(v);
    }
    constexpr double kMax = std::numeric_limits<double>::max();
    constexpr double kTiny = std::numeric_limits<double>::denorm_min();
    for (double edge : {0x1p-900, 0x1p-1022, 0x1p1023, kMax}) {
        push_signed(edge);
        push_signed(std::nextafter(edge, 0.0));
        push_signed(std::nextafter(edge, kMax));
    }
    for (double v : {0.0, kTiny, 3 * kTiny, 0x1p-1030, 0x1.fffffffffffffp-1023, std::numeric_limits<double>::infinity(),
                     1.0, b, b * 3.0, 0.1})
        push_signed(v);
    for (std::uint64_t payload : {0x7ff8000000000000ULL, 0x7ff8000000000001ULL, 0x7ff4000000000abcULL,
                                  0x7ff0000000000001ULL, 0xfff8000000000000ULL, 0xfff000000000dea1ULL})
        a.push_back(std::bit_cast<double>(payload));
    while (a.size() % 8 != 0) a.push_back(std::ldexp(unit(rng), exponent(rng)));
    return a;
}

// Every divisor the kernels form before their loops: counts 1..4096, the weight sums of weighted
// and triangular averages of those lengths, the kurtosis denominators (n - 2)(n - 3); then random
// divisors over the fused range, and divisors outside it, which take the plain division.
std::vector<double> divisors(std::mt19937_64& rng) {
    std::vector<double> b;
    for (std::uint64_t n = 1; n <= 4096; ++n) {
        b.push_back(static_cast<double>(n));
        b.push_back(static_cast<double>(n * (n + 1) / 2));
        const std::uint64_t h = (n + 1) / 2;
        b.push_back(static_cast<double>(n % 2 == 1 ? h * h : h * (h + 1)));
        if (n >= 4) b.push_back(static_cast<double>((n - 2) * (n - 3)));
    }
    std::uniform_real_distribution<double> unit(1.0, 2.0);
    for (int k = 0; k < 512; ++k) b.push_back(std::ldexp(unit(rng), std::uniform_int_distribution<int>(0, 63)(rng)));
    for (double v : {0x1p64, std::nextafter(1.0, 2.0), std::nextafter(2.0, 1.0), 3.0, 0x1.fffffffffffffp0})
        b.push_back(v);
    for (double v : {std::nextafter(0x1p64, 0x1p65), std::nextafter(1.0, 0.0), 0.5, 0.1, 0.0, -0.0, -3.0,
                     0x1p-1074, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                     0x1p1000})
        b.push_back(v);
    return b;
}

TEST(ConstantDivisor, FusedQuotientHasTheBitsOfTheDivision) {
#ifdef SARNEL_TEST_FUSED
    if (!util::has_fma()) GTEST_SKIP() << "no fused multiply-add on this processor";
    const bool avx2 = util::has_avx2_fma(), avx512 = util::has_x86_64_v4();
    std::mt19937_64 rng(49);
    std::size_t checked = 0, mismatches = 0;
    for (const double b : divisors(rng)) {
        const Divisor d(b);
        const std::vector<double> a = dividends(b, rng);
        std::vector<double> one(a.size()), two(a.size()), four(a.size()), eight(a.size());
        one_at_a_time(a, d, one);
        two_at_a_time(a, d, two);
        if (avx2) four_at_a_time(a, d, four);
        if (avx512) eight_at_a_time(a, d, eight);
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::uint64_t want = std::bit_cast<std::uint64_t>(a[i] / b);
            const bool ok = std::bit_cast<std::uint64_t>(one[i]) == want && std::bit_cast<std::uint64_t>(two[i]) == want &&
                            (!avx2 || std::bit_cast<std::uint64_t>(four[i]) == want) &&
                            (!avx512 || std::bit_cast<std::uint64_t>(eight[i]) == want);
            if (!ok && ++mismatches <= 10)
                ADD_FAILURE() << std::hexfloat << a[i] << " / " << b << ": want " << a[i] / b << ", one " << one[i]
                              << ", two " << two[i] << ", four " << four[i] << ", eight " << eight[i];
            ++checked;
        }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << checked;
    EXPECT_GT(checked, 3'000'000u);
#else
    GTEST_SKIP() << "the fused quotient is built for x86-64 only";
#endif
}

}  // namespace
}  // namespace sarnel
