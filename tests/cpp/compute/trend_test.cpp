// Cascaded EMAs, MACD and KAMA: worked cases and the continuation property.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/indicators/trend/macd.h"
#include "compute/kernels.h"
#include "continuation.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::NaN;
using V = std::vector<double>;

std::size_t first_value(const V& v) {
    std::size_t i = 0;
    while (i < v.size() && std::isnan(v[i])) ++i;
    return i;
}

V ema_of(const V& x, std::uint64_t n) { return kernels::ema(x, n, kernels::ema_alpha(n)); }

TEST(Cascade, FirstValueRowsAndSeedLengths) {
    const auto x = testing::random_walk(40, 1);
    EXPECT_EQ(first_value(cascade::dema(x, 5)), 8u);
    EXPECT_EQ(first_value(cascade::tema(x, 5)), 12u);
    EXPECT_EQ(first_value(cascade::t3(x, 5, 0.7)), 24u);
    EXPECT_FALSE(cascade::dema_seed(testing::head(x, 8), 5));
    EXPECT_TRUE(cascade::dema_seed(testing::head(x, 9), 5));
    EXPECT_FALSE(cascade::tema_seed(testing::head(x, 12), 5));
    EXPECT_TRUE(cascade::tema_seed(testing::head(x, 13), 5));
    EXPECT_FALSE(cascade::t3_seed(testing::head(x, 24), 5));
    EXPECT_TRUE(cascade::t3_seed(testing::head(x, 25), 5));
    for (auto* seed : {&cascade::dema_seed, &cascade::tema_seed, &cascade::t3_seed}) {
        EXPECT_FALSE(seed(x, 0));
        EXPECT_FALSE(seed(x, ~std::uint64_t{0}));
    }
    const V nans(40, NaN);
    EXPECT_TRUE(bit_equal(cascade::t3(x, ~std::uint64_t{0} / 2, 0.7), nans));  // 6(n-1) saturates
    EXPECT_TRUE(bit_equal(cascade::dema(x, 0), nans));
}

TEST(Cascade, PeriodOneFollowsTheInput) {
    const auto x = testing::random_walk(30, 2);
    EXPECT_TRUE(testing::near_equal(cascade::dema(x, 1), x, 1e-12));
    EXPECT_TRUE(testing::near_equal(cascade::tema(x, 1), x, 1e-12));
    EXPECT_TRUE(testing::near_equal(cascade::t3(x, 1, 0.7), x, 1e-12));
}

// Each stage seeds on its own input, NaN-skipping before its seed, so the chains equal nested EMAs even
// with gaps inside the warm-up (no stage is stepped before it is seeded).
TEST(Cascade, ChainsEqualNestedEmasAlsoWithGapsInTheWarmUp) {
    auto gap = testing::random_walk(120, 3);
    gap[0] = gap[1] = NaN;
    gap[6] = NaN;  // after stage 1's seed for n = 3: stage 1 turns NaN for good
    auto gap2 = testing::random_walk(120, 4);
    gap2[2] = NaN;  // before stage 1's seed for n = 5: only delays it
    for (const auto& x : {testing::random_walk(120, 5), gap, gap2}) {
        for (std::uint64_t n : {1u, 3u, 5u}) {
            const auto e1 = ema_of(x, n), e2 = ema_of(e1, n), e3 = ema_of(e2, n);
            const auto e4 = ema_of(e3, n), e5 = ema_of(e4, n), e6 = ema_of(e5, n);
            V dema(x.size()), tema(x.size()), t3zero(e3);
            for (std::size_t i = 0; i < x.size(); ++i) {
                dema[i] = 2.0 * e1[i] - e2[i];
                tema[i] = (3.0 * e1[i] - 3.0 * e2[i]) + e3[i];
                if (std::isnan(e6[i])) t3zero[i] = NaN;
            }
            EXPECT_TRUE(bit_equal(cascade::dema(x, n), dema)) << n;
            EXPECT_TRUE(bit_equal(cascade::tema(x, n), tema)) << n;
            // v = 0 gives 0*e6 + ... + 1*e3: e3 where every stage exists.
            EXPECT_TRUE(testing::near_equal(cascade::t3(x, n, 0.0), t3zero, 0.0)) << n;
        }
    }
}

TEST(Cascade, SeedResumePeekEqualBatch) {
    for (const auto& x : testing::property_inputs()) {
        for (std::uint64_t n : {1u, 2u, 5u, 9u}) {
            const auto tag = " n=" + std::to_string(n);
            testing::check_continuation(
                {[&] { return cascade::dema(x, n); },
                 [&](std::size_t k) { return cascade::dema_seed(std::span(x).first(k), n); },
                 [&](std::size_t k, std::span<const double> s) { return cascade::dema_resume(x, n, k, s); },
                 [&](std::size_t k, std::span<const double> s) { return cascade::dema_peek(x, n, k, s); }},
                x.size(), "dema" + tag);
            testing::check_continuation(
                {[&] { return cascade::tema(x, n); },
                 [&](std::size_t k) { return cascade::tema_seed(std::span(x).first(k), n); },
                 [&](std::size_t k, std::span<const double> s) { return cascade::tema_resume(x, n, k, s); },
                 [&](std::size_t k, std::span<const double> s) { return cascade::tema_peek(x, n, k, s); }},
                x.size(), "tema" + tag);
            for (double v : {0.0, 0.7}) {
                testing::check_continuation(
                    {[&] { return cascade::t3(x, n, v); },
                     [&](std::size_t k) { return cascade::t3_seed(std::span(x).first(k), n); },
                     [&](std::size_t k, std::span<const double> s) { return cascade::t3_resume(x, n, v, k, s); },
                     [&](std::size_t k, std::span<const double> s) { return cascade::t3_peek(x, n, v, k, s); }},
                    x.size(), "t3" + tag);
            }
        }
    }
}

TEST(Trima, WorkedExamples) {
    const V x = {1, 2, 3, 4, 5};
    EXPECT_TRUE(bit_equal(cascade::trima(x, 4), V{NaN, NaN, NaN, 2.5, 3.5}));
    EXPECT_TRUE(bit_equal(cascade::trima(x, 5), V{NaN, NaN, NaN, NaN, 3}));
    EXPECT_TRUE(bit_equal(cascade::trima(x, 1), x));
    EXPECT_TRUE(bit_equal(cascade::trima(V{NaN, 1, 2, 3, 4, 5}, 4), V{NaN, NaN, NaN, NaN, 2.5, 3.5}));
    EXPECT_TRUE(bit_equal(cascade::trima(x, 6), V(5, NaN)));
    // A NaN blanks the windows that hold it; the sums start again once it has left.
    EXPECT_TRUE(bit_equal(cascade::trima(V{1, 2, NaN, 4, 5}, 2), V{NaN, 1.5, NaN, NaN, 4.5}));
}

TEST(Trima, EqualsMeanOfMeans) {
    const auto x = testing::random_walk(200, 6);
    for (std::uint64_t n : {2u, 3u, 10u, 11u, 50u}) {
        const std::uint64_t h = n >> 1, m = n - h;
        const auto inner = kernels::rolling_mean(x, m);
        const auto outer = kernels::rolling_mean(inner, h + 1);
        EXPECT_TRUE(testing::near_equal(cascade::trima(x, n), outer, 1e-9)) << n;
    }
}

TEST(Macd, FirstRowsAndEqualPeriods) {
    const auto x = testing::random_walk(60, 7);
    EXPECT_EQ(first_value(macd::macd(x, 12, 26)), 25u);
    EXPECT_EQ(first_value(macd::macd_signal(x, 12, 26, 9)), 33u);
    EXPECT_EQ(first_value(macd::macd_histogram(x, 12, 26, 9)), 33u);
    const auto line = macd::macd(x, 5, 5), signal = macd::macd_signal(x, 5, 5, 3);
    for (std::size_t i = 4; i < x.size(); ++i) EXPECT_EQ(line[i], 0.0);
    EXPECT_TRUE(std::isnan(signal[5]));
    for (std::size_t i = 6; i < x.size(); ++i) EXPECT_EQ(signal[i], 0.0);
    auto late = x;
    late[40] = NaN;
    const auto h = macd::macd_histogram(late, 3, 6, 4);
    EXPECT_FALSE(std::isnan(h[39]));
    for (std::size_t i = 40; i < x.size(); ++i) EXPECT_TRUE(std::isnan(h[i]));
}

// The signal and the histogram are formed in the line's pass; they must equal the EMA kernel over the
// line array, with leading NaNs, a NaN before the signal's seed, infinities and a zero signal period.
TEST(Macd, SignalInTheLinePassEqualsTheEmaOfTheLine) {
    std::vector<V> inputs = {testing::random_walk(80, 9), testing::random_walk(81, 10, 7)};
    auto lead = testing::random_walk(80, 11);
    std::fill(lead.begin(), lead.begin() + 6, NaN);
    lead[30] = NaN;
    inputs.push_back(lead);
    auto inf = testing::random_walk(80, 12);
    inf[50] = testing::Inf;
    inputs.push_back(inf);
    // Long enough for the three averages to run in segments side by side (from about 6800 rows with a
    // slow period of 26): at that length, and with a NaN or an infinity where a segment or its warm-up
    // starts, in a segment's last rows and on the last row.
    inputs.push_back(testing::random_walk(6790, 13));
    for (const std::size_t r : {34u + 2495u, 34u + 2495u - 843u, 34u + 4 * 2495u - 1u, 19999u}) {
        auto fault = testing::random_walk(20000, static_cast<std::uint32_t>(14 + r));
        fault[r] = r % 2 ? NaN : -testing::Inf;
        inputs.push_back(fault);
    }
    struct Periods {
        std::uint64_t a, b, s;
    };
    for (const auto& x : inputs) {
        for (const auto p : {Periods{12, 26, 9}, Periods{3, 6, 4}, Periods{5, 5, 1}, Periods{3, 5, 0},
                             Periods{1, 1, 80}, Periods{8, 4, 3}}) {
            const auto line = kernels::macd_line(x, p.a, p.b);
            const auto want = kernels::ema(line, p.s, kernels::ema_alpha(p.s));
            V hist(line.size());
            for (std::size_t i = 0; i < line.size(); ++i) hist[i] = line[i] - want[i];
            EXPECT_TRUE(bit_equal(macd::macd_signal(x, p.a, p.b, p.s), want)) << p.a << " " << p.b << " " << p.s;
            EXPECT_TRUE(bit_equal(macd::macd_histogram(x, p.a, p.b, p.s), hist)) << p.a << " " << p.b << " " << p.s;
        }
    }
}

TEST(Macd, StateAbsenceAndPeekLimits) {
    const auto x = testing::random_walk(30, 8);
    EXPECT_FALSE(macd::ema_pair_state(x, 0, 3));
    EXPECT_FALSE(macd::ema_pair_state(x, 3, 31));
    EXPECT_TRUE(macd::ema_pair_state(x, 31 - 2, 3));  // any order of the periods
    EXPECT_FALSE(macd::macd_signal_seed(x, 3, 5, 0));
    EXPECT_FALSE(macd::macd_signal_seed(x, 3, 26, 6));  // line has 5 values
    EXPECT_TRUE(macd::macd_signal_seed(x, 3, 26, 5));
    const auto st = *macd::macd_seed(testing::head(x, 10), 3, 5);
    EXPECT_FALSE(macd::macd_peek(x, 3, 5, 0, st));
    EXPECT_FALSE(macd::macd_peek(x, 3, 5, 30, st));
    const auto sig = *macd::macd_signal_seed(testing::head(x, 10), 3, 5, 2);
    EXPECT_FALSE(macd::macd_signal_peek(x, 3, 5, 2, false, 10, st));  // 2-value state for the signal
    EXPECT_TRUE(macd::macd_signal_peek(x, 3, 5, 2, false, 10, sig));
}

TEST(Macd, SeedResumePeekEqualBatch) {
    for (const auto& x : testing::property_inputs()) {
        for (auto [a, b, s] : {std::array<std::uint64_t, 3>{12, 26, 9}, {3, 5, 2}, {4, 4, 1}, {1, 2, 3}}) {
            const auto tag = " " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(s);
            testing::check_continuation(
                {[&] { return macd::macd(x, a, b); },
                 [&](std::size_t k) { return macd::macd_seed(std::span(x).first(k), a, b); },
                 [&](std::size_t k, std::span<const double> st) { return macd::macd_resume(x, a, b, k, st); },
                 [&](std::size_t k, std::span<const double> st) { return macd::macd_peek(x, a, b, k, st); }},
                x.size(), "macd" + tag);
            for (bool hist : {false, true}) {
                testing::check_continuation(
                    {[&] { return hist ? macd::macd_histogram(x, a, b, s) : macd::macd_signal(x, a, b, s); },
                     [&](std::size_t k) { return macd::macd_signal_seed(std::span(x).first(k), a, b, s); },
                     [&](std::size_t k, std::span<const double> st) {
                         return macd::macd_signal_resume(x, a, b, s, hist, k, st);
                     },
                     [&](std::size_t k, std::span<const double> st) {
                         return macd::macd_signal_peek(x, a, b, s, hist, k, st);
                     }},
                    x.size(), (hist ? "macd.histogram" : "macd.signal") + tag);
            }
        }
    }
}

TEST(Kama, EdgeCases) {
    const V flat(12, 5.0);
    const auto k = kama::kama(flat, 4);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(k[i]));
    for (std::size_t i = 4; i < flat.size(); ++i) EXPECT_EQ(k[i], 5.0);
    const auto x = testing::random_walk(11, 9);
    EXPECT_EQ(first_value(kama::kama(x, 10)), 10u);  // L = n + 1: only the last row
    EXPECT_TRUE(bit_equal(kama::kama(x, 11), V(11, NaN)));
    EXPECT_FALSE(kama::kama_seed(x, 11));
    EXPECT_FALSE(kama::kama_seed(x, 0));
    auto lead = testing::random_walk(30, 10);
    lead[0] = lead[1] = lead[2] = NaN;
    EXPECT_EQ(first_value(kama::kama(lead, 5)), 8u);
    // A rising input: the change equals the volatility, so the smoothing is the ceiling.
    const V up = {1, 2, 3, 4, 5, 6};
    const auto ku = kama::kama(up, 2);
    EXPECT_EQ(ku[2], std::fma(0.44444444444444425, 3.0 - 2.0, 2.0));
}

TEST(Kama, SmoothingConstantAtItsLimits) {
    // A falling input: the change is -V, so the formula runs with ER = 1 and lands on the ceiling too.
    const V down = {6, 5, 4, 3, 2, 1};
    const auto k = kama::kama(down, 2);
    const double t = std::fma(1.0, 0.6021505376344085, 0.06451612903225806);
    EXPECT_EQ(t * t, 0.44444444444444425);
    EXPECT_EQ(k[2], std::fma(0.44444444444444425, 4.0 - 5.0, 5.0));
    // A zigzag: no net change over two rows, so ER = 0 and only the slow part remains.
    const V zig = {1, 2, 1, 2, 1};
    const auto z = kama::kama(zig, 2);
    const double slow = 0.06451612903225806 * 0.06451612903225806;
    EXPECT_EQ(z[2], std::fma(slow, 1.0 - 2.0, 2.0));
}

TEST(Kama, ResumeAndPeekLimits) {
    const auto x = testing::random_walk(30, 11);
    const auto st = *kama::kama_seed(testing::head(x, 10), 5);
    EXPECT_FALSE(kama::kama_resume(x, 5, 4, st));  // r < n
    EXPECT_FALSE(kama::kama_resume(x, 0, 10, st));
    EXPECT_FALSE(kama::kama_resume(x, 5, 31, st));
    EXPECT_FALSE(kama::kama_peek(x, 5, 4, st));
    EXPECT_FALSE(kama::kama_peek(x, 5, 30, st));
    EXPECT_TRUE(kama::kama_peek(x, 5, 10, st));
}

// The state keeps the change that leaves the volatility sum next, so a continuation reads only the n
// rows before its first: over the rows from 10 - n on (a bounded frame's margin of n rows) it gives
// the bits of the continuation over every row.
TEST(Kama, ContinuesFromTheLastNRowsAlone) {
    const auto x = testing::random_walk(40, 12);
    for (const std::uint64_t n : {1u, 2u, 5u, 9u}) {
        const auto st = *kama::kama_seed(testing::head(x, 10), n);
        const auto tail = std::span(x).subspan(10 - n);
        const auto all = kama::kama_resume(x, n, 10, st);
        const auto kept = kama::kama_resume(tail, n, n, st);
        ASSERT_TRUE(all && kept) << n;
        EXPECT_TRUE(testing::bit_equal(kept->values, all->values)) << n;
        EXPECT_TRUE(testing::bit_equal(kept->state, all->state)) << n;
        const auto peek = kama::kama_peek(tail, n, n, st);
        ASSERT_TRUE(peek) << n;
        EXPECT_TRUE(testing::bit_equal(std::vector<double>{*peek}, std::vector<double>{all->values[0]})) << n;
    }
}

// The volatility sum of a row is the sum of its own window's changes: a flat window after large moves
// has none, and takes the ceiling (efficiency ratio 0 against a volatility of 0), as exact arithmetic
// does. The first read forms the sums with the average, a stretch at a time; the resume forms them as
// the window sums do, and the peek row by row: all three give the same bits, over windows about the
// restart periods and the rows summed whole, flat runs after large moves, and stretches of rows.
TEST(Kama, FlatWindowAfterLargeMovesAndTheFormsOfItsSums) {
    const V issue = {12.7, 96.3, 13.3, 22.6, 37.7, 62.3, 0, 0, 0, 0, 0, 0};
    const auto k = kama::kama(issue, 3);
    for (std::size_t i = 9; i < issue.size(); ++i) EXPECT_EQ(k[i], std::fma(0.44444444444444425, 0.0 - k[i - 1], k[i - 1]));
    auto x = testing::random_walk(12000, 31);
    for (std::size_t i = 500; i + 400 < x.size(); i += 1300) {
        for (std::size_t j = i; j < i + 40; ++j) x[j] = (j * 7919 % 101) * 1e6;
        for (std::size_t j = i + 40; j < i + 400; ++j) x[j] = x[i + 39];
    }
    for (const std::uint64_t n : {2u, 8u, 9u, 16u, 17u, 33u, 100u, 1000u, 5000u}) {
        const auto batch = kama::kama(x, n);
        const std::size_t at = static_cast<std::size_t>(n) + 7;
        const auto seed = kama::kama_seed(std::span(x).first(at), n);
        ASSERT_TRUE(seed) << n;
        const auto tail = kama::kama_resume(x, n, at, *seed);
        ASSERT_TRUE(tail) << n;
        EXPECT_TRUE(bit_equal(std::span(batch).subspan(at), tail->values)) << n;
        for (std::size_t r = at; r < x.size(); r += 997) {
            const auto st = kama::kama_seed(std::span(x).first(r), n);
            const auto peek = kama::kama_peek(x, n, r, *st);
            ASSERT_TRUE(peek) << n;
            EXPECT_TRUE(bit_equal(V{*peek}, V{batch[r]})) << n << " " << r;
        }
        // A flat run after the large moves: once n rows into it, the average moves 4/9 of the way.
        const std::size_t flat = 500 + 40 + static_cast<std::size_t>(n);
        if (flat < 500 + 400) {
            EXPECT_EQ(batch[flat], std::fma(0.44444444444444425, x[flat] - batch[flat - 1], batch[flat - 1])) << n;
        }
    }
}

// The first read runs its rows as stretches of four runs side by side, from the first row whose number
// is a multiple of the restart period, the rows before the first stretch and after the last one by
// rows: every period (windows summed whole, restart periods of one block and of two), every length
// about the stretches' edges, inputs whose first rows are missing (the numbers start later) and first
// reads settled part way equal the row-by-row resume from the seed, and their states the seed's.
TEST(Kama, FirstReadInStretchesEqualsTheRowByRowResume) {
    for (const std::size_t len : {40u, 333u, 2200u, 9001u}) {
        for (const std::size_t missing : {0u, 5u}) {
            auto x = testing::random_walk(len, 41 + len);
            for (std::size_t i = 0; i < missing; ++i) x[i] = testing::NaN;
            for (std::size_t i = len / 3; i < len / 3 + len / 10; ++i) x[i] = 50.0;
            for (const std::uint64_t n : {3u, 8u, 9u, 16u, 17u, 31u, 32u, 33u, 100u, 513u}) {
                if (missing + n + 2 >= len) continue;
                const std::size_t at = missing + static_cast<std::size_t>(n) + 1;
                const auto seed = kama::kama_seed(std::span(x).first(at), n);
                ASSERT_TRUE(seed) << n;
                const auto rest = kama::kama_resume(x, n, at, *seed);
                ASSERT_TRUE(rest) << n;
                for (const std::size_t settled : {len, len - 1, len / 2 + 3}) {
                    if (settled <= at) continue;
                    const FirstPass f = kama::kama_first(x, n, settled);
                    const std::string what = "len " + std::to_string(len) + " missing " + std::to_string(missing) +
                                             " n " + std::to_string(n) + " settled " + std::to_string(settled);
                    EXPECT_TRUE(bit_equal(f.rows().subspan(at), rest->values)) << what;
                    const auto st = kama::kama_seed(std::span(x).first(settled), n);
                    ASSERT_TRUE(f.state && st) << what;
                    EXPECT_TRUE(bit_equal(*f.state, *st)) << what;
                }
            }
        }
    }
}

TEST(Kama, SeedResumePeekEqualBatch) {
    for (const auto& x : testing::property_inputs()) {
        for (std::uint64_t n : {1u, 2u, 10u, 30u}) {
            testing::check_continuation(
                {[&] { return kama::kama(x, n); },
                 [&](std::size_t k) { return kama::kama_seed(std::span(x).first(k), n); },
                 [&](std::size_t k, std::span<const double> s) { return kama::kama_resume(x, n, k, s); },
                 [&](std::size_t k, std::span<const double> s) { return kama::kama_peek(x, n, k, s); }},
                x.size(), "kama " + std::to_string(n));
        }
    }
}

// The batch (written a block of rows at a time, split at the settled end) equals the row-by-row
// resume, and its state the seed's; from a NaN input on, every value is the last NaN input itself,
// sign and payload kept (the change's NaN, not the smoothing constant's).
TEST(Kama, BatchEqualsRowByRowAndKeepsTheInputsNaN) {
    const auto payload_nan = [](std::uint64_t payload, bool negative) {
        return std::bit_cast<double>((negative ? 0xFFF0000000000000ull : 0x7FF0000000000000ull) | payload);
    };
    auto x = testing::random_walk(5000, 21);
    for (std::size_t i = 2700; i < 4990; i += 617) {
        x[i] = payload_nan(0x8000000000000ull | i, i % 2 == 0);
        x[i + 3] = payload_nan(0xC000000000000ull | i, i % 2 != 0);  // another NaN a few rows on
    }
    auto inf = testing::random_walk(5000, 22);
    inf[2000] = std::numeric_limits<double>::infinity();
    inf[2001] = -0.0;
    auto lead = testing::random_walk(5000, 23);
    for (std::size_t i = 0; i < 40; ++i) lead[i] = payload_nan(0x8000000000000ull | (i + 1), true);
    // Flat stretches (the volatility sum at or near zero), runs in one direction (the change equal to
    // the sum) and signed zeros, each longer than the windows, so that every smoothing case meets
    // every place in a step of rows.
    auto shapes = testing::random_walk(5000, 24);
    for (std::size_t i = 300; i < 5000; i += 700) {
        for (std::size_t j = i; j < i + 90; ++j) shapes[j] = 101.25;
        for (std::size_t j = i + 90; j < i + 180; ++j) shapes[j] = static_cast<double>(j) * 0.5;
        for (std::size_t j = i + 180; j < i + 260; ++j) shapes[j] = j % 3 == 0 ? -0.0 : 0.0;
    }
    for (const auto* in : {&x, &inf, &lead, &shapes}) {
        const std::span<const double> v(*in);
        std::size_t f = 0;
        while (std::isnan(v[f])) ++f;
        for (const std::uint64_t n : {1u, 10u, 30u}) {
            const std::size_t k = f + static_cast<std::size_t>(n) + 1;
            const auto tail = kama::kama_resume(v, n, k, *kama::kama_seed(v.first(k), n));
            ASSERT_TRUE(tail.has_value());
            for (const std::size_t settled : {v.size(), v.size() - 1, std::size_t{1500}, k}) {
                const auto first = kama::kama_first(v, n, settled);
                EXPECT_TRUE(bit_equal(first.rows().subspan(k), tail->values)) << n << " " << settled;
                const auto seed = kama::kama_seed(v.first(settled), n);
                ASSERT_EQ(first.state.has_value(), seed.has_value());
                if (seed) {
                    EXPECT_TRUE(bit_equal(*first.state, *seed)) << settled;
                }
                std::uint64_t last_nan = 0;
                for (std::size_t i = k; i < v.size(); ++i) {
                    if (std::isnan(v[i])) last_nan = std::bit_cast<std::uint64_t>(v[i]);
                    if (last_nan) {
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(first.rows()[i]), last_nan) << i;
                    }
                }
            }
        }
    }
}

// Long runs go as pieces of segments side by side (with AVX2 and the fused multiply-add): the batch
// still equals the row-by-row resume bit for bit, and its state the seed's, whether a segment's
// warm-up settles on the true state, falls short of it (a stretch that swings back and forth, where
// the average forgets slowly: the segment runs again from the true state), meets a NaN or infinity
// (from there on NaN), or the settled end cuts a piece; and whichever way a run goes where warm-ups
// are long (in fewer, longer pieces, in one pass, or segments that stop after a piece and go on in
// one pass, then in segments again).
TEST(Kama, LongBatchEqualsRowByRow) {
    const auto with = [](std::size_t len, std::uint64_t seed, auto&& shape) {
        auto v = testing::random_walk(len, seed);
        shape(v);
        return v;
    };
    const std::vector<std::vector<double>> inputs = {
        testing::random_walk(70001, 31),
        with(200003, 32, [](V&) {}),
        // Back and forth by a cent over most of the input, a flat stretch, and a walk again.
        with(90000, 33,
             [](V& v) {
                 for (std::size_t i = 2000; i < 70000; ++i) v[i] = 100.0 + (i % 2 ? 0.01 : 0.0) + (i % 7) * 1e-6;
                 for (std::size_t i = 70000; i < 75000; ++i) v[i] = 55.5;
             }),
        // Back and forth with a period shorter than the window: the efficiency ratio near zero.
        with(140000, 34, [](V& v) { for (std::size_t i = 0; i < 140000; ++i) v[i] = i % 4 < 2 ? 1.0 : 1.5; }),
        // A walk, a long swing where segments stop and the run goes on in one pass, and a walk in
        // segments again.
        with(700000, 38,
             [](V& v) {
                 for (std::size_t i = 150000; i < 450000; ++i) v[i] = 100.0 + (i % 2 ? 0.01 : 0.0) + (i % 7) * 1e-6;
             }),
        // Back and forth by a cent over a million rows: warm-ups too long for the most pieces, which
        // fewer, longer pieces pay for.
        with(1'000'003, 39,
             [](V& v) {
                 for (std::size_t i = 1000; i < v.size(); ++i) v[i] = 100.0 + (i % 2 ? 0.01 : 0.0) + (i % 7) * 1e-6;
             }),
        // A NaN early: every later row NaN, over several pieces.
        with(300000, 37, [](V& v) { v[5000] = std::bit_cast<double>(0x7FF800000000BEEFull); }),
        // Infinities part way, then a NaN late in the last piece.
        with(100000, 35,
             [](V& v) {
                 v[30001] = std::numeric_limits<double>::infinity();
                 v[30002] = -std::numeric_limits<double>::infinity();
                 v[95001] = std::bit_cast<double>(0xFFF8000000000BADull);
             }),
        // Leading NaNs, so the run starts past the first row.
        with(80000, 36, [](V& v) { for (std::size_t i = 0; i < 333; ++i) v[i] = NaN; }),
    };
    for (const auto& in : inputs) {
        const std::span<const double> v(in);
        std::size_t f = 0;
        while (std::isnan(v[f])) ++f;
        for (const std::uint64_t n : {1u, 2u, 10u, 30u, 200u}) {
            const std::size_t k = f + static_cast<std::size_t>(n) + 1;
            const auto tail = kama::kama_resume(v, n, k, *kama::kama_seed(v.first(k), n));
            ASSERT_TRUE(tail.has_value());
            for (const std::size_t settled : {v.size(), v.size() - 1, v.size() / 2 + 7, std::size_t{70000}}) {
                const auto first = kama::kama_first(v, n, settled);
                EXPECT_TRUE(bit_equal(first.rows().subspan(k), tail->values))
                    << v.size() << " " << n << " " << settled;
                const auto seed = kama::kama_seed(v.first(settled), n);
                ASSERT_EQ(first.state.has_value(), seed.has_value());
                if (seed) {
                    EXPECT_TRUE(bit_equal(*first.state, *seed)) << v.size() << " " << n << " " << settled;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sarnel
