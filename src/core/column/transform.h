// Running sums and products of integer columns: a dense kernel for columns without missing rows,
// and a step that skips missing rows otherwise. Integer arithmetic wraps in two's complement.
// The float kernels below each write a fresh buffer once, row by row in order, so their results are
// those of the plain loop their comments describe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/column.h"

namespace sarnel::transform {

using DenseKernelI64 = std::vector<std::int64_t> (*)(std::span<const std::int64_t>);
using DenseKernelI32 = std::vector<std::int32_t> (*)(std::span<const std::int32_t>);
using StepI64 = std::int64_t (*)(std::int64_t, std::int64_t);
using StepI32 = std::int32_t (*)(std::int32_t, std::int32_t);

std::vector<std::int64_t> cumsum_i64(std::span<const std::int64_t> values);
std::vector<std::int64_t> cumprod_i64(std::span<const std::int64_t> values);
std::vector<std::int32_t> cumsum_i32(std::span<const std::int32_t> values);
std::vector<std::int32_t> cumprod_i32(std::span<const std::int32_t> values);
std::int64_t add_i64(std::int64_t a, std::int64_t b);
std::int64_t mul_i64(std::int64_t a, std::int64_t b);
std::int32_t add_i32(std::int32_t a, std::int32_t b);
std::int32_t mul_i32(std::int32_t a, std::int32_t b);

// The result shares the bitmap: missing rows stay missing (placeholder 0) and the running value
// continues past them.
Column cumulate_i64_column(std::span<const std::int64_t> values, const SharedBitmap& validity, DenseKernelI64 dense,
                           StepI64 step);
Column cumulate_i32_column(std::span<const std::int32_t> values, const SharedBitmap& validity, DenseKernelI32 dense,
                           StepI32 step);

// |x| for every value; a NaN keeps all its bits, sign included.
Buffer<double> abs_floats(std::span<const double> x);
Buffer<float> abs_floats(std::span<const float> x);

// x < lo ? lo : x, then that > hi ? hi : it. NaN values and NaN bounds fail both tests; an absent
// bound is -inf (lower) or +inf (upper), which no value passes either.
Buffer<double> clip_floats(std::span<const double> x, double lo, double hi);
Buffer<float> clip_floats(std::span<const float> x, float lo, float hi);

// x[i] - x[i - n] (x[i + |n|] for a negative n); the rows without a partner are NaN.
Buffer<double> diff_floats(std::span<const double> x, std::int64_t n);
Buffer<float> diff_floats(std::span<const float> x, std::int64_t n);

enum class Running : std::uint8_t { Sum, Product, Max, Min };

// The running aggregate over the values that are not NaN, in the column's own precision; a NaN row
// is passed through with its bits and does not interrupt the run.
Buffer<double> running_floats(std::span<const double> x, Running op);
Buffer<float> running_floats(std::span<const float> x, Running op);

}  // namespace sarnel::transform
