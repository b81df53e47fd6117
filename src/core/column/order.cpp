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

// The radix sort below works on ranges of (key, position) records with a scratch range of the same
// length beside them; every step leaves its result in the range it was given. A key and its position
// travel as one record, so a scatter moves one 16-byte record to one place (one write stream per
// digit value) rather than two words to two arrays.
struct Record {
    std::uint64_t key;
    std::uint64_t position;
};

// Room for `n` values of T from the large-block pool, given back (for reuse) when it goes.
template <class T>
class Block {
public:
    explicit Block(std::size_t n) : bytes_(n * sizeof(T)), data_(static_cast<T*>(util::allocate_large(bytes_))) {}
    ~Block() { util::release_large(data_, bytes_); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    T* get() const noexcept { return data_; }

private:
    std::size_t bytes_;
    T* data_;
};
using Words = Block<std::uint64_t>;

// Up to this many records sort by straight insertion.
constexpr std::size_t kInsertionRows = 48;
// Up to this many records (1 MiB) stay in the core's cache for the passes of a least-significant-digit
// sort; longer ranges are split first by their leading bits.
constexpr std::size_t kCacheRows = std::size_t{1} << 16;
// 8-bit digits: the scatter's 256 write streams stay in the first-level cache.
constexpr int kDigitBits = 8;
constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
// A split by leading bits aims at parts of about this many records, which then sort by insertion.
constexpr std::size_t kPartRows = 8;
// The split by leading bits uses up to 16 of them: within the range of the keys, which may be narrow.
constexpr int kLeadBits = 16;

// The records of `from` in key order into `to` (which may be `from` itself), by straight insertion.
void insertion_sort(const Record* from, Record* to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const Record x = from[i];
        std::size_t j = i;
        for (; j > 0 && to[j - 1].key > x.key; --j) to[j] = to[j - 1];  // strictly greater: equal keys keep their order
        to[j] = x;
    }
}

struct KeyRange {
    std::uint64_t lo;
    int shared;  // trailing bits every key has in common
    int width;   // bits of the largest key less the least, over the shared bits; 0 when all are equal
};

// The range of keys added one at a time: the least, the greatest, and the bits in which they differ
// from `first`, which is one of them.
struct KeyScan {
    std::uint64_t lo = ~std::uint64_t{0}, hi = 0, differ = 0;
    std::uint64_t first = 0;

    void add(std::uint64_t k) noexcept {
        lo = std::min(lo, k);
        hi = std::max(hi, k);
        differ |= k ^ first;
    }
    KeyRange range() const noexcept {
        if (differ == 0) return {lo, 0, 0};
        const int shared = std::countr_zero(differ);
        return {lo, shared, static_cast<int>(std::bit_width((hi - lo) >> shared))};
    }
};

KeyRange key_range(const Record* r, std::size_t n) {
    KeyScan scan{.first = r[0].key};
    for (std::size_t i = 0; i < n; ++i) scan.add(r[i].key);
    return scan.range();
}

// Sorts the `n` records of `data` into `data` or, when `to_spare`, into `spare`; the other range is
// scratch. Each step leaves its result where its caller wants it, so no part is copied back.
void sort_records(Record* data, Record* spare, std::size_t n, bool to_spare);

// Least significant digit first over a short range: one counting pass for every digit, then one
// stable scatter per digit that not every key shares.
void lsd_sort(Record* data, Record* spare, std::size_t n, const KeyRange& range, bool to_spare) {
    const int digits = (range.width + kDigitBits - 1) / kDigitBits;
    std::uint32_t counts[64 / kDigitBits + 1][kDigits];
    for (int d = 0; d < digits; ++d) std::fill(counts[d], counts[d] + kDigits, 0);
    const std::uint64_t lo = range.lo;
    const int shared = range.shared;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = (data[i].key - lo) >> shared;
        for (int d = 0; d < digits; ++d) ++counts[d][(k >> (d * kDigitBits)) & (kDigits - 1)];
    }
    Record *from = data, *to = spare;
    for (int d = 0; d < digits; ++d) {
        std::uint32_t* c = counts[d];
        const int shift = shared + d * kDigitBits;
        if (c[((from[0].key - lo) >> shift) & (kDigits - 1)] == n) continue;  // every key shares this digit
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b < kDigits; ++b) {
            const std::uint32_t here = c[b];
            c[b] = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) to[c[((from[i].key - lo) >> shift) & (kDigits - 1)]++] = from[i];
        std::swap(from, to);
    }
    Record* const want = to_spare ? spare : data;
    if (from != want) std::copy(from, from + n, want);
}

// Most significant digit first over a long range: a stable scatter by the leading bits of the keys'
// own range into the spare range, then each part sorted from there (mostly within the cache) into
// the range wanted.
void msd_sort(Record* data, Record* spare, std::size_t n, const KeyRange& range, bool to_spare) {
    // About kPartRows records a part on evenly spread keys, never more parts than the range tells apart.
    const int bits = std::min({kLeadBits, range.width, static_cast<int>(std::bit_width(n / kPartRows))});
    const int shift = range.shared + range.width - bits;
    const std::size_t parts = std::size_t{1} << bits;
    const std::uint64_t lo = range.lo;
    // Each part's start, then where its next record goes: from the pool, as the arrays are large
    // enough (up to 512 KiB each) that a fresh allocation would fault in every page anew.
    const Words bounds(2 * parts + 1);
    std::uint64_t* const start = bounds.get();
    std::uint64_t* const next = start + parts + 1;
    std::fill(start, start + parts + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[((data[i].key - lo) >> shift) + 1];
    for (std::size_t b = 1; b <= parts; ++b) start[b] += start[b - 1];
    std::copy(start, start + parts, next);
    for (std::size_t i = 0; i < n; ++i) spare[next[(data[i].key - lo) >> shift]++] = data[i];
    for (std::size_t b = 0; b < parts; ++b) {
        const std::size_t first = start[b], count = start[b + 1] - first;
        if (count == 0) continue;
        if (bits == range.width) {  // the digit was the keys' last: the part's keys are all equal
            if (!to_spare) std::copy(spare + first, spare + first + count, data + first);
            continue;
        }
        sort_records(spare + first, data + first, count, !to_spare);
    }
}

void sort_in_range(Record* data, Record* spare, std::size_t n, const KeyRange& range, bool to_spare) {
    if (range.width == 0) {
        if (to_spare) std::copy(data, data + n, spare);
    } else if (n <= kInsertionRows) {
        insertion_sort(data, to_spare ? spare : data, n);
    } else if (n <= kCacheRows && range.width <= 3 * kDigitBits) {
        // Up to three digit passes; wider keys take fewer passes split by their leading bits, down to
        // parts short enough for insertion.
        lsd_sort(data, spare, n, range, to_spare);
    } else {
        msd_sort(data, spare, n, range, to_spare);
    }
}

void sort_records(Record* data, Record* spare, std::size_t n, bool to_spare) {
    if (n <= kInsertionRows) {
        insertion_sort(data, to_spare ? spare : data, n);
        return;
    }
    sort_in_range(data, spare, n, key_range(data, n), to_spare);
}

// `n` records and their scratch, one block.
class Records {
public:
    explicit Records(std::size_t n) : block_(2 * n), n_(n) {}
    Record* get() const noexcept { return block_.get(); }
    Record* scratch() const noexcept { return block_.get() + n_; }

private:
    Block<Record> block_;
    std::size_t n_;
};

}  // namespace

KeyReduction radix_sort(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& positions) {
    return radix_sort(std::span<std::uint64_t>(keys), std::span<std::uint64_t>(positions));
}

KeyReduction radix_sort(std::span<std::uint64_t> keys, std::span<std::uint64_t> positions) {
    if (keys.size() != positions.size()) internal_error("order::radix_sort: keys and positions differ in length");
    const std::size_t n = keys.size();
    if (n < 2) return {};
    const Records records(n);
    Record* r = records.get();
    KeyScan scan{.first = keys[0]};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = keys[i];
        scan.add(k);
        r[i] = {k, positions[i]};
    }
    const KeyRange range = scan.range();
    if (range.width == 0) return {};
    sort_in_range(r, records.scratch(), n, range, false);
    // Only the bits in which keys differ are given back: the keys less the least, over the trailing
    // bits they share (instants on whole minutes share many), keep their order and their ties.
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = (r[i].key - range.lo) >> range.shared;
        positions[i] = r[i].position;
    }
    return {range.lo, range.shared};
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

// The rows sorted by radix written out from their records: the present ones' positions (the first
// `m`) and, when `data` is not null, their values recovered from their keys in the same sequential
// pass; the missing ones' values (NaN with its payload, NaT) copied from their rows.
template <class R, class T>
void write_sorted(const R& rows, std::span<std::uint64_t> positions, const Record* r, std::size_t m,
                  std::uint64_t flip, T* data) {
    if (data == nullptr) {
        for (std::size_t i = 0; i < m; ++i) positions[i] = r[i].position;
        return;
    }
    for (std::size_t i = 0; i < m; ++i) {
        positions[i] = r[i].position;
        data[i] = value_of_key<T>(r[i].key ^ flip);
    }
    for (std::size_t i = m; i < positions.size(); ++i) data[i] = rows.v[positions[i]];
}

template <class R>
bool radix_sorted(std::vector<std::uint64_t>& positions, const R& rows, bool ascending, std::optional<Column>* values) {
    if constexpr (requires { rows.v; } && !std::is_same_v<R, Rows<BoolData>>) {
        using T = std::decay_t<decltype(rows.v[0])>;
        const std::size_t n = positions.size();
        if (n < kRadixFrom) return false;
        if (counting_sorted(positions, rows, ascending, values)) return true;
        // The present rows' records are made in order, the missing rows move behind them in input
        // order (a position is written no later than it is read).
        const Records records(n);
        Record* r = records.get();
        const std::uint64_t flip = ascending ? 0 : ~std::uint64_t{0};
        std::size_t m = 0, missing = 0;
        KeyScan scan;
        bool negative_zero = false;  // shares its key with +0, so no value comes back from the keys
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t p = positions[i];
            if (!rows.present(p)) {
                positions[missing++] = p;
                continue;
            }
            const T v = rows.v[p];
            if constexpr (std::is_floating_point_v<T>) negative_zero |= v == 0 && std::signbit(v);
            const std::uint64_t k = order_key(v) ^ flip;
            if (m == 0) scan.first = k;
            scan.add(k);
            r[m++] = {k, p};
        }
        // The missing positions, gathered at the front, go behind the present ones.
        std::copy_backward(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(missing), positions.end());
        if (m > 0) sort_in_range(r, records.scratch(), m, scan.range(), false);
        bool bitmap = false;
        if constexpr (requires { rows.b; }) bitmap = rows.b != nullptr;
        if (values && !negative_zero && !bitmap) {
            typename DataOf<R>::type out;
            T* data = nullptr;
            out.values = ops::fresh_values(n, data);
            write_sorted(rows, positions, r, m, flip, data);
            *values = Column(std::move(out));
        } else {
            write_sorted(rows, positions, r, m, flip, static_cast<T*>(nullptr));
        }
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
