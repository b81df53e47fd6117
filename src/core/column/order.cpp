// The value order of a column and what is built on it: sorting positions, the first extreme row,
// running extremes and the distinct values in order of first appearance.
#include "core/column/order.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Up to this many records sort without a split (small_sort).
constexpr std::size_t kInsertionRows = 48;
// Up to this many records (1 MiB) stay in the core's cache for the passes of a least-significant-digit
// sort; longer ranges are split first by their leading bits.
constexpr std::size_t kCacheRows = std::size_t{1} << 16;
// 8-bit digits: the scatter's 256 write streams stay in the first-level cache.
constexpr int kDigitBits = 8;
constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
// The first split of a column's rows counts its keys by their leading 16 bits (fewer on shorter
// columns: about a bin for every sixteen rows, at least 2^kFewestBinBits, so that the work on the bins
// stays below the work on the rows), then groups neighbouring bins into at most about kMostParts parts.
constexpr int kBinBits = 16;
constexpr int kFewestBinBits = 8;
constexpr std::size_t kMostParts = 1024;
// The range of the bins is first guessed from this many rows.
constexpr std::size_t kSampleRows = 4096;
// From this many rows on, the first split stores whole lines around the caches (LineWriter).
constexpr std::size_t kLineWriterRows = std::size_t{1} << 18;
// Eight-byte words in a 64-byte line.
constexpr std::size_t kLineWords = 8;
// A split of more records than the cache holds uses up to 10: its 1024 write streams stay within the
// core's cache, where a split into more parts would miss it on nearly every record. Its parts, about
// 1024 times shorter, then sort within the cache.
constexpr int kSpreadBits = 10;
// Wide keys within the cache sort by two passes over at most twice this many leading bits
// (prefix_sort): 1024 counts a pass, and on evenly spread keys few records share 20 leading bits.
constexpr int kPrefixDigitBits = 10;

// Up to this many records sort by rank: each record's place counted from the keys before it and
// equal to it, with no branch on the keys (straight insertion takes a mispredicted branch at the end
// of nearly every record's move).
constexpr std::size_t kRankRows = 16;

// The records of `from` (at most kRankRows) in key order into `to` (not `from`): each record goes
// after every earlier record whose key is not greater and every later one whose key is less.
void rank_sort(const Record* __restrict from, Record* __restrict to, std::size_t n) {
    std::uint64_t keys[kRankRows];
    for (std::size_t i = 0; i < n; ++i) keys[i] = from[i].key;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = keys[i];
        std::size_t place = 0;
        for (std::size_t j = 0; j < i; ++j) place += keys[j] <= k;
        for (std::size_t j = i + 1; j < n; ++j) place += keys[j] < k;
        to[place] = from[i];
    }
}

// The records of `from` in key order into `to` (which may be `from` itself), by straight insertion.
void insertion_sort(const Record* from, Record* to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const Record x = from[i];
        std::size_t j = i;
        for (; j > 0 && to[j - 1].key > x.key; --j) to[j] = to[j - 1];  // strictly greater: equal keys keep their order
        to[j] = x;
    }
}

// The records of `from` in key order into `to` (which may be `from` itself): by rank when short, else
// by straight insertion.
void small_sort(const Record* from, Record* to, std::size_t n) {
    if (n > kRankRows) {
        insertion_sort(from, to, n);
    } else if (from != to) {
        rank_sort(from, to, n);
    } else {
        Record copy[kRankRows];
        std::copy(from, from + n, copy);
        rank_sort(copy, to, n);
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
    // Never more parts than the range tells apart.
    const int bits = std::min(kSpreadBits, range.width);
    const int shift = range.shared + range.width - bits;
    const std::size_t parts = std::size_t{1} << bits;
    const std::uint64_t lo = range.lo;
    // Each part's start, then where its next record goes.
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

// Wide keys over a short range: two least-significant-digit passes over the keys' leading bits only,
// enough of them that few keys share them, then each run of keys sharing them sorted in full. Unlike a
// split into parts of a few records each sorted by rank, no step branches on the keys but the rare run.
void prefix_sort(Record* data, Record* spare, std::size_t n, const KeyRange& range, bool to_spare) {
    const int half = std::min(kPrefixDigitBits, static_cast<int>(std::bit_width(n)));
    const int bits = std::min(range.width, 2 * half);
    const int low = bits - bits / 2;  // the first pass's digit
    const int shift = range.shared + range.width - bits;
    const std::uint64_t lo = range.lo;
    const std::uint64_t low_mask = (std::uint64_t{1} << low) - 1;
    const int high_shift = shift + low;
    std::uint32_t counts[2][std::size_t{1} << kPrefixDigitBits];
    std::fill(counts[0], counts[0] + (std::size_t{1} << low), 0);
    std::fill(counts[1], counts[1] + (std::size_t{1} << (bits - low)), 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = data[i].key - lo;
        ++counts[0][(k >> shift) & low_mask];
        ++counts[1][k >> high_shift];
    }
    for (int d = 0; d < 2; ++d) {
        std::uint32_t sum = 0;
        const std::size_t digits = std::size_t{1} << (d == 0 ? low : bits - low);
        for (std::size_t b = 0; b < digits; ++b) {
            const std::uint32_t here = counts[d][b];
            counts[d][b] = sum;
            sum += here;
        }
    }
    for (std::size_t i = 0; i < n; ++i) spare[counts[0][((data[i].key - lo) >> shift) & low_mask]++] = data[i];
    for (std::size_t i = 0; i < n; ++i) data[counts[1][(spare[i].key - lo) >> high_shift]++] = spare[i];
    // Runs of keys with the same leading bits, in input order still: each sorted in full.
    if (bits < range.width) {
        std::uint64_t prev = (data[0].key - lo) >> shift;
        std::size_t first = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            const std::uint64_t p = i < n ? (data[i].key - lo) >> shift : ~std::uint64_t{0};
            if (p == prev) continue;
            if (i - first > 1) sort_records(data + first, spare + first, i - first, false);
            prev = p;
            first = i;
        }
    }
    if (to_spare) std::copy(data, data + n, spare);
}

void sort_in_range(Record* data, Record* spare, std::size_t n, const KeyRange& range, bool to_spare) {
    if (range.width == 0) {
        if (to_spare) std::copy(data, data + n, spare);
    } else if (n <= kInsertionRows) {
        small_sort(data, to_spare ? spare : data, n);
    } else if (n <= kCacheRows && range.width <= 3 * kDigitBits) {
        // Up to three digit passes; wider keys take two passes over their leading bits.
        lsd_sort(data, spare, n, range, to_spare);
    } else if (n <= kCacheRows) {
        prefix_sort(data, spare, n, range, to_spare);
    } else {
        msd_sort(data, spare, n, range, to_spare);
    }
}

void sort_records(Record* data, Record* spare, std::size_t n, bool to_spare) {
    if (n <= kInsertionRows) {
        small_sort(data, to_spare ? spare : data, n);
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
bool counting_sorted(std::vector<std::uint64_t>& positions, const R& rows, bool ascending) {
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
            std::uint64_t sum = 0;
            for (std::uint64_t k = 0; k <= range; ++k) {
                const std::uint64_t slot = ascending ? k : range - k;
                std::uint64_t& c = next[slot];
                const std::uint64_t here = c;
                c = sum;
                sum += here;
            }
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
        if (counting_sorted(positions, rows, ascending)) return true;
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

namespace {

// Keys and row numbers written to two arrays (of the same alignment to 64-byte lines) at the next
// place of many parts, each part's place moving up one at a time: each part gathers the words of its
// current line of either array in a buffer, and stores the two lines whole around the caches once
// their last words come, so that no line is read from memory before it is written over (as a plain
// store reads it). The words of lines a part shares with its neighbour (at its ends) are stored one
// at a time.
class LineWriter {
public:
    // `start[p]` is part p's first place.
    LineWriter(std::uint64_t* keys, std::uint64_t* rows, const std::uint64_t* start, std::size_t parts)
        : keys_(keys), rows_(rows), start_(start), lines_(parts) {}

    void put(std::size_t part, std::size_t to, std::uint64_t key, std::uint64_t row) noexcept {
        const std::size_t slot = slot_of(to);
        Lines& lines = lines_.get()[part];
        lines.keys[slot] = key;
        lines.rows[slot] = row;
        if (slot != kWords - 1) return;
        const std::size_t first = to - slot;
#if defined(__SSE2__)
        if (first >= start_[part]) {
            stream(keys_ + first, lines.keys);
            stream(rows_ + first, lines.rows);
            return;
        }
#endif
        store(lines, std::max<std::size_t>(first, start_[part]), to + 1, first);
    }

    // Stores what the lines of each part ending at `end[p]` (its place past its last word) still hold.
    void finish(const std::uint64_t* end, std::size_t parts) noexcept {
        for (std::size_t p = 0; p < parts; ++p) {
            const std::size_t e = end[p], first = e - slot_of(e);
            store(lines_.get()[p], std::max<std::size_t>(first, start_[p]), e, first);
        }
#if defined(__SSE2__)
        _mm_sfence();
#endif
    }

private:
    static constexpr std::size_t kWords = kLineWords;
    struct Lines {
        std::uint64_t keys[kWords];
        std::uint64_t rows[kWords];
    };
    std::size_t slot_of(std::size_t to) const noexcept {
        return (reinterpret_cast<std::uintptr_t>(keys_ + to) / sizeof(std::uint64_t)) % kWords;
    }
#if defined(__SSE2__)
    static void stream(std::uint64_t* to, const std::uint64_t* line) noexcept {
        for (std::size_t k = 0; k < kWords; k += 2)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + k), _mm_load_si128(reinterpret_cast<const __m128i*>(line + k)));
    }
#endif
    // Places [from, to) of the line that starts at place `first`, one word at a time.
    void store(const Lines& lines, std::size_t from, std::size_t to, std::size_t first) noexcept {
        for (std::size_t k = from; k < to; ++k) {
            keys_[k] = lines.keys[k - first];
            rows_[k] = lines.rows[k - first];
        }
    }
    std::uint64_t* keys_;
    std::uint64_t* rows_;
    const std::uint64_t* start_;
    Block<Lines> lines_;
};

// Bins of keys by their leading bits over a range: a key k past `lo` is in bin (k - lo) >> shift, up
// to `last` (keys at or below `lo` are in bin 0, keys past the range in bin `last`).
struct Bins {
    std::uint64_t lo = 0;
    int shift = 0;
    std::uint64_t last = 0;

    // Bins of the range [lo, hi] by its leading `bits` bits (at least one), with `shared` trailing
    // bits that no bin tells apart.
    static Bins over(std::uint64_t lo, std::uint64_t hi, int shared, int bits) {
        const int width = static_cast<int>(std::bit_width((hi - lo) >> shared));
        if (width == 0) return {lo, 0, 0};
        const int shift = shared + width - std::min(bits, width);
        return {lo, shift, (hi - lo) >> shift};
    }
};

// Stores at `to` the value a sorted key stands for; the two zeros share a key, so a zero is read
// back from its row. The copy makes the word a value of T (it held a key).
template <class T, class R>
void put_value(std::uint64_t* to, const R& rows, std::uint64_t key, std::uint64_t row) {
    T x = value_of_key<T>(key);
    if constexpr (std::is_floating_point_v<T>) {
        if (x == 0) x = rows.v[row];
    }
    std::memcpy(to, &x, sizeof x);
}

// sorted_rows over the rows of one 8-byte kind. The result block holds the values, then the row
// numbers. While the rows are sorted, the first half holds their keys: a first pass finds the keys'
// range and counts them by their leading bits, a second puts each key and its row number in its
// part, and each part is then sorted within the cache and written back as values, in place. Narrow
// ranges of keys take one part per key (a counting sort), and their parts need no sorting.
template <class R>
SortedRows sort_rows_by_key(const R& rows, bool ascending, bool missing_first) {
    using T = std::decay_t<decltype(rows.v[0])>;
    static_assert(sizeof(T) == sizeof(std::uint64_t));
    const std::size_t n = rows.v.size();
    if (n > std::numeric_limits<std::size_t>::max() / (2 * sizeof(std::uint64_t)) - kLineWords) throw std::bad_alloc();
    // The row numbers start a whole number of 64-byte lines after the values, so that the two arrays
    // have the same alignment to lines (LineWriter).
    const std::size_t padded = (n + kLineWords - 1) / kLineWords * kLineWords;
    const std::size_t bytes = (padded + n) * sizeof(std::uint64_t);
    auto* const block = static_cast<std::uint64_t*>(util::allocate_large(bytes));
    const std::shared_ptr<const void> owner(block, [bytes](const void* p) noexcept { util::release_large(const_cast<void*>(p), bytes); });
    std::uint64_t* const keys = block;
    std::uint64_t* const at = block + padded;
    const std::uint64_t flip = ascending ? 0 : ~std::uint64_t{0};

    // Keys are counted in bins of their leading bits over a range, keys outside it in the end bins
    // (their order kept): at first the range of a sample of rows spread over the column, so that the
    // pass that finds the keys' exact range counts them as well.
    auto bin_of = [](const Bins& b, std::uint64_t k) {
        return k <= b.lo ? std::size_t{0} : static_cast<std::size_t>(std::min((k - b.lo) >> b.shift, b.last));
    };
    KeyScan guess;
    bool guessed = false;
    for (std::size_t j = 0; j < kSampleRows && n != 0; ++j) {
        const std::size_t i = j * (n / kSampleRows) + std::min(j, n % kSampleRows);  // spread evenly
        if (i >= n || !rows.present(i)) continue;
        const std::uint64_t k = order_key(rows.v[i]) ^ flip;
        if (!guessed) guess.first = k;
        guessed = true;
        guess.add(k);
    }
    const int bin_bits = std::clamp(static_cast<int>(std::bit_width(n / 16)), kFewestBinBits, kBinBits);
    Bins bins = guessed ? Bins::over(guess.lo, guess.hi, 0, bin_bits) : Bins{};
    // Room for the most bins either way.
    static_assert(kCountingRange <= std::uint64_t{1} << kBinBits);
    const Words counts(std::size_t{1} << kBinBits);
    std::uint64_t* const count = counts.get();
    std::fill(count, count + bins.last + 1, 0);
    KeyScan scan;
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!rows.present(i)) continue;
        const std::uint64_t k = order_key(rows.v[i]) ^ flip;
        if (m == 0) scan.first = k;
        scan.add(k);
        ++count[bin_of(bins, k)];
        ++m;
    }
    // The present rows go to [base, base + m), the missing ones, in input order, to the rest.
    const std::size_t base = missing_first ? n - m : 0;
    const std::size_t missing_at = missing_first ? 0 : m;
    const KeyRange range = m == 0 ? KeyRange{} : scan.range();
    // Keys that (less the least, over their shared trailing bits) span fewer values than
    // kCountingRange and than the rows are counted again, one bin per key (a counting sort: a bin's
    // keys are equal); and so are keys the sample's range missed much of, in bins over their range.
    const std::uint64_t span = (scan.hi - range.lo) >> range.shared;
    const bool counting = m != 0 && span < kCountingRange && span < m;
    const bool missed = m != 0 && (!guessed || std::bit_width(scan.hi - scan.lo) > std::bit_width(guess.hi - guess.lo) + 1);
    if (counting || missed) {
        bins = counting ? Bins{range.lo, range.shared, span} : Bins::over(scan.lo, scan.hi, range.shared, bin_bits);
        std::fill(count, count + bins.last + 1, 0);
        for (std::size_t i = 0; i < n; ++i)
            if (rows.present(i)) ++count[bin_of(bins, order_key(rows.v[i]) ^ flip)];
    }
    const std::size_t bin_count = m == 0 ? 0 : bins.last + 1;
    // Parts: each bin of a counting sort; else runs of neighbouring bins of at most `most` rows
    // together (a bin of more is a part of its own), so that however the keys crowd, there are at most
    // about 1024 parts (the write streams of the pass below stay within the core's cache) and each
    // sorts within the cache on evenly spread keys. part_of maps a bin to its part.
    const Block<std::uint32_t> part_of(counting ? 0 : bin_count);
    std::size_t parts = bin_count;
    if (!counting && bin_count != 0) {
        const std::uint64_t most = std::max<std::uint64_t>(1, m / (kMostParts / 2));
        std::uint64_t filled = 0;
        parts = 0;
        for (std::size_t b = 0; b < bin_count; ++b) {
            if (filled != 0 && filled + count[b] > most) {
                ++parts;
                filled = 0;
            }
            filled += count[b];
            part_of.get()[b] = static_cast<std::uint32_t>(parts);
        }
        ++parts;
    }
    // Each part's start, then where its next row goes (each moves up to its part's end, which is the
    // next part's start once the pass is done).
    const Words bounds(parts);
    std::uint64_t* const next = bounds.get();
    std::fill(next, next + parts, 0);
    for (std::size_t b = 0; b < bin_count; ++b) next[counting ? b : part_of.get()[b]] += count[b];
    std::size_t longest = 0;
    for (std::size_t p = 0, sum = base; p < parts; ++p) {
        longest = std::max<std::size_t>(longest, next[p]);
        const std::uint64_t here = next[p];
        next[p] = sum;
        sum += here;
    }
    auto scatter = [&](auto part, auto put) {
        std::size_t missing = missing_at;
        for (std::size_t i = 0; i < n; ++i) {
            if (!rows.present(i)) {
                at[missing++] = i;
                continue;
            }
            const std::uint64_t k = order_key(rows.v[i]) ^ flip;
            const std::size_t p = part(bin_of(bins, k));
            put(p, next[p]++, k, i);
        }
    };
    if (counting) {
        scatter([](std::size_t b) { return b; }, [&](std::size_t, std::size_t to, std::uint64_t k, std::size_t i) {
            keys[to] = k;
            at[to] = i;
        });
    } else if (n < kLineWriterRows) {
        scatter([&](std::size_t b) { return part_of.get()[b]; }, [&](std::size_t, std::size_t to, std::uint64_t k, std::size_t i) {
            keys[to] = k;
            at[to] = i;
        });
    } else {
        // The parts' starts, kept for the line writers (`next` moves on).
        const Words starts(parts);
        std::copy(next, next + parts, starts.get());
        LineWriter lines(keys, at, starts.get(), parts);
        scatter([&](std::size_t b) { return part_of.get()[b]; },
                [&](std::size_t p, std::size_t to, std::uint64_t k, std::size_t i) { lines.put(p, to, k, i); });
        lines.finish(next, parts);
    }
    // Records of the longest part and their scratch, when a part needs sorting; each part is sorted
    // there and written back as values.
    const Records records(counting ? 0 : longest);
    std::size_t from = base;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t end = next[p];
        if (!counting && end - from > 1) {
            Record* r = records.get();
            KeyScan part{.first = keys[from]};
            for (std::size_t i = from; i < end; ++i) {
                part.add(keys[i]);
                r[i - from] = {keys[i], at[i]};
            }
            sort_in_range(r, records.scratch(), end - from, part.range(), false);
            for (std::size_t i = from; i < end; ++i) {
                put_value<T>(keys + i, rows, r[i - from].key ^ flip, r[i - from].position);
                at[i] = r[i - from].position;
            }
        } else {
            for (std::size_t i = from; i < end; ++i) put_value<T>(keys + i, rows, keys[i] ^ flip, at[i]);
        }
        from = end;
    }
    // The missing rows keep their own bits (a NaN its payload).
    for (std::size_t i = missing_at; i < missing_at + (n - m); ++i) std::memcpy(keys + i, &rows.v[at[i]], sizeof(T));

    typename DataOf<R>::type values;
    values.values = Buffer<T>::external(reinterpret_cast<const T*>(keys), n, owner);
    return SortedRows{Column(std::move(values)), Buffer<std::int64_t>::external(reinterpret_cast<const std::int64_t*>(at), n, owner)};
}

}  // namespace

std::optional<SortedRows> sorted_rows(const Column& column, bool ascending, bool missing_first) {
    if (const auto* d = column.as<F64Data>()) return sort_rows_by_key(Rows<F64Data>(*d), ascending, missing_first);
    if (const auto* d = column.as<DatetimeData>()) return sort_rows_by_key(Rows<DatetimeData>(*d), ascending, missing_first);
    if (const auto* d = column.as<I64Data>(); d && !d->validity) return sort_rows_by_key(Rows<I64Data>(*d), ascending, missing_first);
    return std::nullopt;
}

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
