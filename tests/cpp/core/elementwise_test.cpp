/*
 * Checks the column kernels against simple definitions worked out one row at a time. Helpers build
 * repeatable columns from a seed, with NaN, signed zeros, infinities and missing rows, and the
 * larger tests run kernels over lengths on both sides of their block sizes. Broadcast operands,
 * vector conversions and results written around the caches are held to what the plain path gives.
 * Floats are often compared by their bits, because == would miss a changed sign of zero and reject
 * identical NaNs. Small literal columns pin the rules for missing values and errors through
 * printed results.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "column_builders.h"
#include "core/column/elementwise.h"
#include "core/column/lanes.h"
#include "core/column/transform.h"
#include "core/util/large_pages.h"
#include "core/util/int_math.h"

namespace sarnel {
namespace {

using namespace testing_columns;
using ops::Operand;

// Adversarial values: NaN runs, infinities, signed zeros, halves, huge and tiny numbers.
std::vector<double> adversarial_doubles(std::size_t n, unsigned seed) {
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 gen(seed);
    // NaN is listed twice to make it more frequent, which helps to form runs of missing rows.
    const double specials[] = {kNaN, kNaN, INFINITY, -INFINITY, 0.0, -0.0, 0.5, -2.5, 1e300, -1e-300, 3.0, 7.0};
    std::vector<double> v(n);
    for (auto& x : v) {
        const auto r = gen() % 16;
        // Twelve of sixteen draws pick a special value; the other four scale an integer from -1000
        // to 1000 by a power of two from 2^-10 to 2^9.
        x = r < 12 ? specials[r] : std::ldexp(static_cast<double>(gen() % 2001) - 1000.0, static_cast<int>(gen() % 20) - 10);
    }
    return v;
}

// Builds a column of one numeric kind with repeatable contents. Bool and integer columns get a
// validity bitmap and keep arbitrary values under their missing rows; the float columns are made
// without a bitmap. Kinds outside the five handled here give a default column, whatever n is.
Column random_column(ColumnKind kind, std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::vector<std::uint8_t> present(n);
    // About one row in five is missing.
    for (auto& p : present) p = gen() % 5 != 0;
    auto validity = ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, present));
    switch (kind) {
        case ColumnKind::F64: return Column::from_f64(adversarial_doubles(n, seed));
        case ColumnKind::F32: {
            std::vector<float> v;
            // The clamp comes before the cast because a double beyond the float range has no
            // defined conversion: 1e300 becomes 1e30 first.
            for (double x : adversarial_doubles(n, seed)) v.push_back(static_cast<float>(std::fmax(std::fmin(x, 1e30), -1e30)));
            return Column::from_f32(std::move(v));
        }
        case ColumnKind::Bool: {
            std::vector<std::uint8_t> v(n);
            for (auto& x : v) x = gen() % 2;
            return Column::from_bool_with_validity(std::move(v), validity);
        }
        case ColumnKind::I64: {
            std::vector<std::int64_t> v(n);
            // About a third of the values span the whole int64 range so that arithmetic wraps; the
            // others lie from -10 to 10, which gives zeros, equal pairs and small divisors.
            for (auto& x : v) x = gen() % 3 == 0 ? static_cast<std::int64_t>(gen()) : static_cast<std::int64_t>(gen() % 21) - 10;
            return Column::from_i64_with_validity(std::move(v), validity);
        }
        case ColumnKind::I32: {
            std::vector<std::int32_t> v(n);
            for (auto& x : v) x = gen() % 3 == 0 ? static_cast<std::int32_t>(gen()) : static_cast<std::int32_t>(gen() % 21) - 10;
            return Column::from_i32_with_validity(std::move(v), validity);
        }
        default: return Column();
    }
}

// The one-row column of row `row`, and the column that repeats it n times.
Column row_of(const Column& c, std::uint64_t row) { return c.slice(row, row + 1); }
// Takes row 0 of the given column n times, so that column needs a row unless n is 0.
Column repeated(const Column& one, std::uint64_t n) { return one.take(std::vector<std::uint64_t>(n, 0)); }

// Bitwise equality of results, floats compared by their bits.
bool same(const Column& a, const Column& b) {
    if (a.kind() != b.kind() || a.len() != b.len()) return false;
    for (std::uint64_t i = 0; i < a.len(); ++i) {
        if (a.is_valid(i) != b.is_valid(i)) return false;
        // What is stored under a missing integer or bool row carries no meaning, so two results
        // may differ there. Float rows are still compared, since a missing float has bits of its
        // own.
        if (!a.is_valid(i) && a.kind() != ColumnKind::F64 && a.kind() != ColumnKind::F32) continue;
        // Comparing bits tells 0.0 from -0.0 and lets two identical NaNs count as equal.
        if (std::bit_cast<std::uint64_t>(a.value_f64_at(i)) != std::bit_cast<std::uint64_t>(b.value_f64_at(i))) return false;
    }
    return true;
}

constexpr ColumnKind kNumeric[] = {ColumnKind::F64, ColumnKind::F32, ColumnKind::Bool, ColumnKind::I64, ColumnKind::I32};

using Kernel = Result<Column> (*)(Operand, Operand);
// These wrappers fix the operator, so that arithmetic, comparison and logic share the two-operand
// signature of Kernel and can be run from one table.
Result<Column> add(Operand l, Operand r) { return ops::arith(l, r, ArithOp::Add); }
Result<Column> sub(Operand l, Operand r) { return ops::arith(l, r, ArithOp::Subtract); }
Result<Column> mul(Operand l, Operand r) { return ops::arith(l, r, ArithOp::Multiply); }
Result<Column> lt(Operand l, Operand r) { return ops::compare(l, r, CompareOp::Lt); }
Result<Column> ne(Operand l, Operand r) { return ops::compare(l, r, CompareOp::Ne); }
Result<Column> ge(Operand l, Operand r) { return ops::compare(l, r, CompareOp::Ge); }
Result<Column> land(Operand l, Operand r) { return ops::logical(l, r, ops::LogicalOp::And); }
Result<Column> lor(Operand l, Operand r) { return ops::logical(l, r, ops::LogicalOp::Or); }
Result<Column> lxor(Operand l, Operand r) { return ops::logical(l, r, ops::LogicalOp::Xor); }

// Failure messages print a kernel by its index here, so 4 means floor_divide; a new kernel put in
// the middle shifts the numbers after it.
constexpr Kernel kKernels[] = {add, sub, mul, ops::true_divide, ops::floor_divide, lt, ne, ge, land, lor, lxor};

// A broadcast one-row operand gives what the column repeating its value gives, on either side,
// for every pairing of kinds and for lengths around the block sizes of the fast loops.
TEST(Elementwise, BroadcastEqualsTheRepeatedColumn) {
    unsigned seed = 1;
    for (std::uint64_t n : {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 33}) {
        for (ColumnKind lk : kNumeric) {
            for (ColumnKind rk : kNumeric) {
                const Column left = random_column(lk, n, seed++);
                // At least three rows are made even when n is smaller, because the loop below
                // takes rows 0 to 2 as broadcast values.
                const Column right = random_column(rk, std::max<std::uint64_t>(n, 3), seed++);
                for (std::uint64_t row = 0; row < 3; ++row) {
                    const Column one = row_of(right, row);
                    const Column full = repeated(one, n);
                    for (std::size_t k = 0; k < std::size(kKernels); ++k) {
                        for (bool reflected : {false, true}) {
                            // The flag marks the one-row operand as broadcast. Both sides are
                            // tried because subtraction, division and ordering are not symmetric,
                            // and a kernel may handle a value on the left separately.
                            auto fast = reflected ? kKernels[k](Operand{one, true}, Operand{left}) : kKernels[k](Operand{left}, Operand{one, true});
                            auto slow = reflected ? kKernels[k](Operand{full}, Operand{left}) : kKernels[k](Operand{left}, Operand{full});
                            // Success has to agree before the results are read; if both calls
                            // fail, the errors themselves are compared instead.
                            ASSERT_EQ(fast.has_value(), slow.has_value()) << k << " n " << n << " kinds " << int(lk) << "/" << int(rk) << (fast ? "" : fast.error().text) << (slow ? "" : slow.error().text);
                            if (fast) {
                                ASSERT_TRUE(same(*fast, *slow)) << "kernel " << k << " n " << n << " kinds "
                                                                << int(lk) << "/" << int(rk) << " reflected " << reflected;
                            } else {
                                ASSERT_EQ(fast.error(), slow.error());
                            }
                        }
                    }
                }
            }
        }
    }
}

// Every float64 row of a vector loop equals the IEEE operation on that row alone.
// The block-at-a-time missing-value helpers against row-by-row definitions through is_valid, for
// every kind, every length around the eight- and 64-row blocks, dense and all-missing columns.
TEST(Elementwise, MissingValueHelpersEqualRowByRow) {
    const ColumnKind kinds[] = {ColumnKind::F64, ColumnKind::F32, ColumnKind::Bool, ColumnKind::I64, ColumnKind::I32};
    unsigned seed = 101;
    for (std::uint64_t n : {0, 1, 7, 8, 9, 63, 64, 65, 130, 1000}) {
        std::vector<Column> columns;
        for (ColumnKind k : kinds) columns.push_back(random_column(k, n, seed++));
        // The fixed columns cover what random ones rarely give: no missing row at all, nothing but
        // missing rows, and instants whose missing rows are marked by a stored NAT.
        columns.push_back(Column::from_f64(std::vector<double>(n, 1.5)));
        columns.push_back(Column::all_missing(DType::Float64, n));
        columns.push_back(Column::all_missing(DType::Int64, n));
        columns.push_back(Column::from_i64(std::vector<std::int64_t>(n, I64_MIN)));
        std::vector<std::int64_t> instants(n, 5);
        for (std::uint64_t i = 0; i < n; i += 3) instants[i] = NAT;
        columns.push_back(Column::from_datetime_ns(std::move(instants)));
        for (const Column& c : columns) {
            // Each fold starts from its neutral value, 1 for present in all and 0 for present in
            // any, so folding a single column must leave exactly that column's presence.
            std::vector<std::uint8_t> all(n, 1), any(n, 0);
            ops::fold_presence(c, all.data(), false);
            ops::fold_presence(c, any.data(), true);
            for (std::uint64_t from : {std::uint64_t{0}, std::uint64_t{1}, n / 2, n}) {
                // A start at or past the end gives n, which is also the answer when no row is
                // missing. With n = 0 and from = 1 the result is 0.
                std::uint64_t want = from < n ? from : n;
                while (want < n && c.is_valid(want)) ++want;
                EXPECT_EQ(ops::first_missing(c, from), want) << show(c) << " from " << from;
            }
            for (std::uint64_t i = 0; i < n; ++i) {
                ASSERT_EQ(all[i], c.is_valid(i) ? 1 : 0) << i;
                ASSERT_EQ(any[i], c.is_valid(i) ? 1 : 0) << i;
            }
            const std::vector<std::uint64_t> words = ops::presence_words({&c, 1}, n, false);
            // One bit for each row, rounded up to whole words: 65 rows take 2 words and 0 rows
            // take none. The loop below runs over the full words, so it also requires the bits
            // past n to be clear.
            ASSERT_EQ(words.size(), (n + 63) / 64);
            for (std::uint64_t i = 0; i < words.size() * 64; ++i)
                ASSERT_EQ((words[i / 64] >> (i % 64)) & 1, i < n && c.is_valid(i) ? 1u : 0u) << i;
        }
        // Every column at once: present in all of them, or in any.
        for (bool any : {false, true}) {
            const std::vector<std::uint64_t> words = ops::presence_words(columns, n, any);
            for (std::uint64_t i = 0; i < n; ++i) {
                // The neutral value again: starting from true for all and false for any lets the
                // loop over the columns settle the answer.
                bool want = !any;
                for (const Column& c : columns) want = any ? (want || c.is_valid(i)) : (want && c.is_valid(i));
                ASSERT_EQ(((words[i / 64] >> (i % 64)) & 1) != 0, want) << i;
            }
            // Over a range of rows starting on a word: the words of the whole columns for those rows.
            for (std::uint64_t begin = 0; begin <= n; begin += 64) {
                for (std::uint64_t end : {begin, std::min(n, begin + 1), std::min(n, begin + 64), std::min(n, begin + 130), n}) {
                    if (end < begin) continue;
                    // One word more than the range needs is allocated and filled with a pattern.
                    // For 130 rows that is 3 words plus a guard, and the guard must still hold the
                    // pattern after the call.
                    std::vector<std::uint64_t> part((end - begin + 63) / 64 + 1, 0x5A5A);
                    ops::presence_words(columns, begin, end, any, part.data());
                    for (std::uint64_t i = begin; i < end; ++i)
                        ASSERT_EQ((part[(i - begin) / 64] >> ((i - begin) % 64)) & 1, (words[i / 64] >> (i % 64)) & 1) << begin << " " << i;
                    // The last word is partly used only when the length is not a multiple of 64.
                    // For 130 rows, word 2 holds two rows, and shifting them out must leave zero.
                    // With a multiple of 64 the index would land on the guard word.
                    if ((end - begin) % 64 != 0) {
                        ASSERT_EQ(part[(end - begin) / 64] >> ((end - begin) % 64), 0u) << begin;
                    }
                    ASSERT_EQ(part.back(), 0x5A5Au) << "a word past the range was written";
                }
            }
        }
        // NaNs with payloads and signs become the fill's bits; every other value keeps its own.
        std::vector<double> x = adversarial_doubles(n, seed++);
        // Each fifth row gets a negative NaN with a payload of its own, so a NaN left unfilled
        // shows up even when the fill is itself NaN.
        for (std::uint64_t i = 0; i < n; i += 5) x[i] = std::bit_cast<double>(0xFFF8'0000'0000'0123ULL + i);
        for (double fill : {0.0, -0.0, kNaN, -std::numeric_limits<double>::infinity()}) {
            // The last argument is the row where filling may start. It is valid only if no NaN
            // comes before it, which holds for 0 and for the first missing row.
            for (std::uint64_t first : {std::uint64_t{0}, ops::first_missing(Column::from_f64(x))}) {
                const Buffer<double> out = ops::fill_nan_f64(x, fill, first);
                ASSERT_EQ(out.size(), n);
                for (std::uint64_t i = 0; i < n; ++i) {
                    const double expect = std::isnan(x[i]) ? fill : x[i];
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(out.span()[i]), std::bit_cast<std::uint64_t>(expect)) << i;
                }
            }
        }
    }
}

// The bits of every row of a column (float values and validity both), for comparing results.
std::vector<std::uint64_t> row_bits(const Column& c) {
    // The presence flag goes in for each row, but the value only if it is present or a float.
    // Placeholders under missing integers can then differ without failing the comparison.
    std::vector<std::uint64_t> bits;
    for (std::uint64_t i = 0; i < c.len(); ++i) {
        bits.push_back(c.is_valid(i) ? 1 : 0);
        if (c.is_valid(i) || c.kind() == ColumnKind::F64 || c.kind() == ColumnKind::F32)
            bits.push_back(std::bit_cast<std::uint64_t>(c.value_f64_at(i)));
    }
    return bits;
}

template <class T>
std::vector<std::uint64_t> buffer_bits(const Buffer<T>& b) {
    // Copies each element into a zeroed 64-bit word, so floats and doubles can be compared as the
    // same type. T must not be wider than 8 bytes, or the copy would run past the word.
    std::vector<std::uint64_t> bits;
    for (T x : b.span()) {
        std::uint64_t w = 0;
        std::memcpy(&w, &x, sizeof x);
        bits.push_back(w);
    }
    return bits;
}

// Kernels store a large pass's results around the caches (inside a WideWrites scope of many bytes);
// those results equal the ones stored plainly, bit for bit, for lengths around the two- and
// eight-row steps and outputs that start off a 16-byte boundary (a difference or shift by an odd
// number of rows).
TEST(Elementwise, ResultsStoredAroundTheCachesEqualPlainStores) {
    unsigned seed = 700;
    for (std::uint64_t n : {0, 1, 2, 3, 31, 32, 33, 64, 65, 66, 257, 1001}) {
        std::vector<double> x = adversarial_doubles(n, seed++);
        // An exponent of all ones with the top fraction bit clear makes a signalling NaN on common
        // hardware. Arithmetic turns it quiet while a plain copy does not, so both ways of storing
        // must treat it alike.
        for (std::uint64_t i = 0; i < n; i += 7) x[i] = std::bit_cast<double>(0xFFF0'0000'0000'0042ULL + i);
        std::vector<std::uint8_t> keep(n);
        for (std::uint64_t i = 0; i < n; ++i) keep[i] = (i * 7 + seed) % 3 != 0;
        const Column f = Column::from_f64(x), i64s = random_column(ColumnKind::I64, n, seed++),
                     flags = random_column(ColumnKind::Bool, n, seed++);
        // Runs the whole set of operations and lists the results in a fixed order, so that entry k
        // of one run matches entry k of the next. It only reads the inputs it captures, which
        // keeps the two runs comparable.
        auto run = [&] {
            std::vector<std::vector<std::uint64_t>> out;
            out.push_back(buffer_bits(transform::abs_floats(x)));
            out.push_back(buffer_bits(transform::clip_floats(x, -3.0, 1e299)));
            for (std::int64_t d : {1, -1, 3, -3}) out.push_back(buffer_bits(transform::diff_floats(x, d)));
            for (std::uint64_t first : {std::uint64_t{0}, n / 3}) out.push_back(buffer_bits(ops::fill_nan_f64(x, -0.0, first)));
            out.push_back(buffer_bits(ops::select_f64(x, keep.data(), 2.5)));
            out.push_back(buffer_bits(ops::narrow_all_to_f32(x)));
            for (std::int32_t places : {2, 0, -1}) {
                std::vector<double> rounded(n);
                ops::round_half_even(rounded.data(), x.data(), n, places);
                out.emplace_back();
                for (double r : rounded) out.back().push_back(std::bit_cast<std::uint64_t>(r));
            }
            for (const Column* c : {&f, &i64s, &flags}) {
                // Shifts by an odd number of rows start writing 8-byte values off a 16-byte
                // boundary; the negative ones move the gap to the other end.
                for (std::int64_t k : {1, -1, 3, -5}) out.push_back(row_bits(c->shift(k)));
                out.push_back(row_bits(c->fill_direction(true)));
                out.push_back(row_bits(c->fill_direction(false)));
            }
            out.push_back(row_bits(*ops::arith({f}, {f.shift(1)}, ArithOp::Subtract)));
            // Copying to offset 3 puts the target off any natural alignment. Five spare bytes
            // leave 3 before and 2 after the copy, and since the whole buffer is returned, a stray
            // write beside the copy is seen too.
            std::vector<std::uint8_t> bytes(n * 8 + 5, 0xAB);
            ops::copy_bytes(bytes.data() + 3, x.data(), n * 8);
            out.emplace_back(bytes.begin(), bytes.end());
            return out;
        };
        // This run has to stay outside the scope below, as it is the reference with plain stores.
        const auto plain = run();
        std::vector<std::vector<std::uint64_t>> streamed;
        {
            // The largest possible size makes even tiny results take the path for large ones. The
            // setting ends with this block, which the check after it relies on.
            const ops::WideWrites wide(std::numeric_limits<std::uint64_t>::max());
            ASSERT_TRUE(ops::stream_writes(0, 0));
            // A result larger than the blocks the allocator keeps comes freshly mapped: plain stores.
            ASSERT_FALSE(ops::stream_writes(0, util::kKeptBytes + 1));
            streamed = run();
        }
        ASSERT_FALSE(ops::stream_writes(0, 0));
        ASSERT_EQ(plain.size(), streamed.size());
        for (std::size_t k = 0; k < plain.size(); ++k) ASSERT_EQ(plain[k], streamed[k]) << "result " << k << " n " << n;
    }
}

TEST(Elementwise, FloatRowsEqualScalarArithmetic) {
    for (std::uint64_t n : {1, 2, 5, 8, 31, 64, 101}) {
        // Different seeds give x and y different patterns, so specials meet both each other and
        // ordinary numbers.
        const auto x = adversarial_doubles(n, 7 + n), y = adversarial_doubles(n, 99 + n);
        const Column a = f64(x), b = f64(y);
        const auto sum = ops::arith({a}, {b}, ArithOp::Add), quo = ops::true_divide({a}, {b}),
                   fq = ops::floor_divide({a}, {b}), gt = ops::compare({a}, {b}, CompareOp::Gt),
                   eq = ops::compare({a}, {b}, CompareOp::Eq);
        for (std::uint64_t i = 0; i < n; ++i) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(sum->value_f64_at(i)), std::bit_cast<std::uint64_t>(x[i] + y[i]));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(quo->value_f64_at(i)), std::bit_cast<std::uint64_t>(x[i] / y[i]));
            // Float floor division is defined here as the floor of the rounded quotient, so
            // dividing by zero gives an infinity or NaN and no error.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(fq->value_f64_at(i)), std::bit_cast<std::uint64_t>(std::floor(x[i] / y[i])));
            // A NaN on either side makes both comparisons false, as plain C++ does, and the bool
            // result reads back as 0.0 or 1.0.
            EXPECT_EQ(gt->value_f64_at(i), x[i] > y[i] ? 1.0 : 0.0);
            EXPECT_EQ(eq->value_f64_at(i), x[i] == y[i] ? 1.0 : 0.0);
        }
    }
}

TEST(Elementwise, IntegerFloorDivisionRoundsTowardNegativeInfinity) {
    // The pairs cover each mix of signs: -7 / 2 is -3.5 and goes down to -4, while -7 / -2 is 3.5
    // and gives 3. I64_MIN / -1 does not fit in int64 and wraps back to I64_MIN, and a row missing
    // on either side stays missing.
    const Column a = i64({-7, 7, -7, 7, I64_MIN, std::nullopt, 9});
    const Column b = i64({2, 2, -2, -2, -1, std::nullopt, std::nullopt});
    auto r = ops::floor_divide({a}, {b});
    EXPECT_EQ(show(*r), "int64[-4, 3, 3, -4, -9223372036854775808, NA, NA]");
    // A present zero sends everything to floats.
    auto z = ops::floor_divide({i32({7, 8})}, {i32({2, 0})});
    // 7 / 2 is still floored to 3 although the column is now float64, and 8 / 0 gives infinity.
    EXPECT_EQ(show(*z), "float64[3, inf]");
    // Two int32 columns keep their width, so I32_MIN / -1 wraps to I32_MIN as 2147483648 does not
    // fit.
    auto narrow = ops::floor_divide({i32({I32_MIN, 9})}, {i32({-1, 2})});
    EXPECT_EQ(show(*narrow), "int32[-2147483648, 4]");
}

TEST(Elementwise, KleeneTableAndInversion) {
    // The two columns together list the nine pairs of true, false and missing.
    const Column a = bools({true, true, true, false, false, false, std::nullopt, std::nullopt, std::nullopt});
    const Column b = bools({true, false, std::nullopt, true, false, std::nullopt, true, false, std::nullopt});
    // A missing side matters only when the other side does not settle the answer: false AND
    // missing is false, and true OR missing is true below. XOR always needs both sides, so it is
    // missing whenever either is.
    EXPECT_EQ(show(ops::logical({a}, {b}, ops::LogicalOp::And)), "bool[true, false, NA, false, false, false, NA, false, NA]");
    EXPECT_EQ(show(ops::logical({a}, {b}, ops::LogicalOp::Or)), "bool[true, true, true, true, false, NA, true, NA, NA]");
    EXPECT_EQ(show(ops::logical({a}, {b}, ops::LogicalOp::Xor)), "bool[false, true, NA, true, false, NA, NA, NA, NA]");
    EXPECT_EQ(show(ops::invert(a)), "bool[false, false, false, true, true, true, NA, NA, NA]");
    // Missing integer cells are missing whatever they store; floats count NaN as true.
    EXPECT_EQ(show(ops::invert(i64({0, 2, std::nullopt}))), "bool[true, false, NA]");
    EXPECT_EQ(show(ops::invert(f64({0.0, kNaN, -0.0}))), "bool[true, false, true]");
    // Both text rows give a present false, the missing one included.
    EXPECT_EQ(show(ops::invert(strs({"a", std::nullopt}))), "bool[false, false]");
    const Column t = Column::from_bool({1});
    EXPECT_EQ(show(ops::logical({i64({0, 2, std::nullopt})}, {t, true}, ops::LogicalOp::And)), "bool[false, true, NA]");
    const Column dense = ops::logical({bools({true, false})}, {t, true}, ops::LogicalOp::And);
    // When no row is missing the result carries no bitmap. validity() gives a pointer to a shared
    // pointer, and either of them may be the null one.
    EXPECT_EQ(dense.validity() == nullptr || *dense.validity() == nullptr, true);
}

// The reference for comparisons, relying on the C++ operators for NaN: != is true and the other
// five are false.
bool holds(CompareOp op, double x, double y) {
    switch (op) {
        case CompareOp::Eq: return x == y;
        case CompareOp::Ne: return x != y;
        case CompareOp::Lt: return x < y;
        case CompareOp::Le: return x <= y;
        case CompareOp::Gt: return x > y;
        case CompareOp::Ge: return x >= y;
    }
    return false;
}

// Numeric and bool comparisons against their row-by-row definition: a row missing on either side
// is false (true for `!=`); two bools compare their truth (any nonzero byte, true above false);
// every other pairing compares the nearest doubles, so int64 neighbours past 2^53 are equal. For
// every pairing of kinds, lengths around the 8-, 16- and 64-row steps, and views from an odd row.
TEST(Elementwise, ComparisonsEqualTheRowByRowDefinition) {
    constexpr CompareOp kOps[] = {CompareOp::Eq, CompareOp::Ne, CompareOp::Lt, CompareOp::Le, CompareOp::Gt, CompareOp::Ge};
    unsigned seed = 900;
    for (std::uint64_t n : {0, 1, 7, 8, 15, 16, 17, 63, 64, 65, 130, 1000, 1537}) {
        std::vector<Column> columns;
        // Slicing off three rows makes the view start in the middle of a bitmap byte, so a kernel
        // that ignores the offset reads the wrong validity.
        for (ColumnKind k : kNumeric) columns.push_back(random_column(k, n + 3, seed++).slice(3, n + 3));
        std::mt19937_64 gen(seed++);
        std::vector<std::uint8_t> bytes(n), present(n);
        std::vector<std::int64_t> big(n), dense_big(n);
        // Neighbours that collapse to one double: 2^53 + 1 becomes 2^53, and I64_MAX and I64_MAX -
        // 1 both become 2^63, so they must compare as equal.
        const std::int64_t near[] = {(std::int64_t{1} << 53), (std::int64_t{1} << 53) + 1, -(std::int64_t{1} << 53) - 1,
                                     I64_MAX, I64_MAX - 1, I64_MIN, I64_MIN + 1, 0};
        for (std::uint64_t i = 0; i < n; ++i) {
            // A third of the bytes are false and the others take any value from 1 to 255, so
            // comparing raw bytes instead of truths would fail.
            bytes[i] = static_cast<std::uint8_t>(gen() % 3 == 0 ? 0 : 1 + gen() % 255);
            present[i] = gen() % 4 != 0;
            big[i] = near[gen() % std::size(near)];
            dense_big[i] = near[gen() % std::size(near)];
        }
        columns.push_back(Column::from_bool(bytes));  // true bytes other than 1
        columns.push_back(Column::from_bool_with_validity(bytes, ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, present))));
        columns.push_back(Column::from_i64_with_validity(big, ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, present))));
        columns.push_back(Column::from_i64(dense_big));
        columns.push_back(Column::all_missing(DType::Int64, n));
        for (const Column& l : columns) {
            for (const Column& r : columns) {
                for (CompareOp op : kOps) {
                    const Column got = *ops::compare({l}, {r}, op);
                    ASSERT_EQ(got.kind(), ColumnKind::Bool);
                    ASSERT_EQ(got.len(), n);
                    // With bools on both sides the truths are compared: bytes 2 and 200 are equal.
                    // A bool against a number is compared through its double value.
                    const bool bytewise = l.kind() == ColumnKind::Bool && r.kind() == ColumnKind::Bool;
                    for (std::uint64_t i = 0; i < n; ++i) {
                        // The answer for a row missing on either side, which is true for != and
                        // false for the rest.
                        bool want = op == CompareOp::Ne;
                        if (l.is_valid(i) && r.is_valid(i)) {
                            const double x = l.value_f64_at(i), y = r.value_f64_at(i);
                            want = bytewise ? holds(op, x != 0.0, y != 0.0) : holds(op, x, y);
                        }
                        // The result has no missing rows even where an input row is missing.
                        ASSERT_TRUE(got.is_valid(i));
                        ASSERT_EQ(got.value_f64_at(i), want ? 1.0 : 0.0)
                            << "n " << n << " row " << i << " op " << int(op) << " " << show(l) << " " << show(r);
                    }
                }
            }
        }
    }
}

// Every int64 equals its nearest double and lies strictly between that double's neighbours, however
// the comparison converts it: random values over the whole range, the extremes, and the neighbours
// of 2^53 and 2^63 where the rounding goes both ways (ties to even).
TEST(Elementwise, Int64ComparesAsItsNearestDouble) {
    std::mt19937_64 gen(4242);
    std::vector<std::int64_t> v;
    // Doubles just below 2^63 are 1024 apart. I64_MAX - 511 is exactly halfway and rounds to even,
    // up to 2^63, while I64_MAX - 512 is one lower and rounds down to 2^63 - 1024.
    for (std::int64_t e : {I64_MIN, I64_MIN + 1, I64_MAX, I64_MAX - 1, I64_MAX - 511, I64_MAX - 512, I64_MAX - 1024,
                           I64_MAX - 1025, std::int64_t{0}, std::int64_t{-1}, std::int64_t{1}})
        v.push_back(e);
    // Above 2^53 the doubles are 2 apart, so odd integers are ties: 2^53 + 1 goes down to 2^53 and
    // 2^53 + 3 goes up to 2^53 + 4.
    for (std::int64_t k = -4; k <= 4; ++k) {
        v.push_back((std::int64_t{1} << 53) + k);
        v.push_back(-(std::int64_t{1} << 53) + k);
        v.push_back((std::int64_t{1} << 54) + 2 * k + 1);
    }
    for (int i = 0; i < 5000; ++i) {
        const auto x = static_cast<std::int64_t>(gen());
        // Shifting right by 0 to 63 bits spreads the values over all magnitudes and keeps the
        // sign; unshifted random values would almost all be huge.
        v.push_back(x >> (gen() % 64));
    }
    std::vector<double> nearest, above, below;
    for (std::int64_t x : v) {
        const double d = static_cast<double>(x);
        nearest.push_back(d);
        above.push_back(std::nextafter(d, INFINITY));
        below.push_back(std::nextafter(d, -INFINITY));
    }
    const Column ints = Column::from_i64(v);
    // Compares the integers with one column of doubles and reports the first row that is not true.
    // With reflected set the doubles stand on the left, so the operator has to be read from their
    // side: above > ints.
    auto all_true = [&](const Column& other, CompareOp op, bool reflected) {
        const Column c = reflected ? *ops::compare({other}, {ints}, op) : *ops::compare({ints}, {other}, op);
        for (std::uint64_t i = 0; i < v.size(); ++i)
            if (c.value_f64_at(i) != 1.0) return ::testing::AssertionFailure() << "row " << i << " value " << v[i];
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(all_true(Column::from_f64(nearest), CompareOp::Eq, false));
    EXPECT_TRUE(all_true(Column::from_f64(nearest), CompareOp::Eq, true));
    EXPECT_TRUE(all_true(Column::from_f64(above), CompareOp::Lt, false));
    EXPECT_TRUE(all_true(Column::from_f64(above), CompareOp::Gt, true));
    EXPECT_TRUE(all_true(Column::from_f64(below), CompareOp::Gt, false));
    EXPECT_TRUE(all_true(Column::from_f64(below), CompareOp::Le, true));
}

// A stored integer or bool value as int64 (a bool is its truth), validity not consulted.
std::int64_t int_at(const Column& c, std::uint64_t i) {
    // Tries the stored types in turn; a column that is neither int64 nor int32 has to be bool, as
    // the last cast is used without a null check.
    if (const auto* d = c.as<I64Data>()) return d->values.span()[i];
    if (const auto* d = c.as<I32Data>()) return d->values.span()[i];
    return c.as<BoolData>()->values.span()[i] != 0 ? 1 : 0;
}

// Integer arithmetic where one side is a narrower kind (widened a block of rows at a time) equals
// the wrapping operation row by row, placeholders under missing rows included, across block edges.
TEST(Elementwise, IntegerArithmeticOfNarrowerOperandsEqualsRowByRow) {
    constexpr ColumnKind kInts[] = {ColumnKind::Bool, ColumnKind::I32, ColumnKind::I64};
    unsigned seed = 1300;
    for (std::uint64_t n : {0, 1, 9, 511, 512, 513, 1100}) {
        std::vector<std::uint8_t> bytes(n);
        // One byte in five is zero, and the others are made odd by the | 1, so they are true
        // without being limited to 1: i = 2 would give 22 | 1 = 23.
        for (std::uint64_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 37 + seed) % 5 == 0 ? 0 : (i * 11) % 256 | 1);
        for (ColumnKind lk : kInts) {
            for (ColumnKind rk : kInts) {
                // Two bools are left out, as the check below expects only int32 or int64 results.
                if (lk == ColumnKind::Bool && rk == ColumnKind::Bool) continue;
                // Odd lengths use the dense column with arbitrary true bytes, and other lengths
                // use a random one with missing rows.
                const Column l = lk == ColumnKind::Bool && n % 2 == 1 ? Column::from_bool(bytes) : random_column(lk, n, seed++);
                const Column r = random_column(rk, n, seed++);
                const bool wide = lk == ColumnKind::I64 || rk == ColumnKind::I64;
                for (ArithOp op : {ArithOp::Add, ArithOp::Subtract, ArithOp::Multiply}) {
                    const Column got = *ops::arith({l}, {r}, op);
                    ASSERT_EQ(got.kind(), wide ? ColumnKind::I64 : ColumnKind::I32);
                    for (std::uint64_t i = 0; i < n; ++i) {
                        const std::int64_t x = int_at(l, i), y = int_at(r, i);
                        std::int64_t want = op == ArithOp::Add        ? util::wrapping_add(x, y)
                                            : op == ArithOp::Subtract ? util::wrapping_sub(x, y)
                                                                      : util::wrapping_mul(x, y);
                        // The operation is done in 64 bits and cut to the low 32, which equals
                        // wrapping in int32: 2147483647 + 1 becomes -2147483648. This works
                        // because the low half of a sum, difference or product depends only on the
                        // low halves of its inputs.
                        if (!wide) want = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(want)));
                        ASSERT_EQ(got.is_valid(i), l.is_valid(i) && r.is_valid(i)) << i;
                        // Checked for missing rows as well, so the kernel has to compute under
                        // them as it does elsewhere.
                        ASSERT_EQ(int_at(got, i), want) << "n " << n << " row " << i << " kinds " << int(lk) << "/" << int(rk);
                    }
                }
            }
        }
    }
}

// Rows converted a vector at a time equal the scalar conversion bit for bit at every length around
// the vector width: values as the cast gives them, truths 0 or 1 (NaN true, -0 false), a float
// truth with widen_one's bits, falsities their negation; the rows past n are never written.
template <std::size_t W, ops::lanes::Read R, bool Ahead, class From, class To>
void expect_converted_rows(const std::vector<From>& values) {
    using ops::lanes::Read;
    // Going through each length from 0 up leaves every possible remainder after the last full
    // vector.
    for (std::size_t n = 0; n <= values.size(); ++n) {
        // One element more than the longest run is kept, and the value 7 marks cells that no
        // conversion may touch.
        std::vector<To> got(values.size() + 1, To{7});
        ops::lanes::convert_rows<W, R, Ahead>(values.data(), got.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            To want;
            if constexpr (R == Read::Truth && std::is_same_v<To, double>) want = widen_one(static_cast<std::uint8_t>(values[i] != 0));
            else if constexpr (R == Read::Truth) want = values[i] != 0 ? To{1} : To{0};
            else if constexpr (R == Read::Falsity) want = values[i] == 0 ? To{1} : To{0};
            else want = static_cast<To>(values[i]);
            // Comparing bytes keeps -0 apart from 0 and accepts a NaN only with the bits of the
            // scalar cast.
            ASSERT_EQ(std::memcmp(&got[i], &want, sizeof(To)), 0) << "n " << n << " row " << i;
        }
        for (std::size_t i = n; i < got.size(); ++i) ASSERT_EQ(got[i], To{7}) << "n " << n << " row " << i;
    }
}

TEST(Elementwise, RowsConvertedByVectorsEqualTheScalarConversion) {
    const std::vector<double> doubles = adversarial_doubles(37, 1400);
    std::vector<float> floats;
    for (double d : doubles) floats.push_back(static_cast<float>(d));
    std::mt19937_64 gen(1401);
    std::vector<std::int64_t> i64 = {0, -1, 1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                     (std::int64_t{1} << 53) + 1, -(std::int64_t{1} << 53) - 1, NAT};
    while (i64.size() < 37) i64.push_back(gen() % 3 == 0 ? 0 : static_cast<std::int64_t>(gen()));
    std::vector<std::int32_t> i32;
    // Keeps the low 32 bits, so I64_MIN becomes 0 and I64_MAX becomes -1.
    for (std::int64_t v : i64) i32.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v))));
    std::vector<std::uint8_t> bytes = {0, 1, 2, 0x80, 0xFF, 0, 0, 0x7F};
    while (bytes.size() < 150) bytes.push_back(gen() % 3 == 0 ? 0 : static_cast<std::uint8_t>(gen()));  // lines of 64 too
    constexpr auto kValue = ops::lanes::Read::Value, kTruth = ops::lanes::Read::Truth, kFalsity = ops::lanes::Read::Falsity;
    // The template arguments are spelled out because width, reading and target type appear in no
    // function parameter and cannot be deduced.
    expect_converted_rows<4, kValue, true, std::int64_t, double>(i64);
    expect_converted_rows<4, kValue, true, std::int32_t, double>(i32);
    expect_converted_rows<4, kValue, true, float, double>(floats);
    expect_converted_rows<8, kTruth, false, std::uint8_t, double>(bytes);
    expect_converted_rows<8, kValue, false, std::int32_t, std::int64_t>(i32);
    expect_converted_rows<8, kTruth, false, std::uint8_t, std::int64_t>(bytes);
    expect_converted_rows<8, kTruth, false, std::uint8_t, std::int32_t>(bytes);
    expect_converted_rows<8, kTruth, false, double, std::uint8_t>(doubles);
    expect_converted_rows<8, kTruth, false, float, std::uint8_t>(floats);
    expect_converted_rows<8, kTruth, false, std::int64_t, std::uint8_t>(i64);
    expect_converted_rows<8, kTruth, false, std::int32_t, std::uint8_t>(i32);
    expect_converted_rows<8, kTruth, false, std::uint8_t, std::uint8_t>(bytes);
    expect_converted_rows<8, kFalsity, false, double, std::uint8_t>(doubles);
    expect_converted_rows<8, kFalsity, false, float, std::uint8_t>(floats);
    expect_converted_rows<8, kFalsity, false, std::int64_t, std::uint8_t>(i64);
    expect_converted_rows<8, kFalsity, false, std::int32_t, std::uint8_t>(i32);
    // With 64 rows to a step, the 150 bytes give two full steps and 22 rows left over.
    expect_converted_rows<64, kFalsity, true, std::uint8_t, std::uint8_t>(bytes);
}

TEST(Elementwise, ComparisonOfTextsAndInstantsWithABroadcastValue) {
    const Column s = strs({"a", "ab", "b", std::nullopt});
    const Column ab = strs({"ab"});
    // Texts are ordered by their characters, so a prefix comes first: a is below ab, and ab is not
    // below itself. The missing row is false here and true for != in the next check.
    EXPECT_EQ(show(*ops::compare({s}, {ab, true}, CompareOp::Lt)), "bool[true, false, false, false]");
    EXPECT_EQ(show(*ops::compare({s}, {ab, true}, CompareOp::Ne)), "bool[true, false, true, true]");
    const Column d = dts({1, NAT, 3});
    // The broadcast value is on the left, so the rows ask 2 < 1, 2 < NaT and 2 < 3; the missing
    // instant gives false.
    EXPECT_EQ(show(*ops::compare({dts({2}), true}, {d}, CompareOp::Lt)), "bool[false, false, true]");
    EXPECT_EQ(ops::compare({s}, {f64({1.0}), true}, CompareOp::Eq).error().text,
              "cannot compare a str column with a float64 column");
}

TEST(Elementwise, MathRefusesTextAndRoundsLikeTheLibrary) {
    EXPECT_EQ(ops::math(strs({"a"}), ops::MathFn::Sqrt).error().text, "a numeric operation is not supported on a str column");
    const auto x = adversarial_doubles(37, 5);
    const Column c = f64(x);
    const auto fl = ops::math(c, ops::MathFn::Floor), ce = ops::math(c, ops::MathFn::Ceil), sq = ops::math(c, ops::MathFn::Sqrt);
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fl->value_f64_at(i)), std::bit_cast<std::uint64_t>(std::floor(x[i])));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ce->value_f64_at(i)), std::bit_cast<std::uint64_t>(std::ceil(x[i])));
        const double s = std::sqrt(x[i]);
        // The root of a negative number is a NaN whose sign bit may differ between the library and
        // a vector instruction, so any NaN is accepted there; other results must match in each
        // bit.
        EXPECT_TRUE(std::bit_cast<std::uint64_t>(sq->value_f64_at(i)) == std::bit_cast<std::uint64_t>(s) || (std::isnan(s) && std::isnan(sq->value_f64_at(i))));
    }
    std::vector<double> out(x.size());
    ops::round_half_even(out.data(), x.data(), x.size(), 1);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // In the default rounding mode nearbyint sends halves to the even neighbour: 0.25 becomes
        // 2.5, then 2, then 0.2. A NaN is expected back with its own bits, so it skips the
        // arithmetic.
        const double want = std::isnan(x[i]) ? x[i] : std::nearbyint(x[i] * 10.0) / 10.0;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(want));
    }
}

}  // namespace
}  // namespace sarnel
