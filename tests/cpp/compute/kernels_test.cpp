/*
 * Pins down the rolling and recursive kernels: extremes, midrange, mean, deviation, the
 * exponential and Wilder averages, the MACD line and the marking of flat windows. Small tables fix
 * the rules for empty input, zero or oversized periods, NaNs and infinities. Longer generated
 * inputs then run the same data through the separate paths of a kernel, or through a slow
 * reference written here, and ask for equal bits, since callers may get either path depending on
 * the input. The helpers near the tests build inputs rich in ties or late NaNs, which are where
 * such paths could part.
 */
#include "compute/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "compute/flat_rows.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::Inf;
using testing::NaN;
using testing::near_equal;

// One row of a table: the input x, the window n and the full expected output, which is as long as
// x. The name is printed on failure to tell which row broke.
struct WindowCase {
    const char* name;
    std::vector<double> x;
    std::uint64_t n;
    std::vector<double> want;
};

// The expected result when no window can be filled: one NaN per input row, not an empty vector.
std::vector<double> nans(std::size_t n) { return std::vector<double>(n, NaN); }

TEST(RollingExtremes, EdgeCases) {
    const WindowCase max_cases[] = {
        {"empty", {}, 3, {}},
        {"zero window", {1, 2, 3}, 0, nans(3)},
        {"window above length", {1, 2, 3}, 4, nans(3)},
        {"window equals length", {1, 5, 3}, 3, {NaN, NaN, 5}},
        {"window of one returns input", {1, NaN, 3}, 1, {1, NaN, 3}},
        {"nan row takes the window's max", {1, NaN, 3}, 2, {NaN, 1, 3}},
        {"contiguous nan-free", {1, 2, 3}, 2, {NaN, 2, 3}},
        {"all nan window", {NaN, NaN, 4}, 2, {NaN, NaN, 4}},
        {"infinities are values", {-Inf, 1, Inf, 2}, 2, {NaN, 1, Inf, Inf}},
    };
    for (const auto& c : max_cases) EXPECT_TRUE(bit_equal(kernels::rolling_max(c.x, c.n), c.want)) << c.name;
    // Extremes skip a NaN inside a full window: row 1 sees {3, NaN} and gives 3, row 2 sees {NaN,
    // 1} and gives 1. Row 0 is NaN for another reason, its window being incomplete.
    EXPECT_TRUE(bit_equal(kernels::rolling_min(std::vector<double>{3, NaN, 1}, 2), std::vector<double>{NaN, 3, 1}));
    EXPECT_TRUE(bit_equal(kernels::rolling_min(std::vector<double>{3, 2, 1, 5}, 2),
                          std::vector<double>{NaN, 2, 1, 1}));
}

// Slow reference that scans each window in full. It shares no code with the kernels, and fixes two
// rules for them: NaNs are skipped, and of equal values the later one is kept.
std::vector<double> brute_extreme(const std::vector<double>& x, std::uint64_t n, bool is_max) {
    std::vector<double> out(x.size(), NaN);
    // Must come before the loops: n - 1 would wrap for n = 0.
    if (n == 0 || n > x.size()) return out;
    for (std::size_t i = n - 1; i < x.size(); ++i) {
        // Adding before subtracting keeps the unsigned index from wrapping: for i = n - 1 it
        // starts at exactly 0.
        for (std::size_t j = i + 1 - n; j <= i; ++j) {
            if (std::isnan(x[j])) continue;
            // A NaN in out[i] means nothing has been taken yet, so a window of NaNs alone stays
            // NaN. The tests use >= and <= because +0 and -0 compare equal, and a strict test
            // would keep the earlier one's sign.
            if (std::isnan(out[i]) || (is_max ? x[j] >= out[i] : x[j] <= out[i])) out[i] = x[j];  // later wins ties
        }
    }
    return out;
}

// Values rounded to few levels give many ties, where the two paths could disagree on +0/-0.
std::vector<double> tie_heavy(std::size_t len, std::uint32_t seed) {
    auto x = testing::random_walk(len, seed);
    // Steps of 3 fall onto one level: 100 / 3 rounds to 33 and gives 0, while 97 / 3 rounds to 32
    // and gives -1. Taking off 33 moves values near 99 to zero, where the sign can differ between
    // equal values.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::round(x[i] / 3.0) - 33.0;
    // Every seventh row turns a zero into -0, so a window can hold both signs and the result shows
    // which tie was kept.
    for (std::size_t i = 0; i < x.size(); i += 7) x[i] = x[i] == 0.0 ? -0.0 : x[i];
    return x;
}

TEST(RollingExtremes, BlockPathEqualsQueuePathAndBruteForce) {
    for (std::uint32_t seed : {11u, 12u}) {
        // Long inputs run blocks four side by side (whole groups and a tail of single blocks).
        for (const auto& x : {testing::random_walk(257, seed), tie_heavy(257, seed), tie_heavy(1500, seed)}) {
            // The last three sizes lie around the shorter length of 257: two full windows, one
            // full window and none. For 1500 rows they are ordinary long windows.
            for (std::uint64_t n : {1u, 2u, 3u, 7u, 8u, 10u, 33u, 64u, 256u, 257u, 258u}) {
                EXPECT_TRUE(bit_equal(kernels::detail::rolling_max_block(x, n), kernels::detail::rolling_max_queue(x, n)));
                EXPECT_TRUE(bit_equal(kernels::detail::rolling_min_block(x, n), kernels::detail::rolling_min_queue(x, n)));
                EXPECT_TRUE(bit_equal(kernels::rolling_max(x, n), brute_extreme(x, n, true))) << n;
                EXPECT_TRUE(bit_equal(kernels::rolling_min(x, n), brute_extreme(x, n, false))) << n;
            }
        }
    }
}

TEST(RollingExtremes, QueuePathSkipsNaNsLikeBruteForce) {
    const auto x = testing::random_walk(300, 21, 5);
    for (std::uint64_t n : {1u, 2u, 5u, 30u, 300u}) {
        EXPECT_TRUE(bit_equal(kernels::rolling_max(x, n), brute_extreme(x, n, true))) << n;
        EXPECT_TRUE(bit_equal(kernels::rolling_min(x, n), brute_extreme(x, n, false))) << n;
    }
}

// The block path finds NaNs while it runs; one past the first row must send the input to the queue.
std::vector<std::vector<double>> inputs_with_late_nans() {
    std::vector<std::vector<double>> out;
    // The NaN stands right after the first row, in the middle, and in the last of the 150 rows,
    // where a path has done nearly all its work before meeting it.
    for (std::size_t at : {1u, 77u, 149u}) {
        auto x = tie_heavy(150, 13);
        x[at] = NaN;
        out.push_back(x);
    }
    return out;
}

TEST(RollingExtremes, BlockPathGivesWayToTheQueueOnANaNPastTheFirstRow) {
    for (const auto& x : inputs_with_late_nans()) {
        // With n = 150 the single full window holds the NaN wherever it stands, and the result
        // must still be the extreme of the other 149 values.
        for (std::uint64_t n : {1u, 2u, 7u, 50u, 150u}) {
            EXPECT_TRUE(bit_equal(kernels::rolling_max(x, n), brute_extreme(x, n, true))) << n;
            EXPECT_TRUE(bit_equal(kernels::rolling_min(x, n), brute_extreme(x, n, false))) << n;
        }
    }
}

// The doubling takes several passes over stretches of rows; every window length and stretch edge must
// keep the later of equal values (+0 against -0) as the block method does.
TEST(RollingExtremes, DoublingPathEqualsBlockPath) {
    for (const auto& x : {tie_heavy(2100, 31), testing::random_walk(1030, 32), tie_heavy(9, 33)}) {
        // For the input of nine rows, windows from 10 on never fill, so the loop covers that case
        // as well.
        for (std::uint64_t n = 1; n <= 40; ++n) {
            EXPECT_TRUE(bit_equal(kernels::detail::rolling_max_doubling(x, n), kernels::detail::rolling_max_block(x, n)))
                << n << " " << x.size();
            EXPECT_TRUE(bit_equal(kernels::detail::rolling_min_doubling(x, n), kernels::detail::rolling_min_block(x, n)))
                << n << " " << x.size();
        }
    }
    // On a NaN the doubling path returns NaN for all rows instead of skipping it. Its output is
    // then no answer for the input, and a caller has to use a path that skips NaNs.
    for (const auto& x : inputs_with_late_nans()) EXPECT_TRUE(testing::all_nan(kernels::detail::rolling_max_doubling(x, 3)));
}

TEST(RollingMidrange, EqualsHalfTheSumOfTheTwoExtremes) {
    std::vector<std::pair<std::vector<double>, std::vector<double>>> cases = {
        {tie_heavy(150, 14), tie_heavy(150, 15)},
        {testing::random_walk(150, 16), testing::random_walk(150, 17, 9)},
        {testing::random_walk(149, 18), testing::random_walk(150, 19)},  // lengths differ: the shorter counts
    };
    // The late NaNs go to the high side first and to the low side in the next loop, so a check on
    // just one of the two inputs would not be enough.
    for (const auto& x : inputs_with_late_nans()) cases.push_back({x, testing::random_walk(150, 20)});
    for (const auto& x : inputs_with_late_nans()) cases.push_back({testing::random_walk(150, 21), x});
    auto lead = testing::random_walk(150, 22);
    lead[0] = NaN;
    cases.push_back({lead, lead});
    for (const auto& [h, l] : cases) {
        const std::size_t len = std::min(h.size(), l.size());
        // Both inputs are cut to the shorter length before the extremes are taken. In the pair of
        // 149 and 150 rows, n = 150 must therefore give NaN throughout, although one input could
        // fill that window.
        const std::span<const double> hs = std::span(h).first(len), ls = std::span(l).first(len);
        for (std::uint64_t n : {0u, 1u, 2u, 7u, 50u, 149u, 150u, 151u}) {
            auto want = kernels::rolling_max(hs, n);
            const auto lo = kernels::rolling_min(ls, n);
            // A NaN in either extreme carries into the sum, so a row has a value only where both
            // extremes have one.
            for (std::size_t i = 0; i < len; ++i) want[i] = (want[i] + lo[i]) * 0.5;
            EXPECT_TRUE(bit_equal(kernels::rolling_midrange(h, l, n), want)) << n;
        }
    }
}

// Both extremes together take their own paths (spans of eight in registers, then doubling; blocks
// side by side for longer windows): every window length, stretch edge and tail must give what each
// extreme alone gives, +0 against -0 included, for two inputs and for one read as both.
TEST(RollingMidrange, EveryWindowEqualsTheExtremesAlone) {
    const auto h = tie_heavy(2100, 41), l = tie_heavy(2100, 42);
    // The lengths put the end of the input at different places in a stretch or block, and windows
    // up to 70 outgrow the inputs of 40 and 12 rows.
    for (std::size_t len : {std::size_t{2100}, std::size_t{1037}, std::size_t{40}, std::size_t{12}}) {
        const std::span<const double> hs = std::span(h).first(len), ls = std::span(l).first(len);
        for (std::uint64_t n = 1; n <= 70; ++n) {
            for (const auto& [a, b] : {std::pair{hs, ls}, std::pair{hs, hs}}) {
                auto want = kernels::rolling_max(a, n);
                const auto lo = kernels::rolling_min(b, n);
                for (std::size_t i = 0; i < len; ++i) want[i] = (want[i] + lo[i]) * 0.5;
                EXPECT_TRUE(bit_equal(kernels::rolling_midrange(a, b, n), want)) << n << " " << len;
            }
        }
    }
    // A NaN at each place a stretch reads: the extremes alone (which skip it) give the rows.
    for (std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{5}, std::size_t{1030}, std::size_t{1036},
                           std::size_t{2099}}) {
        // Here l holds no NaN of its own, so the expected rows differ from the plain case only
        // through the skipped value in x.
        auto x = tie_heavy(2100, 43);
        x[at] = NaN;
        for (std::uint64_t n : {8u, 9u, 14u, 16u, 31u}) {
            auto want = kernels::rolling_max(x, n);
            const auto lo = kernels::rolling_min(l, n);
            for (std::size_t i = 0; i < x.size(); ++i) want[i] = (want[i] + lo[i]) * 0.5;
            EXPECT_TRUE(bit_equal(kernels::rolling_midrange(x, l, n), want)) << n << " " << at;
        }
    }
}

// A column of a row-major block: every second element.
struct Interleaved {
    std::vector<double> block;
    // The slots between the elements hold -1e300, so a kernel that ignores the stride picks up a
    // value that ruins minimum and sums. For {1, 2} the block is {1, -1e300, 2, -1e300}.
    explicit Interleaved(const std::vector<double>& x) : block(2 * x.size(), -1e300) {
        for (std::size_t i = 0; i < x.size(); ++i) block[2 * i] = x[i];
    }
    // The length is counted in elements of the column, not of the block. The view points into
    // block, so the Interleaved object must outlive it.
    StridedView view() const { return {block.data(), block.size() / 2, 2}; }
};

TEST(StridedKernels, StridedViewGivesTheContiguousResult) {
    for (const auto& x : {testing::random_walk(200, 31), testing::random_walk(200, 32, 9)}) {
        const Interleaved s(x);
        for (std::uint64_t n : {1u, 4u, 20u}) {
            EXPECT_TRUE(bit_equal(kernels::rolling_max(s.view(), n), kernels::rolling_max(x, n)));
            EXPECT_TRUE(bit_equal(kernels::rolling_min(s.view(), n), kernels::rolling_min(x, n)));
            EXPECT_TRUE(bit_equal(kernels::rolling_mean(s.view(), n), kernels::rolling_mean(x, n)));
            const auto a = kernels::rolling_mean_std(s.view(), n), b = kernels::rolling_mean_std(x, n);
            EXPECT_TRUE(bit_equal(a.mean, b.mean));
            EXPECT_TRUE(bit_equal(a.std, b.std));
            const double alpha = kernels::ema_alpha(n);
            EXPECT_TRUE(bit_equal(kernels::ema(s.view(), n, alpha), kernels::ema(x, n, alpha)));
            // Both factors are computed once and passed to the two calls, so a difference can come
            // only from how the input is read.
            const double d = kernels::wilder_decay(n), w = kernels::wilder_weight(n);
            EXPECT_TRUE(bit_equal(kernels::wilder_smooth(s.view(), n, d, w), kernels::wilder_smooth(x, n, d, w)));
        }
    }
}

TEST(RollingMean, EdgeCases) {
    // Means do not skip NaNs as the extremes do. With n = 2 a NaN in row 2 spoils rows 2 and 3,
    // and row 4 is (4 + 6) / 2 = 5 again. An infinity needs a fresh sum once it leaves, because
    // taking it off a running sum would be Inf - Inf, which is NaN for good. Opposite infinities
    // in one window give NaN, and -Inf with 2 gives -Inf.
    const WindowCase cases[] = {
        {"empty", {}, 2, {}},
        {"zero window", {1, 2}, 0, nans(2)},
        {"window above length", {1, 2}, 3, nans(2)},
        {"window equals length", {1, 2, 6}, 3, {NaN, NaN, 3}},
        {"leading nans", {NaN, 2, 4, 6}, 2, {NaN, NaN, 3, 5}},
        {"nan poisons exactly n rows", {1, 2, NaN, 4, 6, 8}, 2, {NaN, 1.5, NaN, NaN, 5, 7}},
        // The sum restarts as the infinity leaves: finite again from the first window without it.
        {"infinity while in the window", {1, Inf, 1, 1, 1}, 2, {NaN, Inf, Inf, 1, 1}},
        {"nan and infinity", {1, NaN, Inf, -Inf, 2, 4, 6}, 2, {NaN, NaN, NaN, NaN, -Inf, 3, 5}},
    };
    for (const auto& c : cases) {
        // The public entry and the general path must both meet the table, whichever path the entry
        // picks.
        EXPECT_TRUE(bit_equal(kernels::rolling_mean(c.x, c.n), c.want)) << c.name;
        EXPECT_TRUE(bit_equal(kernels::detail::rolling_mean_general(c.x, c.n), c.want)) << c.name;
    }
}

TEST(RollingMean, ContiguousPathEqualsGeneralPath) {
    std::vector<std::vector<double>> inputs = {testing::random_walk(300, 41), testing::random_walk(300, 42)};
    auto lead = testing::random_walk(300, 43);
    // Ten leading NaNs leave 290 values, so n = 290 has exactly one window without a NaN, the
    // last, and n = 300 has none.
    std::fill(lead.begin(), lead.begin() + 10, NaN);
    inputs.push_back(lead);
    for (const auto& x : inputs) {
        for (std::uint64_t n : {1u, 2u, 3u, 14u, 100u, 290u, 300u}) {
            const auto fast = kernels::detail::rolling_mean_contiguous(x, n);
            ASSERT_TRUE(fast.has_value());
            EXPECT_TRUE(bit_equal(*fast, kernels::detail::rolling_mean_general(x, n))) << n;
            // Called for each input, but the result is looked at just where the first value is a
            // number; otherwise it may be absent and must not be dereferenced.
            const auto fs = kernels::detail::rolling_mean_std_contiguous(x, n);
            if (!std::isnan(x[0])) {  // the mean/std fast path does not skip leading NaNs
                ASSERT_TRUE(fs.has_value());
                const auto gs = kernels::detail::rolling_mean_std_general(x, n);
                EXPECT_TRUE(bit_equal(fs->mean, gs.mean));
                EXPECT_TRUE(bit_equal(fs->std, gs.std));
            }
        }
    }
    // Input with NaN holes: each window's sums are its own rows', so both paths take it alike.
    const auto holey = testing::random_walk(100, 44, 10);
    ASSERT_TRUE(kernels::detail::rolling_mean_contiguous(holey, 5).has_value());
    EXPECT_TRUE(bit_equal(*kernels::detail::rolling_mean_contiguous(holey, 5),
                          kernels::detail::rolling_mean_general(holey, 5)));
    const auto holey_std = kernels::detail::rolling_mean_std_contiguous(holey, 5);
    ASSERT_TRUE(holey_std.has_value());
    EXPECT_TRUE(bit_equal(holey_std->std, kernels::detail::rolling_mean_std_general(holey, 5).std));
    EXPECT_TRUE(bit_equal(kernels::rolling_mean(holey, 5), kernels::detail::rolling_mean_general(holey, 5)));
}

TEST(RollingMean, MatchesWindowSumsUpToRounding) {
    const auto x = testing::random_walk(400, 45, 13);
    for (std::uint64_t n : {1u, 5u, 50u}) {
        std::vector<double> want(x.size(), NaN);
        for (std::size_t i = n - 1; i < x.size(); ++i) {
            double s = 0.0;
            for (std::size_t j = i + 1 - n; j <= i; ++j) s += x[j];
            want[i] = s / static_cast<double>(n);
        }
        // The reference adds each window from left to right, an order the kernel need not follow,
        // so a tolerance replaces the bit comparison. NaNs need no special care, as they spread
        // through the plain sum.
        EXPECT_TRUE(near_equal(kernels::rolling_mean(x, n), want, 1e-9)) << n;
    }
}

TEST(RollingMeanStd, EdgeCases) {
    // 0.1 has no exact binary form, so sums and squares of it carry rounding errors that could
    // leave a tiny deviation. A window of one repeated value must give exactly 0.
    const auto flat = kernels::rolling_mean_std(std::vector<double>{0.1, 0.1, 0.1, 0.1}, 3);
    EXPECT_TRUE(bit_equal(flat.std, std::vector<double>{NaN, NaN, 0.0, 0.0}));
    const auto r = kernels::rolling_mean_std(std::vector<double>{1, 3, NaN, 5, 7, 9}, 2);
    EXPECT_TRUE(bit_equal(r.mean, std::vector<double>{NaN, 2, NaN, NaN, 6, 8}));
    // The deviation divides by n, not n - 1: {1, 3} has mean 2 and squared distances 1 and 1, so
    // the result is sqrt(2 / 2) = 1.
    EXPECT_TRUE(bit_equal(r.std, std::vector<double>{NaN, 1, NaN, NaN, 1, 1}));
    const auto z = kernels::rolling_mean_std(std::vector<double>{1, 2}, 0);
    EXPECT_TRUE(bit_equal(z.mean, nans(2)));
    EXPECT_TRUE(bit_equal(z.std, nans(2)));
    EXPECT_TRUE(kernels::rolling_mean_std(std::vector<double>{}, 1).mean.empty());
}

// Like WindowCase, but n is a smoothing period: it sets how many values form the seed, and after
// that each row depends on all earlier ones.
struct RecursiveCase {
    const char* name;
    std::vector<double> x;
    std::uint64_t n;
    std::vector<double> want;
};

TEST(Ema, SeedRuleAndNaNRule) {
    // The seed is the mean of the first n numbers, placed at the row of the n-th. In the gap case
    // 1, 2 and 3 give 2 at row 3, and the next row is 0.5 * 5 + 0.5 * 2 = 3.5. A NaN after the
    // seed enters the recurrence and stays.
    const RecursiveCase cases[] = {
        {"empty", {}, 3, {}},
        {"zero period", {1, 2, 3}, 0, nans(3)},
        {"too few valid values", {1, NaN, 2}, 3, nans(3)},
        {"leading nans shift the seed", {NaN, NaN, 1, 2, 3, 4}, 3, {NaN, NaN, NaN, NaN, 2, 3}},
        {"a gap before the seed only delays it", {1, NaN, 2, 3, 5}, 3, {NaN, NaN, NaN, 2, 3.5}},
        {"nan after the seed poisons the rest", {1, 2, 3, NaN, 5}, 2, {NaN, 1.5, 2.5, NaN, NaN}},
        {"period one starts at the first value", {NaN, 4, 5}, 1, {NaN, 4, 5}},
    };
    for (const auto& c : cases) EXPECT_TRUE(bit_equal(kernels::ema(c.x, c.n, kernels::ema_alpha(c.n)), c.want)) << c.name;
}

TEST(WilderSmooth, SeedThenFusedStep) {
    const std::vector<double> x = {NaN, 2, 4, 6, 8};
    const double d = kernels::wilder_decay(2), w = kernels::wilder_weight(2);
    const auto got = kernels::wilder_smooth(x, 2, d, w);
    // The leading NaN moves the seed to row 2, where it is (2 + 4) / 2 = 3. Later steps use fma,
    // which rounds product and sum once; a separate multiply and add rounds twice and may differ
    // in the last bit.
    const double s2 = 3.0, s3 = std::fma(d, s2, w * 6.0), s4 = std::fma(d, s3, w * 8.0);
    EXPECT_TRUE(bit_equal(got, std::vector<double>{NaN, NaN, s2, s3, s4}));
    EXPECT_TRUE(bit_equal(kernels::wilder_smooth(x, 0, d, w), nans(5)));
}

TEST(MacdLine, EqualsFastEmaMinusSlowEma) {
    // Long inputs too: from about 6800 rows with a slow period of 26 the two averages run in segments
    // side by side.
    auto inputs = testing::property_inputs();
    // The same kinds of input are added at 20000 rows, well above the length from which the
    // segments are used.
    for (auto& x : testing::property_inputs(20000)) inputs.push_back(std::move(x));
    for (const auto& x : inputs) {
        for (auto [a, b] : {std::pair<std::uint64_t, std::uint64_t>{12, 26}, {3, 5}, {1, 1}, {5, 5}, {2, 40}}) {
            const auto got = kernels::macd_line(x, a, b);
            const auto fa = kernels::ema(x, a, kernels::ema_alpha(a)), fb = kernels::ema(x, b, kernels::ema_alpha(b));
            std::vector<double> want(x.size());
            // The difference is NaN until the slower average has its seed, and from then on both
            // terms must be the bits of the separate averages.
            for (std::size_t i = 0; i < x.size(); ++i) want[i] = fa[i] - fb[i];
            EXPECT_TRUE(bit_equal(got, want)) << a << "," << b;
        }
    }
}

TEST(MacdLine, EdgeCases) {
    const std::vector<double> x = {1, 2, 4, 8, 16};
    // Equal periods give exact zeros, but only from row 2, where the seed of three values exists;
    // the rows before stay NaN.
    EXPECT_TRUE(bit_equal(kernels::macd_line(x, 3, 3), std::vector<double>{NaN, NaN, 0, 0, 0}));
    EXPECT_TRUE(bit_equal(kernels::macd_line(x, 0, 3), nans(5)));
    EXPECT_TRUE(bit_equal(kernels::macd_line(x, 2, 6), nans(5)));
    // A fast period above the slow one still gives EMA(a) - EMA(b) where both exist.
    const auto swapped = kernels::macd_line(x, 4, 2);
    const auto e4 = kernels::ema(x, 4, kernels::ema_alpha(4)), e2 = kernels::ema(x, 2, kernels::ema_alpha(2));
    // EMA 2 exists from row 1, but EMA 4 is seeded at row 3, so the line starts at the later of
    // the two whichever argument it is.
    EXPECT_TRUE(bit_equal(swapped, std::vector<double>{NaN, NaN, NaN, e4[3] - e2[3], e4[4] - e2[4]}));
}

TEST(TripleEmaState, EqualsThreeChainedEmas) {
    const auto x = testing::random_walk(200, 51);
    for (std::uint64_t n : {1u, 2u, 5u, 30u}) {
        const double a = kernels::ema_alpha(n);
        const auto e1 = kernels::ema(x, n, a);
        // The leading NaNs of e1 shift the seed of e2, and those of e2 shift the seed of e3, so
        // each stage starts n - 1 rows after the one before.
        const auto e2 = kernels::ema(e1, n, a);
        const auto e3 = kernels::ema(e2, n, a);
        const auto st = kernels::triple_ema_state(x, n);
        ASSERT_TRUE(st.has_value()) << n;
        // The state holds the last value of each stage, in the order of the chain.
        EXPECT_TRUE(testing::same_bits((*st)[0], e1.back()));
        EXPECT_TRUE(testing::same_bits((*st)[1], e2.back()));
        EXPECT_TRUE(testing::same_bits((*st)[2], e3.back()));
    }
}

TEST(TripleEmaState, AbsentWhenTooShortOrUnseeded) {
    const auto x = testing::random_walk(13, 52);
    EXPECT_FALSE(kernels::triple_ema_state(x, 0).has_value());
    EXPECT_TRUE(kernels::triple_ema_state(x, 5).has_value());                     // 3n - 2 = 13 rows
    // For n = 5 the stages are seeded at rows 4, 8 and 12, so with 12 rows the third one has no
    // value yet.
    EXPECT_FALSE(kernels::triple_ema_state(testing::head(x, 12), 5).has_value());
    EXPECT_FALSE(kernels::triple_ema_state(x, ~std::uint64_t{0}).has_value());     // no wrap in 3n - 2
    auto lead = x;
    lead[0] = NaN;  // the warm-up then ends one row later, past the input
    EXPECT_FALSE(kernels::triple_ema_state(lead, 5).has_value());
}

TEST(KernelsHugePeriods, GiveAllNaNWithoutReadingOutOfBounds) {
    const auto x = testing::random_walk(50, 53);
    // The largest 64-bit value: n + 1 wraps to 0, so a bound built from it would let every row
    // through. The period has to be compared with the length before any index is formed.
    const std::uint64_t huge = ~std::uint64_t{0};
    EXPECT_TRUE(bit_equal(kernels::rolling_max(x, huge), nans(50)));
    EXPECT_TRUE(bit_equal(kernels::rolling_mean(x, huge), nans(50)));
    EXPECT_TRUE(bit_equal(kernels::rolling_mean_std(x, huge).std, nans(50)));
    EXPECT_TRUE(bit_equal(kernels::ema(x, huge, kernels::ema_alpha(huge)), nans(50)));
    EXPECT_TRUE(bit_equal(kernels::macd_line(x, huge, huge), nans(50)));
}

// Rows whose window is one finite value repeated, marked stretch by stretch as the kernels hand
// rows over, against every window compared in full: runs just shorter and longer than the window,
// NaN runs, signed zeros, infinities, stretches of every length and runs across their ends.
TEST(FlatRows, MarksExactlyTheWindowsOfOneRepeatedValue) {
    // The fixed seed gives the same runs and stretches each time, so a failure can be repeated.
    std::mt19937_64 gen(31);
    // 0.1 is listed twice, which makes it the likeliest draw and lets its runs join. Both zeros
    // are present because they compare equal but must not count as one repeated value.
    const std::vector<double> pool = {0.1, 0.1, 0.3, 0.0, -0.0, Inf, NaN, 1e308, 2.5};
    std::vector<double> x;
    while (x.size() < 3000) {
        const double v = pool[gen() % pool.size()];
        // Single runs are 1 to 40 rows long, so a window of 64 is flat only where neighbouring
        // draws give the same value. The last run may carry x a little past 3000.
        for (std::size_t r = 1 + gen() % 40; r > 0; --r) x.push_back(v);
    }
    for (std::size_t n : {1u, 2u, 3u, 5u, 19u, 20u, 21u, 64u}) {
        for (std::size_t stretch : {1u, 7u, 64u, 1000u, 5000u}) {
            // The object gets a raw pointer into x, so x must not grow while it is in use.
            kernels::FlatRows flat(x.data(), x.size(), n);
            for (std::size_t e = 0; e < x.size();) {
                // Each step moves on by 1 to stretch rows and stops at the end, so through sees
                // rising bounds and the last is the full length. A stretch of 1 goes row by row,
                // and 5000 can cover everything in one call.
                e = std::min(x.size(), e + 1 + gen() % stretch);
                flat.through(e);
            }
            const std::uint8_t* map = flat.map();
            for (std::size_t i = 0; i < x.size(); ++i) {
                // A row counts only with a full window and a finite value, so runs of NaN or
                // infinity are never flat. With n = 1 the loop below does nothing and each finite
                // row counts.
                bool want = i + 1 >= n && std::isfinite(x[i]);
                // Capping n at i + 1 keeps the start index from wrapping in early rows, where want
                // is already false. Comparing bits instead of values makes a window that mixes +0
                // and -0 not flat.
                for (std::size_t j = i + 1 - std::min(n, i + 1); want && j < i; ++j)
                    want = std::bit_cast<std::uint64_t>(x[j]) == std::bit_cast<std::uint64_t>(x[i]);
                // A null map is read as no row being marked, so the test accepts it just where no
                // flat window is expected.
                const bool got = map != nullptr && map[i] != 0;
                ASSERT_EQ(got, want) << "n=" << n << " stretch=" << stretch << " row " << i;
            }
        }
    }
}

}  // namespace
}  // namespace sarnel
