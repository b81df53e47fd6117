// Window sums over gaps: rows whose window holds a NaN or an infinity take their sums from those
// values alone, in O(1) a row, and give the bits that forming each window's sum afresh gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/trend/wma_rows.h"
#include "compute/window_faults.h"
#include "extended_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::Inf;
using testing::NaN;
using V = std::vector<double>;

double nan_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// NaNs with payloads and either sign, infinities of both signs, alone and in clusters, over a walk.
struct Faults {
    const char* name;
    void (*put)(V& x);
};

const Faults kFaults[] = {
    {"clean", [](V&) {}},
    {"one NaN", [](V& x) { x[x.size() / 2] = NaN; }},
    {"a run of NaNs",
     [](V& x) {
         const std::size_t from = x.size() / 3, to = std::min(x.size(), from + 37);
         std::fill(x.begin() + static_cast<std::ptrdiff_t>(from), x.begin() + static_cast<std::ptrdiff_t>(to), NaN);
     }},
    {"two payloads in a window",
     [](V& x) {
         x[x.size() / 4] = nan_bits(0x7FF8'0000'0000'0ABCull);
         x[x.size() / 4 + 3] = nan_bits(0xFFF8'0000'0000'0DEFull);
     }},
    {"infinity, its opposite, a NaN",
     [](V& x) {
         const std::size_t at = x.size() / 2;
         x[at] = Inf;
         x[at + 2] = -Inf;
         x[at + 5] = nan_bits(0x7FF8'0000'0000'0123ull);
     }},
    {"a NaN, then an infinity",
     [](V& x) {
         x[x.size() / 5] = nan_bits(0xFFF8'0000'0000'0777ull);
         x[x.size() / 5 + 1] = -Inf;
     }},
    {"faults every few rows",
     [](V& x) {
         for (std::size_t i = x.size() / 4; i < 3 * x.size() / 4; i += 7) x[i] = i % 3 == 0 ? NaN : i % 3 == 1 ? Inf : -Inf;
     }},
    {"a huge value beside a NaN",
     [](V& x) {
         x[x.size() / 2] = 1e306;
         x[x.size() / 2 + 2] = NaN;
         x[x.size() / 3] = -1e305;
         x[x.size() / 3 + 1] = Inf;
     }},
    {"a NaN head, then gaps",
     [](V& x) {
         std::fill(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(x.size() / 5), NaN);
         for (std::size_t i = x.size() / 5 + 60; i < x.size(); i += 61) x[i] = NaN;
     }},
};

V walk(std::size_t len, std::uint32_t seed) {
    return testing::random_ohlcv(len, seed).close;
}

// The weighted, Hull and triangular averages over gaps equal the same averages with every window that
// holds a NaN or an infinity summed afresh: every bit, NaN payloads included, for periods around the
// restart periods' powers of two, windows longer than the gaps and shorter, and any origin.
TEST(GapSums, AveragesOverGapsEqualTheirSumsFormedAfresh) {
    using Average = V (*)(std::span<const double>, std::uint64_t, std::uint64_t);
    struct Pair {
        const char* name;
        Average fast, fresh;
    };
    const Pair pairs[] = {
        {"wma", [](std::span<const double> x, std::uint64_t n, std::uint64_t o) { return ma::wma(x, n, o); },
         ma::detail::wma_fresh_in_gaps},
        {"hma", [](std::span<const double> x, std::uint64_t n, std::uint64_t o) { return ma::hma(x, n, o); },
         ma::detail::hma_fresh_in_gaps},
        {"trima", [](std::span<const double> x, std::uint64_t n, std::uint64_t o) { return cascade::trima(x, n, o); },
         cascade::detail::trima_fresh_in_gaps},
    };
    for (const Pair& p : pairs) {
        for (const Faults& f : kFaults) {
            for (std::size_t len : {50u, 700u, 5000u}) {
                V x = walk(len, 11);
                f.put(x);
                for (std::uint64_t n : {1u, 2u, 3u, 4u, 5u, 8u, 16u, 17u, 64u, 100u, 513u, 1024u}) {
                    if (n > len) continue;
                    for (std::uint64_t origin : {0u, 5u, 1000u}) {
                        EXPECT_TRUE(bit_equal(p.fast(x, n, origin), p.fresh(x, n, origin)))
                            << p.name << " " << f.name << " len=" << len << " n=" << n << " origin=" << origin;
                    }
                }
            }
        }
    }
}

// A reader that counts the rows it gives.
struct CountingReader {
    const double* x;
    std::size_t* reads;
    double operator[](std::size_t i) const {
        ++*reads;
        return x[i];
    }
};

// One NaN met by a long window: the weighted average's pass reads each row a few times, where forming
// the sums afresh on every row the NaN stays in the window read n rows for each (n^2 in all).
TEST(GapSums, AGapCostsAFewReadsARowNotAWindowARow) {
    constexpr std::size_t kLen = 24'000;
    constexpr std::uint64_t kN = 4096;
    V x = walk(kLen, 3);
    x[10'000] = NaN;
    x[17'000] = Inf;
    const auto pass = [&](bool fresh_in_gaps, std::size_t& reads) {
        ma::detail::WmaRows<CountingReader> avg(CountingReader{x.data(), &reads}, kN, 0);
        avg.fresh_in_gaps = fresh_in_gaps;
        V o(kLen, NaN);
        const std::size_t first = kN - 1;
        avg.start<false>(o.data(), 0, first);
        avg.exact<false>(o.data(), 0, first + 1, kLen);
        return o;
    };
    std::size_t fast = 0, fresh = 0;
    const V got = pass(false, fast), want = pass(true, fresh);
    EXPECT_TRUE(bit_equal(got, want));
    // Three reads a row for the running sums, two a row for the restarts' sums, a few for the gaps.
    EXPECT_LE(fast, 8 * kLen);
    EXPECT_GE(fresh, kN * kN);  // the gaps' rows each read the window twice
}

// The window's sum from its NaNs and infinities alone, as it slides over rows of every kind: the sum
// formed afresh over each window (adding in row order, the first NaN met kept), and a few reads a row.
TEST(GapSums, WindowFaultsSlideInAFewReadsARow) {
    std::mt19937_64 gen(7);
    constexpr std::size_t kLen = 3000;
    V x(kLen);
    const double kinds[] = {NaN, nan_bits(0xFFF8'0000'0000'0042ull), nan_bits(0x7FF8'0000'0000'0099ull), Inf, -Inf};
    for (double& v : x) {
        const auto r = gen() % 100;
        v = r < 6 ? kinds[r % 5] : static_cast<double>(gen() % 1000) - 500.0;
    }
    // Rows 1000 .. 1600 clean: windows leave their faults behind and meet new ones.
    for (std::size_t i = 1000; i < 1600; ++i) x[i] = 1.5;
    for (std::size_t w : {1u, 2u, 3u, 5u, 17u, 64u, 300u}) {
        std::size_t reads = 0;
        const auto at = [&](std::size_t r) {
            ++reads;
            return x[r];
        };
        kernels::WindowFaults faults(w, static_cast<double>(w));
        for (std::size_t row = w - 1; row < kLen; ++row) {
            double want = 0.0;
            bool faulty = false;
            for (std::size_t k = row + 1 - w; k <= row; ++k) {
                faulty = faulty || !std::isfinite(x[k]);
                if (!std::isnan(want)) want = want + x[k];
            }
            ASSERT_EQ(faults.slide(at, row), faulty) << "w=" << w << " row=" << row;
            ASSERT_TRUE(faults.fits());
            if (faulty) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(faults.sum(at)), std::bit_cast<std::uint64_t>(want))
                    << "w=" << w << " row=" << row;
            }
        }
        EXPECT_LE(reads, 8 * kLen + w) << "w=" << w;
    }
}

// Finite values whose sums could overflow before the window's first NaN or infinity: the sum is then
// left to be formed afresh.
TEST(GapSums, WindowFaultsRefuseWindowsWhoseFiniteSumsMayOverflow) {
    const auto huge = [](std::size_t r) { return r == 999 ? NaN : 1e304; };
    kernels::WindowFaults plain(1000, 1000.0), weighted(1000, 1000.0 * 1001.0 / 2.0);
    EXPECT_TRUE(plain.slide(huge, 999));
    EXPECT_TRUE(plain.fits());  // 1000 of them stay below the largest double
    EXPECT_TRUE(weighted.slide(huge, 999));
    EXPECT_FALSE(weighted.fits());  // weighted up to 1000, they do not
}

}  // namespace
}  // namespace sarnel
