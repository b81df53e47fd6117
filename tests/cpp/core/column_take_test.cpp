/*
 * Checks how rows are picked out of a column and written into it, largely by setting a fast route
 * against a slow one. The bit-by-bit list of positions given to take is the reference; the
 * routines that start from 64-bit mask words have to produce the same column, in some tests down
 * to the bits of a NaN. A mask carries row i in bit i % 64 of word i / 64, and bits beyond the
 * last row may hold anything. The last tests turn to put, which writes into a copy and either
 * returns an error for a value that does not fit or throws for a bad position.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "core/column.h"
#include "core/column/elementwise.h"
#include "core/column/take.h"

namespace sarnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

SharedBitmap bitmap_of(std::initializer_list<int> flags) {
    return ValidityBitmap::into_shared(ValidityBitmap::from_flags(flags.size(), std::vector<std::uint8_t>(flags.begin(), flags.end())));
}

std::vector<std::uint64_t> offsets_of(const Column& c) {
    const auto s = c.as<StrData>()->strings.offsets.span();
    return {s.begin(), s.end()};
}

struct TakeCase {
    const char* name;
    Column column;
    std::vector<std::uint64_t> positions;
    Column want;
};

class TakeRows : public ::testing::TestWithParam<TakeCase> {};

TEST_P(TakeRows, GathersByPositionWithValidity) {
    const Column got = GetParam().column.take(GetParam().positions);
    EXPECT_TRUE(got.equals(GetParam().want));
}

// Read repeats_and_missing as rows 10, missing, 30 taken at 2, 1, 1, 0: a position may come twice,
// and each copy of row 1 is missing again. In dense_result_drops_bitmap positions 0 and 2 step
// over the missing row, so the result has no bitmap.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeRows,
    ::testing::Values(
        TakeCase{"repeats_and_missing", Column::from_i64_with_validity({10, 0, 30}, bitmap_of({1, 0, 1})), {2, 1, 1, 0},
                 Column::from_i64_with_validity({30, 0, 0, 10}, bitmap_of({1, 0, 0, 1}))},
        TakeCase{"dense_result_drops_bitmap", Column::from_i64_with_validity({10, 0, 30}, bitmap_of({1, 0, 1})), {0, 2},
                 Column::from_i64({10, 30})},
        TakeCase{"no_positions", Column::from_strings({"a"}), {}, Column::from_strings({})},
        TakeCase{"floats_carry_nan", Column::from_f64({1, kNaN}), {1, 0}, Column::from_f64({kNaN, 1})},
        TakeCase{"datetime", Column::from_datetime_ns({NAT, 7}), {1, 1}, Column::from_datetime_ns({7, 7})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TakeRows, StrRowsAreRepackedFromZero) {
    const Column got = Column::from_strings({"a", "bc", ""}).take(std::vector<std::uint64_t>{1, 1, 2});
    // The second bc gets bytes of its own, so the offsets run 0, 2, 4, and the empty row repeats
    // the 4.
    EXPECT_EQ(offsets_of(got), (std::vector<std::uint64_t>{0, 2, 4, 4}));
    EXPECT_EQ(got.as<StrData>()->strings.to_strings(), (std::vector<std::string>{"bc", "bc", ""}));
}

TEST(TakeRows, PositionPastTheEndIsAnInvariantFailure) {
    EXPECT_THROW(Column::from_f64({1}).take(std::vector<std::uint64_t>{1}), InternalError);
}

// The positions of the set bits are exactly the set rows, and copying the rows from the bits equals
// gathering their positions, for every kind, a bitmap that the kept rows leave full or not, and
// masks with no row, every row, single rows and long runs.
TEST(TakeRows, MaskedRowsEqualTheGatherOfTheirPositions) {
    // The last Int64 row holds the smallest int64 as an ordinary present value; the bitmap alone
    // says what is missing there. The Int32 column lacks only row 0, so masks that leave row 0 out
    // must give a column without a bitmap.
    const std::vector<Column> columns = {
        Column::from_f64({1, kNaN, -0.0, 4, 5, kNaN, 7, 8, 9}),
        Column::from_f32({1, 2, 3, 4, 5, 6, 7, 8, 9}),
        Column::from_i64_with_validity({1, 2, 3, 4, 5, 6, 7, 8, std::numeric_limits<std::int64_t>::min()},
                                       bitmap_of({1, 0, 1, 1, 1, 1, 0, 1, 1})),
        Column::from_i32_with_validity({1, 2, 3, 4, 5, 6, 7, 8, 9}, bitmap_of({0, 1, 1, 1, 1, 1, 1, 1, 1})),
        Column::from_bool_with_validity({1, 0, 1, 0, 1, 0, 1, 0, 1}, bitmap_of({1, 1, 0, 1, 1, 1, 1, 1, 0})),
        Column::from_strings({"a", "", "ccc", "d", "e", "f", "g", "h", "i"}, bitmap_of({1, 0, 1, 1, 1, 1, 1, 1, 1})),
        Column::from_datetime_ns({1, NAT, 3, 4, 5, 6, 7, 8, 9}),
    };
    const std::vector<std::vector<std::uint8_t>> masks = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 0, 1, 0, 1, 0, 1},
        {0, 1, 1, 1, 1, 1, 0, 1, 1}, {0, 0, 1, 1, 1, 1, 1, 1, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& mask : masks) {
        std::vector<std::uint64_t> positions;
        for (std::uint64_t i = 0; i < mask.size(); ++i)
            if (mask[i]) positions.push_back(i);
        // Nine rows need one word, (9 + 63) / 64 = 1; the extra word at the end holds no row and
        // is filled with ones below, which the routines must ignore.
        std::vector<std::uint64_t> words((mask.size() + 63) / 64 + 1, 0);
        // The flag is widened to 64 bits before the shift; as a plain bool it would become an int,
        // and a shift by 32 or more would be undefined.
        for (std::uint64_t i = 0; i < mask.size(); ++i) words[i / 64] |= std::uint64_t{mask[i] != 0} << (i % 64);
        words.back() = ~std::uint64_t{0};  // bits past the rows are never rows
        ASSERT_EQ(ops::set_bit_count(words, mask.size()), positions.size());
        std::vector<std::uint64_t> found(positions.size());
        ops::write_set_bit_positions(words, mask.size(), found.data());
        EXPECT_EQ(found, positions);
        for (const Column& c : columns) {
            const Column want = c.take(positions);
            const Column got = ops::take_set_bits(c, words, positions.size());
            EXPECT_TRUE(got.equals(want)) << static_cast<int>(c.kind());
            // Checked apart from equals: both routes must agree on whether a bitmap is left at
            // all, not only on which rows are missing.
            EXPECT_EQ(got.validity() != nullptr && *got.validity() != nullptr,
                      want.validity() != nullptr && *want.validity() != nullptr);
        }
    }
    // A row past the end (bit 9 of a 9-row column) is not a row: a total counting it is refused.
    EXPECT_THROW(ops::take_set_bits(columns[0], std::vector<std::uint64_t>{0x300}, 2), InternalError);
    // Kept rows across word boundaries: every bit pattern of a few words, from a fixed generator.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    // Row counts at, just below and just above multiples of 64, where the last word is full, one
    // short or holds only a row or two.
    for (std::uint64_t rows : {63, 64, 65, 128, 130, 257}) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::uint64_t> words((rows + 63) / 64);
            for (auto& w : words) {
                // A xorshift step, which maps 0 to 0, so the starting state has to be nonzero.
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                // Trials rotate through full words, words with about three bits in four set, and,
                // for two trials in four, words about half set.
                w = trial % 4 == 0 ? ~std::uint64_t{0} : trial % 4 == 1 ? state | (state << 1) : state;
            }
            std::vector<std::uint64_t> want;
            for (std::uint64_t i = 0; i < rows; ++i)
                if ((words[i / 64] >> (i % 64)) & 1) want.push_back(i);
            std::vector<std::uint64_t> found(want.size());
            ops::write_set_bit_positions(words, rows, found.data());
            EXPECT_EQ(found, want) << rows;
            // Short runs of kept rows copied in pieces that pass their ends give what the gather gives.
            std::vector<double> f(rows);
            std::vector<std::int32_t> i32(rows);
            std::vector<std::uint8_t> b(rows);
            for (std::uint64_t i = 0; i < rows; ++i) {
                f[i] = i % 11 == 0 ? -kNaN : static_cast<double>(i) * 0.25;
                i32[i] = static_cast<std::int32_t>(i * 7);
                b[i] = i % 3 == 0;
            }
            for (const Column& c : {Column::from_f64(f), Column::from_i32(i32), Column::from_bool(b)}) {
                const Column got = ops::take_set_bits(c, words, want.size());
                const Column expect = c.take(want);
                ASSERT_EQ(got.len(), expect.len());
                // Compared as 64-bit patterns because NaN is unequal to itself under ==, which
                // would fail a correct copy, and because == would let a 0.0 pass for -0.0.
                for (std::uint64_t i = 0; i < got.len(); ++i)
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.value_f64_at(i)), std::bit_cast<std::uint64_t>(expect.value_f64_at(i)))
                        << rows << " row " << i;
            }
        }
    }
}

// Whether two columns hold the same bits: kind, every stored value byte for byte (NaN payloads and
// signs included), and the same validity (or none).
bool same_bits(const Column& a, const Column& b) {
    if (a.kind() != b.kind() || a.len() != b.len()) return false;
    const SharedBitmap* va = a.validity();
    const SharedBitmap* vb = b.validity();
    const bool has_a = va && *va, has_b = vb && *vb;
    if (has_a != has_b || (has_a && !(**va == **vb))) return false;
    return a.visit([&](const auto& d) -> bool {
        using D = std::decay_t<decltype(d)>;
        const D& e = *b.as<D>();
        if constexpr (std::is_same_v<D, StrData>) {
            return d.strings.to_strings() == e.strings.to_strings();
        } else {
            // The bytes under missing rows are compared too, so two routes agree only if they
            // leave the same placeholder there. Strings are compared by text instead, since equal
            // rows may have different offsets.
            return std::memcmp(d.values.data(), e.values.data(), d.values.size() * sizeof(*d.values.data())) == 0;
        }
    });
}

// A mask's kept rows packed from the bits equal the gather of their positions, bit for bit, for
// every kind and for masks that keep every row, none, single rows, alternate rows, long and short
// runs, across word ends and output tails; bits past the rows are not rows.
TEST(TakeRows, SetBitsEqualTheGatherOfTheirPositions) {
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    auto next = [&state] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    // Zero rows, both sides of the first and second word ends, and 4099 = 64 * 64 + 3, which ends
    // three rows into a word.
    for (std::uint64_t rows : {0, 1, 5, 63, 64, 65, 127, 128, 129, 200, 257, 1000, 4099}) {
        std::vector<double> f(rows);
        std::vector<float> f32(rows);
        std::vector<std::int64_t> i64(rows), dt(rows);
        std::vector<std::int32_t> i32(rows);
        std::vector<std::uint8_t> b(rows), valid(rows);
        std::vector<std::string> st(rows);
        for (std::uint64_t i = 0; i < rows; ++i) {
            const std::uint64_t r = next();
            // The low byte of r goes into the payload of a negative quiet NaN, so NaN rows can
            // differ from one another and a copy that rewrites them to one standard NaN fails the
            // memcmp.
            f[i] = i % 13 == 0 ? std::bit_cast<double>(0xFFF8000000000123ULL | (r & 0xFF)) : static_cast<double>(r % 1000) - 500.5;
            f32[i] = i % 11 == 0 ? -std::numeric_limits<float>::quiet_NaN() : static_cast<float>(r % 77) * 0.5F;
            i64[i] = static_cast<std::int64_t>(r);
            dt[i] = i % 9 == 0 ? NAT : static_cast<std::int64_t>(r >> 3);
            i32[i] = static_cast<std::int32_t>(r >> 40);
            b[i] = static_cast<std::uint8_t>(r & 1U);
            // Rows 3, 10, 17 and so on are missing, a spacing that does not line up with 64-bit
            // words.
            valid[i] = i % 7 != 3;
            st[i] = std::string(i % 5, 'a' + static_cast<char>(i % 26));
        }
        auto bitmap = [&] { return ValidityBitmap::into_shared(ValidityBitmap::from_flags(rows, valid)); };
        const std::vector<Column> columns = {
            Column::from_f64(f), Column::from_f32(f32), Column::from_i64(i64), Column::from_i64_with_validity(i64, bitmap()),
            Column::from_i32_with_validity(i32, bitmap()), Column::from_bool(b), Column::from_bool_with_validity(b, bitmap()),
            Column::from_strings(st, bitmap()), Column::from_datetime_ns(dt),
        };
        for (int pattern = 0; pattern < 9; ++pattern) {
            // One word more than the rows need, so at 64 rows the whole second word lies past the
            // end, and at 0 rows there is still a word to read.
            std::vector<std::uint64_t> keep((rows + 63) / 64 + 1);
            for (auto& w : keep) {
                const std::uint64_t r = next();
                // The merging cases build on random r: in case 4 a bit stays clear only if three
                // neighbouring draws are clear, about 1 in 8; case 5 is the mirror and keeps about
                // 1 in 8. Case 6 clears a whole word when the low two bits are 0, one time in
                // four.
                switch (pattern) {
                    case 0: w = 0; break;
                    case 1: w = ~std::uint64_t{0}; break;
                    case 2: w = 0x5555555555555555ULL; break;
                    case 3: w = r; break;
                    case 4: w = r | (r << 1) | (r << 2); break;       // mostly kept, short gaps
                    case 5: w = r & (r >> 1) & (r >> 2); break;       // mostly dropped
                    case 6: w = (r & 3) == 0 ? 0 : ~std::uint64_t{0}; break;  // whole words
                    case 7: w = ~(std::uint64_t{1} << (r & 63)); break;       // one row dropped a word
                    default: w = std::uint64_t{1} << (r & 63); break;         // one row kept a word
                }
            }
            std::vector<std::uint64_t> positions;
            for (std::uint64_t i = 0; i < rows; ++i)
                if ((keep[i / 64] >> (i % 64)) & 1U) positions.push_back(i);
            EXPECT_EQ(ops::set_bit_count(keep, rows), positions.size());
            for (const Column& c : columns) {
                const Column got = ops::take_set_bits(c, keep, positions.size());
                EXPECT_TRUE(same_bits(got, c.take(positions))) << rows << " pattern " << pattern << " kind " << static_cast<int>(c.kind());
            }
            // With no positions the count less one would wrap to the largest unsigned value, so
            // that case is skipped. The throw shows that the caller's total is checked against the
            // mask and not just used as an output size.
            if (!positions.empty()) {
                EXPECT_THROW(ops::take_set_bits(columns[0], keep, positions.size() - 1), InternalError);
            }
        }
    }
    // Two rows need one word; an empty mask is refused even though the total it comes with, 0,
    // would match.
    EXPECT_THROW(ops::take_set_bits(Column::from_f64({1, 2}), std::vector<std::uint64_t>{}, 0), InternalError);
}

// The set bits form one run or not, whatever the bits past the rows say.
TEST(TakeRows, OnlyRunFindsASingleRunOfSetBits) {
    struct Case {
        std::vector<std::uint64_t> keep;
        std::uint64_t rows;
        std::optional<ops::RowRun> want;
    };
    // 0x3F8 has bits 3 to 9 set, so the run starts at 3 and counts 7. In the three-word cases bits
    // 60 to 63, all of the second word and bit 128 add up to 4 + 64 + 1 = 69; clearing bit 127
    // breaks the run in two. Bit 20 of a 10-row mask and bit 129 of a 129-row mask are past the
    // rows and change nothing.
    const Case cases[] = {
        {{0}, 10, std::nullopt},
        {{0x3FF}, 10, ops::RowRun{0, 10}},
        {{~std::uint64_t{0}}, 10, ops::RowRun{0, 10}},
        {{0x3F8}, 10, ops::RowRun{3, 7}},
        {{0x0F0 | (std::uint64_t{1} << 20)}, 10, ops::RowRun{4, 4}},
        {{0x101}, 10, std::nullopt},
        {{~std::uint64_t{0} << 60, ~std::uint64_t{0}, 0x1}, 129, ops::RowRun{60, 69}},
        {{~std::uint64_t{0} << 60, ~std::uint64_t{0}, 0x3}, 129, ops::RowRun{60, 69}},
        {{~std::uint64_t{0} << 60, 0x7FFFFFFFFFFFFFFFULL, 0x1}, 129, std::nullopt},
        {{0, 0, 0x1}, 129, ops::RowRun{128, 1}},
    };
    for (const Case& c : cases) {
        const auto got = ops::only_run(c.keep, c.rows);
        // An assertion, not an expectation, because the lines below read both optionals.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.rows;
        if (got) {
            EXPECT_EQ(got->start, c.want->start);
            EXPECT_EQ(got->count, c.want->count);
        }
    }
}

// Rows kept as one run over most of the column share its values; fewer, or scattered, are copied;
// either way they are the rows the gather gives, bit for bit, and a write to either column leaves
// the other as it was.
TEST(TakeRows, KeptRowsShareOneLongRunAndCopyTheRest) {
    const std::uint64_t rows = 200;
    std::vector<double> f(rows);
    std::vector<std::int64_t> i64(rows);
    std::vector<std::uint8_t> valid(rows, 1);
    std::vector<std::string> st(rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        f[i] = i == 7 ? -std::numeric_limits<double>::quiet_NaN() : static_cast<double>(i) * 0.5;
        i64[i] = static_cast<std::int64_t>(i) - 100;
        valid[i] = i % 50 != 9;
        st[i] = std::to_string(i);
    }
    const std::vector<Column> columns = {
        Column::from_f64(f), Column::from_f32(std::vector<float>(f.begin(), f.end())),
        Column::from_i64_with_validity(i64, ValidityBitmap::into_shared(ValidityBitmap::from_flags(rows, valid))),
        Column::from_bool(std::vector<std::uint8_t>(valid)), Column::from_strings(st),
        Column::from_datetime_ns(i64),
    };
    struct Case {
        std::uint64_t start, end;
        bool shared;
    };
    // The limit lies at seven eighths of the column: 25 to 200 keeps 175 of 200 and shares, while
    // 26 to 200 keeps 174 and is copied. The runs 0 to 175 and 20 to 195 share as well, so the
    // place of the run does not matter.
    for (const Case& c : {Case{0, 200, true}, Case{3, 200, true}, Case{0, 175, true}, Case{20, 195, true},
                          Case{25, 200, true}, Case{26, 200, false}, Case{0, 10, false}, Case{199, 200, false}}) {
        std::vector<std::uint64_t> keep(4, 0);
        std::vector<std::uint64_t> positions;
        for (std::uint64_t i = c.start; i < c.end; ++i) {
            keep[i / 64] |= std::uint64_t{1} << (i % 64);
            positions.push_back(i);
        }
        for (const Column& column : columns) {
            const Column got = ops::kept_rows(column, keep, positions.size());
            EXPECT_TRUE(same_bits(got, column.take(positions))) << c.start << ".." << c.end;
            if (const auto* d = got.as<F64Data>()) {
                EXPECT_EQ(d->values.storage_owner() == column.as<F64Data>()->values.storage_owner(), c.shared) << c.start;
                // written and got are two holders of one buffer, and with a shared run column is a
                // third, so make_mut has to copy before the 42 lands; the checks after it would
                // otherwise see it.
                Column written = got;
                written.as_mut<F64Data>()->values.make_mut()[0] = 42.0;
                EXPECT_TRUE(same_bits(got, column.take(positions)));
                EXPECT_EQ(column.as<F64Data>()->values.span()[c.start], f[c.start]);
            }
        }
    }
    // Scattered rows are copied even when most are kept.
    std::vector<std::uint64_t> keep(4, ~std::uint64_t{0});
    // Clearing bit 64 leaves 199 of 200 rows but in two runs, and sharing needs one. The bits past
    // row 199 stay set and are left out of the count.
    keep[1] &= ~std::uint64_t{1};
    const Column got = ops::kept_rows(columns[0], keep, rows - 1);
    EXPECT_NE(got.as<F64Data>()->values.storage_owner(), columns[0].as<F64Data>()->values.storage_owner());
    EXPECT_THROW(ops::shared_rows(columns[0], 5, 201), InternalError);
}

// The rows present in some column, found reading later columns only where no earlier one held a
// value, are those the presence of every column gives: columns missing many rows, few, or none, of
// every kind, in every order.
TEST(TakeRows, KeptRowWordsEqualThePresenceOfEveryColumn) {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&state] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    for (std::uint64_t rows : {1, 63, 64, 65, 1000, 5000}) {
        // one_in 0 means no holes, 1 means that every row is missing, and 100 loses about one row
        // in a hundred.
        auto holes = [&](std::uint64_t one_in) {
            std::vector<std::uint8_t> valid(rows);
            for (auto& v : valid) v = one_in == 0 || next() % one_in != 0;
            return valid;
        };
        auto floats = [&](std::uint64_t one_in) {
            const std::vector<std::uint8_t> valid = holes(one_in);
            std::vector<double> f(rows);
            for (std::uint64_t i = 0; i < rows; ++i) f[i] = valid[i] ? static_cast<double>(i) : std::numeric_limits<double>::quiet_NaN();
            return Column::from_f64(f);
        };
        auto ints = [&](std::uint64_t one_in) {
            return Column::from_i64_with_validity(std::vector<std::int64_t>(rows, 7),
                                                  ValidityBitmap::into_shared(ValidityBitmap::from_flags(rows, holes(one_in))));
        };
        auto stamps = [&](std::uint64_t one_in) {
            const std::vector<std::uint8_t> valid = holes(one_in);
            std::vector<std::int64_t> t(rows);
            for (std::uint64_t i = 0; i < rows; ++i) t[i] = valid[i] ? static_cast<std::int64_t>(i) : NAT;
            return Column::from_datetime_ns(t);
        };
        // A nearly full first column leaves later ones little to fill in, floats(1) three times
        // keeps nothing in either mode, and stamps(1) empties the result when every column must be
        // present.
        const std::vector<std::vector<Column>> frames = {
            {floats(100), floats(2), ints(3), stamps(1)},
            {floats(1), floats(1), floats(1)},
            {floats(500), ints(400), stamps(300), floats(0)},
            {ints(2), floats(3), stamps(5), floats(100)},
            {stamps(1000), floats(1000)},
            {floats(3)},
        };
        for (const auto& columns : frames) {
            for (bool any : {true, false}) {
                EXPECT_EQ(ops::kept_row_words(columns, rows, any), ops::presence_words(columns, rows, any)) << rows << " " << any;
            }
        }
    }
}

// dropna's pass over blocks of rows finds the rows presence_words finds and, when it copies them
// along the way, the rows kept_rows gives, bit for bit: rows kept whole, in one run (after leading or
// before trailing drops), scattered a little or a lot, dropped in a cluster, of every kind of column,
// with columns it cannot copy by block (presence bitmaps, strings) among them.
TEST(TakeRows, KeptRowsInOnePassEqualTheMaskThenEachColumn) {
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    auto next = [&state] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    // Lead, Trail and Both touch only the ends, so what is left is one run; Sparse, Dense and the
    // two clusters make holes within the rows.
    enum class Holes { None, Lead, Trail, Both, Sparse, Dense, EarlyCluster, LateCluster };
    unsigned copied = 0;
    for (std::uint64_t rows : {0, 1, 63, 64, 65, 1023, 1024, 1025, 3000, 20000, 140001}) {
        auto valid_rows = [&](Holes h) {
            std::vector<std::uint8_t> valid(rows, 1);
            for (std::uint64_t i = 0; i < rows; ++i) {
                switch (h) {
                    case Holes::None: break;
                    case Holes::Lead: valid[i] = i >= 70; break;
                    // Written as a sum because rows - 5 would wrap for a column shorter than five
                    // rows and make every row valid.
                    case Holes::Trail: valid[i] = i + 5 < rows; break;
                    case Holes::Both: valid[i] = i >= 3 && i + 2 < rows; break;
                    // One hole in 200 lies far below the one-eighth limit tested further down, and
                    // Dense, one in 4, far above it.
                    case Holes::Sparse: valid[i] = next() % 200 != 0; break;
                    case Holes::Dense: valid[i] = next() % 4 != 0; break;
                    case Holes::EarlyCluster: valid[i] = i < 100 || i >= 400; break;
                    // A third of the last quarter goes, about one row in twelve, so the rows come
                    // whole at first and the holes only show late in the pass.
                    case Holes::LateCluster: valid[i] = i < rows - rows / 4 || i % 3 != 0; break;
                }
            }
            return valid;
        };
        auto floats = [&](Holes h) {
            const std::vector<std::uint8_t> valid = valid_rows(h);
            std::vector<double> f(rows);
            // Each hole gets a NaN of its own, with the sign set and 1 + i in the low bits, so
            // finding the missing rows cannot rest on comparing with one NaN pattern.
            for (std::uint64_t i = 0; i < rows; ++i)
                f[i] = valid[i] ? static_cast<double>(i) * 0.25 - 3 : std::bit_cast<double>(0xFFF8'0000'0000'0001ULL + i);
            return Column::from_f64(f);
        };
        auto singles = [&](Holes h) {
            const std::vector<std::uint8_t> valid = valid_rows(h);
            std::vector<float> f(rows);
            for (std::uint64_t i = 0; i < rows; ++i) f[i] = valid[i] ? static_cast<float>(i) : std::numeric_limits<float>::quiet_NaN();
            return Column::from_f32(f);
        };
        auto stamps = [&](Holes h) {
            const std::vector<std::uint8_t> valid = valid_rows(h);
            std::vector<std::int64_t> t(rows);
            for (std::uint64_t i = 0; i < rows; ++i) t[i] = valid[i] ? static_cast<std::int64_t>(i) * 1000 : NAT;
            return Column::from_datetime_ns(t);
        };
        std::vector<std::int64_t> ints(rows);
        std::vector<std::uint8_t> flags(rows);
        for (std::uint64_t i = 0; i < rows; ++i) ints[i] = static_cast<std::int64_t>(next()), flags[i] = next() % 2;
        const Column plain_ints = Column::from_i64(ints);
        const Column bools = Column::from_bool(flags);
        const Column gappy_ints = Column::from_i64_with_validity(
            ints, ValidityBitmap::into_shared(ValidityBitmap::from_flags(rows, valid_rows(Holes::Sparse))));
        std::vector<std::string> st(rows);
        for (std::uint64_t i = 0; i < rows; ++i) st[i] = std::to_string(i);
        const Column strings = Column::from_strings(st);
        for (Holes a : {Holes::None, Holes::Lead, Holes::Trail, Holes::Both, Holes::Sparse, Holes::Dense, Holes::EarlyCluster,
                        Holes::LateCluster}) {
            for (Holes b : {Holes::None, Holes::Sparse, Holes::Trail}) {
                // plain_ints and bools miss no rows of their own, but when the pass copies they
                // still have to come out with found.kept rows like the others.
                const std::vector<std::vector<Column>> frames = {
                    {floats(a), singles(b), stamps(b), plain_ints, bools},
                    {floats(a), floats(b)},
                    {floats(a)},
                    {floats(a), gappy_ints},
                    {strings, floats(a), floats(b)},
                };
                for (const auto& columns : frames) {
                    const ops::KeptFrame found = ops::kept_rows_in_one_pass(columns, rows);
                    const std::vector<std::uint64_t> words = ops::presence_words(columns, rows, false);
                    ASSERT_EQ(found.words, words) << rows;
                    ASSERT_EQ(found.kept, ops::set_bit_count(words, rows)) << rows;
                    // No columns means that the pass gave only the mask and its count, which were
                    // checked above; the rest holds for copied frames.
                    if (found.columns.empty()) continue;
                    ASSERT_EQ(found.columns.size(), columns.size());
                    // The pass copies only when at most an eighth of the rows go, so 3000 rows may
                    // lose 375, and only when the kept rows are not one run. One run that long is
                    // the case where kept_rows shares the values and copies nothing.
                    EXPECT_LE(rows - found.kept, rows / 8);
                    EXPECT_FALSE(ops::only_run(words, rows).has_value());
                    ++copied;
                    for (std::size_t k = 0; k < columns.size(); ++k) {
                        ASSERT_EQ(found.columns[k].len(), found.kept);
                        ASSERT_TRUE(same_bits(found.columns[k], ops::kept_rows(columns[k], words, found.kept))) << rows << " " << k;
                    }
                }
            }
        }
    }
    // Guards the loop above against passing empty: if the pass stopped copying, each frame would
    // leave at the continue and the column checks would never run.
    EXPECT_GT(copied, 10u);
}

TEST(SliceRows, RangesAndUnsharedCopies) {
    const Column c = Column::from_f64({0, 1, 2, 3, 4});
    EXPECT_EQ(c.slice(2, 2).len(), 0u);
    const Column whole = c.slice(0, 5);
    EXPECT_TRUE(whole.equals(c));
    // slice copies even the full range, unlike kept_rows, which shares a long run.
    EXPECT_FALSE(whole.as<F64Data>()->values.shares_storage(c.as<F64Data>()->values));
    const Column s = Column::from_strings({"a", "bc", "d"}).slice(1, 3);
    // Offsets 1, 3, 4 of rows bc and d are counted from 0 again, and the byte of a is left behind.
    EXPECT_EQ(offsets_of(s), (std::vector<std::uint64_t>{0, 2, 3}));
    EXPECT_EQ(s.as<StrData>()->strings.bytes.size(), 3u);
    const Column i = Column::from_i32_with_validity({0, 1, 2}, bitmap_of({0, 1, 1})).slice(1, 3);
    EXPECT_EQ(*i.validity(), nullptr);
    EXPECT_THROW(c.slice(3, 2), InternalError);
    EXPECT_THROW(c.slice(0, 6), InternalError);
}

struct PutCase {
    const char* name;
    Column target;
    std::vector<std::uint64_t> positions;
    Column values;
    Column want;
};

class PutValues : public ::testing::TestWithParam<PutCase> {};

TEST_P(PutValues, WritesIntoACopy) {
    const Column before = GetParam().target.clone();
    auto got = GetParam().target.put(GetParam().positions, GetParam().values);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->equals(GetParam().want));
    EXPECT_TRUE(GetParam().target.equals(before));
}

// One value with two positions is written to both: 3.0 fits int64 exactly and fills rows 1 and 2,
// which also removes the last missing row. With equal counts value k goes to position k, so
// positions 2, 2 with values 1, 5 leave 5. A missing Int64 becomes a NaN in a float column.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutValues,
    ::testing::Values(
        PutCase{"i64_into_f64", Column::from_f64({1, 2, 3, 4}), {0, 3}, Column::from_i64_with_validity({7, 0}, bitmap_of({1, 0})),
                Column::from_f64({7, 2, 3, kNaN})},
        PutCase{"broadcast_float_into_i64", Column::from_i64_with_validity({1, 0, 0}, bitmap_of({1, 0, 1})), {1, 2},
                Column::from_f64({3.0}), Column::from_i64({1, 3, 3})},
        PutCase{"missing_str", Column::from_strings({"a", "b", "c"}), {1}, Column::all_missing(DType::Str, 1),
                Column::from_strings({"a", "", "c"}, bitmap_of({1, 0, 1}))},
        PutCase{"present_str_drops_bitmap", Column::from_strings({"a", "", "c"}, bitmap_of({1, 0, 1})), {1}, Column::from_strings({"z"}),
                Column::from_strings({"a", "z", "c"})},
        PutCase{"later_write_wins", Column::from_i32({0, 0, 0}), {2, 2}, Column::from_i64({1, 5}), Column::from_i32({0, 0, 5})},
        PutCase{"bool_into_i32", Column::from_i32({9, 9}), {0, 1}, Column::from_bool({1, 0}), Column::from_i32({1, 0})},
        PutCase{"f64_into_f32", Column::from_f32({1, 2}), {1}, Column::from_f64({0.5}), Column::from_f32({1, 0.5f})},
        PutCase{"bool_missing", Column::from_bool({1, 1}), {0}, Column::all_missing(DType::Bool, 1),
                Column::from_bool_with_validity({0, 1}, bitmap_of({0, 1}))},
        PutCase{"datetime_nat", Column::from_datetime_ns({1, 2}), {0}, Column::from_datetime_ns({NAT}), Column::from_datetime_ns({NAT, 2})},
        PutCase{"no_positions", Column::from_f64({1}), {}, Column::from_i64({}), Column::from_f64({1})}),
    [](const auto& info) { return std::string(info.param.name); });

struct PutRefusal {
    const char* name;
    Column target;
    std::vector<std::uint64_t> positions;
    Column values;
    const char* message;
};

class PutRefuses : public ::testing::TestWithParam<PutRefusal> {};

TEST_P(PutRefuses, WithTypeError) {
    auto got = GetParam().target.put(GetParam().positions, GetParam().values);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), CoreError::type(GetParam().message));
}

// 2^63 is one past the largest int64 and 2147483648 one past the largest int32. Values are checked
// even without a position of their own: 0.5 in the second row is refused though only one position
// is given. A datetime is refused by type even with no positions at all. The messages print
// doubles with the fewest digits that identify them, padded with zeros, hence 9223372036854776000.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutRefuses,
    ::testing::Values(
        PutRefusal{"fraction_into_i64", Column::from_i64({1, 2}), {0}, Column::from_f64({2.5}), "value 2.5 does not fit int64"},
        PutRefusal{"huge_into_i64", Column::from_i64({1}), {0}, Column::from_f64({1e20}),
                   "value 100000000000000000000 does not fit int64"},
        PutRefusal{"two_pow_63_into_i64", Column::from_i64({1}), {0}, Column::from_f64({9223372036854775808.0}),
                   "value 9223372036854776000 does not fit int64"},
        PutRefusal{"inf_into_i32", Column::from_i32({1}), {0}, Column::from_f64({std::numeric_limits<double>::infinity()}),
                   "value inf does not fit int32"},
        PutRefusal{"i64_into_i32", Column::from_i32({1}), {0}, Column::from_i64({2147483648LL}), "value 2147483648 does not fit int32"},
        PutRefusal{"unwritten_row_still_checked", Column::from_i64({1}), {0}, Column::from_f64({1, 0.5}),
                   "value 0.5 does not fit int64"},
        PutRefusal{"str_into_i64", Column::from_i64({1}), {0}, Column::from_strings({"1"}), "cannot assign str values into a int64 column"},
        PutRefusal{"datetime_into_f64", Column::from_f64({1}), {}, Column::from_datetime_ns({1}),
                   "cannot assign datetime64[ns] values into a float64 column"},
        PutRefusal{"i64_into_bool", Column::from_bool({1}), {0}, Column::from_i64({1}), "expected a bool column, got int64"},
        PutRefusal{"f64_into_str", Column::from_strings({"a"}), {0}, Column::from_f64({1}), "cannot select a float64 column as str"},
        PutRefusal{"i64_into_datetime", Column::from_datetime_ns({1}), {0}, Column::from_i64({1}),
                   "cannot select a int64 column as datetime"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PutValues, OutOfRangePositionIsAnInvariantFailure) {
    // A bad position or an empty value list is a caller's mistake and throws, where a value that
    // does not fit comes back as an error to handle. Two positions need two values or one; none
    // cannot be spread.
    EXPECT_THROW((void)Column::from_f64({1}).put(std::vector<std::uint64_t>{1}, Column::from_f64({2})), InternalError);
    EXPECT_THROW((void)Column::from_f64({1, 2}).put(std::vector<std::uint64_t>{0, 1}, Column::from_f64({})), InternalError);
}

TEST(FromGathered, SetsBitsOfPresentSourceRows) {
    const Column source = Column::from_i64_with_validity({0, 1, 2, 3, 4}, bitmap_of({0, 1, 1, 1, 1}));
    std::vector<std::optional<std::uint64_t>> gathered = {4, std::nullopt, 0};
    const ValidityBitmap b = ValidityBitmap::from_gathered(3, gathered, source);
    EXPECT_EQ(b.len, 3u);
    // Bit 0 is set because source row 4 is present; the nullopt leaves bit 1 clear, and bit 2
    // stays clear because source row 0 is itself missing.
    EXPECT_EQ(b.words[0], 0b001u);
}

}  // namespace
}  // namespace sarnel
