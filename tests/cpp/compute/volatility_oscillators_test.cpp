// True range, ATR and NATR; RSI and CMO.
#include <gtest/gtest.h>

#include "compute/indicators/oscillators.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/kernels.h"
#include "continuation.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::Inf;
using testing::NaN;
using V = std::vector<double>;

struct TrCase {
    const char* name;
    double h, l, prev_close, want;
};

TEST(TrueRange, NaNOperandsGiveWay) {
    const TrCase cases[] = {
        {"range", 5, 3, 4, 2},
        {"gap up", 9, 8, 4, 5},
        {"gap down", 3, 2, 6, 4},
        {"missing previous close", 5, 3, NaN, 2},
        {"missing high", NaN, 3, 6, 3},
        {"missing high and low", NaN, NaN, 6, NaN},
    };
    for (const auto& c : cases) {
        const V h = {0, c.h}, l = {0, c.l}, cl = {c.prev_close, 0};
        const auto got = volatility::tr(h, l, cl);
        EXPECT_TRUE(std::isnan(got[0])) << c.name;
        EXPECT_TRUE(testing::same_bits(got[1], c.want)) << c.name << ": " << got[1];
    }
}

// Four rows at a time, chunk by chunk: every bit that of the row-by-row formula, over lengths around the
// lane and chunk edges and inputs with NaN payloads, infinities and zero ranges.
TEST(TrueRange, BatchEqualsRowFormulaBitForBit) {
    for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 9u, 2047u, 2048u, 2049u, 2051u, 6150u}) {
        const auto b = testing::adversarial_bars(len, static_cast<std::uint32_t>(len) + 1, 3);
        V want(len, NaN);
        for (std::size_t i = 1; i < len; ++i) want[i] = volatility::true_range(b.high[i], b.low[i], b.close[i - 1]);
        EXPECT_TRUE(testing::raw_equal(volatility::tr(b.high, b.low, b.close), want)) << "length " << len;
    }
}

// The four-row form picks, in every lane, the bits the row form picks: every combination of NaNs of
// both signs with their own payloads, infinities, signed zeros, huge, tiny and ordinary values.
TEST(TrueRange, FourRowFormEqualsRowFormOnEveryKindOfValue) {
    const double nan_pos = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'1234u});
    const double nan_neg = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'5678u});
    const V kinds = {nan_pos, nan_neg, Inf, -Inf, 0.0, -0.0, 1.0, -1.0, 2.5, 1e308, -1e308, 5e-324};
    const std::size_t k = kinds.size();
    std::vector<double> h, l, c;
    for (double a : kinds)
        for (double b : kinds)
            for (double d : kinds) h.push_back(a), l.push_back(b), c.push_back(d);
    for (std::size_t i = 0; i + 4 <= h.size(); i += 4) {
        const auto got = volatility::true_range(kernels::lanes::load(&h[i]), kernels::lanes::load(&l[i]),
                                                kernels::lanes::load(&c[i]));
        for (std::size_t j = 0; j < 4; ++j)
            ASSERT_TRUE(testing::same_bits(got[j], volatility::true_range(h[i + j], l[i + j], c[i + j])))
                << "h " << h[i + j] << " l " << l[i + j] << " prev close " << c[i + j];
    }
    EXPECT_EQ(h.size(), k * k * k);
}

TEST(Atr, EdgeCases) {
    const V one = {1};
    EXPECT_TRUE(bit_equal(volatility::atr(one, one, one, 1), V{NaN}));
    EXPECT_TRUE(bit_equal(volatility::natr(one, one, one, 1), V{NaN}));
    EXPECT_FALSE(volatility::atr_seed(one, one, one, 1));
    const auto b = testing::random_bars(40, 1);
    const auto t = volatility::tr(b.high, b.low, b.close);
    // n = 1: decay 0, so the ATR is the true range from row 1 on.
    EXPECT_TRUE(bit_equal(volatility::atr(b.high, b.low, b.close, 1), t));
    const auto a14 = volatility::atr(b.high, b.low, b.close, 14);
    EXPECT_TRUE(std::isnan(a14[13]));
    double sum = 0;
    for (int i = 1; i <= 14; ++i) sum += t[i];
    EXPECT_EQ(a14[14], sum / 14.0);
    EXPECT_FALSE(volatility::atr_seed(b.high, b.low, b.close, 40));
    EXPECT_TRUE(volatility::atr_seed(b.high, b.low, b.close, 39));
    EXPECT_FALSE(volatility::atr_seed(b.high, b.low, b.close, 0));
    // The ATR is Wilder's smoothing of the true range, bit for bit.
    for (std::uint64_t n : {2u, 14u})
        EXPECT_TRUE(bit_equal(volatility::atr(b.high, b.low, b.close, n),
                              kernels::wilder_smooth(t, n, kernels::wilder_decay(n), kernels::wilder_weight(n))));
    // NATR of a zero close is infinite, no guard.
    auto c0 = b.close;
    c0[20] = 0.0;
    EXPECT_TRUE(std::isinf(volatility::natr(b.high, b.low, c0, 5)[20]));
}

// Every row the run does not reach is NaN: before the seed (leading missing bars push it later), past
// the common length of the inputs, and all rows when the seed is never reached; long runs go as
// segments side by side.
TEST(Atr, RowsOutsideTheRunAreNaN) {
    for (const std::size_t len : {3u, 40u, 70'000u}) {
        auto b = testing::random_bars(len, 6);
        for (std::size_t i = 0; i < len / 4; ++i) b.high[i] = b.low[i] = NaN;
        for (const std::uint64_t n : {1u, 14u, 100'000u}) {
            SCOPED_TRACE("len " + std::to_string(len) + " n " + std::to_string(n));
            const auto t = volatility::tr(b.high, b.low, b.close);
            const auto want = kernels::wilder_smooth(t, n, kernels::wilder_decay(n), kernels::wilder_weight(n));
            EXPECT_TRUE(testing::raw_equal(volatility::atr(b.high, b.low, b.close, n), want));
            // A longer high: rows past the other inputs carry no value.
            auto longer = b.high;
            longer.insert(longer.end(), 5, 1.0);
            auto got = volatility::natr(longer, b.low, b.close, n);
            ASSERT_EQ(got.size(), len + 5);
            EXPECT_TRUE(testing::all_nan(std::span(got).subspan(len)));
            got.resize(len);
            EXPECT_TRUE(bit_equal(got, volatility::natr(b.high, b.low, b.close, n)));
        }
    }
}

// The plain recursion, row after row, as the reference for runs long enough to go as segments: the
// ATR from its seed on (NaN elsewhere) and the state after every row.
struct PlainAtr {
    V atr, state;
};
PlainAtr plain_atr(const testing::Bars& b, std::uint64_t n) {
    const std::size_t len = b.high.size();
    PlainAtr p{V(len, NaN), V(len, NaN)};
    const double decay = kernels::wilder_decay(n), weight = kernels::wilder_weight(n);
    double sum = 0.0, s = NaN;
    std::uint64_t count = 0;
    for (std::size_t i = 1; i < len; ++i) {
        const double t = volatility::true_range(b.high[i], b.low[i], b.close[i - 1]);
        if (count < n) {
            if (std::isnan(t) || (sum += t, ++count < n)) continue;
            s = sum / static_cast<double>(n);
        } else {
            s = std::fma(decay, s, weight * t);
        }
        p.atr[i] = p.state[i] = s;
    }
    return p;
}

// Long runs (segments side by side, a segment run again where its guessed start missed after a jump
// the warm-up cannot forget): every bit that of the plain recursion, in the batch, the first read at
// several settled ends with its state, and the seed; NATR the same values over the close.
TEST(Atr, LongRunsEqualThePlainRecursionBitForBit) {
    for (const std::size_t len : {70'001u, 300'007u}) {
        for (int kind = 0; kind < 5; ++kind) {
            auto b = testing::random_bars(len, 11 + kind);
            const std::size_t at = len * 3 / 5;
            if (kind == 1) b.high[at] = b.low[at] = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'00ABu});
            if (kind == 2) b.high[at] = Inf;
            if (kind == 3) b.high[at] = 1e308;
            if (kind == 4)
                for (std::size_t i = at; i < at + 40'000 && i < len; ++i) b.high[i] = b.low[i] = b.close[i] = 100.0;
            for (const std::uint64_t n : {2u, 14u, 30u}) {
                SCOPED_TRACE("len " + std::to_string(len) + " kind " + std::to_string(kind) + " n " + std::to_string(n));
                const auto want = plain_atr(b, n);
                V natr(len);
                for (std::size_t i = 0; i < len; ++i) natr[i] = (want.atr[i] / b.close[i]) * 100.0;
                EXPECT_TRUE(testing::raw_equal(volatility::atr(b.high, b.low, b.close, n), want.atr));
                EXPECT_TRUE(testing::raw_equal(volatility::natr(b.high, b.low, b.close, n), natr));
                for (const std::size_t settled : {len / 3, len - 1, len}) {
                    const auto first = volatility::atr_first(b.high, b.low, b.close, n, settled);
                    EXPECT_TRUE(testing::raw_equal(first.rows(), want.atr));
                    ASSERT_TRUE(first.state);
                    EXPECT_TRUE(testing::raw_equal(*first.state, V{want.state[settled - 1]}));
                    const auto nfirst = volatility::natr_first(b.high, b.low, b.close, n, settled);
                    EXPECT_TRUE(testing::raw_equal(nfirst.rows(), natr));
                    EXPECT_TRUE(bit_equal(*nfirst.state, *first.state));
                }
                const auto seed = volatility::atr_seed(b.high, b.low, b.close, n);
                ASSERT_TRUE(seed);
                EXPECT_TRUE(testing::raw_equal(*seed, V{want.state[len - 1]}));
            }
        }
    }
}

TEST(Atr, NaNAfterTheSeedPoisonsTheRest) {
    auto b = testing::random_bars(30, 2);
    b.high[20] = b.low[20] = NaN;
    const auto a = volatility::atr(b.high, b.low, b.close, 5);
    EXPECT_FALSE(std::isnan(a[19]));
    for (std::size_t i = 20; i < 30; ++i) EXPECT_TRUE(std::isnan(a[i]));
}

TEST(Atr, SeedResumePeekEqualBatch) {
    for (std::uint32_t seed : {3u, 4u}) {
        for (std::size_t nan_every : {0u, 50u}) {
            const auto b = testing::random_bars(300, seed, nan_every);
            for (std::uint64_t n : {1u, 5u, 14u}) {
                const auto tag = " n=" + std::to_string(n);
                testing::check_continuation(
                    {[&] { return volatility::atr(b.high, b.low, b.close, n); },
                     [&](std::size_t k) {
                         return volatility::atr_seed(std::span(b.high).first(k), std::span(b.low).first(k),
                                                     std::span(b.close).first(k), n);
                     },
                     [&](std::size_t k, std::span<const double> s) {
                         return volatility::atr_resume(b.high, b.low, b.close, n, k, s);
                     },
                     [&](std::size_t k, std::span<const double> s) {
                         return volatility::atr_peek(b.high, b.low, b.close, n, k, s);
                     }},
                    300, "atr" + tag);
                testing::check_continuation(
                    {[&] { return volatility::natr(b.high, b.low, b.close, n); },
                     [&](std::size_t k) {
                         return volatility::atr_seed(std::span(b.high).first(k), std::span(b.low).first(k),
                                                     std::span(b.close).first(k), n);
                     },
                     [&](std::size_t k, std::span<const double> s) {
                         return volatility::natr_resume(b.high, b.low, b.close, n, k, s);
                     },
                     [&](std::size_t k, std::span<const double> s) {
                         return volatility::natr_peek(b.high, b.low, b.close, n, k, s);
                     }},
                    300, "natr" + tag);
            }
        }
    }
    const auto b = testing::random_bars(10, 5);
    const V st = {1.0};
    EXPECT_FALSE(volatility::atr_resume(b.high, b.low, b.close, 3, 0, st));
    EXPECT_FALSE(volatility::atr_peek(b.high, b.low, b.close, 3, 0, st));
    EXPECT_FALSE(volatility::atr_peek(b.high, b.low, b.close, 3, 10, st));
    const auto past = volatility::atr_resume(b.high, b.low, b.close, 3, 12, st);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->values.empty());
    EXPECT_TRUE(bit_equal(past->state, st));
}

struct OscCase {
    const char* name;
    V x;
    std::uint64_t n;
    V rsi, cmo;
};

TEST(RsiCmo, EdgeCases) {
    const OscCase cases[] = {
        {"flat", {5, 5, 5, 5}, 2, {NaN, NaN, 100, 100}, {NaN, NaN, 0, 0}},
        {"rising", {1, 2, 3, 4}, 2, {NaN, NaN, 100, 100}, {NaN, NaN, 100, 100}},
        {"falling", {4, 3, 2, 1}, 2, {NaN, NaN, 0, 0}, {NaN, NaN, -100, -100}},
        {"period one", {1, 2, 2, 1}, 1, {NaN, 100, 100, 0}, {NaN, 100, 0, -100}},
        {"len equals n", {1, 2, 3}, 3, {NaN, NaN, NaN}, {NaN, NaN, NaN}},
        {"zero period", {1, 2, 3}, 0, {NaN, NaN, NaN}, {NaN, NaN, NaN}},
        {"empty", {}, 2, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(bit_equal(oscillators::rsi(c.x, c.n), c.rsi)) << c.name;
        EXPECT_TRUE(bit_equal(oscillators::cmo(c.x, c.n), c.cmo)) << c.name;
        const bool short_history = c.n == 0 || c.n >= c.x.size();
        EXPECT_EQ(oscillators::rsi_seed(c.x, c.n).has_value(), !short_history) << c.name;
        EXPECT_EQ(oscillators::cmo_seed(c.x, c.n).has_value(), !short_history) << c.name;
    }
}

TEST(RsiCmo, NaNRules) {
    const V x = {1, 2, NaN, 4, 5, 6, 7, 8};
    // RSI: every value from the first change that touches the NaN on is NaN.
    const auto r = oscillators::rsi(x, 1);
    EXPECT_EQ(r[1], 100.0);
    for (std::size_t i = 2; i < x.size(); ++i) EXPECT_TRUE(std::isnan(r[i])) << i;
    // CMO batch: NaN changes before the first value are skipped, so it comes later.
    const auto c = oscillators::cmo(x, 2);
    EXPECT_TRUE(std::isnan(c[3]));
    EXPECT_EQ(c[4], 100.0);
    // The CMO seed skips them the same way; after its seed a NaN change makes every later value NaN
    // in the batch, the seed, the resume and the one-row step alike.
    EXPECT_FALSE(oscillators::cmo_seed(testing::head(x, 4), 2));  // only one change without the NaN
    const auto st = oscillators::cmo_seed(testing::head(x, 5), 2);
    ASSERT_TRUE(st);
    EXPECT_TRUE(bit_equal(*st, V{1.0, 0.0}));  // the changes of rows 1 and 4
    const auto resumed = oscillators::cmo_resume(x, 2, 5, *st);
    ASSERT_TRUE(resumed);
    EXPECT_TRUE(bit_equal(resumed->values, testing::tail(c, 5)));
    const V y = {1, 2, 4, 3, NaN, 6, 7};
    const auto cy = oscillators::cmo(y, 2);
    const auto sy = oscillators::cmo_seed(testing::head(y, 4), 2);
    ASSERT_TRUE(sy);
    const auto ry = oscillators::cmo_resume(y, 2, 4, *sy);
    ASSERT_TRUE(ry);
    EXPECT_TRUE(bit_equal(ry->values, testing::tail(cy, 4)));
    for (double v : ry->values) EXPECT_TRUE(std::isnan(v));
    EXPECT_TRUE(std::isnan((*oscillators::cmo_step(y, 2, 4, *sy))[0]));
}

TEST(RsiCmo, StepsAndResumeLimits) {
    const V x = {1, 2, 3, 3};
    const V zero = {0.0, 0.0};
    EXPECT_FALSE(oscillators::rsi_step(x, 2, 0, zero));
    EXPECT_FALSE(oscillators::rsi_step(x, 2, 4, zero));
    EXPECT_FALSE(oscillators::rsi_step(x, 2, 3, V{0.0}));
    EXPECT_EQ((*oscillators::rsi_step(x, 2, 3, zero))[0], 100.0);  // flat with both averages 0
    EXPECT_EQ((*oscillators::cmo_step(x, 2, 3, zero))[0], 0.0);
    EXPECT_FALSE(oscillators::rsi_resume(x, 2, 0, zero));
    EXPECT_FALSE(oscillators::cmo_resume(x, 2, 2, V{1, 2, 3}));
    const auto past = oscillators::rsi_resume(x, 2, 9, zero);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->values.empty());
    EXPECT_TRUE(bit_equal(past->state, zero));
}

testing::Forms rsi_forms(const V& x, std::uint64_t n) {
    return {[&x, n] { return oscillators::rsi(x, n); },
            [&x, n](std::size_t k) { return oscillators::rsi_seed(std::span(x).first(k), n); },
            [&x, n](std::size_t k, std::span<const double> s) { return oscillators::rsi_resume(x, n, k, s); },
            [&x, n](std::size_t k, std::span<const double> s) -> std::optional<double> {
                const auto r = oscillators::rsi_step(x, n, k, s);
                if (!r) return std::nullopt;
                return (*r)[0];
            }};
}

testing::Forms cmo_forms(const V& x, std::uint64_t n) {
    return {[&x, n] { return oscillators::cmo(x, n); },
            [&x, n](std::size_t k) { return oscillators::cmo_seed(std::span(x).first(k), n); },
            [&x, n](std::size_t k, std::span<const double> s) { return oscillators::cmo_resume(x, n, k, s); },
            [&x, n](std::size_t k, std::span<const double> s) -> std::optional<double> {
                const auto r = oscillators::cmo_step(x, n, k, s);
                if (!r) return std::nullopt;
                return (*r)[0];
            }};
}

TEST(RsiCmo, SeedResumeStepEqualBatch) {
    const auto inputs = testing::property_inputs();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& x = inputs[i];
        for (std::uint64_t n : {1u, 2u, 14u}) {
            testing::check_continuation(rsi_forms(x, n), x.size(), "rsi " + std::to_string(n));
            // The CMO forms agree on input without NaN (the batch skips NaN changes before its seed).
            bool has_nan = false;
            for (double v : x) has_nan = has_nan || std::isnan(v);
            if (!has_nan) testing::check_continuation(cmo_forms(x, n), x.size(), "cmo " + std::to_string(n));
        }
    }
}

TEST(RsiCmo, StepReturnsTheNewAveragesOfTheResume) {
    const auto x = testing::random_walk(60, 9);
    const auto st = *oscillators::rsi_seed(testing::head(x, 30), 14);
    const auto res = *oscillators::rsi_resume(testing::head(x, 31), 14, 30, st);
    const auto step = *oscillators::rsi_step(x, 14, 30, st);
    EXPECT_TRUE(bit_equal(res.state, V{step[1], step[2]}));
    const auto cst = *oscillators::cmo_seed(testing::head(x, 30), 14);
    const auto cres = *oscillators::cmo_resume(testing::head(x, 31), 14, 30, cst);
    const auto cstep = *oscillators::cmo_step(x, 14, 30, cst);
    EXPECT_TRUE(bit_equal(cres.state, V{cstep[1], cstep[2]}));
}

}  // namespace
}  // namespace sarnel
