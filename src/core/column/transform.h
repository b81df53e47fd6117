// Running sums and products of integer columns (integer arithmetic wraps in two's complement) and
// the element-wise and running kernels of float columns. The float kernels below each write a fresh buffer once, row by row in order, so their results are
// those of the plain loop their comments describe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/column.h"

namespace sarnel::transform {

enum class Running : std::uint8_t { Sum, Product, Max, Min };

// The running sum (Running::Sum) or product (Running::Product) of an integer column; the result
// shares the bitmap: missing rows stay missing (placeholder 0) and the running value continues past
// them.
Column cumulate_i64_column(std::span<const std::int64_t> values, const SharedBitmap& validity, Running op);
Column cumulate_i32_column(std::span<const std::int32_t> values, const SharedBitmap& validity, Running op);

// |x| for every value; a NaN keeps all its bits, sign included.
Buffer<double> abs_floats(std::span<const double> x);
Buffer<float> abs_floats(std::span<const float> x);
// The same for a column's buffer, which is itself the result (shared, nothing written) when no value
// but a NaN has its sign bit set: the absolute value of prices or volumes changes no bit.
Buffer<double> abs_floats(const Buffer<double>& x);
Buffer<float> abs_floats(const Buffer<float>& x);
// |x| of every stored integer (placeholders under missing rows too), wrapping: the most negative
// value maps to itself. A buffer without a negative value is itself the result.
Buffer<std::int64_t> abs_ints(const Buffer<std::int64_t>& x);
Buffer<std::int32_t> abs_ints(const Buffer<std::int32_t>& x);

// x < lo ? lo : x, then that > hi ? hi : it. NaN values and NaN bounds fail both tests; an absent
// bound is -inf (lower) or +inf (upper), which no value passes either.
Buffer<double> clip_floats(std::span<const double> x, double lo, double hi);
Buffer<float> clip_floats(std::span<const float> x, float lo, float hi);

// x[i] - x[i - n] (x[i + |n|] for a negative n); the rows without a partner are NaN.
Buffer<double> diff_floats(std::span<const double> x, std::int64_t n);
Buffer<float> diff_floats(std::span<const float> x, std::int64_t n);

// The running aggregate over the values that are not NaN, in the column's own precision; a NaN row
// is passed through with its bits and does not interrupt the run.
Buffer<double> running_floats(std::span<const double> x, Running op);
Buffer<float> running_floats(std::span<const float> x, Running op);

// Each row's value where keep[row] is not zero, else the value of `fill`, a one-row column of the
// same kind (its presence too, for the kinds with a bitmap) or of any kind for a float32 column: the
// same column, bit for bit, as Column::select_by_mask against `fill` repeated on every row, written
// once. Nothing for float64 and str columns, another fill, or a mask of another length.
std::optional<Column> select_constant(const Column& column, std::span<const std::uint8_t> keep, const Column& fill);

}  // namespace sarnel::transform
