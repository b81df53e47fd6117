// Element-wise arithmetic, division, comparison and three-valued logic between two operands, each
// a column or a broadcast one-row column.
#include "core/column/elementwise.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Comparisons of float64 rows are built a second time with four-lane AVX comparisons, taken where
// the processor has AVX2 (each lane the IEEE comparison of the scalar code).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_AVX2_COMPARE 1
#include <immintrin.h>
#endif

#include "core/column/lanes.h"
#include "core/column/ops.h"
#include "core/util/cpu.h"
#include "core/util/int_math.h"

namespace sarnel::ops {

using lanes::F64x2;
using lanes::Lanes;
using lanes::Read;

namespace {

// The crossing point measured on a machine with ~2 MiB of cache per core and a shared last level:
// two 8 MiB columns in and out (32 MiB) were faster with plain stores, three (48 MiB) with streaming.
constexpr std::uint64_t kStreamedBytes = std::uint64_t{40} << 20;

thread_local std::uint64_t wide_bytes = 0;

}  // namespace

bool stream_writes(std::uint64_t bytes, std::uint64_t written) noexcept {
    return std::max(bytes, wide_bytes) >= kStreamedBytes && written <= util::kKeptBytes;
}

WideWrites::WideWrites(std::uint64_t bytes) noexcept : outer_(wide_bytes) { wide_bytes = std::max(bytes, outer_); }

WideWrites::~WideWrites() { wide_bytes = outer_; }

void copy_bytes(void* dst, const void* src, std::uint64_t bytes) noexcept {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
#if defined(__SSE2__)
    if (bytes >= 256 && stream_writes(2 * bytes, bytes)) {
        // Up to the first 16-byte boundary of dst as it is, then 64 bytes a step around the caches.
        const std::uint64_t head = (16 - reinterpret_cast<std::uintptr_t>(d) % 16) % 16;
        std::memcpy(d, s, static_cast<std::size_t>(head));
        d += head;
        s += head;
        bytes -= head;
        for (; bytes >= 64; bytes -= 64, d += 64, s += 64) {
            lanes::prefetch_ahead(s, lanes::kReadAhead);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
        }
        _mm_sfence();
    }
#endif
    if (bytes != 0) std::memcpy(d, s, static_cast<std::size_t>(bytes));
}

Buffer<double> fresh_f64(std::uint64_t n, double*& data) { return fresh_values(n, data); }

Buffer<std::uint8_t> fresh_bytes(std::uint64_t n, std::uint8_t*& data) { return fresh_values(n, data); }

Buffer<float> narrow_all_to_f32(std::span<const double> values) {
    const std::uint64_t n = values.size();
    float* out = nullptr;
    Buffer<float> result = fresh_values(n, out);
    const double* in = values.data();
    std::uint64_t i = 0;
#if defined(__SSE2__)
    // cvtpd2ps rounds exactly as narrow_to_f32 does, two rows at a time; a large result goes around
    // the caches four rows a store, once out is 16-byte aligned.
    if (n >= 64 && stream_writes(n * 12, n * 4)) {
        for (; reinterpret_cast<std::uintptr_t>(out + i) % 16 != 0; ++i) out[i] = narrow_to_f32(in[i]);
        for (; i + 4 <= n; i += 4) {
            if (i % 8 == 0) lanes::prefetch_ahead(in + i, lanes::kReadAhead);
            const __m128 lo = _mm_cvtpd_ps(_mm_loadu_pd(in + i)), hi = _mm_cvtpd_ps(_mm_loadu_pd(in + i + 2));
            _mm_stream_ps(out + i, _mm_movelh_ps(lo, hi));
        }
        _mm_sfence();
    }
#endif
    narrow_to_f32_rows(out + i, in + i, n - i);
    return result;
}

namespace {

// Eight flags (bit k for row k) as the eight bytes 0 or 1 of rows 0..7, in memory order: each byte
// keeps its own bit, then adding 0x7F carries any set bit into the byte's top bit.
constexpr std::uint64_t spread_bits_by_arithmetic(std::uint64_t bits) noexcept {
    const std::uint64_t x = (bits * 0x0101010101010101ULL) & 0x8040201008040201ULL;
    return ((x + 0x7F7F7F7F7F7F7F7FULL) >> 7) & 0x0101010101010101ULL;
}

// The same for each of the 256 flag bytes, looked up in one load (2 KiB that stay in the first
// cache level) rather than computed by a chain of dependent operations in a loop over rows.
constexpr std::array<std::uint64_t, 256> kSpreadBits = [] {
    std::array<std::uint64_t, 256> t{};
    for (std::uint64_t b = 0; b < 256; ++b) t[b] = spread_bits_by_arithmetic(b);
    return t;
}();

inline std::uint64_t spread_bits(std::uint64_t bits) noexcept { return kSpreadBits[bits & 0xFF]; }

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Bit k set when row k of in[0..8) holds a value; a float is present when ordered with itself.
template <class T, class Present>
std::uint64_t eight_flags(const T* in, Present present) noexcept {
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, double>) {
        std::uint64_t bits = 0;
        for (unsigned k = 0; k < 8; k += 2) {
            const __m128d v = _mm_loadu_pd(in + k);
            bits |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpord_pd(v, v))) << k;
        }
        return bits;
    } else if constexpr (std::is_same_v<T, float>) {
        const __m128 a = _mm_loadu_ps(in), b = _mm_loadu_ps(in + 4);
        return static_cast<std::uint64_t>(_mm_movemask_ps(_mm_cmpord_ps(a, a))) |
               static_cast<std::uint64_t>(_mm_movemask_ps(_mm_cmpord_ps(b, b))) << 4;
    }
#endif
    std::uint64_t bits = 0;
    for (unsigned k = 0; k < 8; ++k) bits |= static_cast<std::uint64_t>(present(in[k])) << k;
    return bits;
}

#if defined(__SSE2__)
// Four float64 comparison results of rows 0..7 (two lanes each, all ones or zeros) as the bytes 0 or
// 1 of those rows in memory order: saturating packs narrow the lanes with no bit juggling.
inline std::uint64_t mask_bytes(__m128i m01, __m128i m23, __m128i m45, __m128i m67) noexcept {
    static_assert(kLittleEndian);
    const __m128i low = _mm_packs_epi32(m01, m23);   // rows 0..3, two 16-bit lanes each
    const __m128i high = _mm_packs_epi32(m45, m67);  // rows 4..7
    const __m128i rows = _mm_packs_epi32(low, high);  // one 16-bit lane per row
    const __m128i bytes = _mm_and_si128(_mm_packs_epi16(rows, rows), _mm_set1_epi8(1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes));
}
#endif

// The bytes 0 or 1 of rows 0..7 (1 where present), in memory order.
template <class T, class Present>
std::uint64_t eight_bytes(const T* in, Present present) noexcept {
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, double> && kLittleEndian) {
        auto ordered = [&](unsigned k) {
            const __m128d v = _mm_loadu_pd(in + k);
            return _mm_castpd_si128(_mm_cmpord_pd(v, v));
        };
        return mask_bytes(ordered(0), ordered(2), ordered(4), ordered(6));
    }
#endif
    return spread_bits(eight_flags(in, present));
}

// Eight rows at a time as one word of bytes handed to `put8(i, word)`, then the rest row by row to
// `put1(i, byte)`.
template <class T, class Present, class Put8, class Put1>
void flags_by_value(const T* in, std::uint64_t n, std::uint8_t flip, Present present, Put8 put8, Put1 put1) {
    std::uint64_t i = 0;
    if constexpr (kLittleEndian) {
        const std::uint64_t flip8 = flip ? 0x0101010101010101ULL : 0;
        for (; i + 8 <= n; i += 8) {
            lanes::prefetch_ahead(in + i, lanes::kReadAhead);
            put8(i, eight_bytes(in + i, present) ^ flip8);
        }
    }
    for (; i < n; ++i) put1(i, static_cast<std::uint8_t>(present(in[i]) ^ flip));
}

// The presence (or, with `flip`, absence) of every row of the column as bytes 0 or 1, eight rows at
// a time where it can, through put8 / put1 as flags_by_value.
template <class Put8, class Put1>
void presence_rows(const Column& column, std::uint8_t flip, Put8 put8, Put1 put1) {
    const std::uint64_t n = column.len();
    if (const auto* d = column.as<F64Data>()) {
        flags_by_value(d->values.data(), n, flip, [](double x) { return x == x; }, put8, put1);
    } else if (const auto* d = column.as<F32Data>()) {
        flags_by_value(d->values.data(), n, flip, [](float x) { return x == x; }, put8, put1);
    } else if (const auto* d = column.as<DatetimeData>()) {
        flags_by_value(d->values.data(), n, flip, [](std::int64_t x) { return x != NAT; }, put8, put1);
    } else if (const SharedBitmap* b = column.validity(); b && *b) {
        const auto& words = (*b)->words;
        const std::uint64_t flip64 = flip ? ~std::uint64_t{0} : 0;
        std::uint64_t i = 0;
        if constexpr (kLittleEndian) {
            for (std::uint64_t w = 0; i + 64 <= n; ++w) {
                const std::uint64_t bits = words[w] ^ flip64;
                for (unsigned k = 0; k < 64; k += 8, i += 8) put8(i, spread_bits((bits >> k) & 0xFF));
            }
        }
        for (; i < n; ++i) put1(i, static_cast<std::uint8_t>((*b)->get(i) ^ flip));
    } else {
        const std::uint64_t word = flip ? 0 : 0x0101010101010101ULL;
        std::uint64_t i = 0;
        for (; i + 8 <= n; i += 8) put8(i, word);
        for (; i < n; ++i) put1(i, static_cast<std::uint8_t>(1 ^ flip));
    }
}

// The first row at or after `from` where present(in[row]) is false, or n.
template <class T, class Present>
std::uint64_t first_absent(const T* in, std::uint64_t from, std::uint64_t n, Present present) {
    std::uint64_t i = from;
    if constexpr (kLittleEndian) {
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t bits = eight_flags(in + i, present);
            if (bits != 0xFF) return i + static_cast<std::uint64_t>(std::countr_one(bits));
        }
    }
    for (; i < n; ++i)
        if (!present(in[i])) return i;
    return n;
}

}  // namespace

Buffer<std::uint8_t> presence_bytes(const Column& column, bool present) {
    const std::uint64_t n = column.len();
    std::uint8_t* out = nullptr;
    Buffer<std::uint8_t> bytes = fresh_bytes(n, out);
    presence_rows(
        column, present ? 0 : 1, [out](std::uint64_t i, std::uint64_t word) { std::memcpy(out + i, &word, 8); },
        [out](std::uint64_t i, std::uint8_t flag) { out[i] = flag; });
    return bytes;
}

void fold_presence(const Column& column, std::uint8_t* acc, bool any) {
    auto put8 = [acc, any](std::uint64_t i, std::uint64_t word) {
        std::uint64_t was;
        std::memcpy(&was, acc + i, 8);
        was = any ? (was | word) : (was & word);
        std::memcpy(acc + i, &was, 8);
    };
    auto put1 = [acc, any](std::uint64_t i, std::uint8_t flag) { acc[i] = any ? (acc[i] | flag) : (acc[i] & flag); };
    presence_rows(column, 0, put8, put1);
}

Buffer<double> select_f64(std::span<const double> values, const std::uint8_t* keep, double fill) {
    const std::uint64_t n = values.size();
    double* out = nullptr;
    Buffer<double> result = fresh_f64(n, out);
    const double* in = values.data();
    const std::uint64_t cbits = std::bit_cast<std::uint64_t>(fill);
    auto one = [&](std::uint64_t i) {
        const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(keep[i] != 0);
        return std::bit_cast<double>((std::bit_cast<std::uint64_t>(in[i]) & m) | (cbits & ~m));
    };
    // Chosen by bit masks rather than a branch: a random condition would mispredict every other row.
#if defined(__SSE2__)
    const __m128i c = _mm_set1_epi64x(static_cast<long long>(cbits));
    lanes::write_f64(out, n, n * 17, [&](std::uint64_t i) {
        const __m128i m = _mm_set_epi64x(-static_cast<long long>(keep[i + 1] != 0), -static_cast<long long>(keep[i] != 0));
        const __m128i v = _mm_castpd_si128(_mm_loadu_pd(in + i));
        return _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(m, v), _mm_andnot_si128(m, c)));
    }, one, [&](std::uint64_t i) {
        lanes::prefetch_ahead(in + i, lanes::kReadAhead);
        if ((i & 63) < 8) lanes::prefetch_ahead(keep + i, lanes::kReadAhead);  // once per line of flags
    });
#else
    for (std::uint64_t i = 0; i < n; ++i) out[i] = one(i);
#endif
    return result;
}

namespace {

// Rows of eight-byte values whose bits equal `find` (and present in `validity` when given) take
// `write`'s bits; the rows before the first match are copied as they are.
template <class T>
std::optional<Buffer<T>> replace_words(std::span<const T> values, T find, T write, const ValidityBitmap* validity) {
    static_assert(sizeof(T) == 8);
    const std::uint64_t n = values.size();
    const T* in = values.data();
    const std::uint64_t fbits = std::bit_cast<std::uint64_t>(find);
    const std::uint64_t wbits = std::bit_cast<std::uint64_t>(write);
    auto matches = [&](std::uint64_t i) {
        return std::bit_cast<std::uint64_t>(in[i]) == fbits && (validity == nullptr || validity->get(i));
    };
    std::uint64_t first = 0;
    while (first < n && !matches(first)) ++first;
    if (first == n) return std::nullopt;
    T* out = nullptr;
    Buffer<T> result = fresh_values(n, out);
    std::memcpy(out, in, static_cast<std::size_t>(first) * sizeof(T));
    for (std::uint64_t i = first; i < n; ++i) {
        const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(matches(i));
        out[i] = std::bit_cast<T>((std::bit_cast<std::uint64_t>(in[i]) & ~m) | (wbits & m));
    }
    return result;
}

}  // namespace

std::optional<Buffer<double>> replace_bits(std::span<const double> values, double find, double write,
                                           const ValidityBitmap* validity) {
    return replace_words(values, find, write, validity);
}

std::optional<Buffer<std::int64_t>> replace_bits(std::span<const std::int64_t> values, std::int64_t find,
                                                 std::int64_t write, const ValidityBitmap* validity) {
    return replace_words(values, find, write, validity);
}

namespace {

// Bit r of word w set when row 64w + r of in[0..n) is present, each word handed to fold(w, bits).
template <class T, class Present, class Fold>
void presence_bits_by_value(const T* in, std::uint64_t n, Present present, Fold fold) {
    std::uint64_t w = 0;
    if constexpr (kLittleEndian) {
        for (; (w + 1) * 64 <= n; ++w) {
            std::uint64_t bits = 0;
            for (unsigned k = 0; k < 64; k += 8) {
                lanes::prefetch_ahead(in + w * 64 + k, lanes::kReadAhead);
                bits |= eight_flags(in + w * 64 + k, present) << k;
            }
            fold(w, bits);
        }
    }
    for (std::uint64_t i = w * 64; i < n; i += 64, ++w) {
        std::uint64_t bits = 0;
        for (std::uint64_t r = 0; r < 64 && i + r < n; ++r) bits |= static_cast<std::uint64_t>(present(in[i + r])) << r;
        fold(w, bits);
    }
}

}  // namespace

void presence_words(std::span<const Column> columns, std::uint64_t begin, std::uint64_t end, bool any, std::uint64_t* acc) {
    if (begin % 64 != 0 || begin > end) internal_error("ops::presence_words: the rows do not start a word");
    const std::uint64_t rows = end - begin;
    const std::uint64_t words = (rows + 63) / 64;
    std::fill_n(acc, words, any ? 0 : ~std::uint64_t{0});
    auto fold = [acc, any](std::uint64_t w, std::uint64_t bits) { acc[w] = any ? (acc[w] | bits) : (acc[w] & bits); };
    for (const Column& c : columns) {
        if (c.len() < end) internal_error("ops::presence_words: a column is shorter than the rows");
        if (const auto* d = c.as<F64Data>()) {
            presence_bits_by_value(d->values.data() + begin, rows, [](double x) { return x == x; }, fold);
        } else if (const auto* d = c.as<F32Data>()) {
            presence_bits_by_value(d->values.data() + begin, rows, [](float x) { return x == x; }, fold);
        } else if (const auto* d = c.as<DatetimeData>()) {
            presence_bits_by_value(d->values.data() + begin, rows, [](std::int64_t x) { return x != NAT; }, fold);
        } else if (const SharedBitmap* b = c.validity(); b && *b) {
            for (std::uint64_t w = 0; w < words; ++w) fold(w, (*b)->words[begin / 64 + w]);
        } else {
            for (std::uint64_t w = 0; w < words; ++w) fold(w, ~std::uint64_t{0});
        }
    }
    if (rows % 64 != 0) acc[words - 1] &= (std::uint64_t{1} << (rows % 64)) - 1;  // no row past the end
}

std::vector<std::uint64_t> presence_words(std::span<const Column> columns, std::uint64_t rows, bool any) {
    std::vector<std::uint64_t> acc(static_cast<std::size_t>((rows + 63) / 64));
    for (const Column& c : columns)
        if (c.len() != rows) internal_error("ops::presence_words: a column's length differs from the rows");
    presence_words(columns, 0, rows, any, acc.data());
    return acc;
}

std::uint64_t first_missing(const Column& column, std::uint64_t from) {
    const std::uint64_t n = column.len();
    if (from >= n) return n;
    if (const auto* d = column.as<F64Data>()) return first_absent(d->values.data(), from, n, [](double x) { return x == x; });
    if (const auto* d = column.as<F32Data>()) return first_absent(d->values.data(), from, n, [](float x) { return x == x; });
    if (const auto* d = column.as<DatetimeData>())
        return first_absent(d->values.data(), from, n, [](std::int64_t x) { return x != NAT; });
    const SharedBitmap* b = column.validity();
    if (!b || !*b) return n;
    const auto& words = (*b)->words;
    std::uint64_t i = from;
    // Row by row up to a word boundary, then a word at a time.
    for (; i < n && (i & 63) != 0; ++i)
        if (!(*b)->get(i)) return i;
    for (; i + 64 <= n; i += 64)
        if (words[i >> 6] != ~std::uint64_t{0}) return i + static_cast<std::uint64_t>(std::countr_one(words[i >> 6]));
    for (; i < n; ++i)
        if (!(*b)->get(i)) return i;
    return n;
}

Buffer<double> fill_nan_f64(std::span<const double> values, double fill, std::uint64_t first) {
    const std::uint64_t n = values.size();
    double* out = nullptr;
    Buffer<double> result = fresh_f64(n, out);
    const double* in = values.data();
    first = std::min(first, n);
    if (first > 0) copy_bytes(out, in, first * sizeof(double));
    // Chosen by bit masks rather than a branch: x where x is ordered with itself, else the fill's
    // bits, the same bits a row-by-row select gives.
    const std::uint64_t cbits = std::bit_cast<std::uint64_t>(fill);
    const double* from = in + first;
    auto one = [&](std::uint64_t i) {
        const double x = from[i];
        const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(x == x);
        return std::bit_cast<double>((std::bit_cast<std::uint64_t>(x) & m) | (cbits & ~m));
    };
#if defined(__SSE2__)
    const __m128d c = _mm_set1_pd(fill);
    lanes::write_f64(out + first, n - first, (n - first) * 16, [&](std::uint64_t i) {
        const __m128d v = _mm_loadu_pd(from + i);
        const __m128d keep = _mm_cmpord_pd(v, v);
        return _mm_or_pd(_mm_and_pd(keep, v), _mm_andnot_pd(keep, c));
    }, one, [&](std::uint64_t i) { lanes::prefetch_ahead(from + i, lanes::kReadAhead); });
#else
    for (std::uint64_t i = 0; i < n - first; ++i) out[first + i] = one(i);
#endif
    return result;
}

namespace {

bool is_numeric(ColumnKind k) { return k != ColumnKind::Str && k != ColumnKind::Datetime; }

std::string dtype_text(const char* before, DType d, const char* after) {
    std::string s = before;
    write_dtype_name(s, d);
    s += after;
    return s;
}

// Refuses a str or datetime operand, the left one first.
Result<void> check_numeric(const Column& left, const Column& right) {
    for (const Column* c : {&left, &right}) {
        if (!is_numeric(c->kind()))
            return fail(CoreError::type(dtype_text("a numeric operation is not supported on a ", c->dtype(), " column")));
    }
    return {};
}

// Rows of the result: the non-broadcast side's length, the shorter of two columns.
std::uint64_t result_len(Operand l, Operand r) {
    if (l.broadcast && !r.broadcast) return r.column.len();
    if (r.broadcast && !l.broadcast) return l.column.len();
    if (l.broadcast && r.broadcast) return 1;
    return std::min(l.column.len(), r.column.len());
}

// Two columns of different lengths are cut to the shorter one so that values and bitmaps agree.
template <class F>
Result<Column> on_common_rows(Operand l, Operand r, F body) {
    const std::uint64_t n = result_len(l, r);
    if (!l.broadcast && l.column.len() != n) {
        const Column cut = l.column.slice(0, n);
        return on_common_rows(Operand{cut, false}, r, body);
    }
    if (!r.broadcast && r.column.len() != n) {
        const Column cut = r.column.slice(0, n);
        return on_common_rows(l, Operand{cut, false}, body);
    }
    return body(l, r, n);
}

const SharedBitmap& bitmap_of(const Column& c) {
    static const SharedBitmap none;
    const SharedBitmap* b = c.validity();
    return b ? *b : none;
}

// Presence of a result row: present on both sides. A broadcast missing value empties every row.
SharedBitmap both_present(Operand l, Operand r, std::uint64_t n) {
    if ((l.broadcast && !l.column.is_valid(0)) || (r.broadcast && !r.column.is_valid(0)))
        return ValidityBitmap::into_shared(ValidityBitmap::all_clear(n));
    const SharedBitmap none;
    return ValidityBitmap::intersect(l.broadcast ? none : bitmap_of(l.column), r.broadcast ? none : bitmap_of(r.column));
}

// Bytes or int32 values as wider integers, eight rows a step (lanes::convert_rows); a byte is its
// truth, 0 or 1.
SARNEL_WIDEN_LOOP void widen_ints(const std::uint8_t* in, std::int64_t* out, std::size_t n) {
    lanes::convert_rows<8, Read::Truth>(in, out, n);
}
SARNEL_WIDEN_LOOP void widen_ints(const std::int32_t* in, std::int64_t* out, std::size_t n) {
    lanes::convert_rows<8, Read::Value>(in, out, n);
}
SARNEL_WIDEN_LOOP void widen_ints(const std::uint8_t* in, std::int32_t* out, std::size_t n) {
    lanes::convert_rows<8, Read::Truth>(in, out, n);
}

// Each value's truth as a byte 0 or 1 (true when not zero, so NaN and NaT are true), and the
// negated truths, in one pass: with AVX-512 eight rows a step (lanes::convert_rows), otherwise
// sixteen rows packed from 16-byte steps (lanes::truth_bytes); bytes 32 a step, the truths with
// each line's input asked for ahead.
#define SARNEL_TRUTH_ROWS(name, R, T)                                                                                  \
    SARNEL_WIDE_LANES_LOOP void name##_wide(const T* in, std::uint8_t* out, std::size_t n) {                           \
        lanes::convert_rows<8, R>(in, out, n);                                                                         \
    }                                                                                                                  \
    SARNEL_NARROW_LANES_LOOP void name##_narrow(const T* in, std::uint8_t* out, std::size_t n) {                       \
        lanes::truth_bytes<R>(in, out, n);                                                                             \
    }                                                                                                                  \
    void name(const T* in, std::uint8_t* out, std::size_t n) {                                                         \
        if (util::has_x86_64_v4()) {                                                                                   \
            name##_wide(in, out, n);                                                                                   \
        } else {                                                                                                       \
            name##_narrow(in, out, n);                                                                                 \
        }                                                                                                              \
    }
SARNEL_TRUTH_ROWS(truth_rows, Read::Truth, double)
SARNEL_TRUTH_ROWS(truth_rows, Read::Truth, float)
SARNEL_TRUTH_ROWS(truth_rows, Read::Truth, std::int64_t)
SARNEL_TRUTH_ROWS(truth_rows, Read::Truth, std::int32_t)
SARNEL_TRUTH_ROWS(falsity_rows, Read::Falsity, double)
SARNEL_TRUTH_ROWS(falsity_rows, Read::Falsity, float)
SARNEL_TRUTH_ROWS(falsity_rows, Read::Falsity, std::int64_t)
SARNEL_TRUTH_ROWS(falsity_rows, Read::Falsity, std::int32_t)
#undef SARNEL_TRUTH_ROWS
SARNEL_WIDEN_LOOP void truth_rows(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    lanes::convert_rows<32, Read::Truth, true>(in, out, n);
}
// The negation (`~` of a bool column) asks for nothing ahead, as lanes::zip_bytes: at a byte a row
// the processor's own prefetch keeps up, and the hints made it ~10-30% slower over a million rows.
SARNEL_WIDEN_LOOP void falsity_rows(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    lanes::convert_rows<32, Read::Falsity>(in, out, n);
}

// Rows [begin, begin + m) of an int32 or bool column as T (int64, or int32 from bool): each value
// as it is, each truth 0 or 1; the values of missing rows are placeholders.
template <class T>
void int_rows(const Column& c, std::size_t begin, std::size_t m, T* out) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (const auto* d = c.as<I32Data>()) return widen_ints(d->values.data() + begin, out, m);
    }
    if (const auto* d = c.as<BoolData>()) return widen_ints(d->values.data() + begin, out, m);
    internal_error("int_rows: not a narrower integer or bool column");
}

// The kind whose storage holds T.
template <class T>
constexpr ColumnKind kind_of_ints = std::is_same_v<T, std::int64_t> ? ColumnKind::I64 : ColumnKind::I32;

// Integer values of an operand as T (int64 or int32 storage in place, narrower kinds widened; the
// values of missing rows are placeholders).
template <class T>
Lanes<T> int_lanes(Operand o) {
    const Column& c = o.column;
    if constexpr (std::is_same_v<T, std::int64_t>) {
        if (const auto* d = c.as<I64Data>()) return Lanes<T>::in_place(d->values.data());
    } else {
        if (const auto* d = c.as<I32Data>()) return Lanes<T>::in_place(d->values.data());
    }
    T* out = nullptr;
    Buffer<T> wide = fresh_values(c.len(), out);
    int_rows(c, 0, c.len(), out);
    return Lanes<T>::of(std::move(wide));
}

// The one value of a broadcast integer or bool operand.
template <class T>
T int_constant(const Column& c) {
    if (c.len() == 0) return T{0};
    switch (c.kind()) {
        case ColumnKind::I64: return static_cast<T>(c.as<I64Data>()->values.span()[0]);
        case ColumnKind::I32: return static_cast<T>(c.as<I32Data>()->values.span()[0]);
        case ColumnKind::Bool: return c.as<BoolData>()->values.span()[0] != 0 ? T{1} : T{0};
        default: internal_error("int_constant: not an integer or bool column");
    }
}

template <class T>
Lanes<T> integer_lanes(Operand o) {
    if (o.broadcast) return Lanes<T>::of_constant(int_constant<T>(o.column));
    return int_lanes<T>(o);
}

// out[i] = f(a[i], b[i]) for i < n: f is called with T's unsigned type, or with sixteen bytes of it
// (lanes::UnsignedLanes), so that its arithmetic wraps as util::wrapping_add and its kin do; each
// result is stored as T.
template <class T, class F>
void zip_ints_into(T* __restrict out, const Lanes<T>& a, const Lanes<T>& b, std::size_t n, F f) {
    using U = std::make_unsigned_t<T>;
    using Ux = typename lanes::UnsignedLanes<T>::type;
    constexpr std::size_t kStep = sizeof(Ux) / sizeof(T);
    auto load = [](const T* p) {
        Ux v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    auto store = [out](std::size_t i, auto v) {
        static_assert(sizeof v == sizeof(Ux));
        std::memcpy(out + i, &v, sizeof v);
    };
    const Ux ca = Ux{} + static_cast<U>(a.constant), cb = Ux{} + static_cast<U>(b.constant);
    std::size_t i = 0;
    if (a.data && b.data) {
        for (; i + kStep <= n; i += kStep) store(i, f(load(a.data + i), load(b.data + i)));
    } else if (a.data) {
        for (; i + kStep <= n; i += kStep) store(i, f(load(a.data + i), cb));
    } else if (b.data) {
        for (; i + kStep <= n; i += kStep) store(i, f(ca, load(b.data + i)));
    }
    for (; i < n; ++i) out[i] = static_cast<T>(f(static_cast<U>(a.at(i)), static_cast<U>(b.at(i))));
}

// The same written once into a fresh buffer.
template <class T, class F>
Buffer<T> zip_ints(const Lanes<T>& a, const Lanes<T>& b, std::size_t n, F f) {
    T* out = nullptr;
    Buffer<T> result = fresh_values(n, out);
    zip_ints_into(out, a, b, n, f);
    return result;
}

// Whether an operand is a column of another kind than `kind`, its rows read through a conversion.
bool converted(Operand o, ColumnKind kind) { return !o.broadcast && o.column.kind() != kind; }

// Calls body(begin, m, a, b) over the rows [0, n) with the lanes of T of both operands for rows
// [begin, begin + m): all rows at once when each is read in place or is a constant (`whole`), else
// 512 rows at a time, a column of another kind than `kind` converted by convert(column, begin, m,
// out) into a buffer that stays in the first cache level rather than into a whole copy written and
// read back.
template <class T, class Whole, class Convert, class Body>
void over_blocks(Operand l, Operand r, std::size_t n, ColumnKind kind, Whole whole, Convert convert, Body body) {
    if (!converted(l, kind) && !converted(r, kind)) {
        body(std::size_t{0}, n, whole(l), whole(r));
        return;
    }
    constexpr std::size_t kBlock = 512;
    T wide_l[kBlock], wide_r[kBlock];
    const Lanes<T> a = converted(l, kind) ? Lanes<T>() : whole(l);
    const Lanes<T> b = converted(r, kind) ? Lanes<T>() : whole(r);
    auto block_of = [&](Operand o, const Lanes<T>& all, T* wide, std::size_t begin, std::size_t m) {
        if (converted(o, kind)) {
            convert(o.column, begin, m, wide);
            return Lanes<T>::in_place(wide);
        }
        if (all.data) return Lanes<T>::in_place(all.data + begin);
        return Lanes<T>::of_constant(all.constant);
    };
    for (std::size_t begin = 0; begin < n; begin += kBlock) {
        const std::size_t m = std::min(kBlock, n - begin);
        body(begin, m, block_of(l, a, wide_l, begin, m), block_of(r, b, wide_r, begin, m));
    }
}

// Integer arithmetic written once into a fresh buffer, a narrower operand widened a block at a time.
template <class T>
Buffer<T> int_arith(Operand l, Operand r, std::size_t n, ArithOp op) {
    T* out = nullptr;
    Buffer<T> result = fresh_values(n, out);
    over_blocks<T>(l, r, n, kind_of_ints<T>, integer_lanes<T>, int_rows<T>,
                   [&](std::size_t begin, std::size_t m, const Lanes<T>& a, const Lanes<T>& b) {
                       switch (op) {
                           case ArithOp::Add: return zip_ints_into(out + begin, a, b, m, [](auto x, auto y) { return x + y; });
                           case ArithOp::Subtract: return zip_ints_into(out + begin, a, b, m, [](auto x, auto y) { return x - y; });
                           case ArithOp::Multiply: return zip_ints_into(out + begin, a, b, m, [](auto x, auto y) { return x * y; });
                       }
                       internal_error("unknown arithmetic operator");
                   });
    return result;
}

// over_blocks with the float64 lanes of both operands: a float64 column read in place, any other
// widened (missing rows NaN) a block at a time.
template <class Body>
void over_f64_blocks(Operand l, Operand r, std::size_t n, Body body) {
    over_blocks<double>(
        l, r, n, ColumnKind::F64, lanes::f64_lanes,
        [](const Column& c, std::size_t begin, std::size_t m, double* out) { c.write_f64_rows(begin, begin + m, out, 1); },
        body);
}

Column f64_result(Operand l, Operand r, std::uint64_t n, ArithOp op) {
    double* out = nullptr;
    Buffer<double> values = fresh_f64(n, out);
    over_f64_blocks(l, r, n, [&](std::size_t begin, std::size_t m, const Lanes<double>& a, const Lanes<double>& b) {
        switch (op) {
            case ArithOp::Add: lanes::zip_f64(out + begin, a, b, m, [](auto x, auto y) { return x + y; }); break;
            case ArithOp::Subtract: lanes::zip_f64(out + begin, a, b, m, [](auto x, auto y) { return x - y; }); break;
            case ArithOp::Multiply: lanes::zip_f64(out + begin, a, b, m, [](auto x, auto y) { return x * y; }); break;
        }
    });
    return lanes::f64_column(std::move(values));
}

Lanes<float> f32_lanes(Operand o) {
    const auto v = o.column.as<F32Data>()->values.span();
    if (o.broadcast) return Lanes<float>::of_constant(v.empty() ? std::numeric_limits<float>::quiet_NaN() : v[0]);
    return Lanes<float>::in_place(v.data());
}

// out[i] = f(a[i], b[i]) for i < n, written once into a fresh buffer; f is called with floats or
// with four-lane vectors, each lane the IEEE operation the scalar performs.
template <class F>
Column zip_f32(const Lanes<float>& a, const Lanes<float>& b, std::size_t n, F f) {
    using lanes::F32x4;
    using lanes::load4;
    using lanes::store4;
    float* out = nullptr;
    Buffer<float> result = fresh_values(n, out);
    const F32x4 ca = F32x4{} + a.constant, cb = F32x4{} + b.constant;
    std::size_t i = 0;
    if (a.data && b.data) {
        for (; i + 4 <= n; i += 4) store4(out + i, f(load4(a.data + i), load4(b.data + i)));
    } else if (a.data) {
        for (; i + 4 <= n; i += 4) store4(out + i, f(load4(a.data + i), cb));
    } else if (b.data) {
        for (; i + 4 <= n; i += 4) store4(out + i, f(ca, load4(b.data + i)));
    }
    for (; i < n; ++i) out[i] = f(a.at(i), b.at(i));
    return Column(F32Data{std::move(result)});
}

// Result kind of arithmetic, rows the left kind, columns the right kind (F64, F32, Bool, I64, I32):
// float32 survives only between two float32 operands, int64 wins among integers, bool is the
// smaller integer.
using K = ColumnKind;
constexpr std::array<std::array<ColumnKind, 5>, 5> kArithResult = {{
    {K::F64, K::F64, K::F64, K::F64, K::F64},
    {K::F64, K::F32, K::F64, K::F64, K::F64},
    {K::F64, K::F64, K::Bool, K::I64, K::I32},
    {K::F64, K::F64, K::I64, K::I64, K::I64},
    {K::F64, K::F64, K::I32, K::I64, K::I32},
}};

// Bytes of a bool operand normalised to 0 or 1 (constant when broadcast).
Lanes<std::uint8_t> bool_lanes(Operand o) {
    const auto v = o.column.as<BoolData>()->values.span();
    if (o.broadcast) return Lanes<std::uint8_t>::of_constant(!v.empty() && v[0] != 0 ? 1 : 0);
    return Lanes<std::uint8_t>::in_place(v.data());
}

Result<Column> arith_rows(Operand l, Operand r, std::uint64_t n, ArithOp op) {
    const ColumnKind kind = kArithResult[static_cast<std::size_t>(l.column.kind())][static_cast<std::size_t>(r.column.kind())];
    switch (kind) {
        case ColumnKind::F64: return f64_result(l, r, n, op);
        case ColumnKind::F32: {
            const Lanes<float> a = f32_lanes(l), b = f32_lanes(r);
            switch (op) {
                case ArithOp::Add: return zip_f32(a, b, n, [](auto x, auto y) { return x + y; });
                case ArithOp::Subtract: return zip_f32(a, b, n, [](auto x, auto y) { return x - y; });
                case ArithOp::Multiply: return zip_f32(a, b, n, [](auto x, auto y) { return x * y; });
            }
            internal_error("unknown arithmetic operator");
        }
        case ColumnKind::I64:
            return Column(I64Data{both_present(l, r, n), int_arith<std::int64_t>(l, r, n, op)});
        case ColumnKind::I32:
            return Column(I32Data{both_present(l, r, n), int_arith<std::int32_t>(l, r, n, op)});
        case ColumnKind::Bool: {
            if (op == ArithOp::Subtract)
                return fail(CoreError::type("the `-` operator is not supported for bool columns (use `^`)"));
            const Lanes<std::uint8_t> a = bool_lanes(l), b = bool_lanes(r);
            // Any nonzero byte is true; the results are bytes 0 or 1 (a vector comparison gives all ones).
            Buffer<std::uint8_t> out = op == ArithOp::Add
                                           ? zip_ints<std::uint8_t>(a, b, n, [](auto x, auto y) { return ((x | y) != 0) & 1; })
                                           : zip_ints<std::uint8_t>(a, b, n, [](auto x, auto y) { return ((x != 0) & (y != 0)) & 1; });
            return Column(BoolData{both_present(l, r, n), std::move(out)});
        }
        default: internal_error("ops::arith: bad result kind");
    }
}

// Floor of each quotient of doubles.
SARNEL_ROUNDING_LOOP
void floor_quotients(double* __restrict out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::floor(out[i]);
}

// IEEE quotients of the float64 values of two numeric operands into out.
void quotients(double* out, Operand l, Operand r, std::uint64_t n) {
    over_f64_blocks(l, r, n, [&](std::size_t begin, std::size_t m, const Lanes<double>& a, const Lanes<double>& b) {
        lanes::zip_f64(out + begin, a, b, m, [](auto x, auto y) { return x / y; });
    });
}

Column float_floor_divide(Operand l, Operand r, std::uint64_t n) {
    double* out = nullptr;
    Buffer<double> values = fresh_f64(n, out);
    quotients(out, l, r, n);
    floor_quotients(out, n);
    return lanes::f64_column(std::move(values));
}

// Whether any present value of the operand (its first n rows) is zero.
bool has_present_zero(Operand o, std::uint64_t n) {
    const Column& c = o.column;
    // A broadcast value stands for the n rows, so an empty result has no divisor at all.
    const std::uint64_t rows = o.broadcast ? std::min<std::uint64_t>(std::min<std::uint64_t>(c.len(), 1), n) : n;
    const SharedBitmap& b = bitmap_of(c);
    auto scan = [&](auto values) {
        for (std::uint64_t i = 0; i < rows; ++i) {
            if (values[i] == 0 && (!b || b->get(i))) return true;
        }
        return false;
    };
    switch (c.kind()) {
        case ColumnKind::I64: return scan(c.as<I64Data>()->values.span());
        case ColumnKind::I32: return scan(c.as<I32Data>()->values.span());
        case ColumnKind::Bool: return scan(c.as<BoolData>()->values.span());
        default: internal_error("has_present_zero: not an integer or bool column");
    }
}

// Python's integer `//`: the truncated quotient less one when the remainder's sign differs from the
// divisor's. The minimum divided by -1 wraps to itself. y is never 0.
inline std::int64_t floor_div(std::int64_t x, std::int64_t y) noexcept {
    if (y == -1) return util::wrapping_neg(x);
    const std::int64_t q = x / y, rem = x % y;
    return (rem != 0 && ((rem < 0) != (y < 0))) ? q - 1 : q;
}

Column integer_floor_divide(Operand l, Operand r, std::uint64_t n) {
    const Lanes<std::int64_t> a = integer_lanes<std::int64_t>(l), b = integer_lanes<std::int64_t>(r);
    SharedBitmap validity = both_present(l, r, n);
    std::vector<std::int64_t> q(n);
    if (!validity) {
        // Every divisor is a present nonzero value.
        for (std::size_t i = 0; i < n; ++i) q[i] = floor_div(a.at(i), b.at(i));
    } else {
        const ValidityBitmap& v = *validity;
        for (std::size_t i = 0; i < n; ++i) q[i] = v.get(i) ? floor_div(a.at(i), b.at(i)) : 0;
    }
    const bool wide = l.column.kind() == ColumnKind::I64 || r.column.kind() == ColumnKind::I64;
    if (wide) return Column::from_i64_with_validity(std::move(q), std::move(validity));
    return Column::from_i32_with_validity(narrow_i64_to_i32(q), std::move(validity));
}

// ---- comparison ----

// The bytes 0 or 1 of eight rows from four two-lane comparison results (all ones where true).
inline std::uint64_t compared_bytes(lanes::I64x2 m01, lanes::I64x2 m23, lanes::I64x2 m45, lanes::I64x2 m67) noexcept {
#if defined(__SSE2__)
    return mask_bytes(__m128i(m01), __m128i(m23), __m128i(m45), __m128i(m67));
#else
    return spread_bits(static_cast<std::uint64_t>((m01[0] & 1) | (m01[1] & 2) | (m23[0] & 4) | (m23[1] & 8) |
                                                  (m45[0] & 16) | (m45[1] & 32) | (m67[0] & 64) | (m67[1] & 128)));
#endif
}

#ifdef SARNEL_AVX2_COMPARE
// The bytes 0 or 1 of eight rows, four and four compared by the AVX predicate P; with Stream, stored
// around the caches (eight such words fill a line of the write-combining buffer).
template <int P, bool Stream>
[[gnu::target("avx2"), gnu::always_inline]] inline void put_compared8(std::uint8_t* out, __m256d x0, __m256d x1,
                                                                     __m256d y0, __m256d y1) {
    const int bits = _mm256_movemask_pd(_mm256_cmp_pd(x0, y0, P)) | _mm256_movemask_pd(_mm256_cmp_pd(x1, y1, P)) << 4;
    const std::uint64_t bytes = spread_bits(static_cast<std::uint64_t>(bits));
    if constexpr (Stream) {
        _mm_stream_si64(reinterpret_cast<long long*>(out), static_cast<long long>(bytes));
    } else {
        std::memcpy(out, &bytes, 8);
    }
}

// Four rows as float64, each converted as the scalar cast converts it (exactly, for these kinds).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d four_f64(const double* p) { return _mm256_loadu_pd(p); }
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d four_f64(const float* p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d four_f64(const std::int32_t* p) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Each byte's truth, 0.0 or 1.0.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d four_f64(const std::uint8_t* p) {
    std::int32_t bytes;
    std::memcpy(&bytes, p, 4);
    const __m128i truth = _mm_min_epu8(_mm_cvtsi32_si128(bytes), _mm_set1_epi8(1));
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(truth));
}
// AVX2 has no int64 conversion: the value is split into its high 48 bits (signed, scaled by 2^16)
// and low 16 bits, each placed exactly in the mantissa of a double beside a large constant; taking
// the constants out is exact, and the one rounding is the final addition of the two parts, so the
// result is the correctly rounded double, the scalar conversion's.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d four_f64(const std::int64_t* p) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i high = _mm256_srai_epi32(x, 16);
    high = _mm256_blend_epi16(high, _mm256_setzero_si256(), 0x33);
    high = _mm256_add_epi64(high, _mm256_castpd_si256(_mm256_set1_pd(442721857769029238784.0)));  // 3 * 2^67
    const __m256i low = _mm256_blend_epi16(x, _mm256_castpd_si256(_mm256_set1_pd(4503599627370496.0)), 0x88);  // 2^52
    const __m256d high_part = _mm256_sub_pd(_mm256_castsi256_pd(high), _mm256_set1_pd(442726361368656609280.0));  // 3 * 2^67 + 2^52
    return _mm256_add_pd(high_part, _mm256_castsi256_pd(low));
}

// Rows compared eight at a time with the predicate P, each operand its rows x (as float64) or, where
// x is null, the constant cx; returns the rows done (a multiple of eight). Later rows are asked for
// 2 KiB ahead, except where both operands are float64 columns: that loop asks for two 64-byte lines
// every few cycles, and the hints on top of the hardware's own prefetch made it ~10-20% slower over
// columns larger than the caches (one column, or rows converted as they are read, gained from them).
template <int P, bool Stream, class A, class B>
[[gnu::target("avx2")]] std::size_t compare_rows8(std::uint8_t* out, const A* x, double cx, const B* y, double cy,
                                                std::size_t n) {
    using lanes::kReadAhead;
    using lanes::prefetch_ahead;
    constexpr bool kReadsAhead = !(std::is_same_v<A, double> && std::is_same_v<B, double>);
    const __m256d vx = _mm256_set1_pd(cx), vy = _mm256_set1_pd(cy);
    std::size_t i = 0;
    if (x && y) {
        for (; i + 8 <= n; i += 8) {
            if constexpr (kReadsAhead) {
                prefetch_ahead(x + i, kReadAhead);
                prefetch_ahead(y + i, kReadAhead);
            }
            put_compared8<P, Stream>(out + i, four_f64(x + i), four_f64(x + i + 4), four_f64(y + i), four_f64(y + i + 4));
        }
    } else if (x) {
        for (; i + 8 <= n; i += 8) {
            prefetch_ahead(x + i, kReadAhead);
            put_compared8<P, Stream>(out + i, four_f64(x + i), four_f64(x + i + 4), vy, vy);
        }
    } else if (y) {
        for (; i + 8 <= n; i += 8) {
            prefetch_ahead(y + i, kReadAhead);
            put_compared8<P, Stream>(out + i, vx, vx, four_f64(y + i), four_f64(y + i + 4));
        }
    }
    if constexpr (Stream) _mm_sfence();
    return i;
}

// compare_rows8, the result stored around the caches when the pass is large (ops::stream_writes) and
// `settled` (nothing reads the result back right away: no missing rows left to settle).
template <int P, class A, class B>
[[gnu::target("avx2")]] std::size_t compare_avx2(std::uint8_t* out, const A* x, double cx, const B* y, double cy,
                                               std::size_t n, bool settled = true) {
    const std::uint64_t row_bytes = (x ? sizeof(A) : 0) + (y ? sizeof(B) : 0) + 1;
    if (settled && n >= 64 && stream_writes(std::uint64_t{n} * row_bytes, n))
        return compare_rows8<P, true>(out, x, cx, y, cy, n);
    return compare_rows8<P, false>(out, x, cx, y, cy, n);
}
#endif

// f(a[i], b[i]) as a byte 0 or 1 for i < n; P is f's AVX predicate (ordered for ==, <, <=, >, >=,
// unordered for !=, as the IEEE operators of C++).
template <int P, class F>
void compare_f64(std::uint8_t* out, const Lanes<double>& a, const Lanes<double>& b, std::size_t n, F f) {
    std::size_t i = 0;
#ifdef SARNEL_AVX2_COMPARE
    if (util::has_avx2()) i = compare_avx2<P>(out, a.data, a.constant, b.data, b.constant, n);
#endif
    const F64x2 ca = lanes::splat2(a.constant), cb = lanes::splat2(b.constant);
    auto block = [&](std::size_t at, auto get_a, auto get_b) {
        auto m = [&](std::size_t k) { return f(get_a(at + k), get_b(at + k)); };
        const std::uint64_t bytes = compared_bytes(m(0), m(2), m(4), m(6));
        std::memcpy(out + at, &bytes, 8);
    };
    auto lanes_a = [&](std::size_t at) { return lanes::load2(a.data + at); };
    auto lanes_b = [&](std::size_t at) { return lanes::load2(b.data + at); };
    auto const_a = [&](std::size_t) { return ca; };
    auto const_b = [&](std::size_t) { return cb; };
    // An operand read in place asks for its later rows once per eight, as the arithmetic loops do.
    using lanes::kReadAhead;
    using lanes::prefetch_ahead;
    if (a.data && b.data) {
        for (; i + 8 <= n; i += 8) {
            prefetch_ahead(a.data + i, kReadAhead);
            prefetch_ahead(b.data + i, kReadAhead);
            block(i, lanes_a, lanes_b);
        }
    } else if (a.data) {
        for (; i + 8 <= n; i += 8) {
            prefetch_ahead(a.data + i, kReadAhead);
            block(i, lanes_a, const_b);
        }
    } else if (b.data) {
        for (; i + 8 <= n; i += 8) {
            prefetch_ahead(b.data + i, kReadAhead);
            block(i, const_a, lanes_b);
        }
    }
    for (; i < n; ++i) out[i] = f(a.at(i), b.at(i)) ? 1 : 0;
}

// The AVX predicates of the six operators, spelled as numbers so that every build names them.
enum : int { kCmpEq = 0x00, kCmpNe = 0x04, kCmpLt = 0x11, kCmpLe = 0x12, kCmpGe = 0x1D, kCmpGt = 0x1E };
#ifdef SARNEL_AVX2_COMPARE
static_assert(kCmpEq == _CMP_EQ_OQ && kCmpNe == _CMP_NEQ_UQ && kCmpLt == _CMP_LT_OQ && kCmpLe == _CMP_LE_OQ &&
              kCmpGe == _CMP_GE_OQ && kCmpGt == _CMP_GT_OQ);
#endif

// IEEE comparison: any NaN makes every operator false but "!=".
void compare_doubles(std::uint8_t* out, const Lanes<double>& a, const Lanes<double>& b, std::size_t n, CompareOp op) {
    switch (op) {
        case CompareOp::Eq: return compare_f64<kCmpEq>(out, a, b, n, [](auto x, auto y) { return x == y; });
        case CompareOp::Ne: return compare_f64<kCmpNe>(out, a, b, n, [](auto x, auto y) { return x != y; });
        case CompareOp::Lt: return compare_f64<kCmpLt>(out, a, b, n, [](auto x, auto y) { return x < y; });
        case CompareOp::Le: return compare_f64<kCmpLe>(out, a, b, n, [](auto x, auto y) { return x <= y; });
        case CompareOp::Gt: return compare_f64<kCmpGt>(out, a, b, n, [](auto x, auto y) { return x > y; });
        case CompareOp::Ge: return compare_f64<kCmpGe>(out, a, b, n, [](auto x, auto y) { return x >= y; });
    }
    internal_error("unknown comparison operator");
}

// Rows missing in either operand (a clear validity bit; a broadcast missing value stands for every
// row) take the answer a missing row gives: false, or true for `!=`. The values of the operands are
// already compared in out, placeholders included; eight rows at a time from their presence bytes.
void settle_missing(std::uint8_t* out, Operand l, Operand r, std::size_t n, CompareOp op) {
    const std::uint8_t answer = op == CompareOp::Ne ? 1 : 0;
    for (const Operand& o : {l, r}) {
        if (o.broadcast) {
            // A missing constant answers every row alike: nothing is left to settle.
            if (!o.column.is_valid(0)) {
                std::memset(out, answer, n);
                return;
            }
            continue;
        }
        const SharedBitmap* b = o.column.validity();
        if (!b || !*b) continue;
        const std::uint64_t answers = answer ? 0x0101010101010101ULL : 0;
        presence_rows(
            o.column, 0,
            [&](std::uint64_t i, std::uint64_t present) {
                std::uint64_t word;
                std::memcpy(&word, out + i, 8);
                // present holds bytes 0 or 1: times 0xFF, a byte mask of the present rows.
                word = (word & (present * 0xFF)) | (answers & ~(present * 0xFF));
                std::memcpy(out + i, &word, 8);
            },
            [&](std::uint64_t i, std::uint8_t present) {
                if (!present) out[i] = answer;
            });
    }
}

#ifdef SARNEL_AVX2_COMPARE
// Calls f(rows, constant) with a numeric operand's values read in place (rows null for a broadcast
// operand, whose value is the constant).
template <class F>
void with_rows(Operand o, F f) {
    if (o.broadcast) return f(static_cast<const double*>(nullptr), lanes::first_f64(o.column));
    if (const auto* d = o.column.as<F64Data>()) return f(d->values.data(), 0.0);
    if (const auto* d = o.column.as<F32Data>()) return f(d->values.data(), 0.0);
    if (const auto* d = o.column.as<I32Data>()) return f(d->values.data(), 0.0);
    if (const auto* d = o.column.as<I64Data>()) return f(d->values.data(), 0.0);
    if (const auto* d = o.column.as<BoolData>()) return f(d->values.data(), 0.0);
    internal_error("with_rows: not a numeric operand");
}

// Numeric operands compared with every column converted to float64 four rows at a time in the
// comparison itself: returns the rows done, a multiple of eight, with the values of missing rows
// compared as they are stored.
std::size_t compare_converted(std::uint8_t* out, Operand l, Operand r, std::size_t n, CompareOp op) {
    std::size_t done = 0;
    // Rows that settle_missing rewrites are read back from the result, which must then stay cached.
    auto may_miss = [](const Operand& o) {
        if (o.broadcast) return !o.column.is_valid(0);
        const SharedBitmap* b = o.column.validity();
        return b && *b;
    };
    const bool settled = !may_miss(l) && !may_miss(r);
    with_rows(l, [&](auto x, double cx) {
        with_rows(r, [&](auto y, double cy) {
            switch (op) {
                case CompareOp::Eq: done = compare_avx2<kCmpEq>(out, x, cx, y, cy, n, settled); break;
                case CompareOp::Ne: done = compare_avx2<kCmpNe>(out, x, cx, y, cy, n, settled); break;
                case CompareOp::Lt: done = compare_avx2<kCmpLt>(out, x, cx, y, cy, n, settled); break;
                case CompareOp::Le: done = compare_avx2<kCmpLe>(out, x, cx, y, cy, n, settled); break;
                case CompareOp::Gt: done = compare_avx2<kCmpGt>(out, x, cx, y, cy, n, settled); break;
                case CompareOp::Ge: done = compare_avx2<kCmpGe>(out, x, cx, y, cy, n, settled); break;
            }
        });
    });
    return done;
}
#endif

// The float64 comparison of two numeric operands, a block of rows at a time (over_f64_blocks).
Buffer<std::uint8_t> compare_numbers(Operand l, Operand r, std::size_t n, CompareOp op) {
    std::uint8_t* out = nullptr;
    Buffer<std::uint8_t> result = fresh_bytes(n, out);
#ifdef SARNEL_AVX2_COMPARE
    // A column of another kind than float64 (missing rows settled afterwards) is converted in the
    // comparison rather than into a block first.
    if (util::has_avx2() && (converted(l, ColumnKind::F64) || converted(r, ColumnKind::F64))) {
        const std::size_t done = compare_converted(out, l, r, n, op);
        // The last rows (fewer than eight) as the block walk compares them.
        double tail_l[8], tail_r[8];
        auto tail = [&](Operand o, double* rows) {
            if (o.broadcast) return Lanes<double>::of_constant(lanes::first_f64(o.column));
            o.column.write_f64_rows(done, n, rows, 1);
            return Lanes<double>::in_place(rows);
        };
        compare_doubles(out + done, tail(l, tail_l), tail(r, tail_r), n - done, op);
        settle_missing(out, l, r, n, op);
        return result;
    }
#endif
    over_f64_blocks(l, r, n, [&](std::size_t begin, std::size_t m, const Lanes<double>& a, const Lanes<double>& b) {
        compare_doubles(out + begin, a, b, m, op);
    });
    return result;
}

// The truths of two byte operands compared, 32 rows a vector (lanes::zip_bytes). On vectors a
// comparison gives all-ones lanes, so every truth and result is masked with 1.
SARNEL_WIDEN_LOOP void compare_truths(std::uint8_t* out, const Lanes<std::uint8_t>& a, const Lanes<std::uint8_t>& b,
                                      std::size_t n, CompareOp op) {
    auto run = [&](auto holds) {
        lanes::zip_bytes<32>(out, a, b, n, [holds](auto x, auto y) { return holds((x != 0) & 1, (y != 0) & 1) & 1; });
    };
    switch (op) {
        case CompareOp::Eq: run([](auto x, auto y) { return x == y; }); break;
        case CompareOp::Ne: run([](auto x, auto y) { return x != y; }); break;
        case CompareOp::Lt: run([](auto x, auto y) { return x < y; }); break;
        case CompareOp::Le: run([](auto x, auto y) { return x <= y; }); break;
        case CompareOp::Gt: run([](auto x, auto y) { return x > y; }); break;
        case CompareOp::Ge: run([](auto x, auto y) { return x >= y; }); break;
    }
}

// `&`, `|` or `^` of two byte operands' truths (any nonzero byte is true), 32 rows a vector.
SARNEL_WIDEN_LOOP void combine_truths(std::uint8_t* out, const Lanes<std::uint8_t>& a, const Lanes<std::uint8_t>& b,
                                      std::size_t n, LogicalOp op) {
    switch (op) {
        case LogicalOp::And: lanes::zip_bytes<32>(out, a, b, n, [](auto x, auto y) { return ((x != 0) & (y != 0)) & 1; }); break;
        case LogicalOp::Or: lanes::zip_bytes<32>(out, a, b, n, [](auto x, auto y) { return ((x != 0) | (y != 0)) & 1; }); break;
        case LogicalOp::Xor: lanes::zip_bytes<32>(out, a, b, n, [](auto x, auto y) { return ((x != 0) ^ (y != 0)) & 1; }); break;
    }
}

// Two bool operands compared as their truth (any nonzero byte is true, true above false), 32
// rows at a time; missing rows are settled afterwards.
Buffer<std::uint8_t> compare_bools(Operand l, Operand r, std::size_t n, CompareOp op) {
    std::uint8_t* out = nullptr;
    Buffer<std::uint8_t> result = fresh_bytes(n, out);
    compare_truths(out, bool_lanes(l), bool_lanes(r), n, op);
    settle_missing(out, l, r, n, op);
    return result;
}

bool ordering_holds(int c, CompareOp op) {
    switch (op) {
        case CompareOp::Eq: return c == 0;
        case CompareOp::Ne: return c != 0;
        case CompareOp::Lt: return c < 0;
        case CompareOp::Le: return c <= 0;
        case CompareOp::Gt: return c > 0;
        case CompareOp::Ge: return c >= 0;
    }
    internal_error("unknown comparison operator");
}

// Rows compared by a three-way function of (left row, right row); none marks a missing side, which
// gives false for every operator but "!=".
template <class Get>
std::vector<std::uint8_t> compare_rows(Operand l, Operand r, std::size_t n, CompareOp op, Get three_way) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<int> c = three_way(l.broadcast ? 0 : i, r.broadcast ? 0 : i);
        out[i] = c ? (ordering_holds(*c, op) ? 1 : 0) : (op == CompareOp::Ne ? 1 : 0);
    }
    return out;
}

bool present(const SharedBitmap& b, std::size_t i) { return !b || b->get(i); }

// ---- three-valued logic ----

// Truth of every cell: value byte (0 where missing) and known byte.
struct Truth {
    Lanes<std::uint8_t> value;
    Lanes<std::uint8_t> known;  // constant 1 when no cell is missing
};

Truth truth_of(Operand o, std::size_t n) {
    const Column& c = o.column;
    const std::size_t rows = o.broadcast ? std::min<std::size_t>(c.len(), 1) : n;
    if (const auto* d = c.as<BoolData>(); d && !d->validity && !o.broadcast) {
        Truth t;
        t.value = Lanes<std::uint8_t>::in_place(d->values.data());
        t.known = Lanes<std::uint8_t>::of_constant(1);
        return t;
    }
    std::uint8_t* value = nullptr;
    Buffer<std::uint8_t> values = fresh_bytes(rows, value);
    switch (c.kind()) {
        case ColumnKind::F64: truth_rows(c.as<F64Data>()->values.data(), value, rows); break;  // NaN is true
        case ColumnKind::F32: truth_rows(c.as<F32Data>()->values.data(), value, rows); break;
        case ColumnKind::Bool: truth_rows(c.as<BoolData>()->values.data(), value, rows); break;
        case ColumnKind::I64: truth_rows(c.as<I64Data>()->values.data(), value, rows); break;
        case ColumnKind::I32: truth_rows(c.as<I32Data>()->values.data(), value, rows); break;
        case ColumnKind::Str: std::memset(value, 1, rows); break;  // a text reads as NaN
        case ColumnKind::Datetime: truth_rows(c.as<DatetimeData>()->values.data(), value, rows); break;  // NaT is true
    }
    const SharedBitmap* bitmap = c.validity();
    const bool has_missing = bitmap && *bitmap && c.kind() != ColumnKind::Str;
    Truth t;
    if (!has_missing) {
        t.known = Lanes<std::uint8_t>::of_constant(1);
    } else {
        std::vector<std::uint8_t> known(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            known[i] = (*bitmap)->get(i) ? 1 : 0;
            value[i] &= known[i];
        }
        t.known = o.broadcast ? Lanes<std::uint8_t>::of_constant(rows ? known[0] : 1) : Lanes<std::uint8_t>::of(std::move(known));
    }
    t.value = o.broadcast ? Lanes<std::uint8_t>::of_constant(rows ? value[0] : 0) : Lanes<std::uint8_t>::of(std::move(values));
    return t;
}

}  // namespace

Result<Column> arith(Operand left, Operand right, ArithOp op) {
    if (auto ok = check_numeric(left.column, right.column); !ok) return fail(std::move(ok.error()));
    return on_common_rows(left, right, [op](Operand l, Operand r, std::uint64_t n) { return arith_rows(l, r, n, op); });
}

Result<Column> true_divide(Operand left, Operand right) {
    if (auto ok = check_numeric(left.column, right.column); !ok) return fail(std::move(ok.error()));
    if (left.column.kind() == ColumnKind::Bool && right.column.kind() == ColumnKind::Bool)
        return fail(CoreError::type("division is not supported between two bool columns"));
    const std::uint64_t n = result_len(left, right);
    double* out = nullptr;
    Buffer<double> values = fresh_f64(n, out);
    quotients(out, left, right, n);
    return lanes::f64_column(std::move(values));
}

Result<Column> floor_divide(Operand left, Operand right) {
    if (auto ok = check_numeric(left.column, right.column); !ok) return fail(std::move(ok.error()));
    const ColumnKind lk = left.column.kind(), rk = right.column.kind();
    if (lk == ColumnKind::Bool && rk == ColumnKind::Bool)
        return fail(CoreError::type("floor division is not supported between two bool columns"));
    return on_common_rows(left, right, [&](Operand l, Operand r, std::uint64_t n) -> Result<Column> {
        const bool floats = lk == ColumnKind::F64 || lk == ColumnKind::F32 || rk == ColumnKind::F64 || rk == ColumnKind::F32;
        // One present zero divisor sends the whole operation to floats (infinities instead of a trap).
        if (floats || has_present_zero(r, n)) return float_floor_divide(l, r, n);
        return integer_floor_divide(l, r, n);
    });
}

Result<Column> compare(Operand left, Operand right, CompareOp op) {
    const ColumnKind lk = left.column.kind(), rk = right.column.kind();
    const bool byte_method = lk == ColumnKind::Bool && rk == ColumnKind::Bool;
    const bool float_method = is_numeric(lk) && is_numeric(rk) && !byte_method;
    const bool text_method = lk == ColumnKind::Str && rk == ColumnKind::Str;
    const bool instant_method = lk == ColumnKind::Datetime && rk == ColumnKind::Datetime;
    if (!(float_method || byte_method || text_method || instant_method)) {
        std::string msg = "cannot compare a ";
        write_dtype_name(msg, left.column.dtype());
        msg += " column with a ";
        write_dtype_name(msg, right.column.dtype());
        msg += " column";
        return fail(CoreError::type(std::move(msg)));
    }
    // Aligned operands always have one length; anything else is a caller's broken invariant.
    if (!left.broadcast && !right.broadcast && left.column.len() != right.column.len())
        internal_error("ops::compare: operands of different lengths");
    if ((left.broadcast && left.column.len() != 1) || (right.broadcast && right.column.len() != 1))
        internal_error("ops::compare: a broadcast operand must have one row");
    const std::size_t n = result_len(left, right);
    if (float_method) return Column(BoolData{nullptr, compare_numbers(left, right, n, op)});
    if (byte_method) return Column(BoolData{nullptr, compare_bools(left, right, n, op)});
    if (text_method) {
        const StrData& a = *left.column.as<StrData>();
        const StrData& b = *right.column.as<StrData>();
        return Column::from_bool(compare_rows(left, right, n, op, [&](std::size_t i, std::size_t j) -> std::optional<int> {
            if (!present(a.validity, i) || !present(b.validity, j)) return std::nullopt;
            // char_traits<char> compares as unsigned bytes, a proper prefix first.
            const int c = a.strings.row(i).compare(b.strings.row(j));
            return (c > 0) - (c < 0);
        }));
    }
    const auto a = left.column.as<DatetimeData>()->values.span(), b = right.column.as<DatetimeData>()->values.span();
    return Column::from_bool(compare_rows(left, right, n, op, [&](std::size_t i, std::size_t j) -> std::optional<int> {
        if (a[i] == NAT || b[j] == NAT) return std::nullopt;
        return (a[i] > b[j]) - (a[i] < b[j]);
    }));
}

Column logical(Operand left, Operand right, LogicalOp op) {
    const std::size_t n = result_len(left, right);
    const Truth a = truth_of(left, n), b = truth_of(right, n);
    std::uint8_t* out = nullptr;
    Buffer<std::uint8_t> values = fresh_bytes(n, out);
    const bool all_known = !a.known.data && !b.known.data && a.known.constant && b.known.constant;
    if (all_known) {
        combine_truths(out, a.value, b.value, n, op);  // truth bytes may be any nonzero value where true
        return Column(BoolData{nullptr, std::move(values)});
    }
    // Missing cells carry value 0, so `&` and `|` of the values are right wherever the row is known.
    std::vector<std::uint8_t> known(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t va = a.value.at(i) != 0, vb = b.value.at(i) != 0, ka = a.known.at(i), kb = b.known.at(i);
        std::uint8_t k = 0, v = 0;
        switch (op) {
            case LogicalOp::And:
                k = (ka & kb) | (ka & (va ^ 1)) | (kb & (vb ^ 1));
                v = va & vb;
                break;
            case LogicalOp::Or:
                k = (ka & kb) | va | vb;
                v = va | vb;
                break;
            case LogicalOp::Xor:
                k = ka & kb;
                v = va ^ vb;
                break;
        }
        known[i] = k;
        out[i] = v & k;
    }
    return Column(BoolData{ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, std::move(known))), std::move(values)});
}

Column invert(const Column& column) {
    const std::size_t n = column.len();
    std::uint8_t* out = nullptr;
    Buffer<std::uint8_t> values = fresh_bytes(n, out);
    switch (column.kind()) {
        case ColumnKind::F64: falsity_rows(column.as<F64Data>()->values.data(), out, n); break;  // NaN is true, so false here
        case ColumnKind::F32: falsity_rows(column.as<F32Data>()->values.data(), out, n); break;
        case ColumnKind::Bool: falsity_rows(column.as<BoolData>()->values.data(), out, n); break;
        case ColumnKind::I64: falsity_rows(column.as<I64Data>()->values.data(), out, n); break;
        case ColumnKind::I32: falsity_rows(column.as<I32Data>()->values.data(), out, n); break;
        case ColumnKind::Str: std::fill(out, out + n, 0); break;  // every text is true
        case ColumnKind::Datetime: falsity_rows(column.as<DatetimeData>()->values.data(), out, n); break;
    }
    const SharedBitmap* bitmap = column.validity();
    if (column.kind() == ColumnKind::Str || !bitmap || !*bitmap) return Column(BoolData{nullptr, std::move(values)});
    // A missing bool or integer cell stays missing, holding byte 0: each byte and-ed with its row's
    // presence, eight rows at a time from the bitmap's words.
    fold_presence(column, out, false);
    return Column(BoolData{*bitmap, std::move(values)});
}

}  // namespace sarnel::ops
