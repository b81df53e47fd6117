/*
 * Checks the Hilbert engine row by row, its saved state, its lookup tables and the ring that turns
 * prices into a phase. An engine is started over a price series and stepped in row order from row
 * 12, carrying its state from each step to the next, so rows cannot be skipped or repeated. The
 * quicker paths, the fast step and the skipped arctangent, are held to the plain ones bit for bit.
 * Exact comparisons repeat the code's own operations in the same order, since another order may
 * round differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compute/indicators/hilbert/engine.h"

namespace sarnel::hilbert {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> random_walk(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> step(0.0, 1.0);
    std::vector<double> p(n);
    double x = 100.0;
    for (double& v : p) {
        x += step(gen);
        v = x;
    }
    return p;
}

// Row 12 is the first the engine steps, so twelve rows or fewer leave the records at zero, not
// NaN, and still one for each price.
TEST(HilbertEngineSeries, ShortInputGivesAllZeroRecords) {
    for (std::size_t len : {0u, 1u, 5u, 12u}) {
        const auto p = random_walk(len, 1);
        const auto rec = engine_series(p);
        ASSERT_EQ(rec.size(), len);
        for (const auto& r : rec) {
            EXPECT_EQ(r.smooth_period, 0.0);
            EXPECT_EQ(r.smoothed_price, 0.0);
            EXPECT_EQ(r.i1, 0.0);
            EXPECT_EQ(r.q1, 0.0);
        }
    }
}

// The in-phase value is a detrender value three rows old. The first comes from row 12, so 12 + 3 =
// 15 is the first row that can differ from zero.
TEST(HilbertEngineSeries, InPhaseIsZeroUntilTheDetrenderOfRowTwelveArrives) {
    const auto p = random_walk(40, 2);
    const auto rec = engine_series(p);
    for (std::size_t i = 12; i <= 14; ++i) EXPECT_EQ(rec[i].i1, 0.0) << i;
    EXPECT_NE(rec[15].i1, 0.0);
}

TEST(HilbertEngineSeries, FirstStepRaisesThePeriodToItsLowerLimit) {
    const auto p = random_walk(20, 3);
    const auto rec = engine_series(p);
    // The raw period is lifted to 6, then smoothed twice against a previous value of 0, giving 6 *
    // 0.2 = 1.2 and 1.2 * 0.33 = 0.396.
    const double period = 6.0 * 0.2 + 0.0 * 0.8;
    EXPECT_EQ(rec[12].smooth_period, period * 0.33 + 0.0 * 0.67);
}

TEST(HilbertEngineSeries, SmoothedPriceIsTheFourRowWeightedAverage) {
    const auto p = random_walk(30, 4);
    const auto rec = engine_series(p);
    for (std::size_t i = 12; i < p.size(); ++i) {
        const double expected = (4 * p[i] + 3 * p[i - 1] + 2 * p[i - 2] + p[i - 3]) / 10.0;
        EXPECT_NEAR(rec[i].smoothed_price, expected, 1e-11) << i;
    }
}

TEST(HilbertEngine, IndexCyclesAndAdvancesAfterEveryEvenRow) {
    const auto p = random_walk(30, 5);
    HilbertEngine e = HilbertEngine::start(p);
    // Row 12 uses slot 0, rows 13-14 slot 1, rows 15-16 slot 2, rows 17-18 slot 0 again.
    const std::uint64_t used[] = {0, 1, 1, 2, 2, 0, 0, 1};
    for (std::size_t i = 12; i < 20; ++i) {
        // The index is read before the step, so it is the slot this row is about to use. Row 12 is
        // even and moves it from 0 to 1; row 13 leaves it there; row 14 moves it to 2.
        EXPECT_EQ(e.hilbert_index, used[i - 12]) << i;
        e.step(p, i, i);
    }
}

TEST(HilbertEngine, RestoreRefusesEarlyStartShortStateAndForeignIndex) {
    const auto p = random_walk(30, 6);
    HilbertEngine e = HilbertEngine::start(p);
    for (std::size_t i = 12; i < 30; ++i) e.step(p, i, i);
    IndicatorState s = e.save_state();
    ASSERT_EQ(s.size(), 54u);
    EXPECT_FALSE(HilbertEngine::restore_state(s, 12));
    // Start 13 is accepted although the state was taken after 30 rows: restoring checks that the
    // row is late enough, not that the state belongs to it. Callers have to keep the two together.
    EXPECT_TRUE(HilbertEngine::restore_state(s, 13));
    EXPECT_FALSE(HilbertEngine::restore_state(std::span(s).first(53), 30));
    s[3] = 2.0;
    ASSERT_TRUE(HilbertEngine::restore_state(s, 30));
    EXPECT_EQ(HilbertEngine::restore_state(s, 30)->hilbert_index, 2u);
    // 3 is the first index outside the cycle of 0, 1 and 2. The other two fit no integer type, and
    // C++ leaves such a conversion undefined, so a plain cast could not decide the refusal.
    for (double bad : {3.0, 1e300, kInf}) {
        s[3] = bad;
        EXPECT_FALSE(HilbertEngine::restore_state(s, 30)) << bad;
    }
    s[3] = NAN;  // truncates to 0
    ASSERT_TRUE(HilbertEngine::restore_state(s, 30));
    EXPECT_EQ(HilbertEngine::restore_state(s, 30)->hilbert_index, 0u);
}

TEST(HilbertEngine, SaveRestoreRoundTripContinuesBitForBit) {
    const auto p = random_walk(200, 7);
    HilbertEngine whole = HilbertEngine::start(p);
    HilbertEngine part = HilbertEngine::start(p);
    for (std::size_t i = 12; i < 77; ++i) {
        whole.step(p, i, i);
        part.step(p, i, i);
    }
    const IndicatorState saved = part.save_state();
    auto restored = HilbertEngine::restore_state(saved, 77);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->save_state(), saved);
    for (std::size_t i = 77; i < p.size(); ++i) {
        const auto a = whole.step(p, i, i);
        const auto b = restored->step(p, i, i);
        ASSERT_EQ(a.smooth_period, b.smooth_period) << i;
        ASSERT_EQ(a.i1, b.i1) << i;
        ASSERT_EQ(a.q1, b.q1) << i;
        ASSERT_EQ(a.smoothed_price, b.smoothed_price) << i;
    }
}

struct StepCase {
    const char* name;
    std::vector<double> p;
};

std::vector<StepCase> step_cases() {
    std::vector<StepCase> out;
    out.push_back({"walk", random_walk(3000, 21)});
    std::vector<double> p(3000);
    // A cycle of 4 rows is shorter than the smallest period allowed, so the limit at 6 comes into
    // play. The 200-row cycle does the same for the limit at 50.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = 100.0 + 5.0 * std::sin(6.283185307179586 * i / 4.0);
    out.push_back({"cycle_4_period_at_6", p});
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = 100.0 + 5.0 * std::sin(6.283185307179586 * i / 200.0);
    out.push_back({"cycle_200_period_at_50", p});
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = 100.0 + 0.01 * i;
    out.push_back({"trend", p});
    p = random_walk(3000, 22);
    for (std::size_t i = 100; i < 700; ++i) p[i] = 50.0;  // the phasor's products reach zero
    for (std::size_t i = 1500; i < 1530; ++i) p[i] = -0.0;
    // Products of two such prices fall below the smallest double and become zero, though the
    // prices themselves are not zero.
    for (std::size_t i = 2000; i < 2600; ++i) p[i] = 1e-300;
    out.push_back({"flat_zero_tiny", p});
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = i % 2 == 0 ? 101.0 : 99.0;
    out.push_back({"alternating", p});
    p = random_walk(3000, 23);
    p[700] = kInf;  // every later value NaN, the same NaN whatever the order of the operands
    out.push_back({"infinity", p});
    p = random_walk(3000, 24);
    p[900] = -kInf;
    p[901] = kInf;
    out.push_back({"infinities", p});
    // Near 2^1000 a sum with weights adding to 10 is still finite, but the product of two prices
    // passes the largest double, just under 2^1024, and becomes infinite.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::ldexp(1.0, 1000) * (1.0 + 1e-3 * std::sin(i * 0.3));
    out.push_back({"huge", p});
    return out;
}

class FastStep : public ::testing::TestWithParam<StepCase> {};

// The fast step (for prices without NaN) is the general step's operations: every row's values and the
// engine's state after it, bit for bit.
TEST_P(FastStep, EqualsTheGeneralStepBitForBit) {
    const auto& p = GetParam().p;
    const auto bits = [](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    const engine::PeriodLimits& limits = engine::build_period_limits();
    HilbertEngine general = HilbertEngine::start(p);
    HilbertEngine fast = HilbertEngine::start(p);
    for (std::size_t i = 12; i < p.size(); ++i) {
        const auto a = general.step(p, i, i);
        const auto b = fast.step_fast(p, i, i, limits);
        ASSERT_EQ(bits(a.smooth_period), bits(b.smooth_period)) << i;
        ASSERT_EQ(bits(a.smoothed_price), bits(b.smoothed_price)) << i;
        ASSERT_EQ(bits(a.i1), bits(b.i1)) << i;
        ASSERT_EQ(bits(a.q1), bits(b.q1)) << i;
        // Successive checks of the whole state, 97 rows apart, land on successive places in the
        // index's six-row cycle, as 97 = 16 * 6 + 1. Both parities and all three slots are
        // therefore covered.
        if (i % 97 == 0) {
            const IndicatorState x = general.save_state(), y = fast.save_state();
            ASSERT_EQ(x.size(), y.size());
            for (std::size_t k = 0; k < x.size(); ++k) ASSERT_EQ(bits(x[k]), bits(y[k])) << i << " slot " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Prices, FastStep, ::testing::ValuesIn(step_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Skipping the arctangent where the measured period lies beyond a limit leaves every limited period
// as the arctangent gives it: at the table's bounds and a few units in the last place around them,
// around the true turning points of each previous period, at grid points and between them, and for
// signed zeros, infinities, NaNs, tiny, huge and negative ratios.
TEST(PeriodLimits, SkippedArctangentLeavesTheLimitedPeriodUnchanged) {
    using engine::PeriodLimits;
    const PeriodLimits& t = engine::build_period_limits();
    EXPECT_EQ(&t, &engine::build_period_limits());
    const auto bits = [](double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    // The reference path takes the arctangent for every ratio. For r = 1 the angle is 45 degrees
    // and the period 360 / 45 = 8, which is then held within the limits.
    const auto exact = [](double r, double old) {
        return engine::limit_period(360.0 / (std::atan(r) * engine::kRadToDeg), old);
    };
    std::vector<double> olds = {6.0, 50.0, std::nextafter(50.0, 0.0), std::nextafter(6.0, 0.0), 50.001, kNan, 0.0, 1.2};
    std::mt19937_64 gen(41);
    std::uniform_real_distribution<double> any(6.0, 50.0);
    for (int j = 0; j < 200; ++j) olds.push_back(any(gen));
    for (std::size_t k = 0; k < PeriodLimits::kPoints; k += 7) {
        const double grid = PeriodLimits::kFirst + static_cast<double>(k) / PeriodLimits::kSteps;
        olds.insert(olds.end(), {grid, std::nextafter(grid, 0.0), std::nextafter(grid, 100.0)});
    }
    std::vector<double> near_bounds;
    for (std::size_t k = 0; k < PeriodLimits::kPoints; k += 3) {
        for (double b : {t.above[k], t.below[k]}) {
            if (!std::isfinite(b)) continue;
            near_bounds.insert(near_bounds.end(), {b, std::nextafter(b, 0.0), std::nextafter(b, kInf), b * (1.0 - 1e-7),
                                                   b * (1.0 + 1e-7)});
        }
    }
    std::size_t skipped = 0, checked = 0;
    for (double old : olds) {
        std::vector<double> rs = {0.0, -0.0, kInf, -kInf, kNan, -kNan, 1e-310, -1e-310, 1e300, -1.0, 0.5, 1.0, 2.0};
        rs.insert(rs.end(), near_bounds.begin(), near_bounds.end());
        // A limit starts to act where the measured period equals it, at the angle 2 pi / limit, so
        // the ratio there is that angle's tangent. With a previous period of 6 the upper limit is
        // 6 * 1.5 = 9, the angle 40 degrees and the ratio about 0.839.
        for (double turn : {std::tan(6.283185307179586 / (old * 1.5)), std::tan(6.283185307179586 / (old * 0.67)),
                            std::tan(6.283185307179586 / 50.0), std::tan(6.283185307179586 / 6.0)}) {
            for (double d : {1e-3, 1e-5, 1e-6, 1e-7, 1e-9}) rs.insert(rs.end(), {turn * (1.0 - d), turn * (1.0 + d)});
        }
        for (double r : rs) {
            // Where the arctangent is skipped this is not the true period, so only the value after
            // limiting may be compared with the reference.
            const double fast = engine::measured_period(r, old);
            ASSERT_EQ(bits(engine::limit_period(fast, old)), bits(exact(r, old))) << "r " << r << " old " << old;
            // The forms the fast step takes, with the grid point and the limits taken beforehand.
            const double taken = engine::measured_period(r, engine::grid_point(old), t);
            ASSERT_EQ(bits(taken), bits(fast)) << "r " << r << " old " << old;
            ASSERT_EQ(bits(engine::limit_period(taken, old * 1.5, old * 0.67)), bits(engine::limit_period(fast, old)))
                << "r " << r << " old " << old;
            // An infinite result is counted as a skipped arctangent. Without the count, a table
            // that never skipped would pass the checks above with the skipping branches untested.
            if (std::isinf(fast)) ++skipped;
            ++checked;
        }
    }
    // Most cases lie near the bounds; a good share must take the skipping branches.
    EXPECT_GT(skipped, checked / 10);
}

TEST(SinCosTable, RowPHoldsPAnglesAndZerosElsewhere) {
    const auto& t = engine::build_sincos_table();
    EXPECT_EQ(&t, &engine::build_sincos_table());
    for (const auto& pair : t.rows[0]) EXPECT_EQ(pair[0] + pair[1], 0.0);
    EXPECT_EQ(t.rows[1][0][0], 0.0);
    EXPECT_EQ(t.rows[1][0][1], 1.0);
    // Row 1 has one angle, so its second pair must stay zero. The cosine is the telling half,
    // because cos(2 pi) would put 1 there.
    EXPECT_EQ(t.rows[1][1][1], 0.0);
    EXPECT_EQ(t.rows[4][1][0], std::sin(6.283185307179586 / 4 * 1.0));
    EXPECT_EQ(t.rows[50][49][1], std::cos(6.283185307179586 / 50 * 49.0));
    EXPECT_EQ(t.rows[49][49][0], 0.0);
}

struct RingCase {
    const char* name;
    double s;
    double sp;
    double expected;
};

class DcPhaseRingFirstPrice : public ::testing::TestWithParam<RingCase> {};

TEST_P(DcPhaseRingFirstPrice, Phase) {
    const RingCase& c = GetParam();
    DcPhaseRing ring;
    const double ph = ring.next_phase(c.s, c.sp);
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(ph));
    } else {
        EXPECT_EQ(ph, c.expected);
    }
    EXPECT_EQ(ring.position, 1u);
    EXPECT_EQ(ring.prices[0], c.s);
}

// With one price the phase is 360 / sp plus 90, with 180 added for a negative price and 360 taken
// off once when above 315. A price of -100 at period 1 gives 360 + 90 + 180 - 360 = 270, while
// period 7 gives about 141.4 and is left alone. One reduction need not bring the result below 315:
// period 0.396 ends near 639.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DcPhaseRingFirstPrice,
    ::testing::Values(
        // Below 0.5 the period rounds to no prices: 360 / sp + 90, once reduced by 360.
        RingCase{"period_rounds_to_zero", 100.0, 0.396, 360.0 / 0.396 + 90.0 - 360.0},
        // One price correlates with (sin 0, cos 0): imag = s, real = 0.
        RingCase{"one_positive_price", 100.0, 1.0, 360.0 / 1.0 + (0.0 + 90.0) - 360.0},
        RingCase{"one_negative_price", -100.0, 1.0, 360.0 / 1.0 + (0.0 + 90.0) + 180.0 - 360.0},
        RingCase{"one_price_slow_period", 100.0, 7.0, 360.0 / 7.0 + 90.0},
        RingCase{"nan_period", 100.0, NAN, NAN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DcPhaseRing, PositionWrapsAndCorrelationWalksBackAcrossTheWrap) {
    DcPhaseRing ring;
    for (int k = 0; k < 49; ++k) ring.next_phase(1.0 + k, 20.0);
    EXPECT_EQ(ring.position, 49u);
    ring.next_phase(50.0, 20.0);
    EXPECT_EQ(ring.position, 0u);
    // The price written at slot 0 is newest; the correlation then reads slots 49, 48, ...
    DcPhaseRing copy = ring;
    const double ph = ring.next_phase(51.0, 3.0);
    const auto& row = engine::build_sincos_table().rows[3];
    const double vals[] = {51.0, 50.0, 49.0};
    double real = 0.0, imag = 0.0;
    for (int k = 0; k < 3; ++k) {
        real = real + vals[k] * row[k][0];
        imag = imag + vals[k] * row[k][1];
    }
    // With prices 51, 50 and 49, imag is 51 - 25 - 24.5 = 1.5 and real about 0.866, so the
    // arctangent is 30 degrees and the phase 120 + 30 + 90 = 240. Neither correction below
    // applies.
    double expected = 360.0 / 3.0 + (std::atan(real / imag) * engine::kRadToDeg + 90.0);
    if (imag < 0.0) expected += 180.0;
    if (expected > 315.0) expected -= 360.0;
    EXPECT_EQ(ph, expected);
    EXPECT_EQ(copy.position, 0u);
}

TEST(DcPhaseRing, RestoreRefusesPositionOutsideTheRing) {
    std::vector<double> s(52, 0.0);
    // Slot 1 holds the position. The ring has slots 0 to 49, so 50 is the smallest whole position
    // refused.
    for (double pos : {50.0, 1e20, kInf}) {
        s[1] = pos;
        EXPECT_FALSE(DcPhaseRing::restore_state(s, 0)) << pos;
    }
    s[1] = 49.9;  // truncates to 49
    ASSERT_TRUE(DcPhaseRing::restore_state(s, 0));
    EXPECT_EQ(DcPhaseRing::restore_state(s, 0)->position, 49u);
}

TEST(DcPhaseRing, PeriodAboveFiftyStaysInsideTheTable) {
    DcPhaseRing ring;
    // A period above the table's last row, infinity included, must be capped before it picks a
    // row. Infinity still gives a phase, as 360 divided by it is 0.
    for (double sp : {50.4, 51.0, 1e9, kInf}) EXPECT_FALSE(std::isnan(ring.next_phase(1.0, sp))) << sp;
}

}  // namespace
}  // namespace sarnel::hilbert
