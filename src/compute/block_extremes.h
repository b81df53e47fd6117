// The block method of the rolling extremes, one block of rows at a time, shared by the kernels that
// combine a window's extremes row by row without keeping whole arrays of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "compute/segments.h"

namespace sarnel::kernels::block {

// Larger/smaller of two values where ties go to the later operand `b`, so the block and queue paths
// pick the same element (this only shows between +0.0 and -0.0).
// pick(earlier, later) compiles to maxsd/minsd without a branch.
struct Greater {
    static double pick(double earlier, double later) noexcept { return earlier > later ? earlier : later; }
    static segments::V pick(segments::V earlier, segments::V later) noexcept {
        return segments::select(earlier > later, earlier, later);
    }
    static bool take_new(double x, double best) noexcept { return x > best; }
};
struct Less {
    static double pick(double earlier, double later) noexcept { return earlier < later ? earlier : later; }
    static segments::V pick(segments::V earlier, segments::V later) noexcept {
        return segments::select(earlier < later, earlier, later);
    }
    static bool take_new(double x, double best) noexcept { return x < best; }
};

// Blocks of n rows from row 0: the value at row j is pick(suffix max from j - n + 1 to the end of its
// block, prefix max from the start of j's block to j). The window of j spans at most two blocks, so
// only the previous block's suffix maxima are kept (n values) and the prefix runs along. Constant work
// per row; needs NaN-free contiguous input.
//
// One block: rows b .. min(len, b + w) - 1, the value of each row j >= w - 1 written to dst[j - b];
// `suffix` is scratch room for w values. Every row of the block is read once by the prefix, which is
// where `rejected` learns of a value that Reject::test refuses (the values are then meaningless), so
// the input needs no scan of its own.
template <class Cmp, class Reject>
void extreme_block_rows(std::span<const double> x, std::size_t w, std::size_t b, double* suffix, double* dst,
                        bool& rejected) {
    const std::size_t e = std::min(x.size(), b + w);
    double prefix = x[b];
    bool bad = Reject::test(prefix);
    if (b == 0) {
        for (std::size_t j = 1; j < e; ++j) {
            bad |= Reject::test(x[j]);
            prefix = Cmp::pick(prefix, x[j]);
        }
        if (e == w) dst[w - 1] = prefix;
        rejected |= bad;
        return;
    }
    // suffix[k]: from row (b - w) + k to the end of the previous block
    suffix[w - 1] = x[b - 1];
    for (std::size_t k = w - 1; k > 0; --k) suffix[k - 1] = Cmp::pick(x[b - w + k - 1], suffix[k]);
    // Row j = b + t takes the previous block's suffix from offset t + 1; the block's last row has its
    // window exactly in the block, where the prefix is the value.
    const std::size_t inner = std::min(e, b + w - 1);
    for (std::size_t j = b; j < e; ++j) {
        if (j > b) {
            bad |= Reject::test(x[j]);
            prefix = Cmp::pick(prefix, x[j]);
        }
        dst[j - b] = j < inner ? Cmp::pick(suffix[j - b + 1], prefix) : prefix;
    }
    rejected |= bad;
}

// Four whole blocks side by side, one per lane: rows b .. b + 4w - 1 (b >= w, b + 4w <= length), the
// value of row j written to dst[j - b]. Each lane makes exactly the picks extreme_block_rows makes for
// its block, so the values are the same; the four prefix chains (and suffix chains) no longer wait on
// each other. `suffix` is scratch room for 4w values.
template <class Cmp, class Reject>
void extreme_block_rows4(std::span<const double> x, std::size_t w, std::size_t b, double* suffix, double* dst,
                         bool& rejected) {
    namespace seg = segments;
    const double* p = x.data();
    // The suffix vector of offset k sits at suffix[4k .. 4k + 3] (plain doubles: no alignment asked).
    double* sk = suffix + seg::kLanes * (w - 1);
    seg::V next = seg::gather(p + (b - 1), w);
    seg::store(sk, next);
    for (std::size_t k = w - 1; k > 0; --k) {
        next = Cmp::pick(seg::gather(p + (b - w + k - 1), w), next);
        sk -= seg::kLanes;
        seg::store(sk, next);
    }
    seg::V prefix = seg::gather(p + b, w);
    seg::M bad = Reject::test(prefix);
    for (std::size_t t = 0; t < w; ++t) {
        if (t > 0) {
            const seg::V v = seg::gather(p + (b + t), w);
            bad |= Reject::test(v);
            prefix = Cmp::pick(prefix, v);
        }
        seg::scatter(dst + t, w, t + 1 < w ? Cmp::pick(seg::load(suffix + seg::kLanes * (t + 1)), prefix) : prefix);
    }
    rejected |= seg::any(bad);
}

// Whether four blocks side by side pay for themselves: blocks long enough, their scratch small.
inline bool lanes_fit(std::size_t w) noexcept { return w >= 8 && w <= (std::size_t{1} << 16); }

// The rolling maximum of `high` and minimum of `low` (same length, 0 < w <= length), block by block:
// for each block b, rows(b, from, e, hh, ll) gets rows from .. e - 1 with the values of row j at
// hh[j - b] and ll[j - b]. False, after stopping early, when Reject refused a value.
template <class Reject, class Rows>
bool max_min_blocks(std::span<const double> high, std::span<const double> low, std::size_t w, Rows rows) {
    const std::size_t len = high.size();
    const bool lanes = lanes_fit(w);
    const std::size_t group = lanes ? segments::kLanes * w : w;
    std::vector<double> scratch(w + 2 * group);
    std::vector<double> suffix4(lanes ? segments::kLanes * w : 0);
    double* suffix = scratch.data();
    double* hh = suffix + w;
    double* ll = hh + group;
    bool rejected = false;
    for (std::size_t b = 0; b < len && !rejected;) {
        if (lanes && b >= w && len - b >= group) {
            extreme_block_rows4<Greater, Reject>(high, w, b, suffix4.data(), hh, rejected);
            extreme_block_rows4<Less, Reject>(low, w, b, suffix4.data(), ll, rejected);
            for (std::size_t j = 0; j < segments::kLanes && !rejected; ++j)
                rows(b + j * w, b + j * w, b + (j + 1) * w, hh + j * w, ll + j * w);
            b += group;
            continue;
        }
        extreme_block_rows<Greater, Reject>(high, w, b, suffix, hh, rejected);
        extreme_block_rows<Less, Reject>(low, w, b, suffix, ll, rejected);
        if (!rejected) rows(b, std::max(b, w - 1), std::min(len, b + w), hh, ll);
        b += w;
    }
    return !rejected;
}

// Refuses NaN: the block method has no NaN rule of its own.
struct IsNaN {
    static bool test(double v) noexcept { return std::isnan(v); }
    static segments::M test(segments::V v) noexcept { return v != v; }
};

}  // namespace sarnel::kernels::block
