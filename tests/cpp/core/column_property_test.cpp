// One form must equal another: rows appended piece by piece equal the whole column, a slice equals
// the gather of the same positions, and a frame rebuilt from appended slices equals the frame.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "core/frame.h"

namespace sarnel {
namespace {

// A column of `n` rows of the kind, with about one row in `missing_every` missing.
Column random_column(ColumnKind kind, std::uint64_t n, std::uint64_t missing_every, std::mt19937_64& rng) {
    std::vector<std::uint8_t> flags(n);
    // missing_every 0 stops at the first test and draws nothing from rng; 1 makes every row
    // missing, since any number modulo 1 is 0.
    for (auto& f : flags) f = missing_every == 0 || rng() % missing_every != 0;
    const auto bitmap = [&] { return ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, flags)); };
    // Floats and datetimes carry a missing row in the value, as NaN or NAT, and take no bitmap;
    // the other kinds write a zero or empty placeholder and rely on bitmap().
    switch (kind) {
        case ColumnKind::F64: {
            std::vector<double> v(n);
            for (std::uint64_t i = 0; i < n; ++i) v[i] = flags[i] ? static_cast<double>(rng() % 1000) / 8 : std::nan("");
            return Column::from_f64(std::move(v));
        }
        case ColumnKind::F32: {
            std::vector<float> v(n);
            for (std::uint64_t i = 0; i < n; ++i) v[i] = flags[i] ? static_cast<float>(rng() % 1000) : std::nanf("");
            return Column::from_f32(std::move(v));
        }
        case ColumnKind::Bool: {
            std::vector<std::uint8_t> v(n);
            for (std::uint64_t i = 0; i < n; ++i) v[i] = flags[i] ? rng() % 2 : 0;
            return Column::from_bool_with_validity(std::move(v), bitmap());
        }
        case ColumnKind::I64: {
            std::vector<std::int64_t> v(n);
            for (std::uint64_t i = 0; i < n; ++i) v[i] = flags[i] ? static_cast<std::int64_t>(rng()) : 0;
            return Column::from_i64_with_validity(std::move(v), bitmap());
        }
        case ColumnKind::I32: {
            std::vector<std::int32_t> v(n);
            for (std::uint64_t i = 0; i < n; ++i) v[i] = flags[i] ? static_cast<std::int32_t>(rng()) : 0;
            return Column::from_i32_with_validity(std::move(v), bitmap());
        }
        case ColumnKind::Str: {
            std::vector<std::string> v(n);
            // A present string has 0 to 3 letters, so a present empty row can stand beside a
            // missing one with the same bytes.
            for (std::uint64_t i = 0; i < n; ++i) v[i] = flags[i] ? std::string(rng() % 4, static_cast<char>('a' + rng() % 26)) : "";
            return Column::from_strings(std::move(v), bitmap());
        }
        case ColumnKind::Datetime: {
            std::vector<std::int64_t> v(n);
            // The shift keeps a present stamp between 0 and 2^62 - 1, well away from negative
            // values.
            for (std::uint64_t i = 0; i < n; ++i) v[i] = flags[i] ? static_cast<std::int64_t>(rng() >> 2) : NAT;
            return Column::from_datetime_ns(std::move(v));
        }
    }
    return Column();
}

struct PropertyCase {
    ColumnKind kind;
    std::uint64_t missing_every;  // 0: dense
};

class ColumnForms : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(ColumnForms, PiecewiseAppendEqualsWhole) {
    // Seeding from the parameters alone makes a failing case repeat with the same rows on the next
    // run.
    std::mt19937_64 rng(17 + static_cast<int>(GetParam().kind) * 31 + GetParam().missing_every);
    for (int trial = 0; trial < 20; ++trial) {
        const std::uint64_t n = rng() % 300;
        const Column whole = random_column(GetParam().kind, n, GetParam().missing_every, rng);
        // An empty slice gives a column of the right kind with no rows; when n is 0 the loop below
        // never runs and this is already the answer.
        Column built = whole.slice(0, 0);
        // Cloned before the first append, so its length stays 0 only if append leaves other
        // holders of the storage alone.
        const Column witness = built.clone();
        std::uint64_t at = 0;
        while (at < n) {
            // At least one row, so the loop ends, and at most 70, so a piece may begin and end in
            // different 64-bit words of the bitmap.
            const std::uint64_t step = std::min<std::uint64_t>(n - at, 1 + rng() % 70);
            ASSERT_TRUE(built.append(whole.slice(at, at + step)));
            at += step;
        }
        EXPECT_TRUE(built.equals(whole)) << "n=" << n;
        EXPECT_EQ(built.null_count(), whole.null_count());
        EXPECT_EQ(witness.len(), 0u);
        // A dense result never carries a bitmap.
        if (const SharedBitmap* v = built.validity(); v && *v) {
            EXPECT_LT((*v)->count_set(), (*v)->len);
        }
    }
}

TEST_P(ColumnForms, SliceEqualsGatherOfTheSameRows) {
    std::mt19937_64 rng(99 + static_cast<int>(GetParam().kind));
    for (int trial = 0; trial < 20; ++trial) {
        const std::uint64_t n = 1 + rng() % 200;
        const Column c = random_column(GetParam().kind, n, GetParam().missing_every, rng);
        const std::uint64_t a = rng() % (n + 1);
        // b runs from a to n inclusive: with n 10 and a 7 the draw is modulo 4, giving 7 to 10, so
        // empty slices occur.
        const std::uint64_t b = a + rng() % (n - a + 1);
        std::vector<std::uint64_t> pos(b - a);
        std::iota(pos.begin(), pos.end(), a);
        EXPECT_TRUE(c.slice(a, b).equals(c.take(pos)));
        std::vector<std::uint64_t> all(n);
        std::iota(all.begin(), all.end(), 0);
        EXPECT_TRUE(c.put(all, c)->equals(c));  // writing every row with itself changes nothing
    }
}

// The rates matter as much as the kinds: 0 keeps the dense path with no bitmap, and 90 over at
// most 299 rows gives columns with only a few holes or none.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ColumnForms,
    ::testing::Values(PropertyCase{ColumnKind::F64, 5}, PropertyCase{ColumnKind::F32, 0}, PropertyCase{ColumnKind::Bool, 3},
                      PropertyCase{ColumnKind::I64, 7}, PropertyCase{ColumnKind::I64, 0}, PropertyCase{ColumnKind::I32, 90},
                      PropertyCase{ColumnKind::Str, 4}, PropertyCase{ColumnKind::Str, 0}, PropertyCase{ColumnKind::Datetime, 6}));

TEST(FrameForms, AppendedSlicesRebuildTheFrame) {
    std::mt19937_64 rng(5);
    // Four 64-bit words and one row more, so a bitmap ends one bit into a fifth word.
    const std::uint64_t n = 257;
    std::vector<std::int64_t> times(n);
    for (std::uint64_t i = 0; i < n; ++i) times[i] = static_cast<std::int64_t>(i) * 60;
    const Frame whole = *Frame::create(
        {"f", "b", "i", "s"},
        {random_column(ColumnKind::F64, n, 4, rng), random_column(ColumnKind::Bool, n, 9, rng),
         random_column(ColumnKind::I32, n, 5, rng), random_column(ColumnKind::Str, n, 3, rng)},
        Index::datetime(times, TzSpec::utc()));
    // Starts from row 0 alone, which is why the loop begins at 1; beginning at 0 would repeat that
    // row.
    Frame built = whole.slice_rows_plain(0, 1);
    for (std::uint64_t at = 1; at < n;) {
        const std::uint64_t step = 1 + rng() % 9;
        ASSERT_TRUE(built.append_rows(whole.slice_rows_plain(at, at + step)));
        at += step;
    }
    EXPECT_TRUE(built.equals(whole));
    EXPECT_TRUE(built.index().eq(whole.index()));
}

}  // namespace
}  // namespace sarnel
