// Labels to row positions: one label, an inclusive label slice, and the sorting order of an index.
// Frames of bars are searched one label at a time, so these keep no lookup table: integer and
// datetime labels are searched by halves over their leading rows in order (all of them, for bars)
// and scanned after that; string labels are scanned.
#include <algorithm>
#include <numeric>

#include "core/column/order.h"
#include "core/index.h"

namespace sarnel {
namespace {

// Rows [lo, hi) of the labels from the first not below `start` to the last not above `stop` (either
// absent: from the first row, to the last), hi no less than lo. The first `ordered` rows are in
// non-decreasing order and searched by halves; the rest are scanned.
template <class T>
std::pair<std::uint64_t, std::uint64_t> locate(std::span<const T> labels, std::uint64_t ordered, const T* start,
                                               const T* stop) {
    const auto head = labels.first(static_cast<std::size_t>(ordered));
    const std::uint64_t n = labels.size();
    std::uint64_t lo = 0;
    if (start) {
        lo = static_cast<std::uint64_t>(std::lower_bound(head.begin(), head.end(), *start) - head.begin());
        if (lo == ordered) {
            lo = n;
            for (std::uint64_t i = ordered; i < n; ++i) {
                if (!(labels[i] < *start)) {
                    lo = i;
                    break;
                }
            }
        }
    }
    std::uint64_t hi = n;
    if (stop) {
        hi = lo;
        bool found = false;
        for (std::uint64_t i = n; i > ordered; --i) {
            if (!(*stop < labels[i - 1])) {
                hi = i;
                found = true;
                break;
            }
        }
        if (!found) {
            const auto end = static_cast<std::uint64_t>(std::upper_bound(head.begin(), head.end(), *stop) - head.begin());
            if (end > 0) hi = end;
        }
    }
    return {lo, std::max(hi, lo)};
}

const Buffer<std::int64_t>& int_labels(const Index& index) {
    if (const auto* i = index.as<Int64Labels>()) return i->labels;
    return index.as<DatetimeLabels>()->labels;
}

}  // namespace

std::optional<std::uint64_t> Index::position_of(const Label& label) const {
    if (const auto* s = as<StrLabels>()) {
        const std::string* want = label.as_str();
        if (!want) return std::nullopt;
        for (std::uint64_t i = 0; i < s->labels.size(); ++i) {
            if (s->labels[i] == *want) return i;
        }
        return std::nullopt;
    }
    const std::int64_t* want = label.as_int();
    if (!want) return std::nullopt;
    if (const auto* r = as<RangeLabels>()) {
        if (*want >= 0 && static_cast<std::uint64_t>(*want) < r->n) return static_cast<std::uint64_t>(*want);
        return std::nullopt;
    }
    const Buffer<std::int64_t>& labels = int_labels(*this);
    const std::span<const std::int64_t> v = labels.span();
    const std::uint64_t ordered = labels.ordered_prefix();
    const auto head = v.first(static_cast<std::size_t>(ordered));
    const auto at = std::lower_bound(head.begin(), head.end(), *want);
    if (at != head.end()) {
        if (*at == *want) return static_cast<std::uint64_t>(at - head.begin());
        if (ordered == v.size()) return std::nullopt;
    }
    for (std::uint64_t i = ordered; i < v.size(); ++i) {
        if (v[i] == *want) return i;
    }
    return std::nullopt;
}

std::pair<std::uint64_t, std::uint64_t> Index::slice_locs(const std::optional<Label>& start,
                                                          const std::optional<Label>& stop) const {
    // A bound of the other kind than the index counts as absent.
    if (const auto* s = as<StrLabels>()) {
        const std::string* a = start ? start->as_str() : nullptr;
        const std::string* b = stop ? stop->as_str() : nullptr;
        return locate<std::string>(s->labels, 0, a, b);
    }
    const std::int64_t* a = start ? start->as_int() : nullptr;
    const std::int64_t* b = stop ? stop->as_int() : nullptr;
    if (const auto* r = as<RangeLabels>()) {
        // Labels 0 .. n-1: the first at or after a, and one past the last at or before b.
        const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(r->n, INT64_MAX));
        const std::int64_t lo = a ? std::clamp<std::int64_t>(*a, 0, n) : 0;
        const std::int64_t hi = b ? (*b < 0 ? 0 : *b >= n ? n : *b + 1) : n;
        return {static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(std::max(hi, lo))};
    }
    const Buffer<std::int64_t>& labels = int_labels(*this);
    return locate<std::int64_t>(labels.span(), labels.ordered_prefix(), a, b);
}

namespace {

// Whether label x goes before label y (NAT, when `nat` is set, after every other label).
bool label_before(std::int64_t x, std::int64_t y, bool ascending, bool nat) {
    if (nat && x == NAT) return false;
    if (nat && y == NAT) return true;
    return ascending ? x < y : y < x;
}

// label_before without a branch, for scans that vectorise.
template <bool Ascending, bool Nat>
bool label_before_flat(std::int64_t x, std::int64_t y) {
    return (!Nat || x != NAT) & ((Nat && y == NAT) | (Ascending ? x < y : y < x));
}

// Whether int64 labels are in the stable order: whole blocks of pairs at a time with no early exit
// inside one (so the comparisons vectorise), the first block out of order ending the scan.
template <bool Ascending, bool Nat>
bool labels_in_order(std::span<const std::int64_t> l) {
    constexpr std::size_t kBlock = 256;
    const std::size_t pairs = l.size() < 2 ? 0 : l.size() - 1;
    const std::int64_t* x = l.data() + 1;  // pair k is (x[k - 1], x[k])
    std::size_t i = 0;
    for (; pairs - i >= kBlock; i += kBlock) {
        std::uint64_t out = 0;  // a bool accumulator keeps the loop scalar
        for (std::size_t k = i; k < i + kBlock; ++k) out |= label_before_flat<Ascending, Nat>(x[k], x[k - 1]);
        if (out) return false;
    }
    bool out = false;
    for (; i < pairs; ++i) out |= label_before_flat<Ascending, Nat>(x[i], x[i - 1]);
    return !out;
}

// 64-bit integer comparisons take vector registers from AVX2 on.
[[gnu::target_clones("avx2", "default"), gnu::flatten]] bool int64_in_order(std::span<const std::int64_t> l,
                                                                            bool ascending, bool nat) {
    if (nat) return ascending ? labels_in_order<true, true>(l) : labels_in_order<false, true>(l);
    return ascending ? labels_in_order<true, false>(l) : labels_in_order<false, false>(l);
}

// Stable order of int64 labels (NAT, when `nat` is set, after every other label in both directions).
// Labels already in order cost one scan; long runs sort by radix on order-preserving keys, short ones
// by a stable comparison sort.
std::vector<std::uint64_t> int64_order(std::span<const std::int64_t> l, bool ascending, bool nat) {
    const std::uint64_t n = l.size();
    std::vector<std::uint64_t> order(n);
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    if (int64_in_order(l, ascending, nat)) return order;
    if (n < 256) {
        std::stable_sort(order.begin(), order.end(), [&](std::uint64_t x, std::uint64_t y) { return label_before(l[x], l[y], ascending, nat); });
        return order;
    }
    std::vector<std::uint64_t> keys, positions, missing;
    keys.reserve(n);
    positions.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (nat && l[i] == NAT) {
            missing.push_back(i);
            continue;
        }
        const std::uint64_t key = order::order_key(l[i]);
        keys.push_back(ascending ? key : ~key);
        positions.push_back(i);
    }
    order::radix_sort(keys, positions);
    positions.insert(positions.end(), missing.begin(), missing.end());
    return positions;
}

}  // namespace

bool Index::in_order(bool ascending) const {
    if (const auto* s = as<StrLabels>()) {
        const auto& l = s->labels;
        for (std::uint64_t i = 1; i < l.size(); ++i)
            if (ascending ? l[i] < l[i - 1] : l[i - 1] < l[i]) return false;
        return true;
    }
    if (const auto* d = as<DatetimeLabels>()) return int64_in_order(d->labels.span(), ascending, true);
    if (as<RangeLabels>()) return ascending || len() < 2;
    return int64_in_order(as<Int64Labels>()->labels.span(), ascending, false);
}

std::vector<std::uint64_t> Index::argsort(bool ascending) const {
    if (const auto* s = as<StrLabels>()) {
        std::vector<std::uint64_t> order(len());
        std::iota(order.begin(), order.end(), std::uint64_t{0});
        const auto& l = s->labels;
        std::stable_sort(order.begin(), order.end(), [&](std::uint64_t x, std::uint64_t y) {
            return ascending ? l[x] < l[y] : l[y] < l[x];
        });
        return order;
    }
    if (const auto* d = as<DatetimeLabels>()) return int64_order(d->labels.span(), ascending, true);
    if (as<RangeLabels>()) {
        std::vector<std::uint64_t> order(len());
        std::iota(order.begin(), order.end(), std::uint64_t{0});
        if (!ascending) std::reverse(order.begin(), order.end());
        return order;
    }
    return int64_order(as<Int64Labels>()->labels.span(), ascending, false);
}

}  // namespace sarnel
