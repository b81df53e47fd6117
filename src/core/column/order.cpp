// The value order of a column and what is built on it: sorting positions, the first extreme row,
// running extremes and the distinct values in order of first appearance.
#include "core/column/order.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/column/elementwise.h"
#include "core/column/reduce.h"
#include "core/util/fxhash.h"
#include "core/util/large_pages.h"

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

std::uint64_t zero_folded_bits(double v) { return v == 0.0 ? 0 : std::bit_cast<std::uint64_t>(v); }

}  // namespace

int Column::compare_at(std::uint64_t i, std::uint64_t j) const {
    if (i >= len() || j >= len()) internal_error("Column::compare_at: row past the end");
    return with_rows(*this, [&](const auto& rows) { return rows.cmp(i, j); });
}

namespace order {

namespace {

// The radix sort below works on ranges of (key, position) pairs with a scratch range of the same
// length beside them; every step leaves its result in the range it was given.
struct Pairs {
    std::uint64_t* keys;
    std::uint64_t* positions;
    Pairs at(std::size_t offset) const { return {keys + offset, positions + offset}; }
};

// Up to this many pairs sort by straight insertion.
constexpr std::size_t kInsertionRows = 48;
// Up to this many pairs (1 MiB) stay in the core's cache for the passes of a least-significant-digit
// sort; longer ranges are split first by their leading bits.
constexpr std::size_t kCacheRows = std::size_t{1} << 16;
// 8-bit digits: the scatter's 256 write streams stay in the first-level cache.
constexpr int kDigitBits = 8;
constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
// The split by leading bits uses up to 16 of them: within the range of the keys, which may be narrow.
constexpr int kLeadBits = 16;

void insertion_sort(Pairs r, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint64_t k = r.keys[i], p = r.positions[i];
        std::size_t j = i;
        for (; j > 0 && r.keys[j - 1] > k; --j) {  // strictly greater: equal keys keep their order
            r.keys[j] = r.keys[j - 1];
            r.positions[j] = r.positions[j - 1];
        }
        r.keys[j] = k;
        r.positions[j] = p;
    }
}

struct KeyRange {
    std::uint64_t lo;
    int shared;  // trailing bits every key has in common
    int width;   // bits of the largest key less the least, over the shared bits; 0 when all are equal
};

KeyRange key_range(const std::uint64_t* keys, std::size_t n) {
    std::uint64_t lo = keys[0], hi = keys[0], differ = 0;
    for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, keys[i]);
        hi = std::max(hi, keys[i]);
        differ |= keys[i] ^ keys[0];
    }
    if (differ == 0) return {lo, 0, 0};
    const int shared = std::countr_zero(differ);
    return {lo, shared, static_cast<int>(std::bit_width((hi - lo) >> shared))};
}

void sort_range(Pairs r, Pairs scratch, std::size_t n);

// Least significant digit first over a short range: one counting pass for every digit, then one
// stable scatter per digit that not every key shares.
void lsd_sort(Pairs r, Pairs scratch, std::size_t n, const KeyRange& range) {
    const int digits = (range.width + kDigitBits - 1) / kDigitBits;
    std::uint32_t counts[64 / kDigitBits + 1][kDigits];
    for (int d = 0; d < digits; ++d) std::fill(counts[d], counts[d] + kDigits, 0);
    const std::uint64_t lo = range.lo;
    const int shared = range.shared;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = (r.keys[i] - lo) >> shared;
        for (int d = 0; d < digits; ++d) ++counts[d][(k >> (d * kDigitBits)) & (kDigits - 1)];
    }
    Pairs from = r, to = scratch;
    for (int d = 0; d < digits; ++d) {
        std::uint32_t* c = counts[d];
        const int shift = shared + d * kDigitBits;
        if (c[((from.keys[0] - lo) >> shift) & (kDigits - 1)] == n) continue;  // every key shares this digit
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < kDigits; ++b) {
            const std::uint32_t here = c[b];
            c[b] = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t slot = c[((from.keys[i] - lo) >> shift) & (kDigits - 1)]++;
            to.keys[slot] = from.keys[i];
            to.positions[slot] = from.positions[i];
        }
        std::swap(from, to);
    }
    if (from.keys != r.keys) {
        std::copy(from.keys, from.keys + n, r.keys);
        std::copy(from.positions, from.positions + n, r.positions);
    }
}

// Most significant digit first over a long range: a stable scatter by the leading bits of the keys'
// own range into the scratch, then each part sorted there (mostly within the cache) and moved back.
void msd_sort(Pairs r, Pairs scratch, std::size_t n, const KeyRange& range) {
    // About 16 pairs a part on evenly spread keys, never more parts than the range tells apart.
    const int bits = std::min({kLeadBits, range.width, static_cast<int>(std::bit_width(n / 16))});
    const int shift = range.shared + range.width - bits;
    const std::size_t parts = std::size_t{1} << bits;
    const std::uint64_t lo = range.lo;
    std::vector<std::uint64_t> start(parts + 1);
    for (std::size_t i = 0; i < n; ++i) ++start[((r.keys[i] - lo) >> shift) + 1];
    for (std::size_t b = 1; b <= parts; ++b) start[b] += start[b - 1];
    std::vector<std::uint64_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t slot = next[(r.keys[i] - lo) >> shift]++;
        scratch.keys[slot] = r.keys[i];
        scratch.positions[slot] = r.positions[i];
    }
    for (std::size_t b = 0; b < parts; ++b) {
        const std::size_t first = start[b], count = start[b + 1] - first;
        if (count == 0) continue;
        // A part sorts in the scratch with its twin in the range as its own scratch, then moves back.
        if (bits < range.width) sort_range(scratch.at(first), r.at(first), count);
        std::copy(scratch.keys + first, scratch.keys + first + count, r.keys + first);
        std::copy(scratch.positions + first, scratch.positions + first + count, r.positions + first);
    }
}

void sort_in_range(Pairs r, Pairs scratch, std::size_t n, const KeyRange& range) {
    if (n <= kCacheRows) lsd_sort(r, scratch, n, range);
    else msd_sort(r, scratch, n, range);
}

void sort_range(Pairs r, Pairs scratch, std::size_t n) {
    if (n < 2) return;
    if (n <= kInsertionRows) {
        insertion_sort(r, n);
        return;
    }
    const KeyRange range = key_range(r.keys, n);
    if (range.width != 0) sort_in_range(r, scratch, n, range);
}

// Room for `n` words from the large-block pool, given back (for reuse) when it goes.
class Words {
public:
    explicit Words(std::size_t n)
        : bytes_(n * sizeof(std::uint64_t)), data_(static_cast<std::uint64_t*>(util::allocate_large(bytes_))) {}
    ~Words() { util::release_large(data_, bytes_); }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    std::uint64_t* get() const noexcept { return data_; }

private:
    std::size_t bytes_;
    std::uint64_t* data_;
};

}  // namespace

KeyReduction radix_sort(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& positions) {
    return radix_sort(std::span<std::uint64_t>(keys), std::span<std::uint64_t>(positions));
}

KeyReduction radix_sort(std::span<std::uint64_t> keys, std::span<std::uint64_t> positions) {
    if (keys.size() != positions.size()) internal_error("order::radix_sort: keys and positions differ in length");
    const std::size_t n = keys.size();
    if (n < 2) return {};
    // Only the bits in which keys differ need sorting: the keys less the least, over the trailing
    // bits they share (instants on whole minutes share many), keep their order and their ties.
    const KeyRange range = key_range(keys.data(), n);
    if (range.width == 0) return {};
    for (std::uint64_t& k : keys) k = (k - range.lo) >> range.shared;
    const KeyReduction reduction{range.lo, range.shared};
    const Pairs r{keys.data(), positions.data()};
    if (n <= kInsertionRows) {
        insertion_sort(r, n);
        return reduction;
    }
    const Words scratch(2 * n);
    sort_in_range(r, {scratch.get(), scratch.get() + n}, n, {0, 0, range.width});
    return reduction;
}

namespace {

// Long runs of numbers and instants sort by radix on order-preserving keys: stable, as the merge sort.
constexpr std::size_t kRadixFrom = 256;

// Integers spanning a range no wider than this (nor than the rows' count) sort by counting: one
// count per value, then every row written straight to its place, with no keys built.
constexpr std::uint64_t kCountingRange = std::uint64_t{1} << 16;

template <class R>
bool counting_sorted(std::vector<std::uint64_t>& positions, const R& rows, bool ascending, std::optional<Column>* values) {
    if constexpr (requires { rows.v; }) {
        using T = std::decay_t<decltype(rows.v[0])>;
        if constexpr (std::is_integral_v<T> && !std::is_same_v<R, Rows<BoolData>>) {
            const std::size_t n = positions.size();
            T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::min();
            std::uint64_t present = 0;
            bool identity = true;  // positions 0, 1, ...: read by their index, not copied
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t p = positions[i];
                identity = identity && p == i;
                if (!rows.present(p)) continue;
                lo = std::min(lo, rows.v[p]);
                hi = std::max(hi, rows.v[p]);
                ++present;
            }
            if (present == 0) return false;
            // The difference of two's-complement images is the distance, whatever the signs.
            const std::uint64_t range = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
            if (range >= kCountingRange || range > n) return false;
            // One count per value above the least, the missing rows' count past them.
            const std::uint64_t base = static_cast<std::uint64_t>(lo), missing = range + 1;
            auto slot_of = [&](std::uint64_t p) { return rows.present(p) ? static_cast<std::uint64_t>(rows.v[p]) - base : missing; };
            std::vector<std::uint64_t> next(static_cast<std::size_t>(range) + 2, 0);
            for (std::uint64_t p : positions) ++next[slot_of(p)];
            // Each value's first place; descending order takes the values from the greatest down, and
            // the missing rows go last either way.
            // With no bitmap, the sorted int64 values are each value's count of copies in turn.
            std::int64_t* sorted = nullptr;
            Buffer<std::int64_t> sorted_values;
            if constexpr (std::is_same_v<R, Rows<I64Data>>)
                if (values && rows.b == nullptr) sorted_values = ops::fresh_values(n, sorted);
            std::uint64_t sum = 0;
            for (std::uint64_t k = 0; k <= range; ++k) {
                const std::uint64_t slot = ascending ? k : range - k;
                std::uint64_t& c = next[slot];
                const std::uint64_t here = c;
                if (sorted) std::fill(sorted + sum, sorted + sum + here, static_cast<std::int64_t>(base + slot));
                c = sum;
                sum += here;
            }
            if (sorted) *values = Column(I64Data{nullptr, std::move(sorted_values)});
            next[missing] = sum;
            if (identity) {
                for (std::uint64_t i = 0; i < n; ++i) positions[next[slot_of(i)]++] = i;
                return true;
            }
            const Words from(n);
            std::copy(positions.begin(), positions.end(), from.get());
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t p = from.get()[i];
                positions[next[slot_of(p)]++] = p;
            }
            return true;
        }
    }
    return false;
}

template <class R>
struct DataOf;
template <class D>
struct DataOf<Rows<D>> {
    using type = D;
};

// The values of rows sorted by radix, in that order, for a column without a validity bitmap: the
// present ones (the first `m`) recovered from their reduced keys in one sequential pass, the missing
// ones (NaN with its payload, NaT) copied from their rows.
template <class R>
Column values_from_keys(const R& rows, std::span<const std::uint64_t> positions, const std::uint64_t* keys,
                        std::size_t m, KeyReduction reduction, std::uint64_t flip) {
    using T = std::decay_t<decltype(rows.v[0])>;
    typename DataOf<R>::type out;
    T* data = nullptr;
    out.values = ops::fresh_values(positions.size(), data);
    for (std::size_t i = 0; i < m; ++i) data[i] = value_of_key<T>(reduction.key_of(keys[i]) ^ flip);
    for (std::size_t i = m; i < positions.size(); ++i) data[i] = rows.v[positions[i]];
    return Column(std::move(out));
}

template <class R>
bool radix_sorted(std::vector<std::uint64_t>& positions, const R& rows, bool ascending, std::optional<Column>* values) {
    if constexpr (requires { rows.v; } && !std::is_same_v<R, Rows<BoolData>>) {
        using T = std::decay_t<decltype(rows.v[0])>;
        const std::size_t n = positions.size();
        if (n < kRadixFrom) return false;
        if (counting_sorted(positions, rows, ascending, values)) return true;
        // The present rows move to the front as their keys are made (a row is written no later than
        // it is read), the missing ones follow in input order.
        const Words keys(n);
        std::vector<std::uint64_t> missing;
        const std::uint64_t flip = ascending ? 0 : ~std::uint64_t{0};
        std::size_t m = 0;
        bool negative_zero = false;  // shares its key with +0, so no value comes back from the keys
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t p = positions[i];
            if (!rows.present(p)) {
                missing.push_back(p);
                continue;
            }
            const T v = rows.v[p];
            if constexpr (std::is_floating_point_v<T>) negative_zero |= v == 0 && std::signbit(v);
            keys.get()[m] = order_key(v) ^ flip;
            positions[m++] = p;
        }
        std::copy(missing.begin(), missing.end(), positions.begin() + static_cast<std::ptrdiff_t>(m));
        const KeyReduction reduction =
            radix_sort(std::span<std::uint64_t>(keys.get(), m), std::span<std::uint64_t>(positions.data(), m));
        bool bitmap = false;
        if constexpr (requires { rows.b; }) bitmap = rows.b != nullptr;
        if (values && !negative_zero && !bitmap) *values = values_from_keys(rows, positions, keys.get(), m, reduction, flip);
        return true;
    } else {
        return false;
    }
}

}  // namespace

namespace {

// Values are made only when asked for (`values` not null).
void sort_rows(std::vector<std::uint64_t>& positions, const Column& column, bool ascending, std::optional<Column>* values) {
    check_positions(positions, column);
    with_rows(column, [&](const auto& rows) {
        if (radix_sorted(positions, rows, ascending, values)) return;
        // Missing rows go last in input order, so only the present ones need comparing.
        auto mid = std::stable_partition(positions.begin(), positions.end(),
                                         [&](std::uint64_t p) { return rows.present(p); });
        std::stable_sort(positions.begin(), mid, [&](std::uint64_t x, std::uint64_t y) {
            const int c = rows.cmp(x, y);
            return ascending ? c < 0 : c > 0;
        });
    });
}

}  // namespace

void sort_positions(std::vector<std::uint64_t>& positions, const Column& column, bool ascending) {
    sort_rows(positions, column, ascending, nullptr);
}

void sort_positions(std::vector<std::uint64_t>& positions, const Column& column, bool ascending,
                    std::optional<Column>& values) {
    values.reset();
    sort_rows(positions, column, ascending, &values);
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
        using R = std::decay_t<decltype(rows)>;
        if constexpr (std::is_same_v<R, Rows<F64Data>> || std::is_same_v<R, Rows<F32Data>>) {
            return ops::first_extreme_row(rows.v, max);
        } else if constexpr (std::is_same_v<R, Rows<I64Data>> || std::is_same_v<R, Rows<I32Data>>) {
            return ops::first_extreme_row(rows.v, rows.b, max);
        } else {
            const std::uint64_t n = len();
            std::uint64_t i = 0;
            while (i < n && !rows.present(i)) ++i;
            if (i == n) return std::nullopt;
            std::uint64_t best = i;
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
        }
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
