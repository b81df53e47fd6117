// Result columns written to memory once.
//
// A result made as a NaN-filled vector and then overwritten row by row crosses the memory bus twice:
// at a million rows the fill alone is a quarter of a simple kernel's time. Here the vector only
// reserves its length; the kernel writes each block of rows into a small buffer that stays in the
// first-level cache (where a second pass over it, such as dividing two rows at a time, is cheap)
// and the block is appended once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "compute/simd.h"
#include "compute/state.h"
#include "compute/typed_input.h"
#include "core/column/elementwise.h"
#include "core/column/lanes.h"

namespace sarnel::kernels {

// Rows per block: the buffers of a block for a handful of running sums fit the cache together.
inline constexpr std::size_t kOutBlock = 512;

// An empty result with room for `len` rows, its untouched memory hinted to large pages as nan_vector
// does.
inline std::vector<double> reserved(std::size_t len) { return util::reserved_vector<double>(len); }

// Where a first read writes its `len` rows: memory nothing filled first (FirstPass::fresh), or, for
// callers that take the values as a vector, `values` filled with NaN.
inline double* first_pass_rows(FirstPass& out, std::size_t len, bool fresh) {
    double* o = nullptr;
    if (fresh) {
        out.fresh = ops::fresh_values<double>(len, o);
    } else {
        out.values = nan_vector(len);
        o = out.values.data();
    }
    return o;
}

// NaN on the rows of a first read into memory nothing filled first (first_pass_rows) that no value
// reaches: the head [0, head) and the rows [rows, len) past the input.
inline void nan_head_tail(double* o, std::size_t head, std::size_t rows, std::size_t len) noexcept {
    std::fill(o, o + head, kNaN);
    std::fill(o + rows, o + len, kNaN);
}

// Appends `count` NaN rows.
inline void append_nan(std::vector<double>& out, std::size_t count) { out.insert(out.end(), count, kNaN); }

// Appends rows [from, to) block by block: f(buf, b, e) writes rows b .. e-1 into buf[0 .. e-b).
template <class F>
void append_blocks(std::vector<double>& out, std::size_t from, std::size_t to, F&& f) {
    alignas(64) double buf[kOutBlock];
    for (std::size_t b = from; b < to; b += std::min(kOutBlock, to - b)) {
        const std::size_t e = b + std::min(kOutBlock, to - b);
        f(buf, b, e);
        out.insert(out.end(), buf, buf + (e - b));
    }
}

// Rows [b, e) of a row-wise result into o[b .. e): row r < rows is f(cols[r]...), four rows at a time
// through simd::F64x4 (with ReadAhead, the inputs asked for a little ahead of their reading); the rows
// past `rows` NaN.
template <bool ReadAhead, class F, class... Cols>
void rows_into(double* o, std::size_t b, std::size_t e, std::size_t rows, F& f, Cols... cols) {
    const std::size_t stop = std::min(e, std::max(b, rows));
    std::size_t r = b;
    for (; r + 4 <= stop; r += 4) {
        if constexpr (ReadAhead) {
            // Once per line of each input.
            if (r % 8 < 4) (ops::lanes::prefetch_ahead(address_of(cols + r), ops::lanes::kReadAhead), ...);
        }
        simd::store4(o + r, f(load_rows<simd::F64x4>(cols + r)...));
    }
    for (; r < stop; ++r) o[r] = f(cols[r]...);
    for (; r < e; ++r) o[r] = kNaN;
}

// A result of `len` rows whose row r < rows is f(cols[r]...), the rows past `rows` NaN. f takes the
// values of one row, or of four rows side by side (simd::F64x4) with the same operations in each
// lane, so both give the same bits; in a function built for 256-bit registers (SARNEL_LANES_LOOP)
// the four rows share each instruction, the divisions included. The result is written once, a chunk
// at a time while it is in cache (in_chunks); the inputs are asked for a little ahead of their
// reading, as the element-wise column kernels do. The inputs are readers (typed_input.h): float64
// pointers, or columns of another kind widened as they are read.
template <class F, class... Cols>
std::vector<double> row_wise(std::size_t len, std::size_t rows, F f, Cols... cols) {
    return in_chunks(len, [&](std::size_t b, std::size_t e, double* o) { rows_into<true>(o, b, e, rows, f, cols...); });
}

// From this many bytes read and written, row_wise_fresh stores its rows around the caches: half the
// last-level cache, past which the rows would only push the inputs still to be read out of it, while a
// result of a few thousand rows stays in the nearer caches for whatever reads it next.
inline constexpr std::uint64_t kStreamRowsBytes = std::uint64_t{16} << 20;

// row_wise's rows in a buffer of their own (ops::fresh_values): nothing writes its memory before the
// rows do, and a large block comes back from the allocator already mapped, so a million rows cost no
// page faults and no zeroing, where a vector grown a chunk at a time zeroes each chunk first. From
// kStreamRowsBytes on, into a block no larger than the allocator keeps (a larger one is always freshly
// mapped, its pages zeroed into the cache), the rows go around the caches from the result's first
// 16-byte boundary.
template <class F, class... Cols>
Buffer<double> row_wise_fresh(std::size_t len, std::size_t rows, F f, Cols... cols) {
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(len, o);
    std::size_t r = 0;
#if defined(__SSE2__)
    const std::size_t stop = std::min(len, rows);
    const auto ahead = [&](std::size_t i) {
        // Once per line of each input.
        if (i % 8 < 4) (ops::lanes::prefetch_ahead(address_of(cols + i), ops::lanes::kReadAhead), ...);
    };
    constexpr std::uint64_t kRowBytes = (sizeof...(Cols) + 1) * sizeof(double);
    const std::uint64_t written = sizeof(double) * std::uint64_t{len};
    if (stop >= 64 && kRowBytes * len >= kStreamRowsBytes && written <= util::kKeptBytes) {
        for (; reinterpret_cast<std::uintptr_t>(o + r) % 16 != 0; ++r) o[r] = f(cols[r]...);
        for (; r + 4 <= stop; r += 4) {
            ahead(r);
            const simd::F64x4 v = f(load_rows<simd::F64x4>(cols + r)...);
            _mm_stream_pd(o + r, simd::F64x2{v[0], v[1]});
            _mm_stream_pd(o + r + 2, simd::F64x2{v[2], v[3]});
        }
        _mm_sfence();
    }
#endif
    // The rows not streamed (all of them below kStreamRowsBytes), without read-ahead hints, as this
    // loop has always run (the compiler dropped the hints it once had): with them it orders the sums'
    // operands otherwise, and a sum of two NaNs keeps the other's payload.
    rows_into<false>(o, r, len, rows, f, cols...);
    return out;
}

// buf[i] = buf[i] / d for i < count, two rows per division instruction (each lane the scalar
// quotient).
inline void divide_all(double* buf, std::size_t count, double d) noexcept {
    const simd::F64x2 dd = simd::splat(d);
    std::size_t i = 0;
    for (; i + 1 < count; i += 2) simd::store(buf + i, simd::load(buf + i) / dd);
    if (i < count) buf[i] = buf[i] / d;
}

}  // namespace sarnel::kernels
