// Integer floor division building blocks shared by the series layer's `//` operator.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/column.h"

namespace sarnel::ops {

// Floor quotients a[r] / b[r] for rows start..end where both columns hold a value (0 elsewhere).
// The minimum value divided by -1 wraps to itself; a zero divisor, which callers exclude, gives 0.
std::vector<std::int64_t> floor_div_i64_rows(const Column& left, const Column& right,
                                             std::span<const std::int64_t> a, std::span<const std::int64_t> b,
                                             std::uint64_t start, std::uint64_t end);

// Nearest float32 with IEEE overflow to infinity (a plain conversion beyond the float range is
// undefined behaviour).
float narrow_to_f32(double x);
// The same for in[0 .. n) into out, two rows per conversion instruction where there is one.
void narrow_to_f32_rows(float* out, const double* in, std::uint64_t n) noexcept;

// Each value's low 32 bits as a signed 32-bit integer.
std::vector<std::int32_t> narrow_i64_to_i32(std::span<const std::int64_t> values);

}  // namespace sarnel::ops
