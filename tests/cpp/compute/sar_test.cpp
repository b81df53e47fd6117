/*
 * Checks the parabolic stop-and-reverse indicator in two forms: sar with one acceleration pair,
 * and sarext with separate long and short settings, a start value and a reversal offset. Small
 * hand-made series pin the starting side, reversals and factor growth. The later tests compare
 * ways of reaching the same row: a batch call over the whole series, a seed state from the first
 * rows carried on by resume, and a peek at one row from a state. Results that may hold NaN are
 * compared with bit_equal, because NaN never equals itself under ==.
 */
#include "compute/indicators/trend/sar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "continuation.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::NaN;
using V = std::vector<double>;

// Builds sarext settings that mirror sar(a, m): start value 0 and offset 0, then initial factor,
// step and maximum for longs, and the same three for shorts. With start value 0 the first two bars
// choose the side, as they do in sar.
sar::SarextParams plain(double a, double m) { return {0.0, 0.0, a, a, m, a, a, m}; }

TEST(ParabolicSar, ShortInputsAndStartingSide) {
    EXPECT_TRUE(sar::sar(V{}, V{}, 0.02, 0.2).empty());
    // One bar gives one NaN row and no state, since a side can only be chosen from the move
    // between two bars.
    EXPECT_TRUE(bit_equal(sar::sar(V{2}, V{1}, 0.02, 0.2), V{NaN}));
    EXPECT_FALSE(sar::sar_seed(V{2}, V{1}, 0.02, 0.2));
    // The first bar falls more than it rises: short, row 1 tested against high[0].
    const V h1 = {10, 9.5, 9}, l1 = {9, 8, 7.5};
    // The low drops by 1 while the high rises by -0.5, so the position is short. High 9.5 stays
    // under the stop of 10, which is therefore the output.
    EXPECT_EQ(sar::sar(h1, l1, 0.02, 0.2)[1], 10.0);
    EXPECT_EQ((*sar::sar_seed(h1, l1, 0.02, 0.2))[0], 0.0);
    // Equal moves start long against low[0]; a low at or below it reverses on row 1 already.
    const V h2 = {10, 9, 12}, l2 = {9, 10, 9};
    // High and low both fall by 1, so the upward move is -1 and the downward move is 9 - 10 = -1:
    // a tie. Low 10 stays above the stop of 9.
    EXPECT_EQ(sar::sar(h2, l2, 0.02, 0.2)[1], 9.0);
    const V h3 = {10, 11}, l3 = {9, 8};
    // Both moves are 1, again a tie and a long start at stop 9. Low 8 is under it, so row 1
    // reports the highest high so far, 11, instead of the stop.
    EXPECT_EQ(sar::sar(h3, l3, 0.02, 0.2)[1], 11.0);
}

TEST(ParabolicSar, ReversalOnTouchOutputsRaisedExtreme) {
    // Long from row 1 (stop 9, ep 12); row 2's low touches the stop exactly.
    const V h = {10, 12, 11.5, 11}, l = {9, 10, 9.06, 9};
    const auto s = sar::sar(h, l, 0.02, 0.2);
    EXPECT_EQ(s[1], 9.0);
    // Stop for row 2: 9 + 0.02 * (12 - 9) = 9.06, clamped below by lows 10 and 9.06... min(9.06, 10, 10)=9.06.
    EXPECT_EQ(s[2], std::fmax(std::fmax(12.0, 12.0), 11.5));
    // After going short the next stop is not below the reversal row's or previous row's high.
    EXPECT_GE(s[3], 12.0);
}

TEST(ParabolicSar, FactorGrowsOnlyOnStrictlyNewExtremesUpToTheMaximum) {
    // Rising highs keep the position long; each strictly higher high adds 0.02, equal highs do not.
    V h = {10, 11, 12, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, l;
    for (double v : h) l.push_back(v - 1.0);
    // Element 1 of the sar state is the acceleration factor, read here after the first k rows.
    auto af_after = [&](std::size_t k) {
        return (*sar::sar_seed(std::span(h).first(k), std::span(l).first(k), 0.02, 0.1))[1];
    };
    // Row 1 starts at 0.02, high 12 on row 2 lifts it to 0.04, and highs 13, 14 and 15 bring it to
    // the cap of 0.1. The later highs leave it there.
    EXPECT_EQ(af_after(2), 0.02);
    EXPECT_EQ(af_after(3), 0.04);
    EXPECT_EQ(af_after(4), 0.04);  // equal high: no growth
    EXPECT_EQ(af_after(15), 0.1);  // capped
    // sarext keeps the factor of the side it leaves.
    const auto b = testing::random_bars(200, 12);
    // In a sarext state, element 1 is the long factor and element 2 the short one. Both must stay
    // within their own limits after every prefix, whichever side is open, so the short factor
    // can't drop below its initial 0.01 even while long.
    for (std::size_t k = 3; k < 200; ++k) {
        const auto st = *sar::sarext_seed(std::span(b.high).first(k), std::span(b.low).first(k),
                                          sar::SarextParams{0, 0, 0.02, 0.02, 0.2, 0.01, 0.01, 0.05});
        EXPECT_LE(st[1], 0.2);
        EXPECT_LE(st[2], 0.05);
        EXPECT_GE(st[2], 0.01);
    }
}

TEST(ParabolicSar, AccelerationAboveMaximumIsClamped) {
    const auto b = testing::random_bars(200, 7);
    // A step of 0.5 with maximum 0.2 has to act as 0.2 from the first row on, not only once the
    // factor grows.
    EXPECT_TRUE(bit_equal(sar::sar(b.high, b.low, 0.5, 0.2), sar::sar(b.high, b.low, 0.2, 0.2)));
}

TEST(ParabolicSar, ExtendedWithSymmetricArgumentsIsPlainSarWithShortsNegated) {
    const auto b = testing::random_bars(400, 3);
    const auto s = sar::sar(b.high, b.low, 0.02, 0.2);
    const auto e = sar::sarext(b.high, b.low, plain(0.02, 0.2));
    ASSERT_EQ(s.size(), e.size());
    EXPECT_TRUE(std::isnan(e[0]));
    bool saw_short = false;
    // Row 0 is NaN in both results and would fail an equality check, so the comparison starts at
    // row 1.
    for (std::size_t i = 1; i < s.size(); ++i) {
        EXPECT_EQ(std::fabs(e[i]), s[i]) << i;
        saw_short |= e[i] < 0;
    }
    // Without at least one negative row the sign convention would go untested.
    EXPECT_TRUE(saw_short);
}

TEST(ParabolicSar, ExtendedStartValueAndOffset) {
    const auto b = testing::random_bars(50, 9);
    auto p = plain(0.02, 0.2);
    // The sign of a nonzero start value picks the side and its size is the first stop: -200 opens
    // short at 200, 1.0 opens long at 1.
    p.start_value = -200.0;
    const auto e = sar::sarext(b.high, b.low, p);
    EXPECT_EQ(e[1], -200.0);  // starts short at |start| and reports it negative
    p.start_value = 1.0;
    EXPECT_EQ(sar::sarext(b.high, b.low, p)[1], 1.0);
    // An offset widens each reversal's stop.
    auto q = plain(0.02, 0.2);
    q.offset_on_reverse = 0.01;
    const auto w = sar::sarext(b.high, b.low, q), z = sar::sarext(b.high, b.low, plain(0.02, 0.2));
    // Zero stands for "not found", which works because the search starts at row 2. A sign change
    // between neighbouring rows marks a reversal.
    std::size_t first_rev = 0;
    for (std::size_t i = 2; i < z.size() && !first_rev; ++i)
        if ((z[i] < 0) != (z[i - 1] < 0)) first_rev = i;
    ASSERT_GT(first_rev, 0u);
    const double base = std::fabs(z[first_rev]);
    // The offset acts only on a reversal, so both runs agree up to this row and share the same
    // base. A base of 100 becomes 101 on a turn to short and 99 on a turn to long, each time
    // further from price.
    EXPECT_EQ(std::fabs(w[first_rev]), z[first_rev] < 0 ? base + 0.01 * base : base - 0.01 * base);
}

TEST(ParabolicSar, ResumeAndPeekRefusals) {
    const auto b = testing::random_bars(20, 1);
    const auto st = *sar::sar_seed(std::span(b.high).first(5), std::span(b.low).first(5), 0.02, 0.2);
    // A state exists from two rows on, so row 2 is the earliest that can be resumed or peeked; 0
    // and 1 are refused. A peek also needs its row to exist, so 20 is refused for 20 bars.
    EXPECT_FALSE(sar::sar_resume(b.high, b.low, 0.02, 0.2, 0, st));
    EXPECT_FALSE(sar::sar_resume(b.high, b.low, 0.02, 0.2, 1, st));
    EXPECT_FALSE(sar::sar_peek(b.high, b.low, 1, st));
    EXPECT_FALSE(sar::sar_peek(b.high, b.low, 20, st));
    const auto est = *sar::sarext_seed(std::span(b.high).first(5), std::span(b.low).first(5), plain(0.02, 0.2));
    EXPECT_FALSE(sar::sarext_peek(b.high, b.low, 0.0, 1, est));
    EXPECT_FALSE(sar::sarext_resume(b.high, b.low, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2, 1, est));
}

TEST(ParabolicSar, PeekWithNaNPriceReturnsPreparedStop) {
    // Element 0 is the side (1 long, 0 short), element 2 the extreme and element 3 the stop
    // already prepared for the coming row. Comparisons with NaN are false, so no reversal triggers
    // and that stop comes back. The zeros in the earlier rows must not pull it down.
    const V lng = {1.0, 0.02, 12.0, 9.5, 12.0, 10.0};
    const V shrt = {0.0, 0.02, 8.0, 11.0, 12.0, 10.0};
    const V h = {0, 0, NaN}, l = {0, 0, NaN};
    EXPECT_EQ(*sar::sar_peek(h, l, 2, lng), 9.5);
    EXPECT_EQ(*sar::sar_peek(h, l, 2, shrt), 11.0);
    // The peek reverses exactly when the step does: on a touch.
    const V h2 = {0, 0, 11}, l2 = {0, 0, 9.5};
    EXPECT_EQ(*sar::sar_peek(h2, l2, 2, lng), 12.0);
}

// Bars whose character changes every few hundred rows: a random walk, a steady trend (the stop meets
// the lows on most rows), pure noise (a reversal every few rows), and stretches holding a NaN, an
// infinity, prices near the largest finite values, zeros of both signs, equal prices, and a NaN
// every few rows.
testing::Bars regimes(std::size_t len, std::uint32_t seed) {
    // Seeding the generator from the argument gives each test its own repeatable series.
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 2.0);
    testing::Bars b;
    double v = 100.0;
    for (std::size_t i = 0; i < len; ++i) {
        // Each regime lasts 700 rows, so 6300 rows cover all nine and a 7000-row series ends with
        // a second random walk. A 2500-row series stops inside regime 3, just after its NaN at row
        // 2450.
        const std::size_t regime = (i / 700) % 9;
        double h, l;
        if (regime == 1) {
            v += 0.5 + 0.01 * z(gen);
            h = v + u(gen), l = v - u(gen);
        } else if (regime == 2) {
            // The walk value v is left untouched here, so the next regime carries on from where
            // the trend ended.
            h = 100.0 + z(gen) + u(gen), l = h - 2.0 * u(gen);
        } else {
            v += z(gen);
            h = v + u(gen), l = v - u(gen);
        }
        if (regime == 3 && i % 700 == 350) h = NaN;
        if (regime == 4 && i % 700 == 100) l = -std::numeric_limits<double>::infinity();
        // Scaling by 2^1000 turns a price of 512 into 2^1009, still finite below the limit near
        // 2^1024.
        if (regime == 5) h *= 0x1p1000, l *= 0x1p1000;
        // Row 4200 gets a high of -0.0 and row 4203 a high of 0.0. The two compare equal with ==,
        // so they exercise ties whose sign can still differ in the output.
        if (regime == 6 && i % 3 == 0) h = (i % 2) ? 0.0 : -0.0, l = -0.0;
        // The high is rounded first, so the low lands on h, h - 1 or h - 2. This yields many equal
        // extremes and exact touches of whole-number prices.
        if (regime == 7) h = std::round(h), l = std::round(h - u(gen));
        if (regime == 8 && i % 5 == 0) (i % 2 ? h : l) = NaN;
        b.high.push_back(h);
        b.low.push_back(l);
    }
    return b;
}

TEST(ParabolicSar, BatchEqualsTheStepRowByRowOverChangingPrices) {
    // Row-by-row resumes take the step by the definition; the batch takes the block loops.
    const std::size_t len = 7000;
    // Besides ordinary values, these cover a step above its maximum, a factor fixed at zero and a
    // negative step.
    const std::pair<double, double> params[] = {{0.02, 0.2}, {0.001, 0.9}, {0.3, 0.25}, {0.0, 0.0}, {-0.1, 0.2}};
    // The sets cover unequal long and short factors, a forced short start at 150, and an offset of
    // 1.5, which takes a stop of 100 to 100 - 150 = -50 on a turn to long, across zero.
    const sar::SarextParams ext[] = {plain(0.02, 0.2),
                                     {0.0, 0.01, 0.01, 0.03, 0.25, 0.04, 0.001, 0.6},
                                     {-150.0, 0.5, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2},
                                     {0.0, 1.5, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2}};
    for (std::uint32_t seed : {4u, 5u}) {
        const auto b = regimes(len, seed);
        // Seeds from two rows, then resumes one row at a time, handing each returned state to the
        // next call. Every resume sees k + 1 rows and starts at k, so it yields exactly one value.
        auto stepwise = [&](auto seed_of, auto resume_of) {
            std::vector<double> out = {NaN, NaN};
            auto state = *seed_of(2);
            out[1] = NaN;
            for (std::size_t k = 2; k < len; ++k) {
                auto r = *resume_of(k, state);
                out.push_back(r.values.at(0));
                state = r.state;
            }
            return std::pair{out, state};
        };
        for (auto [a, m] : params) {
            const auto batch = sar::sar(b.high, b.low, a, m);
            auto [rows, state] = stepwise(
                [&](std::size_t k) { return sar::sar_seed(std::span(b.high).first(k), std::span(b.low).first(k), a, m); },
                [&](std::size_t k, const std::vector<double>& s) {
                    return sar::sar_resume(std::span(b.high).first(k + 1), std::span(b.low).first(k + 1), a, m, k, s);
                });
            // No resume produces row 1, so the batch value is copied in. The real comparison
            // begins at row 2.
            rows[1] = batch[1];
            EXPECT_TRUE(bit_equal(rows, batch)) << a << " " << m;
            // The state after the last single step must also match a seed over the whole series,
            // so later resumes would continue identically.
            EXPECT_TRUE(bit_equal(*sar::sar_seed(b.high, b.low, a, m), state)) << a << " " << m;
        }
        for (const auto& p : ext) {
            const auto batch = sar::sarext(b.high, b.low, p);
            auto [rows, state] = stepwise(
                [&](std::size_t k) { return sar::sarext_seed(std::span(b.high).first(k), std::span(b.low).first(k), p); },
                [&](std::size_t k, const std::vector<double>& s) {
                    return sar::sarext_resume(std::span(b.high).first(k + 1), std::span(b.low).first(k + 1),
                                              p.offset_on_reverse, p.accel_init_long, p.accel_long, p.accel_max_long,
                                              p.accel_init_short, p.accel_short, p.accel_max_short, k, s);
                });
            rows[1] = batch[1];
            EXPECT_TRUE(bit_equal(rows, batch)) << p.offset_on_reverse << " " << p.accel_long;
            EXPECT_TRUE(bit_equal(*sar::sarext_seed(b.high, b.low, p), state));
        }
    }
}

TEST(ParabolicSar, ResumeFromAnyFactorEqualsTheStepRowByRow) {
    // A saved state may hold a factor that its parameters' sequence never forms (saved under other
    // parameters, or its own maximum, zero or one): a long resume takes the block loops from it, a
    // resume of one row at a time the step by the definition.
    const std::size_t len = 2500, start = 40;
    const auto b = regimes(len, 6);
    // With step 0.03 and maximum 0.25 the sequence runs 0.03, 0.06 and so on up to 0.25. None of
    // these factors is on it, and 1.0 even exceeds the maximum.
    const double factors[] = {0.0375, 0.2, 0.0, 1.0, 0.02};
    auto stepwise = [&](std::vector<double> state, auto resume_of) {
        std::vector<double> out;
        for (std::size_t k = start; k < len; ++k) {
            auto r = *resume_of(k, state);
            out.push_back(r.values.at(0));
            state = r.state;
        }
        return std::pair{out, state};
    };
    for (double af : factors) {
        auto state = *sar::sar_seed(std::span(b.high).first(start), std::span(b.low).first(start), 0.03, 0.25);
        state[1] = af;
        // Returns values only for rows from start on, 2460 of them, which is why the stepwise
        // output here begins empty rather than with two NaN rows.
        const auto whole = *sar::sar_resume(b.high, b.low, 0.03, 0.25, start, state);
        auto [rows, last] = stepwise(state, [&](std::size_t k, const std::vector<double>& s) {
            return sar::sar_resume(std::span(b.high).first(k + 1), std::span(b.low).first(k + 1), 0.03, 0.25, k, s);
        });
        EXPECT_TRUE(bit_equal(rows, whole.values)) << af;
        EXPECT_TRUE(bit_equal(last, whole.state)) << af;

        const sar::SarextParams p{0.0, 0.01, 0.01, 0.03, 0.25, 0.04, 0.001, 0.6};
        auto ext = *sar::sarext_seed(std::span(b.high).first(start), std::span(b.low).first(start), p);
        ext[1] = af;
        // The short factor gets the complement, so 0.0375 pairs with 0.9625, above the short
        // maximum of 0.6. Both sides thus begin from unusual factors.
        ext[2] = 1.0 - af;
        auto resume = [&](std::span<const double> h, std::span<const double> l, std::size_t k,
                          const std::vector<double>& s) {
            return sar::sarext_resume(h, l, p.offset_on_reverse, p.accel_init_long, p.accel_long, p.accel_max_long,
                                      p.accel_init_short, p.accel_short, p.accel_max_short, k, s);
        };
        const auto ext_whole = *resume(b.high, b.low, start, ext);
        auto [ext_rows, ext_last] = stepwise(ext, [&](std::size_t k, const std::vector<double>& s) {
            return resume(std::span(b.high).first(k + 1), std::span(b.low).first(k + 1), k, s);
        });
        EXPECT_TRUE(bit_equal(ext_rows, ext_whole.values)) << af;
        EXPECT_TRUE(bit_equal(ext_last, ext_whole.state)) << af;
    }
}

TEST(ParabolicSar, SeedResumePeekEqualBatch) {
    // With 0.1 and 0.15 the first new extreme already reaches the cap, since 0.1 + 0.1 exceeds
    // 0.15.
    const std::pair<double, double> params[] = {{0.02, 0.2}, {0.1, 0.15}};
    const sar::SarextParams ext[] = {plain(0.02, 0.2),
                                     {0.0, 0.005, 0.01, 0.03, 0.25, 0.04, 0.01, 0.1},
                                     {-120.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2}};
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const auto b = testing::random_bars(300, seed, seed == 3 ? 25 : 0);
        for (auto [a, m] : params) {
            // The four callables are the batch, a seed from the first k rows, a resume from row k
            // to the end, and a peek at row k. The sar peek takes no acceleration settings because
            // the state already holds the prepared stop.
            testing::Forms f{
                [&] { return sar::sar(b.high, b.low, a, m); },
                [&](std::size_t k) {
                    return sar::sar_seed(std::span(b.high).first(k), std::span(b.low).first(k), a, m);
                },
                [&](std::size_t k, std::span<const double> s) { return sar::sar_resume(b.high, b.low, a, m, k, s); },
                [&](std::size_t k, std::span<const double> s) { return sar::sar_peek(b.high, b.low, k, s); }};
            EXPECT_GT(testing::check_continuation(f, 300, "sar"), 5u);
        }
        for (const auto& p : ext) {
            testing::Forms f{
                [&] { return sar::sarext(b.high, b.low, p); },
                [&](std::size_t k) {
                    return sar::sarext_seed(std::span(b.high).first(k), std::span(b.low).first(k), p);
                },
                [&](std::size_t k, std::span<const double> s) {
                    return sar::sarext_resume(b.high, b.low, p.offset_on_reverse, p.accel_init_long, p.accel_long,
                                              p.accel_max_long, p.accel_init_short, p.accel_short,
                                              p.accel_max_short, k, s);
                },
                [&](std::size_t k, std::span<const double> s) {
                    // Unlike the sar peek, this one needs the offset, since a reversal on the
                    // peeked row applies it to the reported stop.
                    return sar::sarext_peek(b.high, b.low, p.offset_on_reverse, k, s);
                }};
            EXPECT_GT(testing::check_continuation(f, 300, "sarext"), 5u);
        }
    }
}

}  // namespace
}  // namespace sarnel
