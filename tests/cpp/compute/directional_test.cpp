/*
 * Runs the directional movement indicators through their batch, seed, resume and peek forms and
 * checks that the forms agree bit for bit. A table wraps the seven functions behind one signature
 * for the shared tests, while later tests call single functions on small inputs with values worked
 * out in the test. A state made by a seed over the first k rows goes into resume or peek at row k,
 * together with its period and the full columns. Rows before an indicator's first value are NaN,
 * which is how the tests find where values begin.
 */
#include "compute/indicators/directional.h"

#include <gtest/gtest.h>

#include "continuation.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::NaN;
using V = std::vector<double>;
namespace dm = directional;

// Index of the first value that is not NaN, or v.size() when there is none: {NaN, NaN, 3} gives 2,
// and an empty series gives 0. Callers compare the result with the length to learn whether a value
// exists.
std::size_t first_value(const V& v) {
    std::size_t i = 0;
    while (i < v.size() && std::isnan(v[i])) ++i;
    return i;
}

// The seven indicators behind one interface, so the tables below cover them all.
struct Indicator {
    const char* name;
    std::function<V(const testing::Bars&, std::uint64_t)> batch;
    // Sees only rows 0 to k - 1 and is empty when they are too few for a value.
    std::function<std::optional<IndicatorState>(const testing::Bars&, std::size_t k, std::uint64_t)> seed;
    // The two integers are the period and then the first row to compute. They share a type, so
    // swapping them would compile.
    std::function<std::optional<Resumed>(const testing::Bars&, std::uint64_t, std::uint64_t, std::span<const double>)>
        resume;
    // Same argument order as resume, with the row to evaluate in place of the start row.
    std::function<std::optional<double>(const testing::Bars&, std::uint64_t, std::uint64_t, std::span<const double>)>
        peek;
    // Row of the first batch value at period n; a history needs one row more than this to hold it.
    std::size_t (*first_row)(std::size_t n);
    // Number of doubles in a state at period n, which only adxr makes depend on n.
    std::size_t (*layout)(std::size_t n);
};

// A view, not a copy, so v must outlive it, and k may not exceed v.size().
std::span<const double> first(const V& v, std::size_t k) { return std::span(v).first(k); }

// Pastes _seed, _resume and _peek onto NAME, so an indicator must offer all four functions under
// that pattern. Only the seed gets shortened columns; resume and peek get the full ones and a row
// number. A comma outside parentheses in FIRST or LAYOUT would split the macro argument.
#define HL_INDICATOR(NAME, FIRST, LAYOUT)                                                                   \
    Indicator {                                                                                            \
        #NAME, [](const testing::Bars& b, std::uint64_t n) { return dm::NAME(b.high, b.low, n); },        \
            [](const testing::Bars& b, std::size_t k, std::uint64_t n) {                                   \
                return dm::NAME##_seed(first(b.high, k), first(b.low, k), n);                              \
            },                                                                                             \
            [](const testing::Bars& b, std::uint64_t n, std::uint64_t s, std::span<const double> st) {     \
                return dm::NAME##_resume(b.high, b.low, n, s, st);                                         \
            },                                                                                             \
            [](const testing::Bars& b, std::uint64_t n, std::uint64_t r, std::span<const double> st) {     \
                return dm::NAME##_peek(b.high, b.low, n, r, st);                                           \
            },                                                                                             \
            FIRST, LAYOUT                                                                                  \
    }
// The same wrapper for indicators that also read the close.
#define HLC_INDICATOR(NAME, FIRST, LAYOUT)                                                                  \
    Indicator {                                                                                            \
        #NAME, [](const testing::Bars& b, std::uint64_t n) { return dm::NAME(b.high, b.low, b.close, n); }, \
            [](const testing::Bars& b, std::size_t k, std::uint64_t n) {                                   \
                return dm::NAME##_seed(first(b.high, k), first(b.low, k), first(b.close, k), n);           \
            },                                                                                             \
            [](const testing::Bars& b, std::uint64_t n, std::uint64_t s, std::span<const double> st) {     \
                return dm::NAME##_resume(b.high, b.low, b.close, n, s, st);                                \
            },                                                                                             \
            [](const testing::Bars& b, std::uint64_t n, std::uint64_t r, std::span<const double> st) {     \
                return dm::NAME##_peek(b.high, b.low, b.close, n, r, st);                                  \
            },                                                                                             \
            FIRST, LAYOUT                                                                                  \
    }

// ADX averages n DX values, rows n to 2n - 1, and ADXR pairs an ADX with the one n - 1 rows
// earlier, so it starts at 2n - 1 + n - 1 = 3n - 2. For n = 14 that is row 40, with a state of 17
// doubles. The lambdas returning a literal spell out std::size_t because a lambda returning int
// does not convert to these function pointer types.
const Indicator kIndicators[] = {
    HL_INDICATOR(plus_dm, [](std::size_t n) { return n - 1; }, [](std::size_t) -> std::size_t { return 1; }),
    HL_INDICATOR(minus_dm, [](std::size_t n) { return n - 1; }, [](std::size_t) -> std::size_t { return 1; }),
    HLC_INDICATOR(plus_di, [](std::size_t n) { return n; }, [](std::size_t) -> std::size_t { return 2; }),
    HLC_INDICATOR(minus_di, [](std::size_t n) { return n; }, [](std::size_t) -> std::size_t { return 2; }),
    HLC_INDICATOR(dx, [](std::size_t n) { return n; }, [](std::size_t) -> std::size_t { return 3; }),
    HLC_INDICATOR(adx, [](std::size_t n) { return 2 * n - 1; }, [](std::size_t) -> std::size_t { return 4; }),
    HLC_INDICATOR(adxr, [](std::size_t n) { return 3 * n - 2; }, [](std::size_t n) { return 3 + n; }),
};

TEST(Directional, FirstRowsSeedsAndLayouts) {
    const auto b = testing::random_bars(60, 1);
    for (const auto& ind : kIndicators) {
        for (std::size_t n : {1u, 2u, 5u, 14u}) {
            const auto v = ind.batch(b, n);
            ASSERT_EQ(v.size(), 60u);
            EXPECT_EQ(first_value(v), ind.first_row(n)) << ind.name << " n=" << n;
            // The seed exists exactly when the batch over the same rows has a value.
            for (std::size_t k : {ind.first_row(n), ind.first_row(n) + 1, ind.first_row(n) + 2}) {
                // With k equal to the first row the prefix stops just short of the value; one row
                // more includes it. For plus_dm at n = 1 the first k is 0, so empty columns are
                // covered too.
                const testing::Bars pre{testing::head(b.high, k), testing::head(b.low, k), testing::head(b.close, k)};
                const auto st = ind.seed(b, k, n);
                EXPECT_EQ(st.has_value(), first_value(ind.batch(pre, n)) < k) << ind.name << " n=" << n << " k=" << k;
                if (st) {
                    EXPECT_EQ(st->size(), ind.layout(n)) << ind.name;
                }
            }
        }
        // Periods that can never be filled give NaN rows and no seed. The second is the largest
        // 64-bit value, where n + 1 wraps to 0, so a length test written with that sum would let
        // it through.
        EXPECT_TRUE(bit_equal(ind.batch(b, 0), V(60, NaN))) << ind.name;
        EXPECT_TRUE(bit_equal(ind.batch(b, ~std::uint64_t{0}), V(60, NaN))) << ind.name;
        EXPECT_FALSE(ind.seed(b, 60, 0)) << ind.name;
        EXPECT_FALSE(ind.seed(b, 60, ~std::uint64_t{0}));
        EXPECT_TRUE(ind.batch(testing::Bars{}, 3).empty()) << ind.name;
        EXPECT_FALSE(ind.seed(testing::Bars{}, 0, 3)) << ind.name;
    }
}

TEST(Directional, SeedResumePeekEqualBatch) {
    for (std::size_t nan_every : {0u, 60u}) {
        const auto b = testing::random_bars(300, 2, nan_every);
        for (const auto& ind : kIndicators) {
            for (std::uint64_t n : {1u, 2u, 5u, 14u}) {
                // The length passed must be that of b, because the splits run up to it and the
                // seed takes views of k rows. The returned count can be dropped: the helper itself
                // fails when a reachable value had no seed.
                testing::check_continuation(
                    {[&] { return ind.batch(b, n); }, [&](std::size_t k) { return ind.seed(b, k, n); },
                     [&](std::size_t k, std::span<const double> s) { return ind.resume(b, n, k, s); },
                     [&](std::size_t k, std::span<const double> s) { return ind.peek(b, n, k, s); }},
                    300, std::string(ind.name) + " n=" + std::to_string(n));
            }
        }
    }
}

TEST(Directional, ResumeAndPeekLimits) {
    const auto b = testing::random_bars(40, 3);
    for (const auto& ind : kIndicators) {
        // The longest warm-up here is that of adxr, which at n = 4 needs 11 rows, so 30 rows give
        // each indicator a state to dereference.
        const auto st = *ind.seed(b, 30, 4);
        // No rows come before row 0, so no state can belong there, and a peek at row 40 would lie
        // past the last row, 39.
        EXPECT_FALSE(ind.resume(b, 4, 0, st)) << ind.name;
        EXPECT_FALSE(ind.peek(b, 4, 0, st)) << ind.name;
        EXPECT_FALSE(ind.peek(b, 4, 40, st)) << ind.name;
        // A start beyond the end is not refused: there is nothing to compute, so the values are
        // empty and the state comes back unchanged.
        const auto past = ind.resume(b, 4, 45, st);
        ASSERT_TRUE(past) << ind.name;
        EXPECT_TRUE(past->values.empty());
        EXPECT_TRUE(bit_equal(past->state, st));
    }
    // An ADXR window of other than n values is refused, not read past.
    const auto st = *dm::adxr_seed(b.high, b.low, b.close, 4);
    // The state seeded at n = 4 has 3 + 4 = 7 doubles, while n = 5 calls for 8.
    EXPECT_FALSE(dm::adxr_resume(b.high, b.low, b.close, 5, 20, st));
    EXPECT_FALSE(dm::adxr_peek(b.high, b.low, b.close, 5, 20, st));
    EXPECT_FALSE(dm::adxr_peek(b.high, b.low, b.close, 0, 20, st));
}

TEST(Directional, PeriodOne) {
    const auto b = testing::random_bars(30, 4);
    const auto p = dm::plus_dm(b.high, b.low, 1);
    // The first value sums n - 1 terms, here none, so row 0 is 0 and not NaN.
    EXPECT_EQ(p[0], 0.0);
    for (std::size_t i = 1; i < 30; ++i) {
        const double up = b.high[i] - b.high[i - 1], down = b.low[i - 1] - b.low[i];
        // A move counts only when it is strictly the larger of the two and above zero.
        EXPECT_EQ(p[i], (down < up && 0 < up) ? up : 0.0);
    }
    const auto d = dm::dx(b.high, b.low, b.close, 1), a = dm::adx(b.high, b.low, b.close, 1),
               r = dm::adxr(b.high, b.low, b.close, 1);
    EXPECT_TRUE(std::isnan(d[0]));
    // The mean of a single DX is that DX. The tail skips row 0, where no DX exists yet.
    EXPECT_TRUE(bit_equal(testing::tail(a, 1), testing::tail(d, 1)));
    // With n = 1 the lag of n - 1 rows is 0, so ADXR averages each ADX with itself.
    EXPECT_TRUE(bit_equal(r, a));
}

// The DM's first value (row n - 1) is the plain sum of the n - 1 terms before it and reads no later
// row, so a history of exactly n rows holds it and its seed: a frame that grows from n rows to n + 1
// then keeps the value a fresh read over the n + 1 rows has. One row fewer holds none.
TEST(Directional, DmAtExactlyNRowsHoldsItsFirstValueAndSeed) {
    const auto b = testing::random_bars(10, 5);
    for (std::uint64_t n : {1u, 2u, 3u, 10u}) {
        const auto h = testing::head(b.high, n), l = testing::head(b.low, n);
        double plus = 0.0, minus = 0.0;
        // Adds the terms from the oldest row on, since the results are compared bit for bit and
        // another order of additions could round differently. At n = 1 the loop does not run and
        // both sums stay 0.
        for (std::size_t i = 1; i < n; ++i) {
            const double up = h[i] - h[i - 1], down = l[i - 1] - l[i];
            plus += (down < up && 0 < up) ? up : 0.0;
            minus += (up < down && 0 < down) ? down : 0.0;
        }
        V want_plus(n, NaN), want_minus(n, NaN);
        want_plus[n - 1] = plus;
        want_minus[n - 1] = minus;
        EXPECT_TRUE(bit_equal(dm::plus_dm(h, l, n), want_plus)) << n;
        EXPECT_TRUE(bit_equal(dm::minus_dm(h, l, n), want_minus)) << n;
        EXPECT_TRUE(bit_equal(*dm::plus_dm_seed(h, l, n), V{plus})) << n;
        EXPECT_TRUE(bit_equal(*dm::minus_dm_seed(h, l, n), V{minus})) << n;
        // A last argument of n gives the same rows and state as the separate batch and seed calls.
        // With n - 1 there is no state, although the columns passed still have n rows.
        const auto fp = dm::plus_dm_first(h, l, n, n);
        EXPECT_TRUE(bit_equal(fp.rows(), want_plus)) << n;
        ASSERT_TRUE(fp.state) << n;
        EXPECT_TRUE(bit_equal(*fp.state, V{plus})) << n;
        // The same value as over any longer history.
        EXPECT_TRUE(bit_equal(testing::head(dm::plus_dm(b.high, b.low, n), n), want_plus)) << n;
        EXPECT_TRUE(bit_equal(testing::head(dm::minus_dm(b.high, b.low, n), n), want_minus)) << n;
        // n - 1 rows: nothing.
        const auto h1 = testing::head(b.high, n - 1), l1 = testing::head(b.low, n - 1);
        EXPECT_TRUE(bit_equal(dm::plus_dm(h1, l1, n), V(n - 1, NaN))) << n;
        EXPECT_FALSE(dm::plus_dm_seed(h1, l1, n)) << n;
        EXPECT_FALSE(dm::minus_dm_seed(h1, l1, n)) << n;
        EXPECT_FALSE(dm::plus_dm_first(h, l, n, n - 1).state) << n;
        // The DI, DX and their averages start a row later: n rows hold none of them.
        const auto c = testing::head(b.close, n);
        // Row n is the first with a DI, so n + 1 rows are the least that hold one.
        EXPECT_TRUE(bit_equal(dm::plus_di(h, l, c, n), V(n, NaN))) << n;
        EXPECT_FALSE(dm::plus_di_seed(h, l, c, n)) << n;
        EXPECT_FALSE(dm::dx_seed(h, l, c, n)) << n;
        EXPECT_FALSE(dm::dm_tr_state(h, l, c, n)) << n;
    }
}

TEST(Directional, ExactCoverageAtTheEdges) {
    const auto b = testing::random_bars(10, 5);
    // L = 2n: exactly one ADX value, the mean of DX rows n .. 2n-1.
    const auto a = dm::adx(b.high, b.low, b.close, 5);
    // With n = 5 the first value falls on row 2 * 5 - 1 = 9, the last of the ten; the seed over
    // nine rows below therefore finds nothing.
    EXPECT_EQ(first_value(a), 9u);
    const auto d = dm::dx(b.high, b.low, b.close, 5);
    double sum = 0.0;
    for (std::size_t i = 5; i <= 9; ++i) sum += d[i];
    // Exact equality holds only if the DX values are added in row order and then divided once by
    // n.
    EXPECT_EQ(a[9], sum / 5.0);
    EXPECT_TRUE(dm::adx_seed(b.high, b.low, b.close, 5));
    EXPECT_FALSE(dm::adx_seed(testing::head(b.high, 9), testing::head(b.low, 9), testing::head(b.close, 9), 5));
    // ADXR at 3n-2 averages the ADX of rows 3n-2 and 2n-1.
    const auto big = testing::random_bars(40, 6);
    const auto ax = dm::adx(big.high, big.low, big.close, 4), rx = dm::adxr(big.high, big.low, big.close, 4);
    // At n = 4 the rows are 3 * 4 - 2 = 10 and 2 * 4 - 1 = 7, three apart.
    EXPECT_EQ(rx[10], (ax[10] + ax[7]) * 0.5);
}

TEST(Directional, FlatPricesAndGaps) {
    const V flat(20, 5.0);
    const auto d = dm::dx(flat, flat, flat, 3);
    // Flat prices make both the movement and the true range zero; the result is defined as 0
    // rather than the NaN of 0 / 0.
    for (std::size_t i = 3; i < 20; ++i) EXPECT_EQ(d[i], 0.0);
    EXPECT_EQ(dm::plus_di(flat, flat, flat, 3)[5], 0.0);
    // Equal up and down moves, and an inside bar, give no DM.
    const V h = {10, 12, 11}, l = {5, 3, 4};
    // Row 1 moves up by 12 - 10 = 2 and down by 5 - 3 = 2, a tie; in row 2 both moves are -1.
    EXPECT_TRUE(bit_equal(dm::plus_dm(h, l, 1), V{0, 0, 0}));
    EXPECT_TRUE(bit_equal(dm::minus_dm(h, l, 1), V{0, 0, 0}));
    // A NaN previous close alone: TR = high - low, sums stay finite.
    auto b = testing::random_bars(30, 7);
    b.close[10] = NaN;
    const auto a = dm::adx(b.high, b.low, b.close, 3);
    // Row 5 is the first ADX at n = 3, so the loop covers each value, before and after the missing
    // close.
    for (std::size_t i = 5; i < 30; ++i) EXPECT_FALSE(std::isnan(a[i])) << i;
    // NaN high and low: DI, DX, ADX and ADXR NaN from there on; the DM series keeps its values.
    auto g = testing::random_bars(30, 8);
    g.high[12] = g.low[12] = NaN;
    const auto ax = dm::adx(g.high, g.low, g.close, 3), pdi = dm::plus_di(g.high, g.low, g.close, 3);
    const auto pdm = dm::plus_dm(g.high, g.low, 3);
    // Row 11 shows that the NaN does not reach back to earlier rows.
    EXPECT_FALSE(std::isnan(ax[11]));
    for (std::size_t i = 12; i < 30; ++i) {
        EXPECT_TRUE(std::isnan(ax[i]));
        EXPECT_TRUE(std::isnan(pdi[i]));
        // Comparisons with NaN are false, so by the movement rule the affected terms are 0 and the
        // running sum stays finite.
        EXPECT_FALSE(std::isnan(pdm[i]));
    }
}

TEST(Directional, DiRatioAndDmTrState) {
    const V num = {1, 2, 3, 4}, den = {2, 0, 1e-15, 8};
    // Row 0 lies before the given first row. A denominator of 0 or as small as 1e-15 gives 0
    // instead of a huge ratio, and the last row is 100 * 4 / 8 = 50.
    EXPECT_TRUE(bit_equal(dm::di_ratio(num, den, 1), V{NaN, 0, 0, 50}));
    // A first row beyond the four given leaves only NaN.
    EXPECT_TRUE(bit_equal(dm::di_ratio(num, den, 9), V(4, NaN)));
    const auto b = testing::random_bars(50, 9);
    const auto st = *dm::dm_tr_state(b.high, b.low, b.close, 6);
    EXPECT_TRUE(bit_equal(*dm::dx_seed(b.high, b.low, b.close, 6), V{st[0], st[1], st[2]}));
    // Period 50 needs 51 rows, one more than there are.
    EXPECT_FALSE(dm::dm_tr_state(b.high, b.low, b.close, 50));
    // The DI batch equals di_ratio over the smoothed series.
    const auto p = dm::plus_dm(b.high, b.low, 6);
    V t(50, NaN);
    // Rebuilds the denominator series from seeds: a seed over k rows describes row k - 1, and its
    // second number is the smoothed true range. At k = 6 there is no seed yet, so t[5] stays NaN.
    for (std::size_t k = 6; k <= 50; ++k) {
        const auto s = dm::plus_di_seed(testing::head(b.high, k), testing::head(b.low, k), testing::head(b.close, k), 6);
        if (s) t[k - 1] = (*s)[1];
    }
    // The DM series already has a value at row 5, so the first row 6 must be passed to keep that
    // row NaN.
    EXPECT_TRUE(bit_equal(dm::di_ratio(p, t, 6), dm::plus_di(b.high, b.low, b.close, 6)));
}

TEST(Directional, ShorterLowOrCloseIsNotReadPast) {
    const auto b = testing::random_bars(30, 10);
    const auto short_low = testing::head(b.low, 20);
    const auto v = dm::adx(b.high, short_low, b.close, 3);
    // The result keeps the length of the high column; rows without a low are NaN.
    EXPECT_EQ(v.size(), 30u);
    for (std::size_t i = 20; i < 30; ++i) EXPECT_TRUE(std::isnan(v[i]));
}

}  // namespace
}  // namespace sarnel
