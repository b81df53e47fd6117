/*
 * Checks how many rows a directive uses up before its first value, and how many rows that first
 * value reads. A text is parsed, the parsed directive is bound into a tree, and the tree is asked
 * for lookback() or margin(), so a wrong count can come from any of these stages. Tables of text
 * and expected count drive both checks. The rest covers the arithmetic under the counts, which
 * stops at its limits instead of wrapping, and the tallest trees the parser accepts, which
 * recursive walks must handle on a small stack.
 */
#include "directive/lookback.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "directive/bind.h"
#include "directive/parser.h"

namespace sarnel {
namespace {

// The ceiling at which counts saturate. Where a table expects it, the true count is this large or
// larger.
constexpr std::uint64_t kMax = UINT64_MAX;

// One table row: a directive text and its expected count, read as a lookback or a margin depending
// on the suite. GoogleTest finds PrintTo by argument-dependent lookup, so a failing case is shown
// by its text instead of its raw bytes.
struct LookbackCase {
    std::string text;
    std::uint64_t rows;
    friend void PrintTo(const LookbackCase& c, std::ostream* os) { *os << c.text; }
};

// The bound tree of a directive text; a text that does not parse or bind fails the test.
std::optional<BoundDirective> bound_tree(const std::string& text) {
    const auto parsed = parser::parse_directive(text);
    if (!parsed) {
        // ADD_FAILURE records the failure and carries on. The ASSERT macros can't be used here,
        // since they return without a value; callers must therefore check for nullopt themselves.
        ADD_FAILURE() << text << ": " << parsed.error().text;
        return std::nullopt;
    }
    auto bound = bind::bind_tree(*parsed);
    if (!bound) {
        ADD_FAILURE() << text << ": " << bound.error().text;
        return std::nullopt;
    }
    // Dereferencing gives an lvalue, so the explicit move is what avoids copying the tree; it
    // needs `bound` to stay non-const.
    return std::move(*bound);
}

class Lookback : public ::testing::TestWithParam<LookbackCase> {};

// The ASSERT stops the case before an empty optional is dereferenced; bound_tree has already
// reported the reason.
TEST_P(Lookback, CountsTheWarmUpRowsOfTheBoundDirective) {
    const auto bound = bound_tree(GetParam().text);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->lookback(), GetParam().rows);
}

// Nested commands add up and operators take the larger side. In "ma:5@(ema:3) + rsi:14" the left
// side needs 4 + 2 = 6 rows and the right 14, so the result is 14. A second number can change the
// count at the same length: ma:10 needs 9 rows, ma:10,3 needs 2 * 9 = 18 and ma:10,8 needs 6 * 9 =
// 54.
INSTANTIATE_TEST_SUITE_P(
    Examples, Lookback,
    ::testing::Values(
        LookbackCase{"boll:20", 19}, LookbackCase{"boll.upper:20,2", 19}, LookbackCase{"close", 0}, LookbackCase{"70", 0},
        LookbackCase{"-close", 0}, LookbackCase{"ma:10,7", 32}, LookbackCase{"ma:10,8", 54}, LookbackCase{"ma:10,6", 10},
        LookbackCase{"ma:10,3", 18}, LookbackCase{"ma:10,4", 27}, LookbackCase{"ma:10", 9},
        LookbackCase{"apo:40,26", 39}, LookbackCase{"dma:60,50", 59}, LookbackCase{"dma.ama", 58},
        LookbackCase{"macd", 25}, LookbackCase{"macd.signal", 33}, LookbackCase{"macd:40,26", 39},
        LookbackCase{"macdext.signal:12,0,26,3", 58}, LookbackCase{"macdfix", 25}, LookbackCase{"macdfix.signal:5", 29},
        LookbackCase{"kdj.k", 27}, LookbackCase{"kdj.k:9,5,20", 27}, LookbackCase{"kdj.j:4", 12},
        LookbackCase{"hma:10", 11}, LookbackCase{"hma:16", 18}, LookbackCase{"hma:1", 0}, LookbackCase{"hma:2", 1},
        LookbackCase{"keltner.upper:20,31", 31}, LookbackCase{"keltner:20", 19}, LookbackCase{"kcw:20,31", 31},
        LookbackCase{"ichimoku.senkou_b", 77}, LookbackCase{"ichimoku.senkou_a", 51}, LookbackCase{"ichimoku.chikou", 0},
        LookbackCase{"ichimoku.tenkan", 8}, LookbackCase{"ichimoku.base", 25},
        LookbackCase{"style.doji", 10}, LookbackCase{"style.mathold", 14}, LookbackCase{"style.bullish", 0},
        LookbackCase{"cdl.engulfing", 2}, LookbackCase{"ma:5@(ema:3) + rsi:14", 14}, LookbackCase{"ma:5@(ema:3)", 6},
        LookbackCase{"close > ma:20", 19}, LookbackCase{"rsi", 0}, LookbackCase{"kdj", 0}, LookbackCase{"tr", 1},
        LookbackCase{"ma:5@tr", 5}, LookbackCase{"ma:5@rsi", 4}, LookbackCase{"ma:5@", 4},
        LookbackCase{"stoch.d", 8}, LookbackCase{"stoch.k:5,3,7", 36}, LookbackCase{"stochf.d", 6},
        LookbackCase{"stochrsi.k", 18}, LookbackCase{"stochrsi.d", 20}, LookbackCase{"adx:14", 27},
        LookbackCase{"adxr:14", 40}, LookbackCase{"trix:5", 13}, LookbackCase{"t3:5", 24}, LookbackCase{"kama:10", 10},
        LookbackCase{"mavp:2,30,4", 87}, LookbackCase{"kst", 44}, LookbackCase{"tsi", 37}, LookbackCase{"crsi", 101},
        LookbackCase{"mass_index", 40}, LookbackCase{"coppock", 23}, LookbackCase{"relative_vigor.signal", 15},
        LookbackCase{"dkx.ma", 28}, LookbackCase{"stoch_momentum.signal", 15}, LookbackCase{"ttm_squeeze", 38},
        LookbackCase{"ttm_squeeze.on", 20}, LookbackCase{"swma", 3}, LookbackCase{"pivothigh:3,2", 5},
        LookbackCase{"adosc", 9}, LookbackCase{"ht_sine.lead", 63}, LookbackCase{"mama.fama", 32},
        LookbackCase{"brar.br", 26}, LookbackCase{"brar.ar", 25}, LookbackCase{"bbi", 23}, LookbackCase{"ultosc", 28}));

// A value that compares a row with the row before it needs that row too.
INSTANTIATE_TEST_SUITE_P(
    RowBefore, Lookback,
    ::testing::Values(LookbackCase{"increase", 1}, LookbackCase{"increase:3,-1", 3}, LookbackCase{"close // open", 1},
                      LookbackCase{"close \\ open", 1}, LookbackCase{"close >< open", 1}, LookbackCase{"ma:2 // ma:3", 3},
                      LookbackCase{"close > ma:20", 19}, LookbackCase{"ma:5@(close >< open)", 5},
                      LookbackCase{"close // open // high", 2},
                      LookbackCase{"~(rsi:14 // 70) & close > open", 15}, LookbackCase{"repeat:3@(close > open)", 2},
                      LookbackCase{"ma:18446744073709551615 // close", kMax}));

// The psychological line has its first value at row n - 1, counting the first bar as not rising.
INSTANTIATE_TEST_SUITE_P(FirstValue, Lookback,
                         ::testing::Values(LookbackCase{"psy", 11}, LookbackCase{"psy:1", 0}, LookbackCase{"psy:5", 4},
                                           LookbackCase{"ma:3@(psy:5)", 6}, LookbackCase{"psy:5@(ma:3)", 6}));

class Margin : public ::testing::TestWithParam<LookbackCase> {};

// The extra row counts only if its branch decides the maximum. "psy:5 > ma:3" gives max(5, 2) = 5,
// one more than its lookback, while in "psy:5 // ma:20" the 19 of ma:20 outweighs the 5, and the
// crossing's own row makes 20.
TEST_P(Margin, CountsTheRowsTheFirstValueReads) {
    const auto bound = bound_tree(GetParam().text);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->margin(), GetParam().rows);
}

// The margin is the lookback, and the row before the first compared row where a first value counts
// it as a bar that did not move: one row more for each such command on the longest path.
INSTANTIATE_TEST_SUITE_P(
    RowBefore, Margin,
    ::testing::Values(LookbackCase{"psy", 12}, LookbackCase{"psy:1", 1}, LookbackCase{"PSY:5", 5},
                      LookbackCase{"ma:3@(psy:5)", 7}, LookbackCase{"psy:5@(ma:3)", 7},
                      LookbackCase{"psy:3@(psy:4)", 7}, LookbackCase{"psy:5 // ma:20", 20},
                      LookbackCase{"psy:5 > ma:3", 5}, LookbackCase{"-psy:2", 2}, LookbackCase{"psy", 12},
                      LookbackCase{"boll:20", 19}, LookbackCase{"close // open", 1}, LookbackCase{"macd.signal", 33},
                      LookbackCase{"increase:3,-1", 3}, LookbackCase{"rsi", 0}, LookbackCase{"close", 0},
                      LookbackCase{"psy:18446744073709551615", kMax}));

// The length in these texts is UINT64_MAX. A saturated count can still end below kMax when a
// subtraction comes last: adxr:14 is 3 * 14 - 2 = 40, and at this length the product stops at
// kMax, leaving kMax - 2. Reordering such a formula changes the expected values.
INSTANTIATE_TEST_SUITE_P(
    Saturation, Lookback,
    ::testing::Values(LookbackCase{"ma:18446744073709551615", kMax - 1}, LookbackCase{"kama:18446744073709551615", kMax},
                      LookbackCase{"ma:18446744073709551615,3", kMax},
                      LookbackCase{"kdj.k:18446744073709551615", kMax},
                      LookbackCase{"mass_index:18446744073709551615", kMax},
                      LookbackCase{"ma:18446744073709551615@(kama:18446744073709551615)", kMax},
                      LookbackCase{"ma:2@(kama:18446744073709551615)", kMax},
                      LookbackCase{"tsi:18446744073709551615,18446744073709551615", kMax - 1},
                      LookbackCase{"hma:18446744073709551615", kMax},
                      LookbackCase{"adxr:18446744073709551615", kMax - 2}));

TEST(SaturatingArithmetic, NeverWraps) {
    using namespace lookback;
    EXPECT_EQ(sat_add(kMax, 1), kMax);
    // Three times kMax / 2 is about one and a half times the range, so a plain product would wrap.
    EXPECT_EQ(sat_mul(3, kMax / 2), kMax);
    EXPECT_EQ(sat_sub(1, 2), 0u);
    EXPECT_EQ(dec(0), 0u);
    // A zero length gives zero rows; a plain n - 1 would wrap to the largest count.
    EXPECT_EQ(ma_type_lookback(0, 3), 0u);
    EXPECT_EQ(ma_type_lookback(kMax, 8), kMax);
    // An unknown average type throws instead of falling back to some count. The cast to void marks
    // the result as deliberately dropped.
    EXPECT_THROW((void)ma_type_lookback(5, 9), InternalError);
}

}  // namespace
}  // namespace sarnel

namespace sarnel {
namespace {

std::string repeat_text(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Runs `body` on a thread with a stack of `bytes`, as a Python thread with a small stack would.
void on_small_stack(std::size_t bytes, std::function<void()> body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create takes, so
    // the body travels through the void* argument.
    auto run = [](void* f) -> void* {
        (*static_cast<std::function<void()>*>(f))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
    // The thread uses `body` through a pointer into this frame, so the join must come before the
    // return.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// Declared ahead because the small-stack test calls it before its definition.
void walk_tallest_trees();

TEST(TallestTrees, FitInAFourMegabyteStack) {
    // Release builds need well under 1 MiB; sanitizer builds several times more.
    on_small_stack(4u << 20, [] {
        walk_tallest_trees();
        // A million unclosed openings must come back as a parse error. A parser that recursed once
        // per opening without a limit would exhaust the stack first.
        const std::string deep = repeat_text("ma@(", 1'000'000) + "close";
        EXPECT_FALSE(parser::parse_directive(deep).has_value());
    });
}

TEST(TallestTrees, SurviveEveryRecursiveWalk) { walk_tallest_trees(); }

void walk_tallest_trees() {
    // Three shapes of deep tree: a chain of sums, where a leaf counted as one level plus
    // MAX_TREE_HEIGHT - 1 operators reaches the limit; commands nested in commands; and
    // alternating minus and sum, where each repeat adds two levels, hence half the repeats.
    const std::string texts[] = {
        "close" + repeat_text("+tr", parser::MAX_TREE_HEIGHT - 1),
        repeat_text("ma:2@(", parser::MAX_NESTING) + "close" + repeat_text(")", parser::MAX_NESTING),
        repeat_text("-(close+", parser::MAX_NESTING / 2) + "1" + repeat_text(")", parser::MAX_NESTING / 2),
    };
    // In the order of `texts`. The sums take the maximum, so many tr still need 1 row; each nested
    // ma:2 adds 1, giving MAX_NESTING; the last shape holds only close and a constant, giving 0.
    const std::uint64_t lookbacks[] = {1, parser::MAX_NESTING, 0};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const auto parsed = parser::parse_directive(texts[i]);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
        EXPECT_TRUE(bind::validate_directive(*parsed).has_value());
        EXPECT_FALSE(parsed->canonical_text().empty());
        const auto bound = bind::bind_tree(*parsed);
        ASSERT_TRUE(bound.has_value()) << bound.error().text;
        EXPECT_TRUE(bind::check_standalone_names(*bound).has_value());
        // Binding must not change the canonical text, even at full depth.
        EXPECT_EQ(bound->canonical_text(), parsed->canonical_text());
        EXPECT_EQ(bound->lookback(), lookbacks[i]);
    }
}

}  // namespace
}  // namespace sarnel
