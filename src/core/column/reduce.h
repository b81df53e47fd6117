// Reduction kernels over one column's values: counts of NaN, sums, and extremes. Each gives exactly what
// the plain row-by-row loop gives (which row's zero a float extreme returns included); the loops run
// in vector lanes, built also for processors with AVX2, and the loader picks the build.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/column/bitmap.h"

namespace sarnel::ops {

// The number of NaN values.
std::uint64_t nan_count(std::span<const double> values) noexcept;
std::uint64_t nan_count(std::span<const float> values) noexcept;

// The sum of the values that are not NaN, added one at a time in row order to `start` (so every bit is
// that of the plain loop), and their count.
struct PresentSum {
    double sum;
    std::uint64_t count;
};
PresentSum present_sum(std::span<const double> values, double start) noexcept;

// The sum from -0.0 of (x - mean)^2 over the values x that are not NaN, one at a time in row order.
double squared_deviations(std::span<const double> values, double mean) noexcept;
// Over the values x that are not NaN, with d = x - mean: the sums from +0.0 of d * d, d * (d * d) and
// (d * d) * (d * d), each one at a time in row order.
struct DeviationPowers {
    double m2 = 0.0, m3 = 0.0, m4 = 0.0;
};
DeviationPowers deviation_powers(std::span<const double> values, double mean) noexcept;
// squared_deviations over the float images of the present rows (`validity` null: all present).
double squared_deviations(std::span<const std::int64_t> values, const ValidityBitmap* validity, double mean) noexcept;

// A column as the pair kernels read it: float64 values (NaN missing), or int64 values read as their
// float images, the rows missing from `validity` (null: none) passed over.
struct PairColumn {
    std::span<const double> floats;
    std::span<const std::int64_t> ints;
    const ValidityBitmap* validity = nullptr;
    bool integer = false;

    // Implicit: a float64 span is read as itself.
    PairColumn(std::span<const double> values) noexcept : floats(values) {}
    PairColumn(std::span<const std::int64_t> values, const ValidityBitmap* bitmap) noexcept
        : ints(values), validity(bitmap), integer(true) {}
    std::size_t size() const noexcept { return integer ? ints.size() : floats.size(); }
};

// Over the rows below the shorter length where neither value is missing, in row order: their count
// and the sums from +0.0 of the x and of the y values; `from` carries them on from earlier rows.
struct PairSums {
    double x = 0.0, y = 0.0;
    std::uint64_t count = 0;
};
PairSums pair_sums(const PairColumn& x, const PairColumn& y, PairSums from = {}) noexcept;
// Over the same rows, the sums from +0.0 of dx * dy, dx * dx and dy * dy, with dx = x - mx and
// dy = y - my, each one at a time in row order.
struct PairProducts {
    double xy = 0.0, xx = 0.0, yy = 0.0;
};
PairProducts pair_products(const PairColumn& x, const PairColumn& y, double mx, double my,
                           PairProducts from = {}) noexcept;

// The sum of the present rows (`validity` null: all present) wrapping in unsigned words, their
// number, and the OR of their ones' complement magnitudes (x, or ~x when negative), which bounds every
// |x| by 2^bit_width(magnitude).
struct IntSum {
    std::uint64_t total = 0, magnitude = 0, count = 0;
};
IntSum int_sum(std::span<const std::int64_t> values, const ValidityBitmap* validity) noexcept;

// present_sum over the float images of the present rows (`validity` null: all present) from a zero
// `start`, taken in integer lanes: when no partial sum can pass 2^53 in magnitude every step of the
// float loop is exact, so its result is the integer sum converted (+0.0 for a zero sum of at least
// one row). None when a partial sum might round; the caller then runs the float loop.
std::optional<PresentSum> exact_int_sum(std::span<const std::int64_t> values, const ValidityBitmap* validity,
                                        double start) noexcept;

// The least (max: greatest) value of the present rows (`validity` null: all present); none when no
// row is present.
std::optional<std::int64_t> int_extreme(std::span<const std::int64_t> values, const ValidityBitmap* validity, bool max);
std::optional<std::int32_t> int_extreme(std::span<const std::int32_t> values, const ValidityBitmap* validity, bool max);

// Which zero a float extreme gives when the extreme is a zero: the sign of the first zero row (as a
// running extreme that only a strictly smaller value replaces) or of the last one (as a running
// extreme that an equal value replaces too).
enum class ZeroFrom : std::uint8_t { First, Last };

// The least (max: greatest) value that is not NaN; none when every value is NaN.
std::optional<double> float_extreme(std::span<const double> values, bool max, ZeroFrom zero);
std::optional<float> float_extreme(std::span<const float> values, bool max, ZeroFrom zero);

// The first present row holding the least (max: greatest) value, a zero matching either zero (NaN
// and, for integers, rows missing from `validity` are not present); none when no row is present.
// One pass: the rows run in blocks, and only the block where the extreme was first reached is read
// again.
std::optional<std::size_t> first_extreme_row(std::span<const double> values, bool max);
std::optional<std::size_t> first_extreme_row(std::span<const float> values, bool max);
std::optional<std::size_t> first_extreme_row(std::span<const std::int64_t> values, const ValidityBitmap* validity, bool max);
std::optional<std::size_t> first_extreme_row(std::span<const std::int32_t> values, const ValidityBitmap* validity, bool max);

// What selection needs to know of the values that are not NaN: how many, the least and greatest of
// their order keys (order::order_key: the two zeros share one key), and which zeros occur.
struct KeyRange {
    std::uint64_t count = 0;
    std::uint64_t lo = 0, hi = 0;  // meaningful when count > 0
    bool negative_zero = false, positive_zero = false;
};
KeyRange key_range(std::span<const double> values) noexcept;

// The values on either side of a closed range [lo, hi] (lo <= hi, neither NaN), for selection by
// pivots: how many lie below lo, how many equal lo, how many equal hi when hi > lo, and the values
// strictly between, in row order.
template <class T>
struct PivotRangeOf {
    T lo = 0, hi = 0;
    std::uint64_t below = 0, at_lo = 0, at_hi = 0;
    std::vector<T> inside;
};
using PivotRange = PivotRangeOf<double>;
inline constexpr std::size_t kMaxPivotRanges = 4;
// One pass placing every value against each of up to kMaxPivotRanges ranges; returns the number of
// NaN, which no range counts.
std::uint64_t split_around(std::span<const double> values, std::span<PivotRange> ranges);
// The same over integers, passing over the rows missing from `validity` (null: none missing); returns
// their number.
std::uint64_t split_around(std::span<const std::int64_t> values, const ValidityBitmap* validity,
                           std::span<PivotRangeOf<std::int64_t>> ranges);

}  // namespace sarnel::ops
