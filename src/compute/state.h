// The resume state of one continuable indicator and the shapes its forms return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/column/buffer.h"
#include "core/util/large_pages.h"

namespace sarnel {

// The indicator after its last final row, as a flat vector; each indicator owns its layout.
using IndicatorState = std::vector<double>;

// What a resume form gives back: the values of rows start .. L-1 and the state after row L-1.
struct Resumed {
    std::vector<double> values;
    IndicatorState state;
};

// A first read in one pass: the values of every row, and the state after the rows that are settled
// (every row, or all but a forming last one); absent when those rows are too few to seed.
struct FirstPass {
    std::vector<double> values;
    std::optional<IndicatorState> state;
    // In place of `values`: the rows of a kernel that writes them out of order, each written once
    // into memory nothing filled first (a vector zeroes the rows it grows by, a second pass over the
    // result).
    Buffer<double> fresh{};

    // The values, wherever they are.
    std::span<const double> rows() const noexcept {
        return fresh.empty() ? std::span<const double>(values) : fresh.span();
    }
    // The values as a vector: `values` itself, or a copy of the fresh rows.
    std::vector<double> take_values() && {
        if (fresh.empty()) return std::move(values);
        return std::vector<double>(fresh.span().begin(), fresh.span().end());
    }
};

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A recursion that a NaN reached before it seeded never seeds: its batch form writes NaN on every later
// row. Its state is `len` + 2 NaNs: neither it nor it cut short by one is taken for the state of a
// seeded recursion holding NaN, whose later rows carry their NaNs' payloads. Its forms write NaN and
// keep it.
inline std::vector<double> missing_for_good_state(std::size_t len) { return std::vector<double>(len + 2, kNaN); }
inline bool is_missing_for_good(std::span<const double> state, std::size_t len) noexcept {
    if (state.size() < 2 || state.size() - 2 != len) return false;
    for (const double v : state)
        if (v == v) return false;
    return true;
}

// Thresholds built from user periods must not wrap: these saturate at the largest u64.
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
    if (a == 0 || b == 0) return 0;
    return a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max() : a * b;
}
// a - b, or 0 when b > a.
constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

// A result of `len` rows filled with NaN.
inline std::vector<double> nan_vector(std::size_t len) {
    std::vector<double> out = util::reserved_vector<double>(len);
    out.assign(len, kNaN);
    return out;
}

// A result of `len` rows built a chunk at a time, for kernels that write their rows in order:
// fill(first, end, data) must write every row in [first, end) of data, for consecutive chunks from
// row 0. Each chunk is zeroed just before it is written, while it sits in the nearest cache, so the
// result's memory is passed over once rather than filled first and written again.
template <class Fill>
std::vector<double> in_chunks(std::size_t len, Fill&& fill) {
    constexpr std::size_t kChunk = 2048;  // 16 KiB
    std::vector<double> out = util::reserved_vector<double>(len);
    for (std::size_t first = 0; first < len; first += kChunk) {
        const std::size_t end = len - first > kChunk ? first + kChunk : len;
        out.resize(end);
        fill(first, end, out.data());
    }
    return out;
}

}  // namespace sarnel
