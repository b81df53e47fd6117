// Columns into row-major order: the inner step of a frame's export to a 2-D array.
#pragma once

#include <cstddef>
#include <span>

namespace sarnel::util {

// dst[r * w + j] = src[j][r] for r < rows and j < w = src.size(): w columns of `rows` values each,
// written as `rows` consecutive rows of w values. dst must not overlap a column. With `stream`, dst
// is written past the caches (for a large destination that is not read again soon: no read of its
// lines before they are overwritten, no eviction of the columns).
void interleave(std::span<const double* const> src, std::size_t rows, double* dst, bool stream = false);

// The same, each value rounded as ops::narrow_to_f32 does (the nearest float32, ties to even; NaN
// stays NaN with its sign; magnitudes beyond float32's range become infinities).
void interleave(std::span<const double* const> src, std::size_t rows, float* dst, bool stream = false);

}  // namespace sarnel::util
