// The lane reduction kernels (and the one-pass first extreme row) against the plain row-by-row loops they replace, bit for bit, over
// lengths around the lane and bitmap-word sizes, NaN runs, both zeros and the integer extremes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "core/column/order.h"
#include "core/column/reduce.h"

namespace sarnel {
namespace {

// Reference result for the float extreme kernels, built in row order. NaN rows are skipped, so an
// empty or all-NaN column gives nullopt instead of a NaN. The order of rows matters for zeros,
// which is why the caller has to pass a ZeroFrom.
template <class T>
std::optional<T> running_float_extreme(const std::vector<T>& v, bool max, ops::ZeroFrom zero) {
    std::optional<T> best;
    for (T x : v) {
        if (std::isnan(x)) continue;
        // Equal non-NaN floats differ in their bits only when they are zeros of opposite sign, so
        // the last clause matters only there. For {-0.0, +0.0}, First keeps -0.0 because neither
        // strict comparison holds, while Last lets the equal second value replace it and returns
        // +0.0.
        const bool replace = !best || (max ? x > *best : x < *best) || (zero == ops::ZeroFrom::Last && x == *best);
        if (replace) best = x;
    }
    return best;
}

// Reference for the integer extremes. A null bitmap means every row is present; otherwise only
// rows whose bit is set take part, and nullopt comes back when none is. Equal integers have equal
// bits, so no tie rule is needed here.
template <class T>
std::optional<T> running_int_extreme(const std::vector<T>& v, const ValidityBitmap* b, bool max) {
    std::optional<T> best;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (b && !b->get(i)) continue;
        if (!best || (max ? v[i] > *best : v[i] < *best)) best = v[i];
    }
    return best;
}

// The first present row a running extreme keeps (ties keep the first row).
template <class T, class Present>
std::optional<std::size_t> running_first_row(const std::vector<T>& v, bool max, Present present) {
    // Holds a row index, not a value, so the comparisons below go through v[*best]. They are
    // strict, so a later equal row never replaces an earlier one; for floats this makes -0.0 and
    // +0.0 a tie as well.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!present(i)) continue;
        if (!best || (max ? v[i] > v[*best] : v[i] < v[*best])) best = i;
    }
    return best;
}

// Results are compared as bits because == would accept -0.0 for +0.0 and would reject a NaN that
// matches exactly. Four-byte values are widened to 64 bits after the cast; bit_cast needs equal
// sizes, so T must be 4 or 8 bytes wide.
template <class T>
std::uint64_t bits_of(T x) {
    if constexpr (sizeof(T) == 8) return std::bit_cast<std::uint64_t>(x);
    else return std::bit_cast<std::uint32_t>(x);
}

// Zero gives each kernel an empty input. 63, 64, 65 and 127, 128, 129 fall on both sides of one
// and two full 64-bit words, and 300 leaves 44 bits in a fifth word, so both whole-word and
// leftover handling are reached.
const std::vector<std::size_t> kLengths = {0,   1,   2,   3,   7,   8,    9,    15,   16,  17,
                                           31,  63,  64,  65,  127, 128, 129, 300, 1000, 4095, 4097, 9000};

// No bitmap (shape 0), then bitmaps of n bits: all clear (1), full words between mixed ones (2),
// mixed throughout (3); the bits past the length set, as they must not count.
std::optional<ValidityBitmap> shaped_bitmap(std::size_t n, int shape, std::mt19937_64& rng) {
    // Having no bitmap is a separate case from a bitmap with every bit set: callers turn nullopt
    // into a null pointer.
    if (shape == 0) return std::nullopt;
    ValidityBitmap b = ValidityBitmap::all_clear(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Even-numbered words are the full ones: rows 0 to 63 are all set, rows 64 to 127 are set
        // about one time in three, and so on. With n of 64 or less, shape 2 is therefore entirely
        // set.
        const bool full_word = (i / 64) % 2 == 0;
        b.assign(i, shape == 1 ? false : shape == 2 ? full_word || rng() % 3 == 0 : rng() % 2 == 0);
    }
    // For n = 65 the mask is all ones shifted left by 1, which sets bits 1 to 63 of the second
    // word and leaves row 64 alone. The guard is needed because a multiple of 64 has no spare
    // bits: a shift by 0 would mark the whole last word present, and n = 0 has no rows to hold a
    // last word.
    if (n % 64 != 0) b.words.back() |= ~std::uint64_t{0} << (n % 64);
    return b;
}

// Runs the float kernels for one width against the running loops above. A single generator with a
// fixed seed feeds all rounds, so a failure repeats, but adding or removing a draw changes all the
// data that follows it.
template <class T>
void check_floats(std::uint32_t seed) {
    std::mt19937_64 rng(seed);
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // Both NaN signs are present because a kernel must skip either one. lowest() is the most
    // negative finite value; min() would be a small positive one for floating types.
    const T pool[] = {T(0), -T(0), T(1), T(-1), T(2.5), nan, -nan, std::numeric_limits<T>::infinity(),
                      -std::numeric_limits<T>::infinity(), std::numeric_limits<T>::max(), std::numeric_limits<T>::lowest(),
                      std::numeric_limits<T>::denorm_min()};
    for (std::size_t n : kLengths) {
        for (int round = 0; round < 40; ++round) {
            // Each round draws from a few of the pool's values, so zeros, NaN runs and ties win often.
            const std::size_t k = 1 + rng() % 4;
            // The picks may repeat, so a round can hold one constant value or nothing but NaN. In
            // the all-NaN case the extremes have to be empty and the NaN count has to equal n.
            std::vector<T> choice(k);
            for (T& c : choice) c = pool[rng() % std::size(pool)];
            std::vector<T> v(n);
            for (T& x : v) x = choice[rng() % k];
            // Plants a single -7 at a random row, which is the lone minimum whenever the round
            // drew neither lowest() nor -infinity. That puts the winner at an arbitrary position
            // instead of repeating it across the column. The n > 0 test also avoids a modulo by
            // zero.
            if (n > 0 && round % 5 == 0) v[rng() % n] = T(-7);
            std::uint64_t nans = 0;
            for (T x : v) nans += std::isnan(x) ? 1 : 0;
            EXPECT_EQ(ops::nan_count(std::span<const T>(v)), nans);
            for (bool max : {false, true}) {
                EXPECT_EQ(ops::first_extreme_row(std::span<const T>(v), max),
                          running_first_row(v, max, [&](std::size_t i) { return !std::isnan(v[i]); }))
                    << "n=" << n << " max=" << max;
                for (ops::ZeroFrom zero : {ops::ZeroFrom::First, ops::ZeroFrom::Last}) {
                    const auto want = running_float_extreme(v, max, zero);
                    const auto got = ops::float_extreme(std::span<const T>(v), max, zero);
                    // Stops the test on a mismatch, since *got below may be read only when both
                    // sides hold a value.
                    ASSERT_EQ(got.has_value(), want.has_value()) << n;
                    if (want) {
                        EXPECT_EQ(bits_of(*got), bits_of(*want)) << "n=" << n << " max=" << max;
                    }
                }
            }
        }
    }
}

TEST(ReduceKernels, FloatExtremesAndNanCountsMatchTheRunningLoop) {
    check_floats<double>(11);
    check_floats<float>(12);
}

// The expected range is built by passing each non-NaN value through order::order_key and keeping
// the smallest and largest key, so the kernel has to agree with the mapping the sorting code uses.
// Zeros are tracked apart from the range.
TEST(ReduceKernels, KeyRangeMatchesTheOrderKeysOfThePresentValues) {
    std::mt19937_64 rng(31);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double pool[] = {0.0, -0.0, 1.0, -1.0, 2.5, nan, -nan, inf, -inf, 1e308, -1e308, 5e-324, -5e-324};
    for (std::size_t n : kLengths) {
        for (int round = 0; round < 40; ++round) {
            const std::size_t k = 1 + rng() % 4;
            std::vector<double> choice(k);
            for (double& c : choice) c = pool[rng() % std::size(pool)];
            std::vector<double> v(n);
            // Every third round scales integers from -1000 to 999 by powers of two from 2^-10 to
            // 2^9, giving many different keys; the other rounds repeat a few pool values, so ties,
            // zeros and NaN are common.
            for (double& x : v) x = round % 3 == 0 ? std::ldexp(static_cast<double>(rng() % 2000) - 1000.0, static_cast<int>(rng() % 20) - 10) : choice[rng() % k];
            ops::KeyRange want;
            for (double x : v) {
                if (std::isnan(x)) continue;
                const std::uint64_t key = order::order_key(x);
                // A count of 0 marks the first present value, which sets both ends whatever they
                // held before. The count must therefore be raised only after lo and hi are
                // updated.
                want.lo = want.count == 0 ? key : std::min(want.lo, key);
                want.hi = want.count == 0 ? key : std::max(want.hi, key);
                ++want.count;
                // x == 0 holds for both zeros, so the sign bit chooses which flag to set. The two
                // ends cannot show this: in {-1, 0, 1} the zero lies inside the range and leaves
                // no trace in lo or hi.
                if (x == 0) (std::signbit(x) ? want.negative_zero : want.positive_zero) = true;
            }
            const ops::KeyRange got = ops::key_range(v);
            EXPECT_EQ(got.count, want.count) << n;
            EXPECT_EQ(got.negative_zero, want.negative_zero) << n;
            EXPECT_EQ(got.positive_zero, want.positive_zero) << n;
            // Without a present value there is no smallest or largest key, so the ends are
            // compared only when something was counted.
            if (want.count > 0) {
                EXPECT_EQ(got.lo, want.lo) << n;
                EXPECT_EQ(got.hi, want.hi) << n;
            }
        }
    }
}

// Every value placed against up to four ranges as the plain loop places it, the values strictly
// inside kept in row order; ranges with equal ends, infinite ends and zero ends included.
TEST(ReduceKernels, SplitAroundRangesMatchesThePlainLoop) {
    std::mt19937_64 rng(41);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double pool[] = {0.0, -0.0, 1.0, -1.0, 2.5, nan, -nan, inf, -inf, 1e308, -5e-324, 3.0, -2.0};
    for (std::size_t n : kLengths) {
        for (int round = 0; round < 40; ++round) {
            std::vector<double> v(n);
            for (double& x : v) x = round % 2 ? pool[rng() % std::size(pool)] : static_cast<double>(rng() % 9) - 4.0;
            const std::size_t count = 1 + rng() % ops::kMaxPivotRanges;
            std::vector<ops::PivotRange> ranges(count);
            for (ops::PivotRange& r : ranges) {
                // A NaN end would make every comparison false, so it becomes -infinity, and the
                // swap then ensures lo <= hi. For example, a = infinity and b = 3 become the range
                // from 3 to infinity. After the swap a is the lower end, so setting hi to a below
                // gives a range with equal ends.
                double a = pool[rng() % std::size(pool)], b = static_cast<double>(rng() % 9) - 4.0;
                if (std::isnan(a)) a = -inf;
                if (b < a) std::swap(a, b);
                r.lo = a;
                r.hi = rng() % 4 == 0 ? a : b;
                r.below = 7;  // stale counts are reset
            }
            std::uint64_t nans = 0;
            std::vector<ops::PivotRange> want(count);
            // Only the ends are copied, so the expected counters start from their defaults and not
            // from the stale count placed in ranges.
            for (std::size_t j = 0; j < count; ++j) want[j].lo = ranges[j].lo, want[j].hi = ranges[j].hi;
            for (double x : v) {
                nans += std::isnan(x) ? 1 : 0;
                for (ops::PivotRange& r : want) {
                    // The order of the tests matters: with equal ends a match goes to at_lo, never
                    // at_hi. For lo = -1 and hi = 2.5, the values {-2, -1, 0, 2.5, 3} give below
                    // 1, at_lo 1, inside {0} and at_hi 1. The 3 is recorded nowhere, and a NaN
                    // fails all four comparisons, so it needs no separate skip.
                    if (x < r.lo) ++r.below;
                    else if (x == r.lo) ++r.at_lo;
                    else if (x == r.hi) ++r.at_hi;
                    else if (x < r.hi) r.inside.push_back(x);
                }
            }
            // The call fills ranges in place and returns the number of NaN values, so it must come
            // before the comparisons below.
            EXPECT_EQ(ops::split_around(v, ranges), nans) << n;
            for (std::size_t j = 0; j < count; ++j) {
                EXPECT_EQ(ranges[j].below, want[j].below) << n;
                EXPECT_EQ(ranges[j].at_lo, want[j].at_lo) << n;
                EXPECT_EQ(ranges[j].at_hi, want[j].at_hi) << n;
                // The sizes must agree before the loop indexes both vectors. The elements are then
                // compared by bits, so a -0.0 kept inside a range must come back as -0.0.
                ASSERT_EQ(ranges[j].inside.size(), want[j].inside.size()) << n;
                for (std::size_t i = 0; i < want[j].inside.size(); ++i)
                    EXPECT_EQ(bits_of(ranges[j].inside[i]), bits_of(want[j].inside[i])) << n;
            }
        }
    }
}

// Integers against ranges as the plain loop places them, rows missing from the bitmap passed over and
// counted, under bitmaps with full, empty and mixed words; ranges up to the ends of int64.
TEST(ReduceKernels, SplitAroundIntegerRangesPassesOverMissingRows) {
    std::mt19937_64 rng(43);
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min(), kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t pool[] = {kMin, kMax, 0, -1, 1, 3, -4};
    for (std::size_t n : kLengths) {
        for (int round = 0; round < 40; ++round) {
            std::vector<std::int64_t> v(n);
            for (std::int64_t& x : v) x = round % 2 ? pool[rng() % std::size(pool)] : static_cast<std::int64_t>(rng() % 9) - 4;
            for (int shape = 0; shape < 4; ++shape) {
                const std::optional<ValidityBitmap> b = shaped_bitmap(n, shape, rng);
                // Points into the optional b, so b has to stay alive and unchanged while bp is
                // used. Null stands for a column without a bitmap.
                const ValidityBitmap* bp = b ? &*b : nullptr;
                const std::size_t count = 1 + rng() % ops::kMaxPivotRanges;
                std::vector<ops::PivotRangeOf<std::int64_t>> ranges(count), want(count);
                for (std::size_t j = 0; j < count; ++j) {
                    std::int64_t lo = pool[rng() % std::size(pool)], hi = static_cast<std::int64_t>(rng() % 9) - 4;
                    // Orders the ends, which also lets the int64 extremes land on either side: a
                    // drawn kMax becomes hi, while kMin stays lo. One time in four the range is
                    // then narrowed to a single value.
                    if (hi < lo) std::swap(lo, hi);
                    if (rng() % 4 == 0) hi = lo;
                    ranges[j].lo = want[j].lo = lo;
                    ranges[j].hi = want[j].hi = hi;
                }
                std::uint64_t missing = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    if (bp && !bp->get(i)) {
                        // A missing row is counted once for the whole column, not once per range,
                        // and its stored value must not reach any counter.
                        ++missing;
                        continue;
                    }
                    for (auto& r : want) {
                        if (v[i] < r.lo) ++r.below;
                        else if (v[i] == r.lo) ++r.at_lo;
                        else if (v[i] == r.hi) ++r.at_hi;
                        else if (v[i] < r.hi) r.inside.push_back(v[i]);
                    }
                }
                EXPECT_EQ(ops::split_around(std::span<const std::int64_t>(v), bp, ranges), missing) << n;
                for (std::size_t j = 0; j < count; ++j) {
                    EXPECT_EQ(ranges[j].below, want[j].below) << n << " shape " << shape;
                    EXPECT_EQ(ranges[j].at_lo, want[j].at_lo) << n << " shape " << shape;
                    EXPECT_EQ(ranges[j].at_hi, want[j].at_hi) << n << " shape " << shape;
                    EXPECT_EQ(ranges[j].inside, want[j].inside) << n << " shape " << shape;
                }
            }
        }
    }
}

// The lane sums against the plain loops, bit for bit: NaN passed over, both zeros and both zero
// starts, infinities, huge and tiny values where the order of the additions shows in the last bits.
TEST(ReduceKernels, PresentSumsAndSquaredDeviationsMatchThePlainLoop) {
    std::mt19937_64 rng(51);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double pool[] = {0.0, -0.0, 1.0, -1.0, 2.5, nan, -nan, inf, -inf, 1e308, -1e308, 5e-324, 0.1, 1e16};
    for (std::size_t n : kLengths) {
        for (int round = 0; round < 40; ++round) {
            const std::size_t k = 1 + rng() % 4;
            std::vector<double> choice(k);
            for (double& c : choice) c = pool[rng() % std::size(pool)];
            std::vector<double> v(n);
            for (double& x : v) {
                // Magnitudes run from a fraction of 2^-40 scale up to 1000 times 2^39, so most
                // additions round and a different order of adding would change the last bits.
                x = round % 3 == 0 ? std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, static_cast<int>(rng() % 80) - 40)
                                   : choice[rng() % k];
                if (round % 3 == 0 && rng() % 10 == 0) x = nan;
            }
            // The sign of the start shows when nothing but negative zeros is added: -0.0 + -0.0
            // stays -0.0, while 0.0 + -0.0 is +0.0. With no present value the start itself must
            // come back.
            for (double start : {0.0, -0.0}) {
                double sum = start;
                std::uint64_t count = 0;
                for (double x : v) {
                    if (std::isnan(x)) continue;
                    sum += x;
                    ++count;
                }
                const ops::PresentSum got = ops::present_sum(v, start);
                // A round holding both infinities sums to NaN, which only a comparison of bits can
                // accept as equal.
                EXPECT_EQ(bits_of(got.sum), bits_of(sum)) << "n=" << n << " round=" << round;
                EXPECT_EQ(got.count, count) << n;
            }
            // The mean 1e300 makes finite small values square past the double range to infinity,
            // and a NaN mean turns every term into NaN.
            for (double mean : {0.0, 0.3, -7.0, 1e300, nan}) {
                // -0.0 leaves any value added to it unchanged, so a column with no present value
                // gives -0.0, while a single deviation of zero gives +0.0.
                double ss = -0.0;
                for (double x : v) {
                    if (std::isnan(x)) continue;
                    const double d = x - mean;
                    ss += d * d;
                }
                EXPECT_EQ(bits_of(ops::squared_deviations(v, mean)), bits_of(ss)) << "n=" << n << " mean=" << mean;
            }
        }
    }
}

// Integer sums taken in lanes wrap as the plain loop does, and equal the float loop over the converted
// present rows whenever they give a result, and give one whenever the values are small enough that no
// partial sum can round; the squared deviations of the converted present rows equal the float loop.
TEST(ReduceKernels, IntegerSumsAndSquaredDeviationsMatchTheFloatLoopUnderEveryBitmapShape) {
    std::mt19937_64 rng(53);
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min(), kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t pool[] = {kMin, kMax, 0, -1, 1, std::int64_t{1} << 52, -(std::int64_t{1} << 52),
                                 (std::int64_t{1} << 53) + 1, (std::int64_t{1} << 41) - 1};
    for (std::size_t n : kLengths) {
        for (int round = 0; round < 40; ++round) {
            // Rounds of small values (always exact), of values near 2^41 (exact up to some length),
            // of zeros only, and of the pool's extremes.
            const int kind = round % 4;
            std::vector<std::int64_t> v(n);
            for (std::int64_t& x : v) {
                const auto r = static_cast<std::int64_t>(rng() % 2001) - 1000;
                // In kind 0 even 9000 rows reach at most 9,000,000, far below 2^53, so every
                // partial sum is an exact double. In kind 1 a value can reach 1000 * 2^31, and
                // 9000 of those come to about 1.9e16, past 2^53 (about 9.0e15).
                x = kind == 0 ? r : kind == 1 ? r * (std::int64_t{1} << 31) : kind == 2 ? 0 : pool[rng() % std::size(pool)];
            }
            for (int shape = 0; shape < 4; ++shape) {
                const std::optional<ValidityBitmap> b = shaped_bitmap(n, shape, rng);
                const ValidityBitmap* bp = b ? &*b : nullptr;
                double sum = -0.0;
                std::uint64_t count = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    if (bp && !bp->get(i)) continue;
                    // Each value is converted before it is added, so (2^53) + 1 enters as 2^53.
                    // The start of -0.0 matches the one passed to exact_int_sum below: no present
                    // row leaves -0.0, and one present zero makes it +0.0.
                    sum += static_cast<double>(v[i]);
                    ++count;
                }
                for (double mean : {0.0, 0.3, -7.0, 1e18}) {
                    double ss = -0.0;
                    for (std::size_t i = 0; i < n; ++i) {
                        if (bp && !bp->get(i)) continue;
                        const double d = static_cast<double>(v[i]) - mean;
                        ss += d * d;
                    }
                    EXPECT_EQ(bits_of(ops::squared_deviations(std::span<const std::int64_t>(v), bp, mean)), bits_of(ss))
                        << "n=" << n << " shape=" << shape << " mean=" << mean;
                }
                // Unsigned arithmetic wraps modulo 2^64, where signed overflow would be undefined.
                // For example, the int64 maximum plus 1 gives 2^63 here.
                std::uint64_t wrapped = 0;
                for (std::size_t i = 0; i < n; ++i)
                    if (!bp || bp->get(i)) wrapped += static_cast<std::uint64_t>(v[i]);
                const ops::IntSum whole = ops::int_sum(std::span<const std::int64_t>(v), bp);
                EXPECT_EQ(whole.total, wrapped) << "n=" << n << " shape=" << shape;
                EXPECT_EQ(whole.count, count) << "n=" << n << " shape=" << shape;
                const auto got = ops::exact_int_sum(std::span<const std::int64_t>(v), bp, -0.0);
                // A result is demanded only for the small and all-zero rounds. The other kinds may
                // return nothing, but whatever they do return must still pass the comparisons that
                // follow.
                if (kind == 0 || kind == 2) {
                    ASSERT_TRUE(got.has_value()) << "n=" << n << " shape=" << shape;
                }
                if (!got) continue;
                EXPECT_EQ(bits_of(got->sum), bits_of(sum)) << "n=" << n << " shape=" << shape << " kind=" << kind;
                EXPECT_EQ(got->count, count) << n;
            }
        }
    }
}

// int64 columns read in place by the pair kernels give the bits of their float images (missing rows
// as NaN), against a float column or another int64 one, under every bitmap shape and both orders.
TEST(ReduceKernels, PairKernelsReadIntegersAsTheirFloatImages) {
    std::mt19937_64 rng(71);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t n : kLengths) {
        for (int shape = 0; shape < 4; ++shape) {
            std::vector<std::int64_t> v(n);
            for (std::int64_t& x : v) x = static_cast<std::int64_t>(rng() % 200001) - 100000;
            // The int64 maximum has no exact double and converts to 2^63, so one row tests a
            // conversion that rounds. A bitmap may still mark that row missing.
            if (n > 2) v[1] = std::numeric_limits<std::int64_t>::max();
            const std::optional<ValidityBitmap> b = shaped_bitmap(n, shape, rng);
            const ValidityBitmap* bp = b ? &*b : nullptr;
            // other is one value longer than the integer column, so two of the three pairings
            // below have unequal lengths, and it still holds a value when n is 0.
            std::vector<double> image(n), other(n + 1);
            for (std::size_t i = 0; i < n; ++i) image[i] = bp && !bp->get(i) ? nan : static_cast<double>(v[i]);
            // Dividing by 7 mostly gives values that are not exact in binary, so the sums round
            // and a change in the order of additions can show in the bits.
            for (double& y : other) y = rng() % 7 == 0 ? nan : static_cast<double>(rng() % 1000) / 7.0;
            const ops::PairColumn ints(std::span<const std::int64_t>(v), bp);
            const std::span<const double> floats(image), others(other);
            // Each tuple holds the two columns under test and then their float images in the same
            // order. The last pairs the integer column with itself, so a row is missing on both
            // sides at once.
            for (const auto& [x, y, fx, fy] : {std::tuple{ints, ops::PairColumn(others), floats, others},
                                                std::tuple{ops::PairColumn(others), ints, others, floats},
                                                std::tuple{ints, ints, floats, floats}}) {
                // The expected values come from the same kernels run on float columns, so this
                // checks that both readings of a column agree, not the sums against a plain loop.
                const ops::PairSums got = ops::pair_sums(x, y), want = ops::pair_sums(fx, fy);
                EXPECT_EQ(got.count, want.count) << n << " shape " << shape;
                EXPECT_EQ(bits_of(got.x), bits_of(want.x)) << n << " shape " << shape;
                EXPECT_EQ(bits_of(got.y), bits_of(want.y)) << n << " shape " << shape;
                const ops::PairProducts gp = ops::pair_products(x, y, 3.5, -2.25), wp = ops::pair_products(fx, fy, 3.5, -2.25);
                EXPECT_EQ(bits_of(gp.xy), bits_of(wp.xy)) << n << " shape " << shape;
                EXPECT_EQ(bits_of(gp.xx), bits_of(wp.xx)) << n << " shape " << shape;
                EXPECT_EQ(bits_of(gp.yy), bits_of(wp.yy)) << n << " shape " << shape;
            }
        }
    }
}

// Runs both integer kernels for one width under every bitmap shape. Under the all-clear shape the
// references return nullopt, and comparing the optionals directly requires the kernels to do the
// same.
template <class T>
void check_ints(std::uint32_t seed) {
    std::mt19937_64 rng(seed);
    const T pool[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T(0), T(-1), T(1), T(42)};
    for (std::size_t n : kLengths) {
        for (int round = 0; round < 40; ++round) {
            std::vector<T> v(n);
            // Odd rounds draw from six values, so the extremes repeat and the first-row rule for
            // ties is exercised. Even rounds use random bits over the full width of T; for int32
            // the cast keeps the low 32 bits.
            for (T& x : v) x = round % 2 ? pool[rng() % std::size(pool)] : static_cast<T>(rng());
            for (int shape = 0; shape < 4; ++shape) {
                const std::optional<ValidityBitmap> b = shaped_bitmap(n, shape, rng);
                const ValidityBitmap* bp = b ? &*b : nullptr;
                for (bool max : {false, true}) {
                    EXPECT_EQ(ops::int_extreme(std::span<const T>(v), bp, max), running_int_extreme(v, bp, max))
                        << "n=" << n << " shape=" << shape << " max=" << max;
                    EXPECT_EQ(ops::first_extreme_row(std::span<const T>(v), bp, max),
                              running_first_row(v, max, [&](std::size_t i) { return !bp || bp->get(i); }))
                        << "n=" << n << " shape=" << shape << " max=" << max;
                }
            }
        }
    }
}

TEST(ReduceKernels, IntegerExtremesMatchTheRunningLoopUnderEveryBitmapShape) {
    check_ints<std::int64_t>(21);
    check_ints<std::int32_t>(22);
}

}  // namespace
}  // namespace sarnel
