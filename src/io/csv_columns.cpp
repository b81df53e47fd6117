// Typing of a column read from CSV: int64, int64 with missing cells, float64, bool or str, the
// first that fits every cell.
#include <bit>
#include <charconv>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <limits>

#include "core/util/cpu.h"
#include "core/util/trim.h"
#include "core/util/large_pages.h"
#include "io/csv_columns.h"
#include "io/byte_words.h"
#include "io/csv_datetime.h"

namespace sarnel::io {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool equals_ascii_nocase(std::string_view text, std::string_view lower) noexcept {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Whether a decimal text the float reader found out of range names a huge magnitude (rather than
// a tiny one): the power of ten of its first non-zero digit is not negative.
bool is_huge_magnitude(std::string_view digits) noexcept {
    std::int64_t lead = 0;  // power of ten of the first non-zero digit, before the exponent
    bool found = false;
    std::size_t i = 0;
    std::int64_t int_digits = 0;
    for (; i < digits.size() && is_digit(digits[i]); ++i) {
        if (found || digits[i] != '0') {
            found = true;
            ++int_digits;
        }
    }
    if (found) {
        lead = int_digits - 1;
    }
    if (i < digits.size() && digits[i] == '.') {
        ++i;
        std::int64_t k = 0;
        for (; i < digits.size() && is_digit(digits[i]); ++i) {
            ++k;
            if (!found && digits[i] != '0') {
                found = true;
                lead = -k;
            }
        }
    }
    std::int64_t exp = 0;
    if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) neg = digits[i++] == '-';
        for (; i < digits.size() && is_digit(digits[i]); ++i) {
            if (exp < 1'000'000'000) exp = exp * 10 + (digits[i] - '0');
        }
        if (neg) exp = -exp;
    }
    return lead + exp >= 0;
}

// Powers of ten that doubles hold exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

using byte_words::bytes_above;
using byte_words::kByteOnes;

// A text of 1 to 8 bytes in the low bytes of a word, first byte lowest, zeros above; loaded
// with reads inside the text only (two overlapping ones from four bytes up).
[[gnu::always_inline]] inline std::uint64_t load_short(const char* p, std::size_t n) noexcept {
    if (n >= 4) {
        std::uint32_t lo;
        std::uint32_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return lo | (static_cast<std::uint64_t>(hi) << (8 * (n - 4)));
    }
    return static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
           static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << (8 * (n / 2)) |
           static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << (8 * (n - 1));
}


// The value of up to eight digit values (0..9), most significant in the lowest byte, with as
// many zero bytes above them as they are short of eight.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint64_t digits, std::size_t count) noexcept {
    std::uint64_t v = digits << (8 * (8 - count));  // leading zeros in the low bytes
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL) + (((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >> 32;
    return v & 0xFFFFFFFFULL;
}

// A text of 1 to 8 digits with at most one '.' among them, read without a branch per byte:
// the digits as an integer and how many follow the point. False for anything else (the caller
// then reads it the long way).
[[gnu::always_inline]] inline bool parse_short_decimal(std::string_view body, std::uint64_t& mantissa,
                                                       std::uint64_t& decimals) noexcept {
    if constexpr (std::endian::native != std::endian::little) return false;
    const std::size_t n = body.size();
    if (n - 1 >= 8) return false;  // 1 to 8 bytes (an empty text wraps)
    const std::uint64_t len_mask = ~std::uint64_t{0} >> (64 - 8 * n);
    const std::uint64_t t = (load_short(body.data(), n) ^ (kByteOnes * '0')) & len_mask;  // digits become 0..9
    const std::uint64_t not_digit = bytes_above(t, 9);  // the zero bytes past the text are digits here
    if (not_digit == 0) {
        mantissa = eight_digits(t, n);
        decimals = 0;
        return true;
    }
    // Exactly one byte is no digit, it is the point, and a digit is left beside it.
    if ((not_digit & (not_digit - 1)) != 0 || n == 1) return false;
    const std::size_t at = static_cast<std::size_t>(std::countr_zero(not_digit)) / 8;
    if (((t >> (8 * at)) & 0xFF) != ('.' ^ '0')) return false;
    const std::uint64_t below = (std::uint64_t{1} << (8 * at)) - 1;
    mantissa = eight_digits((t & below) | ((t >> 8) & ~below), n - 1);
    decimals = n - 1 - at;
    return true;
}

// Digits only, 1 to 8 of them.
[[gnu::always_inline]] inline bool parse_short_digits(std::string_view body, std::uint64_t& value) noexcept {
    if constexpr (std::endian::native != std::endian::little) return false;
    const std::size_t n = body.size();
    if (n - 1 >= 8) return false;
    const std::uint64_t len_mask = ~std::uint64_t{0} >> (64 - 8 * n);
    const std::uint64_t t = (load_short(body.data(), n) ^ (kByteOnes * '0')) & len_mask;
    if (bytes_above(t, 9) != 0) return false;
    value = eight_digits(t, n);
    return true;
}

// The powers of ten a short decimal divides by, then their negatives.
constexpr double kSignedPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, -1e0, -1e1, -1e2, -1e3, -1e4, -1e5, -1e6, -1e7};

// Plain decimals ("100.25", "7", ".5") whose digits make an integer of at most 2^53 with at most
// 22 decimals: the integer and the power of ten are exact doubles, so one division gives the
// correctly rounded value. Anything else is left to the general reader.
bool parse_simple_decimal(std::string_view body, double& value) noexcept {
    // Up to eight bytes: at most eight digits and seven decimals, well inside the exact range.
    if (std::uint64_t mantissa = 0, decimals = 0; parse_short_decimal(body, mantissa, decimals)) {
        value = static_cast<double>(mantissa) / kExactPowersOfTen[decimals];
        return true;
    }
    std::uint64_t m = 0;
    std::size_t i = 0;
    std::size_t digits = 0;
    for (; i < body.size() && is_digit(body[i]); ++i, ++digits) m = m * 10 + static_cast<std::uint64_t>(body[i] - '0');
    std::size_t decimals = 0;
    if (i < body.size() && body[i] == '.') {
        ++i;
        for (; i < body.size() && is_digit(body[i]); ++i, ++decimals) m = m * 10 + static_cast<std::uint64_t>(body[i] - '0');
    }
    if (i != body.size() || digits + decimals == 0 || digits + decimals > 19 || decimals > 22) return false;
    if (m > (std::uint64_t{1} << 53)) return false;
    value = static_cast<double>(m) / kExactPowersOfTen[decimals];
    return true;
}

[[gnu::always_inline]] inline std::string_view test_inline(std::string_view raw) noexcept {
    if (raw.empty()) return raw;
    const auto first = static_cast<unsigned char>(raw.front());
    const auto last = static_cast<unsigned char>(raw.back());
    // Every white-space character starts with a byte at or below 0x20 or a lead byte of 0xC2 and
    // up, and ends with a byte at or below 0x20 or a byte of 0x80 and up.
    if (first > 0x20 && first < 0xC2 && last > 0x20 && last < 0x80) return raw;
    return util::trim_space(raw);
}

// Whether trimming leaves the text as it is, decided from its two end bytes (as test_inline).
[[gnu::always_inline]] inline bool is_unpadded(std::string_view raw) noexcept {
    if (raw.empty()) return false;
    const auto first = static_cast<unsigned char>(raw.front());
    const auto last = static_cast<unsigned char>(raw.back());
    return first > 0x20 && first < 0xC2 && last > 0x20 && last < 0x80;
}

// A sign and 1 to 8 digits: the value parse_integer_inline gives.
[[gnu::always_inline]] inline bool parse_short_integer(std::string_view text, std::int64_t& value) noexcept {
    const bool neg = text[0] == '-';
    std::uint64_t digits = 0;
    if (!parse_short_digits(text.substr(neg || text[0] == '+' ? 1 : 0), digits)) return false;
    const auto v = static_cast<std::int64_t>(digits);
    value = neg ? -v : v;
    return true;
}

[[gnu::always_inline]] inline bool parse_integer_inline(std::string_view text, std::int64_t& value) noexcept {
    std::size_t i = 0;
    bool neg = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        neg = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    if (std::uint64_t small = 0; parse_short_digits(text.substr(i), small)) {  // below 10^8: no overflow
        const auto v = static_cast<std::int64_t>(small);
        value = neg ? -v : v;
        return true;
    }
    // Accumulate negatively so that the smallest value fits.
    std::int64_t acc = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (!is_digit(c)) return false;
        const int d = c - '0';
        if (acc < (kMin + d) / 10) return false;
        acc = acc * 10 - d;
    }
    if (!neg) {
        if (acc == kMin) return false;
        acc = -acc;
    }
    value = acc;
    return true;
}

// -v when `neg`, without a branch on a sign that varies from cell to cell (negation is a flip of
// the sign bit, NaN included).
[[gnu::always_inline]] inline double with_sign(double v, bool neg) noexcept {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ (static_cast<std::uint64_t>(neg) << 63));
}

// A sign and a short plain decimal (see parse_short_decimal): the value the general reader gives,
// without its checks for other forms.
[[gnu::always_inline]] inline bool parse_short_float(std::string_view text, double& value) noexcept {
    if (text.empty()) return false;
    const bool neg = text[0] == '-';
    std::uint64_t mantissa = 0;
    std::uint64_t decimals = 0;
    if (!parse_short_decimal(text.substr(neg || text[0] == '+' ? 1 : 0), mantissa, decimals)) return false;
    // Dividing by the signed power gives the negated quotient exactly (rounding to nearest is
    // symmetric), with the sign chosen by an index rather than a branch.
    value = static_cast<double>(mantissa) / kSignedPowersOfTen[neg ? 8 + decimals : decimals];
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define SARNEL_AVX512_PARSE gnu::target("avx512f,avx512dq,avx512cd,avx512bw")
// g++ 12's AVX-512 intrinsics pass an undefined vector as the unused merge operand, which it then
// reports as maybe used uninitialized once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Eight values as the lanes of a vector, built in registers: a vector load of eight scalar stores
// would wait for them to reach the cache.
[[SARNEL_AVX512_PARSE, gnu::always_inline]] inline __m512i lanes_of(const std::uint64_t* x) noexcept {
    auto pair = [](std::uint64_t lo, std::uint64_t hi) {
        return _mm_unpacklo_epi64(_mm_cvtsi64_si128(static_cast<long long>(lo)), _mm_cvtsi64_si128(static_cast<long long>(hi)));
    };
    const __m256i low = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(x[0], x[1])), pair(x[2], x[3]), 1);
    const __m256i high = _mm256_inserti128_si256(_mm256_castsi128_si256(pair(x[4], x[5])), pair(x[6], x[7]), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// Eight cells read as parse_short_float reads each, the word arithmetic done for the eight at
// once: true with their values in `out`, false when some cell is not of the short form (the
// caller then reads the eight one by one). Each cell's bytes are loaded as load_short loads them,
// inside the text only. Lanes convert and divide as the scalar form does (an exact conversion,
// one correctly rounded division by the signed power), so the values are the same bits.
[[SARNEL_AVX512_PARSE]] bool parse_short_floats8(const std::string_view* cells, std::uint64_t stride,
                                                 double* out) noexcept {
    std::uint64_t words[8];
    std::uint64_t lengths[8];
    std::uint64_t signs[8];
    for (std::size_t l = 0; l < 8; ++l) {
        const std::string_view text = cells[l * stride];
        if (text.empty()) return false;
        const bool neg = text[0] == '-';
        const std::size_t skip = neg || text[0] == '+' ? 1 : 0;
        const std::size_t n = text.size() - skip;
        if (n - 1 >= 8) return false;  // 1 to 8 bytes after the sign
        words[l] = load_short(text.data() + skip, n);
        lengths[l] = n;
        signs[l] = neg ? 8 : 0;  // the negative powers' place in kSignedPowersOfTen
    }
    const __m512i ones = _mm512_set1_epi64(-1);
    const __m512i n = lanes_of(lengths);
    const __m512i eight = _mm512_set1_epi64(8);
    // The text's bytes as digit values (a point becomes '.' ^ '0'), zeros above it.
    const __m512i len_mask = _mm512_srlv_epi64(ones, _mm512_sub_epi64(_mm512_set1_epi64(64), _mm512_slli_epi64(n, 3)));
    const __m512i t = _mm512_and_si512(_mm512_xor_si512(lanes_of(words), _mm512_set1_epi64(static_cast<long long>(kByteOnes * '0'))), len_mask);
    // bytes_above(t, 9): the high bit of every byte that is no digit.
    const __m512i highs = _mm512_set1_epi64(static_cast<long long>(byte_words::kByteHighs));
    const __m512i not_digit = _mm512_and_si512(
        _mm512_or_si512(_mm512_add_epi64(_mm512_andnot_si512(highs, t), _mm512_set1_epi64(static_cast<long long>(kByteOnes * (0x7F - 9)))), t),
        highs);
    const __m512i zero = _mm512_setzero_si512();
    const __mmask8 plain = _mm512_cmpeq_epi64_mask(not_digit, zero);
    // One byte that is no digit, a point, with a digit beside it.
    const __mmask8 one_stop = _mm512_cmpeq_epi64_mask(_mm512_and_si512(not_digit, _mm512_sub_epi64(not_digit, _mm512_set1_epi64(1))), zero) &
                              _mm512_cmpneq_epi64_mask(n, _mm512_set1_epi64(1)) & static_cast<__mmask8>(~plain);
    const __m512i stop_bit = _mm512_sub_epi64(_mm512_set1_epi64(63), _mm512_lzcnt_epi64(not_digit));  // 8 * at + 7
    const __m512i at8 = _mm512_sub_epi64(stop_bit, _mm512_set1_epi64(7));
    const __mmask8 pointed = one_stop & _mm512_cmpeq_epi64_mask(_mm512_and_si512(_mm512_srlv_epi64(t, at8), _mm512_set1_epi64(0xFF)),
                                                                _mm512_set1_epi64('.' ^ '0'));
    if (static_cast<__mmask8>(plain | pointed) != 0xFF) return false;
    const __m512i below = _mm512_sub_epi64(_mm512_sllv_epi64(_mm512_set1_epi64(1), at8), _mm512_set1_epi64(1));
    const __m512i joined = _mm512_or_si512(_mm512_and_si512(t, below), _mm512_andnot_si512(below, _mm512_srli_epi64(t, 8)));
    const __m512i digits = _mm512_mask_blend_epi64(pointed, t, joined);
    const __m512i count = _mm512_mask_sub_epi64(n, pointed, n, _mm512_set1_epi64(1));
    // eight_digits(digits, count)
    __m512i v = _mm512_sllv_epi64(digits, _mm512_slli_epi64(_mm512_sub_epi64(eight, count), 3));
    v = _mm512_add_epi64(_mm512_mullo_epi64(v, _mm512_set1_epi64(10)), _mm512_srli_epi64(v, 8));
    const __m512i pairs = _mm512_set1_epi64(0x000000FF000000FFLL);
    v = _mm512_srli_epi64(_mm512_add_epi64(_mm512_mullo_epi64(_mm512_and_si512(v, pairs), _mm512_set1_epi64(0x000F424000000064LL)),
                                           _mm512_mullo_epi64(_mm512_and_si512(_mm512_srli_epi64(v, 16), pairs),
                                                              _mm512_set1_epi64(0x0000271000000001LL))),
                          32);
    const __m512i mantissa = _mm512_and_si512(v, _mm512_set1_epi64(0xFFFFFFFFLL));
    // decimals = n - 1 - at for a pointed text, 0 for digits only; divided by the signed power
    const __m512i decimals = _mm512_maskz_sub_epi64(pointed, _mm512_sub_epi64(n, _mm512_set1_epi64(1)), _mm512_srli_epi64(at8, 3));
    const __m512d power = _mm512_permutex2var_pd(_mm512_loadu_pd(kSignedPowersOfTen), _mm512_or_si512(decimals, lanes_of(signs)),
                                                 _mm512_loadu_pd(kSignedPowersOfTen + 8));
    _mm512_storeu_pd(out, _mm512_div_pd(_mm512_cvtepu64_pd(mantissa), power));
    return true;
}
#pragma GCC diagnostic pop
#endif

[[gnu::always_inline]] inline bool parse_float_inline(std::string_view text, double& value) noexcept {
    if (text.empty()) return false;
    const bool neg = text[0] == '-';
    const std::string_view body = text.substr(neg || text[0] == '+' ? 1 : 0);
    if (body.empty()) return false;
    if (!is_digit(body[0]) && body[0] != '.') {
        if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity")) {
            value = neg ? -kInf : kInf;
            return true;
        }
        if (equals_ascii_nocase(body, "nan")) {
            value = kNaN;
            return true;
        }
        return false;
    }
    double v = 0;
    if (parse_simple_decimal(body, v)) {
        value = with_sign(v, neg);
        return true;
    }
    const char* end = body.data() + body.size();
    auto [ptr, ec] = std::from_chars(body.data(), end, v, std::chars_format::general);
    if (ptr != end) return false;
    if (ec == std::errc::result_out_of_range) {
        v = is_huge_magnitude(body) ? kInf : 0.0;
    } else if (ec != std::errc{}) {
        return false;
    }
    value = neg ? -v : v;
    return true;
}

}  // namespace

std::string_view test_text(std::string_view raw) noexcept { return test_inline(raw); }
bool parse_integer_text(std::string_view text, std::int64_t& value) noexcept { return parse_integer_inline(text, value); }
bool parse_float_text(std::string_view text, double& value) noexcept { return parse_float_inline(text, value); }

bool is_bool_text(std::string_view text, bool& value) noexcept {
    if (equals_ascii_nocase(text, "true")) {
        value = true;
        return true;
    }
    if (equals_ascii_nocase(text, "false")) {
        value = false;
        return true;
    }
    return false;
}

void ByteArena::reserve(std::uint64_t n) {
    if (n <= cap_) return;
    auto* grown = static_cast<std::uint8_t*>(util::allocate_large(n));
    if (size_ > 0) std::memcpy(grown, data_, size_);
    util::release_large(data_, cap_);
    data_ = grown;
    cap_ = n;
}

ByteArena::~ByteArena() { util::release_large(data_, cap_); }

Buffer<std::uint8_t> ByteArena::into_buffer() {
    // Back to the kept large blocks when the last holder lets go: the texts of the next file read
    // then land in pages already mapped.
    std::shared_ptr<std::uint8_t> owner(data_, [cap = cap_](std::uint8_t* p) { util::release_large(p, cap); });
    const std::uint8_t* data = data_;
    const std::uint64_t size = size_;
    data_ = nullptr;
    size_ = cap_ = 0;
    return Buffer<std::uint8_t>::external(data, size, std::move(owner));
}

void ColumnBuilder::reserve(std::uint64_t rows, std::uint64_t text_bytes) {
    // Large stores take 2 MiB pages: filling them then faults once per 2 MiB.
    auto reserve_large = [](auto& values, std::uint64_t n) {
        values.reserve(n);
        util::advise_large(values.data(), values.capacity() * sizeof(values[0]));
    };
    switch (mode_) {
        case Mode::Int: reserve_large(ints_, rows); return;
        case Mode::Float: reserve_large(floats_, rows); return;
        case Mode::Datetime: reserve_large(instants_, rows); return;
        case Mode::Text:
            reserve_large(texts_.offsets, rows + 1);
            texts_.bytes.reserve(text_bytes);
            return;
        case Mode::Deferred: return;
    }
}

// The common cells in few instructions: a plain number with no white space around it and no NA
// text that could equal it (an NA set without number-like texts cannot hold a text of a sign,
// digits and a point). False for everything else, and when the store is full.
[[gnu::always_inline]] inline bool ColumnBuilder::push_int_fast(std::string_view raw, const NaSet& na) {
    std::int64_t v = 0;
    if (na.has_number_like_text() || !is_unpadded(raw) || ints_.size() == ints_.capacity() ||
        !parse_short_integer(raw, v)) [[unlikely]] {
        return false;
    }
    ints_.push_back(v);
    any_present_ = true;
    if (v == 0 && raw[0] == '-') [[unlikely]] negative_zero_.push_back(rows_ - 1);
    return true;
}

[[gnu::always_inline]] inline bool ColumnBuilder::push_float_fast(std::string_view raw, const NaSet& na) {
    double d = 0;
    if (na.has_number_like_text() || !is_unpadded(raw) || floats_.size() == floats_.capacity() ||
        !parse_short_float(raw, d)) [[unlikely]] {
        return false;
    }
    floats_.push_back(d);
    return true;
}

// Inlined into the loops over a column's cells, whose branch to the general reader then stays in
// the loop.
[[gnu::always_inline]] inline void ColumnBuilder::push_int(std::string_view raw, const NaSet& na) {
    if (!push_int_fast(raw, na)) push_int_general(raw, na);
}

[[gnu::always_inline]] inline void ColumnBuilder::push_float(std::string_view raw, const NaSet& na) {
    if (!push_float_fast(raw, na)) push_float_general(raw, na);
}

void ColumnBuilder::push(std::string_view raw, const NaSet& na) {
    ++rows_;
    switch (mode_) {
        case Mode::Int: push_int(raw, na); return;
        case Mode::Float: push_float(raw, na); return;
        case Mode::Text: push_text(raw, na); return;
        case Mode::Datetime: push_datetime(raw, na); return;
        case Mode::Deferred: return;
    }
}

void ColumnBuilder::push_text(std::string_view raw, const NaSet& na) { add_text(raw, na); }

// Inlined where the cells of a text column are added one after another.
[[gnu::always_inline]] inline void ColumnBuilder::add_text(std::string_view raw, const NaSet& na) {
    const std::string_view t = test_inline(raw);
    if (na.contains(t)) [[unlikely]] missing_.push_back(texts_.rows());
    if (texts_all_bool_) {
        bool b = false;
        texts_all_bool_ = is_bool_text(t, b);
        if (texts_all_bool_) {
            bools_.push_back(b ? 1 : 0);
        } else {
            std::vector<std::uint8_t>().swap(bools_);
        }
    }
    texts_.push(raw);
}

// A loop for one type at a time; a column that changes type part way goes on cell by cell.
void ColumnBuilder::push_cells(const std::string_view* cells, std::uint64_t stride, std::uint64_t count,
                               const NaSet& na) {
    std::uint64_t i = 0;
    if (mode_ == Mode::Float) {
#if defined(__x86_64__) && defined(__GNUC__)
        // Eight cells at a time while all eight are of the short form; the eight one by one when not.
        if (util::has_avx512_dq_cd_bw() && !na.has_number_like_text()) {
            while (i + 8 <= count && mode_ == Mode::Float) {
                double eight[8];
                if (parse_short_floats8(cells + i * stride, stride, eight)) {
                    floats_.insert(floats_.end(), eight, eight + 8);
                    rows_ += 8;
                    i += 8;
                    continue;
                }
                for (const std::uint64_t end = i + 8; i < end && mode_ == Mode::Float; ++i) {
                    ++rows_;
                    push_float(cells[i * stride], na);
                }
            }
        }
#endif
        for (; i < count && mode_ == Mode::Float; ++i) {
            ++rows_;
            push_float(cells[i * stride], na);
        }
    } else if (mode_ == Mode::Int) {
        for (; i < count && mode_ == Mode::Int; ++i) {
            ++rows_;
            push_int(cells[i * stride], na);
        }
    } else if (mode_ == Mode::Datetime) {
        for (; i < count && mode_ == Mode::Datetime; ++i) {
            ++rows_;
            push_datetime(cells[i * stride], na);
        }
    } else if (mode_ == Mode::Text) {
        rows_ += count;
        for (; i < count; ++i) add_text(cells[i * stride], na);
    }
    for (; i < count; ++i) push(cells[i * stride], na);
}

void ColumnBuilder::push_int_general(std::string_view raw, const NaSet& na) {
    const std::string_view t = test_inline(raw);
    std::int64_t v = 0;
    if (na.contains(t)) {
        ints_.push_back(0);
        missing_.push_back(rows_ - 1);
    } else if (parse_integer_inline(t, v)) {
        ints_.push_back(v);
        any_present_ = true;
        if (v == 0 && t[0] == '-') negative_zero_.push_back(rows_ - 1);
    } else if (double d = 0; parse_float_inline(t, d)) {
        to_float();
        floats_.push_back(d);
    } else {
        to_text(raw, na);
    }
}

void ColumnBuilder::push_float_general(std::string_view raw, const NaSet& na) {
    const std::string_view t = test_inline(raw);
    double d = kNaN;
    if (na.contains(t) || parse_float_inline(t, d)) {
        floats_.push_back(d);
    } else {
        to_text(raw, na);
    }
}

void ColumnBuilder::push_datetime(std::string_view raw, const NaSet& na) {
    std::int64_t v = 0;
    if (parse_iso_datetime(raw, TzSpec::utc(), v)) [[likely]] {
        instants_.push_back(v);
        return;
    }
    std::vector<std::int64_t>().swap(instants_);
    if (rows_ == 1) {
        // Nothing read yet: the usual typing from this cell on.
        mode_ = Mode::Int;
        push_int(raw, na);
    } else {
        // The cells before were datetime texts, so the column is text (none of them is a number, a
        // boolean or missing); its texts are gathered again.
        mode_ = Mode::Deferred;
    }
}

// The integers read so far as floats: an integer text reads as the same double its value
// converts to, except a signed zero, whose sign the float keeps.
void ColumnBuilder::to_float() {
    floats_.reserve(std::max<std::uint64_t>(ints_.capacity(), rows_));
    util::advise_large(floats_.data(), floats_.capacity() * sizeof(double));
    for (const std::int64_t v : ints_) floats_.push_back(static_cast<double>(v));
    for (const std::uint64_t r : missing_) floats_[r] = kNaN;
    for (const std::uint64_t r : negative_zero_) floats_[r] = -0.0;
    std::vector<std::int64_t>().swap(ints_);
    std::vector<std::uint64_t>().swap(missing_);
    std::vector<std::uint64_t>().swap(negative_zero_);
    mode_ = Mode::Float;
}

void ColumnBuilder::to_text(std::string_view raw, const NaSet& na) {
    std::vector<std::int64_t>().swap(ints_);
    std::vector<std::uint64_t>().swap(missing_);
    std::vector<std::uint64_t>().swap(negative_zero_);
    std::vector<double>().swap(floats_);
    if (rows_ == 1) {
        mode_ = Mode::Text;
        push_text(raw, na);
    } else {
        mode_ = Mode::Deferred;
    }
}

namespace {

// The validity of `rows` cells of which the rows in `missing` are missing.
ValidityBitmap present_except(std::uint64_t rows, const std::vector<std::uint64_t>& missing) {
    ValidityBitmap present = ValidityBitmap::all_set(rows);
    for (const std::uint64_t r : missing) present.clear(r);
    return present;
}

}  // namespace

Column ColumnBuilder::finish() {
    if (rows_ == 0) return Column(StrData{nullptr, StrBuf::empty()});
    if (mode_ == Mode::Int) {
        if (!any_present_) return Column::from_f64(std::vector<double>(rows_, kNaN));
        SharedBitmap validity;
        if (!missing_.empty()) validity = ValidityBitmap::into_shared(present_except(rows_, missing_));
        return Column::from_i64_with_validity(std::move(ints_), std::move(validity));
    }
    if (mode_ == Mode::Float) return Column::from_f64(std::move(floats_));
    if (mode_ == Mode::Datetime) return Column::from_datetime_ns(std::move(instants_));
    if (texts_.rows() != rows_) internal_error("CSV column texts do not cover every row");

    // bool: every cell, missing ones included, is true or false in any letter case.
    if (texts_all_bool_) return Column::from_bool(std::move(bools_));

    // str: the raw texts, missing cells keeping theirs behind a cleared bit.
    SharedBitmap validity = ValidityBitmap::into_shared(present_except(rows_, missing_));
    StrBuf strings{Buffer<std::uint64_t>(std::move(texts_.offsets)), texts_.bytes.into_buffer()};
    return Column(StrData{std::move(validity), std::move(strings)});
}

}  // namespace sarnel::io
