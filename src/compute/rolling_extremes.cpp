#include "compute/kernels.h"

#include <algorithm>
#include <cmath>

#include "compute/block_extremes.h"
#include "compute/output.h"
#include "compute/segments.h"

namespace sarnel::kernels {

namespace {

using block::extreme_block_rows;
using block::Greater;
using block::IsNaN;
using block::Less;

// The block method over the whole input (`len` rows of a reader); absent when the input holds a NaN.
template <class Cmp, class X>
std::optional<std::vector<double>> extreme_block(X x, std::size_t len, std::uint64_t n) {
    if (n == 0 || n > len) return nan_vector(len);
    const std::size_t w = static_cast<std::size_t>(n);
    const bool lanes = block::lanes_fit(w);
    std::vector<double> suffix(w);
    std::vector<double> suffix4(lanes ? segments::kLanes * w : 0);
    // The result grows block by block; the first block's rows before its window stay NaN.
    auto out = reserved(len);
    append_nan(out, w);
    bool nan_seen = false;
    for (std::size_t b = 0; b < len && !nan_seen;) {
        if (lanes && b >= w && len - b >= segments::kLanes * w) {
            out.resize(b + segments::kLanes * w);
            block::extreme_block_rows4<Cmp, IsNaN>(x, w, b, suffix4.data(), out.data() + b, nan_seen);
            b += segments::kLanes * w;
            continue;
        }
        out.resize(std::min(len, b + w));
        extreme_block_rows<Cmp, IsNaN>(x, len, w, b, suffix.data(), out.data() + b, nan_seen);
        b += w;
    }
    if (nan_seen) return std::nullopt;
    return out;
}

// Monotone queue of row indexes (room for n), values strictly ordered from front to back.
template <class Cmp>
std::vector<double> extreme_queue(StridedView x, std::uint64_t n) {
    const std::size_t len = x.size();
    std::vector<double> out = nan_vector(len);
    if (n == 0 || n > len) return out;
    const std::size_t w = static_cast<std::size_t>(n);
    // Room for n indexes, rounded up to a power of two so positions wrap with a mask.
    std::size_t room = 1;
    while (room < w) room <<= 1;
    const std::size_t mask = room - 1;
    std::vector<std::size_t> ring(room);
    std::size_t head = 0, tail = 0;  // front at ring[head & mask], back at ring[(tail - 1) & mask]
    for (std::size_t i = 0; i < len; ++i) {
        while (head != tail && ring[head & mask] + w <= i) ++head;
        const double v = x[i];
        if (!std::isnan(v)) {
            // Equal values go too, so the later one stays.
            while (head != tail && !Cmp::take_new(x[ring[(tail - 1) & mask]], v)) --tail;
            ring[tail & mask] = i;
            ++tail;
        }
        if (i + 1 >= w && head != tail) out[i] = x[ring[head & mask]];
    }
    return out;
}

// The doubling method over the whole input (`len` rows of a reader, 0 < n <= len); absent when the
// input holds a NaN.
template <class Cmp, class X>
std::optional<std::vector<double>> extreme_doubling(X x, std::size_t len, std::uint64_t n) {
    const std::size_t w = static_cast<std::size_t>(n);
    auto out = reserved(len);
    append_nan(out, w - 1);
    const bool done = block::doubling_stretches<Cmp>(x, len, w, [&out](std::size_t from, std::size_t e, const double* v) {
        out.insert(out.end(), v, v + (e - from));
    });
    if (!done) return std::nullopt;
    return out;
}

// The block or doubling method over `len` rows of a reader; absent when they cannot give the values
// (a NaN in the input, or in its first row, common in derived columns: the queue takes those).
template <class Cmp, class X>
std::optional<std::vector<double>> extreme_fast(X x, std::size_t len, std::uint64_t n) {
    if (len > 0 && std::isnan(x[0])) return std::nullopt;
    const bool short_window = n > 0 && n <= len && block::doubling_fits(static_cast<std::size_t>(n));
    return short_window ? extreme_doubling<Cmp>(x, len, n) : extreme_block<Cmp>(x, len, n);
}

template <class Cmp>
std::vector<double> rolling_extreme(StridedView x, std::uint64_t n) {
    if (x.contiguous()) {
        if (auto fast = extreme_fast<Cmp>(x.as_span().data(), x.size(), n)) return std::move(*fast);
    }
    return extreme_queue<Cmp>(x, n);
}
}  // namespace

SARNEL_LANES_LOOP std::vector<double> rolling_max(StridedView x, std::uint64_t n) {
    return rolling_extreme<Greater>(x, n);
}
SARNEL_LANES_LOOP std::vector<double> rolling_min(StridedView x, std::uint64_t n) { return rolling_extreme<Less>(x, n); }

namespace {

// (hh + ll) * 0.5 of the window extremes into rows [from, e) of o: a callback of max_min_rows.
struct MidrangeRows {
    double* o;
    void operator()(std::size_t from, std::size_t e, const double* hh, const double* ll) const {
        const std::size_t count = e - from;
        double* buf = o + from;
        std::size_t j = 0;
        for (; j + segments::kLanes <= count; j += segments::kLanes)
            segments::store(buf + j, (segments::load(hh + j) + segments::load(ll + j)) * 0.5);
        for (; j < count; ++j) buf[j] = (hh[j] + ll[j]) * 0.5;
    }
};

bool midrange_fits(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    return n > 0 && n <= high.size() && !std::isnan(high[0]) && !std::isnan(low[0]);
}

}  // namespace

SARNEL_LANES_LOOP Buffer<double> rolling_midrange_fresh(std::span<const double> high, std::span<const double> low,
                                                       std::uint64_t n, std::size_t out_len) {
    const std::size_t len = std::min({high.size(), low.size(), out_len});
    high = high.first(len);
    low = low.first(len);
    double* o = nullptr;
    Buffer<double> out = ops::fresh_values<double>(out_len, o);
    if (midrange_fits(high, low, n)) {
        // Every stretch straight into memory nothing wrote before: no clearing, and a large result
        // comes back from the allocator's kept blocks without page faults.
        const std::size_t w = static_cast<std::size_t>(n);
        if (block::max_min_rows(high, low, w, MidrangeRows{o})) {
            nan_head_tail(o, w - 1, len, out_len);
            return out;
        }
    }
    const auto h = rolling_max(high, n);
    const auto l = rolling_min(low, n);
    for (std::size_t i = 0; i < len; ++i) o[i] = (h[i] + l[i]) * 0.5;
    nan_head_tail(o, 0, len, out_len);
    return out;
}

std::vector<double> rolling_midrange(std::span<const double> high, std::span<const double> low, std::uint64_t n) {
    const Buffer<double> rows = rolling_midrange_fresh(high, low, n, std::min(high.size(), low.size()));
    return {rows.begin(), rows.end()};
}

SARNEL_LANES_LOOP std::optional<std::vector<double>> rolling_max_stored(const InputSpan& x, std::uint64_t n) {
    return with_reader(x, [&](auto r, std::size_t len) { return extreme_fast<Greater>(r, len, n); });
}
SARNEL_LANES_LOOP std::optional<std::vector<double>> rolling_min_stored(const InputSpan& x, std::uint64_t n) {
    return with_reader(x, [&](auto r, std::size_t len) { return extreme_fast<Less>(r, len, n); });
}

namespace detail {
SARNEL_LANES_LOOP std::vector<double> rolling_max_block(std::span<const double> x, std::uint64_t n) {
    return extreme_block<Greater>(x.data(), x.size(), n).value_or(nan_vector(x.size()));
}
std::vector<double> rolling_max_queue(StridedView x, std::uint64_t n) { return extreme_queue<Greater>(x, n); }
SARNEL_LANES_LOOP std::vector<double> rolling_min_block(std::span<const double> x, std::uint64_t n) {
    return extreme_block<Less>(x.data(), x.size(), n).value_or(nan_vector(x.size()));
}
std::vector<double> rolling_min_queue(StridedView x, std::uint64_t n) { return extreme_queue<Less>(x, n); }
SARNEL_LANES_LOOP std::vector<double> rolling_max_doubling(std::span<const double> x, std::uint64_t n) {
    if (n == 0 || n > x.size()) return nan_vector(x.size());
    return extreme_doubling<Greater>(x.data(), x.size(), n).value_or(nan_vector(x.size()));
}
SARNEL_LANES_LOOP std::vector<double> rolling_min_doubling(std::span<const double> x, std::uint64_t n) {
    if (n == 0 || n > x.size()) return nan_vector(x.size());
    return extreme_doubling<Less>(x.data(), x.size(), n).value_or(nan_vector(x.size()));
}
}  // namespace detail

}  // namespace sarnel::kernels
