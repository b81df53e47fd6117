// Columns into rows: every width (the vector groups, their overlapping last group, the scalar widths
// below four), row counts around the four-row step and the streamed chunks, destinations at every
// offset within a cache line, against the cell-by-cell definition bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/column/ops.h"
#include "core/util/interleave.h"

namespace sarnel {
namespace {

// Values that a wrong lane, a lost NaN payload or a plain narrowing would show.
std::vector<double> adversarial(std::size_t n, std::size_t seed) {
    const double specials[] = {
        0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::bit_cast<double>(std::uint64_t{0x7FF8000000000042}), std::bit_cast<double>(std::uint64_t{0xFFF4000000000001}),
        1e308, -1e308, 0x1.ffffffp127, -0x1.ffffffp127, 0x1.fffffefffffffp127, 4.9e-324, 1e-40, 0.1, 1.0 / 3.0,
    };
    std::vector<double> v(n);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL * (seed + 1);
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        v[i] = (x % 5 == 0) ? specials[(x >> 8) % std::size(specials)] : static_cast<double>(static_cast<std::int64_t>(x)) * 1e-9;
    }
    return v;
}

template <class T>
std::uint64_t bits_of(T v) {
    if constexpr (sizeof(T) == 4) return std::bit_cast<std::uint32_t>(v);
    else return std::bit_cast<std::uint64_t>(v);
}

template <class T>
void check(std::size_t w, std::size_t rows, std::size_t offset, bool stream) {
    std::vector<std::vector<double>> columns;
    std::vector<const double*> src;
    for (std::size_t j = 0; j < w; ++j) columns.push_back(adversarial(rows, j * 131 + rows));
    for (const auto& c : columns) src.push_back(c.data());
    // Guard cells on both sides catch a write outside the destination.
    const T guard = static_cast<T>(-7.25);
    std::vector<T> out(offset + rows * w + 16, guard);
    util::interleave(src, rows, out.data() + offset, stream);
    for (std::size_t i = 0; i < offset; ++i) ASSERT_EQ(bits_of(out[i]), bits_of(guard));
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t j = 0; j < w; ++j) {
            T want;
            if constexpr (sizeof(T) == 4) want = ops::narrow_to_f32(columns[j][r]);
            else want = columns[j][r];
            ASSERT_EQ(bits_of(out[offset + r * w + j]), bits_of(want))
                << "w " << w << " rows " << rows << " offset " << offset << " stream " << stream << " at " << r << "," << j;
        }
    }
    for (std::size_t i = offset + rows * w; i < out.size(); ++i) ASSERT_EQ(bits_of(out[i]), bits_of(guard));
}

struct Shape {
    std::size_t rows;
    bool stream;
};

class InterleaveWritesEveryCell : public testing::TestWithParam<Shape> {};

TEST_P(InterleaveWritesEveryCell, AtEveryWidthAndOffset) {
    const Shape s = GetParam();
    for (std::size_t w = 0; w <= 10; ++w) {
        for (std::size_t offset : {0, 1, 3, 7}) {
            check<double>(w, s.rows, offset, s.stream);
            check<float>(w, s.rows, offset, s.stream);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, InterleaveWritesEveryCell,
                         testing::Values(Shape{0, false}, Shape{1, false}, Shape{3, false}, Shape{4, false},
                                         Shape{5, false}, Shape{39, false}, Shape{1031, false}, Shape{3, true},
                                         Shape{17, true}, Shape{1031, true}, Shape{4099, true}));

}  // namespace
}  // namespace sarnel
