// Running sums and products of integer columns: a dense kernel for columns without missing rows,
// and a step that skips missing rows otherwise. Integer arithmetic wraps in two's complement.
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

}  // namespace sarnel::transform
