// The value order of a column and what is built on it: sorting positions, the first extreme row,
// running extremes and the distinct values in order of first appearance.
#include "core/column/order.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/util/fxhash.h"

namespace sarnel {
namespace {

template <class T>
int three_way(T a, T b) {
    return (a > b) - (a < b);  // NaN on either side compares equal
}

// Typed row access resolved once per call, so the per-row work has no dispatch.
template <class D>
struct Rows;

template <class T, class D>
struct ValueRows {
    std::span<const T> v;
    explicit ValueRows(const D& d) : v(d.values.span()) {}
    int cmp(std::size_t i, std::size_t j) const { return three_way(v[i], v[j]); }
};

template <>
struct Rows<F64Data> : ValueRows<double, F64Data> {
    using ValueRows::ValueRows;
    bool present(std::size_t i) const { return !std::isnan(v[i]); }
};
template <>
struct Rows<F32Data> : ValueRows<float, F32Data> {
    using ValueRows::ValueRows;
    bool present(std::size_t i) const { return !std::isnan(v[i]); }
};
template <>
struct Rows<DatetimeData> : ValueRows<std::int64_t, DatetimeData> {
    using ValueRows::ValueRows;
    bool present(std::size_t i) const { return v[i] != NAT; }
};

template <class T, class D>
struct MaskedRows : ValueRows<T, D> {
    const ValidityBitmap* b;
    explicit MaskedRows(const D& d) : ValueRows<T, D>(d), b(d.validity.get()) {}
    bool present(std::size_t i) const { return !b || b->get(i); }
};
template <>
struct Rows<BoolData> : MaskedRows<std::uint8_t, BoolData> {
    using MaskedRows::MaskedRows;
};
template <>
struct Rows<I64Data> : MaskedRows<std::int64_t, I64Data> {
    using MaskedRows::MaskedRows;
};
template <>
struct Rows<I32Data> : MaskedRows<std::int32_t, I32Data> {
    using MaskedRows::MaskedRows;
};
template <>
struct Rows<StrData> {
    const StrBuf& s;
    const ValidityBitmap* b;
    explicit Rows(const StrData& d) : s(d.strings), b(d.validity.get()) {}
    bool present(std::size_t i) const { return !b || b->get(i); }
    int cmp(std::size_t i, std::size_t j) const {
        const int c = s.row(i).compare(s.row(j));  // unsigned bytes, a proper prefix first
        return (c > 0) - (c < 0);
    }
};

template <class F>
decltype(auto) with_rows(const Column& c, F&& f) {
    return c.visit([&](const auto& d) { return f(Rows<std::decay_t<decltype(d)>>(d)); });
}

void check_positions(const std::vector<std::uint64_t>& positions, const Column& column) {
    const std::uint64_t n = column.len();
    for (std::uint64_t p : positions)
        if (p >= n) internal_error("order::sort_positions: position past the end of the column");
}

// "x comes before y": present before missing, then by value in the requested direction.
template <class R>
auto before(const R& rows, bool ascending) {
    return [&rows, ascending](std::uint64_t x, std::uint64_t y) {
        const bool px = rows.present(x), py = rows.present(y);
        if (px != py) return px;
        if (!px) return false;
        const int c = rows.cmp(x, y);
        return ascending ? c < 0 : c > 0;
    };
}

// The first row holding the extreme of v[start..], where v[start] holds a value and every later row
// either holds one or is NaN. The extreme value is found in four lanes side by side (NaN never wins a
// comparison, and which of two equal values a lane keeps does not matter), then its first row.
template <class T>
std::uint64_t first_extreme_dense(std::span<const T> v, std::uint64_t start, bool max) {
    auto extreme = [&](auto better) {
        T lanes[4] = {v[start], v[start], v[start], v[start]};
        const std::size_t n = v.size();
        std::size_t i = start + 1;
        for (; i + 4 <= n; i += 4) {
            for (std::size_t k = 0; k < 4; ++k) lanes[k] = better(v[i + k], lanes[k]) ? v[i + k] : lanes[k];
        }
        for (; i < n; ++i) lanes[0] = better(v[i], lanes[0]) ? v[i] : lanes[0];
        T best = lanes[0];
        for (std::size_t k = 1; k < 4; ++k) best = better(lanes[k], best) ? lanes[k] : best;
        return best;
    };
    const T best = max ? extreme([](T x, T y) { return x > y; }) : extreme([](T x, T y) { return x < y; });
    for (std::uint64_t i = start; i < v.size(); ++i)
        if (v[i] == best) return i;
    internal_error("Column::arg_extreme: the extreme value has no row");
}

std::uint64_t zero_folded_bits(double v) { return v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v); }

}  // namespace

int Column::compare_at(std::uint64_t i, std::uint64_t j) const {
    if (i >= len() || j >= len()) internal_error("Column::compare_at: row past the end");
    return with_rows(*this, [&](const auto& rows) { return rows.cmp(i, j); });
}

namespace order {

void radix_sort(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& positions) {
    const std::size_t n = keys.size();
    if (n < 2) return;
    // Only the bits in which keys differ need sorting: the keys less the least, over the trailing
    // bits they share (instants on whole minutes share many), keep their order and their ties.
    std::uint64_t lo = keys[0], hi = keys[0], differ = 0;
    for (const std::uint64_t k : keys) {
        lo = std::min(lo, k);
        hi = std::max(hi, k);
        differ |= k ^ keys[0];
    }
    if (differ == 0) return;
    const int shared = std::countr_zero(differ);
    const int width = std::bit_width((hi - lo) >> shared);
    // 11-bit digits: 2048 buckets keep the scatter's write streams in cache.
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    constexpr std::uint64_t kMask = kBuckets - 1;
    const int digits = (width + kBits - 1) / kBits;
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(digits) * kBuckets);
    for (std::uint64_t& k : keys) {
        k = (k - lo) >> shared;
        for (int d = 0; d < digits; ++d) ++counts[static_cast<std::size_t>(d) * kBuckets + ((k >> (d * kBits)) & kMask)];
    }
    const std::unique_ptr<std::uint64_t[]> k2(new std::uint64_t[n]), p2(new std::uint64_t[n]);
    std::uint64_t *kf = keys.data(), *pf = positions.data(), *kt = k2.get(), *pt = p2.get();
    for (int d = 0; d < digits; ++d) {
        std::uint64_t* c = counts.data() + static_cast<std::size_t>(d) * kBuckets;
        const int shift = d * kBits;
        if (c[(kf[0] >> shift) & kMask] == n) continue;  // every key shares this digit
        std::uint64_t sum = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const std::uint64_t here = c[b];
            c[b] = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t slot = c[(kf[i] >> shift) & kMask]++;
            kt[slot] = kf[i];
            pt[slot] = pf[i];
        }
        std::swap(kf, kt);
        std::swap(pf, pt);
    }
    if (kf != keys.data()) {
        std::copy(kf, kf + n, keys.data());
        std::copy(pf, pf + n, positions.data());
    }
}

namespace {

// Long runs of numbers and instants sort by radix on order-preserving keys: stable, as the merge sort.
constexpr std::size_t kRadixFrom = 256;

template <class R>
bool radix_sorted(std::vector<std::uint64_t>& positions, const R& rows, bool ascending) {
    if constexpr (requires { rows.v; } && !std::is_same_v<R, Rows<BoolData>>) {
        if (positions.size() < kRadixFrom) return false;
        std::vector<std::uint64_t> keys, present, missing;
        keys.reserve(positions.size());
        present.reserve(positions.size());
        for (std::uint64_t p : positions) {
            if (!rows.present(p)) {
                missing.push_back(p);
                continue;
            }
            const std::uint64_t k = order_key(rows.v[p]);
            keys.push_back(ascending ? k : ~k);
            present.push_back(p);
        }
        radix_sort(keys, present);
        std::copy(missing.begin(), missing.end(), std::copy(present.begin(), present.end(), positions.begin()));
        return true;
    } else {
        return false;
    }
}

}  // namespace

void sort_positions(std::vector<std::uint64_t>& positions, const Column& column, bool ascending) {
    check_positions(positions, column);
    with_rows(column, [&](const auto& rows) {
        if (radix_sorted(positions, rows, ascending)) return;
        // Missing rows go last in input order, so only the present ones need comparing.
        auto mid = std::stable_partition(positions.begin(), positions.end(),
                                         [&](std::uint64_t p) { return rows.present(p); });
        std::stable_sort(positions.begin(), mid, [&](std::uint64_t x, std::uint64_t y) {
            const int c = rows.cmp(x, y);
            return ascending ? c < 0 : c > 0;
        });
    });
}

void insertion_sort_positions(std::vector<std::uint64_t>& positions, const Column& column, bool ascending) {
    check_positions(positions, column);
    with_rows(column, [&](const auto& rows) {
        auto comes_before = before(rows, ascending);
        for (std::size_t i = 1; i < positions.size(); ++i) {
            const std::uint64_t p = positions[i];
            std::size_t k = i;
            while (k > 0 && comes_before(p, positions[k - 1])) {
                positions[k] = positions[k - 1];
                --k;
            }
            positions[k] = p;
        }
    });
}

}  // namespace order

std::optional<std::uint64_t> Column::arg_extreme(bool max) const {
    return with_rows(*this, [&](const auto& rows) -> std::optional<std::uint64_t> {
        const std::uint64_t n = len();
        std::uint64_t i = 0;
        while (i < n && !rows.present(i)) ++i;
        if (i == n) return std::nullopt;
        std::uint64_t best = i;
        if constexpr (requires { rows.v; }) {
            using T = std::decay_t<decltype(rows.v[0])>;
            bool dense = std::is_floating_point_v<T>;  // NaN loses every comparison
            if constexpr (requires { rows.b; }) dense = rows.b == nullptr;
            if (dense) return first_extreme_dense(rows.v, i, max);
        }
        if constexpr (requires { rows.v; }) {
            // The running extreme's value stays in a register: reading it back through its row
            // would chain every comparison to the load of the previous winner.
            auto best_value = rows.v[best];
            for (++i; i < n; ++i) {
                if (!rows.present(i)) continue;
                const int c = three_way(rows.v[i], best_value);
                if (max ? c > 0 : c < 0) {  // ties keep the first row
                    best = i;
                    best_value = rows.v[i];
                }
            }
        } else {
            for (++i; i < n; ++i) {
                if (!rows.present(i)) continue;
                const int c = rows.cmp(i, best);
                if (max ? c > 0 : c < 0) best = i;
            }
        }
        return best;
    });
}

Column Column::cum_extreme(bool max) const {
    std::vector<std::uint64_t> positions(len());
    with_rows(*this, [&](const auto& rows) {
        std::optional<std::uint64_t> best;
        for (std::uint64_t i = 0; i < positions.size(); ++i) {
            if (!rows.present(i)) {
                positions[i] = i;  // stays missing
                continue;
            }
            if (best) {
                const int c = rows.cmp(i, *best);
                if (!(max ? c > 0 : c < 0)) {
                    positions[i] = *best;
                    continue;
                }
            }
            positions[i] = i;
            best = i;
        }
    });
    return take(positions);
}

std::vector<DistinctGroup> Column::first_occurrences() const {
    std::vector<DistinctGroup> groups;
    bool missing_seen = false;
    auto add_missing = [&](std::uint64_t row) {
        if (!missing_seen) {
            groups.push_back({row, true});
            missing_seen = true;
        }
    };
    const std::uint64_t n = len();
    if (const auto* s = as<StrData>()) {
        std::unordered_set<std::string, util::FxHash, std::equal_to<>> seen;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (s->validity && !s->validity->get(i)) {
                add_missing(i);
                continue;
            }
            const std::string_view text = s->strings.row(i);
            if (seen.find(text) == seen.end()) {
                seen.emplace(text);
                groups.push_back({i, false});
            }
        }
        return groups;
    }
    std::unordered_set<std::uint64_t, util::FxHash> seen;
    with_rows(*this, [&](const auto& rows) {
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!rows.present(i)) {
                add_missing(i);
                continue;
            }
            std::uint64_t key = 0;
            if constexpr (requires { rows.v; }) {
                const auto v = rows.v[i];
                if constexpr (std::is_floating_point_v<std::decay_t<decltype(v)>>) {
                    key = zero_folded_bits(static_cast<double>(v));
                } else {
                    key = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
                }
            } else {
                internal_error("Column::first_occurrences: string rows reached the value path");
            }
            if (seen.insert(key).second) groups.push_back({i, false});
        }
    });
    return groups;
}

}  // namespace sarnel
