// Column::cast: every (source kind, target dtype) pair has one rule. Lossy conversions that would
// go unnoticed are refused; float to int64 truncates, text is trimmed, blank text is missing.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "core/column.h"
#include "core/column/cast_datetime.h"
#include "core/column/elementwise.h"
#include "core/column/lanes.h"
#include "core/column/ops.h"
#include "core/datetime.h"
#include "core/util/float_text.h"
#include "core/util/cpu.h"
#include "core/util/int_math.h"
#include "core/util/quote.h"
#include "core/util/trim.h"

namespace sarnel {
namespace {

SharedBitmap presence_bitmap(const Column& c) {
    const std::uint64_t n = c.len();
    std::vector<std::uint8_t> flags(n);
    for (std::uint64_t i = 0; i < n; ++i) flags[i] = c.is_valid(i) ? 1 : 0;
    return ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, std::move(flags)));
}

// ---- numbers to numbers --------------------------------------------------------------------

// The column's values as float64 (missing rows NaN), written once into a fresh buffer.
Column f64_of(const Column& c) {
    double* out = nullptr;
    Buffer<double> values = ops::fresh_f64(c.len(), out);
    c.write_f64_rows(0, c.len(), out, 1);
    return Column(F64Data{std::move(values)});
}

// The first row whose value is not finite (n when none), every row before it converted as
// util::saturating_cast does (truncated toward zero, clamped to the int64 range). A block of 64 rows
// at a time with no branch per row: the truncating instruction gives the least int64 for every value
// out of range, which is the clamp below the range and one past the clamp above it.
template <class T>
std::size_t floats_to_int64_rows(const T* __restrict in, std::int64_t* __restrict out, std::size_t n) {
#if defined(__SSE2__) && defined(__x86_64__)
    constexpr T upper = static_cast<T>(9223372036854775808.0);  // 2^63, exact in both widths
    for (std::size_t i = 0; i < n; i += 64) {
        const std::size_t m = std::min<std::size_t>(64, n - i);
        bool finite = true;
        for (std::size_t j = 0; j < m; ++j) {
            const T x = in[i + j];
            finite &= x - x == 0;  // NaN for NaN and the infinities
            std::int64_t r;
            if constexpr (std::is_same_v<T, double>) {
                r = _mm_cvttsd_si64(_mm_set_sd(x));
            } else {
                r = _mm_cvttss_si64(_mm_set_ss(x));
            }
            out[i + j] = static_cast<std::int64_t>(static_cast<std::uint64_t>(r) - (x >= upper ? 1U : 0U));
        }
        if (!finite) {
            for (std::size_t j = 0; j < m; ++j)
                if (!std::isfinite(in[i + j])) return i + j;
        }
    }
    return n;
#else
    for (std::size_t i = 0; i < n; ++i) {
        const T x = in[i];
        if (!std::isfinite(x)) return i;
        out[i] = util::saturating_cast<std::int64_t>(x);
    }
    return n;
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
#define SARNEL_HAS_AVX2_CASTS 1
// As floats_to_int64_rows, four rows a step with AVX2 (which has no conversion to int64): each value
// truncated, then, when it lies below 2^51 in magnitude, added to 1.5 * 2^52, where one unit is one
// step of the float's last bit, so that the sum's bits less the constant's are the integer exactly.
// A block of 64 rows holding a larger value, an infinity or NaN is done again by the scalar loop.
template <class T>
[[gnu::target("avx2")]] std::size_t floats_to_int64_avx2(const T* __restrict in, std::int64_t* __restrict out,
                                                         std::size_t n) {
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256d limit = _mm256_set1_pd(2251799813685248.0);  // 2^51
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256i magic_bits = _mm256_castpd_si256(magic);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256d small = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        for (std::size_t j = i; j < i + 64; j += 4) {
            __m256d x;
            if constexpr (std::is_same_v<T, double>) {
                x = _mm256_loadu_pd(in + j);
            } else {
                x = _mm256_cvtps_pd(_mm_loadu_ps(in + j));
            }
            small = _mm256_and_pd(small, _mm256_cmp_pd(_mm256_andnot_pd(sign, x), limit, _CMP_LT_OQ));
            const __m256d t = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const __m256i r = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(t, magic)), magic_bits);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), r);
        }
        if (_mm256_movemask_pd(small) != 15) {
            if (const std::size_t bad = floats_to_int64_rows(in + i, out + i, 64); bad < 64) return i + bad;
        }
    }
    if (const std::size_t bad = floats_to_int64_rows(in + i, out + i, n - i); bad < n - i) return i + bad;
    return n;
}
#endif

template <class T>
Result<Column> floats_to_int64(std::span<const T> v) {
    std::int64_t* out = nullptr;
    Buffer<std::int64_t> values = ops::fresh_values(v.size(), out);
#if defined(SARNEL_HAS_AVX2_CASTS)
    const std::size_t bad = util::has_avx2() ? floats_to_int64_avx2(v.data(), out, v.size())
                                             : floats_to_int64_rows(v.data(), out, v.size());
#else
    const std::size_t bad = floats_to_int64_rows(v.data(), out, v.size());
#endif
    if (bad < v.size()) {
        std::string msg = "cannot convert non-finite value (";
        util::append_float_text(msg, v[bad]);
        msg += ") to int64 (NaN / inf); fill or drop it first";
        return fail(CoreError::value(std::move(msg)));
    }
    return Column(I64Data{nullptr, std::move(values)});
}

// Whether a value is a whole number within the int32 range (so NaN and the infinities are not).
template <class T>
bool whole_int32(T v) {
    const double x = static_cast<double>(v);
    return std::isfinite(x) && x == std::trunc(x) && x >= -2147483648.0 && x <= 2147483647.0;
}

// The first row whose value is not whole_int32 (n when none), every row before it converted. A
// block of 64 rows at a time, a vector of rows a step: a value passes when its truncation to int32
// reads back as itself; the truncating instruction gives the least int32 for every value out of range
// and NaN, which reads back as itself only for that value, which is in range.
template <class T>
std::size_t floats_to_int32_rows(const T* __restrict in, std::int32_t* __restrict out, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= n; i += 64) {
        int ok = -1;
        if constexpr (std::is_same_v<T, double>) {
            for (std::size_t j = i; j < i + 64; j += 2) {
                const __m128d x = _mm_loadu_pd(in + j);
                const __m128i w = _mm_cvttpd_epi32(x);
                ok &= _mm_movemask_pd(_mm_cmpeq_pd(_mm_cvtepi32_pd(w), x));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), w);
            }
            if (ok != 3) break;
        } else {
            for (std::size_t j = i; j < i + 64; j += 4) {
                const __m128 x = _mm_loadu_ps(in + j);
                const __m128i w = _mm_cvttps_epi32(x);
                ok &= _mm_movemask_ps(_mm_cmpeq_ps(_mm_cvtepi32_ps(w), x));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), w);
            }
            if (ok != 15) break;
        }
    }
#endif
    for (; i < n; ++i) {
        if (!whole_int32(in[i])) return i;
        out[i] = static_cast<std::int32_t>(in[i]);
    }
    return n;
}

#if defined(SARNEL_HAS_AVX2_CASTS)
// As floats_to_int32_rows, a 32-byte vector of rows a step with AVX2 (the same truncating
// instruction and the same test, on wider vectors); the first block that fails, and the rows after
// the last whole block, are left to floats_to_int32_rows.
template <class T>
[[gnu::target("avx2")]] std::size_t floats_to_int32_avx2(const T* __restrict in, std::int32_t* __restrict out,
                                                         std::size_t n) {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        int ok = -1;
        if constexpr (std::is_same_v<T, double>) {
            for (std::size_t j = i; j < i + 64; j += 4) {
                const __m256d x = _mm256_loadu_pd(in + j);
                const __m128i w = _mm256_cvttpd_epi32(x);
                ok &= _mm256_movemask_pd(_mm256_cmp_pd(_mm256_cvtepi32_pd(w), x, _CMP_EQ_OQ));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), w);
            }
            if (ok != 15) break;
        } else {
            for (std::size_t j = i; j < i + 64; j += 8) {
                const __m256 x = _mm256_loadu_ps(in + j);
                const __m256i w = _mm256_cvttps_epi32(x);
                ok &= _mm256_movemask_ps(_mm256_cmp_ps(_mm256_cvtepi32_ps(w), x, _CMP_EQ_OQ));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), w);
            }
            if (ok != 255) break;
        }
    }
    return i + floats_to_int32_rows(in + i, out + i, n - i);
}
#endif

template <class T>
Result<Column> floats_to_int32(std::span<const T> v) {
    std::int32_t* out = nullptr;
    Buffer<std::int32_t> values = ops::fresh_values(v.size(), out);
#if defined(SARNEL_HAS_AVX2_CASTS)
    const std::size_t bad = util::has_avx2() ? floats_to_int32_avx2(v.data(), out, v.size())
                                             : floats_to_int32_rows(v.data(), out, v.size());
#else
    const std::size_t bad = floats_to_int32_rows(v.data(), out, v.size());
#endif
    if (bad < v.size()) {
        std::string msg = "cannot convert ";
        util::append_float_text(msg, static_cast<double>(v[bad]));
        msg += " to int32 (non-finite / non-integral / out of range)";
        return fail(CoreError::value(std::move(msg)));
    }
    return Column(I32Data{nullptr, std::move(values)});
}

// Up to 64 rows: each value's truth as a byte (true when not zero, NaN included) and its presence
// (not NaN) as one bit of the word returned, bit k for row k. Sixteen rows a step read once for both:
// the truth lanes packed to bytes as lanes::truth_bytes packs them, the presence lanes as bits.
template <class T>
std::uint64_t truths_and_presence(const T* __restrict in, std::uint8_t* __restrict out, std::size_t n) {
    std::uint64_t word = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    // Rows j..j+3: their truths as four int32 lanes, their presence or-ed into the word.
    auto four = [&](std::size_t j) -> __m128i {
        if constexpr (std::is_same_v<T, double>) {
            const __m128d a = _mm_loadu_pd(in + j), b = _mm_loadu_pd(in + j + 2);
            const __m128d zero = _mm_setzero_pd();
            const auto bits = _mm_movemask_pd(_mm_cmpord_pd(a, a)) | (_mm_movemask_pd(_mm_cmpord_pd(b, b)) << 2);
            word |= static_cast<std::uint64_t>(bits) << j;
            return _mm_castps_si128(_mm_shuffle_ps(_mm_castpd_ps(_mm_cmpneq_pd(a, zero)),
                                                   _mm_castpd_ps(_mm_cmpneq_pd(b, zero)), _MM_SHUFFLE(2, 0, 2, 0)));
        } else {
            const __m128 a = _mm_loadu_ps(in + j);
            word |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_cmpord_ps(a, a))) << j;
            return _mm_castps_si128(_mm_cmpneq_ps(a, _mm_setzero_ps()));
        }
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i lo = _mm_packs_epi32(four(i), four(i + 4));
        const __m128i hi = _mm_packs_epi32(four(i + 8), four(i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packs_epi16(lo, hi), one));
    }
#endif
    for (; i < n; ++i) {
        out[i] = in[i] != 0 ? 1 : 0;
        word |= static_cast<std::uint64_t>(!std::isnan(in[i])) << i;
    }
    return word;
}

// The truths and the presence words of n rows; whether every row is present.
template <class T>
bool floats_to_bool_words(const T* in, std::uint8_t* out, std::uint64_t* words, std::size_t n) {
    std::uint64_t all = ~std::uint64_t{0};
    for (std::size_t i = 0; i + 64 <= n; i += 64) all &= words[i / 64] = truths_and_presence(in + i, out + i, 64);
    if (const std::size_t tail = n % 64; tail != 0) {
        const std::uint64_t w = truths_and_presence(in + n - tail, out + n - tail, tail);
        words[n / 64] = w;
        all &= w | (~std::uint64_t{0} << tail);
    }
    return all == ~std::uint64_t{0};
}
SARNEL_WIDEN_LOOP bool floats_to_bool_rows(const double* in, std::uint8_t* out, std::uint64_t* words, std::size_t n) {
    return floats_to_bool_words(in, out, words, n);
}
SARNEL_WIDEN_LOOP bool floats_to_bool_rows(const float* in, std::uint8_t* out, std::uint64_t* words, std::size_t n) {
    return floats_to_bool_words(in, out, words, n);
}

#if defined(SARNEL_HAS_AVX2_CASTS)
// As truths_and_presence, 32 rows a step with AVX2: the same comparisons (not equal to zero,
// unordered, so NaN is true; ordered with itself for presence) on 32-byte vectors, the masks packed
// to one byte a row as lanes::truth_bytes packs them. Packing works within 128-bit halves, so the
// bytes come out in fours of rows interleaved between the halves, put back in order by one
// permute (and, for doubles, whose pairs of vectors are packed to eight rows first, by a shuffle
// of each half's bytes). The rows after the last step go to truths_and_presence.
template <class T>
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t truths_and_presence_avx2(const T* __restrict in,
                                                                                       std::uint8_t* __restrict out,
                                                                                       std::size_t n) {
    std::uint64_t word = 0;
    std::size_t i = 0;
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i pairs = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15,  //
                                           0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
    for (; i + 32 <= n; i += 32) {
        __m256i t[4], p[4];  // eight rows each, as int32 masks
#pragma GCC unroll 4
        for (std::size_t k = 0; k < 4; ++k) {
            if constexpr (std::is_same_v<T, double>) {
                const __m256d a = _mm256_loadu_pd(in + i + 8 * k), b = _mm256_loadu_pd(in + i + 8 * k + 4);
                const __m256d zero = _mm256_setzero_pd();
                // Rows 0, 1, 4, 5 in the low half, 2, 3, 6, 7 in the high half.
                t[k] = _mm256_packs_epi32(_mm256_castpd_si256(_mm256_cmp_pd(a, zero, _CMP_NEQ_UQ)),
                                          _mm256_castpd_si256(_mm256_cmp_pd(b, zero, _CMP_NEQ_UQ)));
                p[k] = _mm256_packs_epi32(_mm256_castpd_si256(_mm256_cmp_pd(a, a, _CMP_ORD_Q)),
                                          _mm256_castpd_si256(_mm256_cmp_pd(b, b, _CMP_ORD_Q)));
            } else {
                const __m256 x = _mm256_loadu_ps(in + i + 8 * k);
                t[k] = _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_NEQ_UQ));
                p[k] = _mm256_castps_si256(_mm256_cmp_ps(x, x, _CMP_ORD_Q));
            }
        }
        __m256i tb = _mm256_permutevar8x32_epi32(
            _mm256_packs_epi16(_mm256_packs_epi32(t[0], t[1]), _mm256_packs_epi32(t[2], t[3])), order);
        __m256i pb = _mm256_permutevar8x32_epi32(
            _mm256_packs_epi16(_mm256_packs_epi32(p[0], p[1]), _mm256_packs_epi32(p[2], p[3])), order);
        if constexpr (std::is_same_v<T, double>) {
            tb = _mm256_shuffle_epi8(tb, pairs);
            pb = _mm256_shuffle_epi8(pb, pairs);
        }
        word |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(pb))) << i;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_and_si256(tb, one));
    }
    if (i < n) word |= truths_and_presence(in + i, out + i, n - i) << i;
    return word;
}

// floats_to_bool_words with the 32-row step.
template <class T>
[[gnu::target("avx2")]] bool floats_to_bool_avx2(const T* in, std::uint8_t* out, std::uint64_t* words, std::size_t n) {
    std::uint64_t all = ~std::uint64_t{0};
    for (std::size_t i = 0; i + 64 <= n; i += 64) all &= words[i / 64] = truths_and_presence_avx2(in + i, out + i, 64);
    if (const std::size_t tail = n % 64; tail != 0) {
        const std::uint64_t w = truths_and_presence_avx2(in + n - tail, out + n - tail, tail);
        words[n / 64] = w;
        all &= w | (~std::uint64_t{0} << tail);
    }
    return all == ~std::uint64_t{0};
}
#endif

// A float's truth (NaN true) with NaN rows missing.
template <class T>
Column floats_to_bool(std::span<const T> v) {
    const std::size_t n = v.size();
    std::uint8_t* out = nullptr;
    Buffer<std::uint8_t> values = ops::fresh_bytes(n, out);
    ValidityBitmap present;
    present.len = n;
    present.words.resize(ValidityBitmap::word_count(n));
#if defined(SARNEL_HAS_AVX2_CASTS)
    const bool all = util::has_avx2() ? floats_to_bool_avx2(v.data(), out, present.words.data(), n)
                                      : floats_to_bool_rows(v.data(), out, present.words.data(), n);
#else
    const bool all = floats_to_bool_rows(v.data(), out, present.words.data(), n);
#endif
    if (all) return Column(BoolData{nullptr, std::move(values)});
    return Column(BoolData{ValidityBitmap::into_shared(std::move(present)), std::move(values)});
}

SARNEL_WIDEN_LOOP void ints_to_bool_rows(const std::int64_t* in, std::uint8_t* out, std::size_t n) {
    ops::lanes::truth_bytes<ops::lanes::Read::Truth>(in, out, n);
}
SARNEL_WIDEN_LOOP void ints_to_bool_rows(const std::int32_t* in, std::uint8_t* out, std::size_t n) {
    ops::lanes::truth_bytes<ops::lanes::Read::Truth>(in, out, n);
}

template <class T>
Column ints_to_bool(std::span<const T> v, const SharedBitmap& validity) {
    std::uint8_t* out = nullptr;
    Buffer<std::uint8_t> values = ops::fresh_bytes(v.size(), out);
    ints_to_bool_rows(v.data(), out, v.size());
    return Column(BoolData{validity, std::move(values)});
}

// Bools as their truths 0 or 1, int32 values as they are.
SARNEL_WIDEN_LOOP void widen_rows(const std::uint8_t* in, std::int64_t* out, std::size_t n) {
    ops::lanes::convert_rows<4, ops::lanes::Read::Truth>(in, out, n);
}
SARNEL_WIDEN_LOOP void widen_rows(const std::uint8_t* in, std::int32_t* out, std::size_t n) {
    ops::lanes::convert_rows<8, ops::lanes::Read::Truth>(in, out, n);
}
SARNEL_WIDEN_LOOP void widen_rows(const std::int32_t* in, std::int64_t* out, std::size_t n) {
    ops::lanes::convert_rows<4, ops::lanes::Read::Value>(in, out, n);
}

template <class To, class From>
Buffer<To> widen(std::span<const From> v) {
    To* out = nullptr;
    Buffer<To> values = ops::fresh_values(v.size(), out);
    widen_rows(v.data(), out, v.size());
    return values;
}

// The column's values as float64 (missing NaN), each rounded to float32: a block at a time through
// a float64 scratch that stays in the cache.
Column f32_of(const Column& c) {
    const std::uint64_t n = c.len();
    float* out = nullptr;
    Buffer<float> values = ops::fresh_values(n, out);
    constexpr std::uint64_t kBlock = 2048;
    double scratch[kBlock];
    for (std::uint64_t i = 0; i < n; i += kBlock) {
        const std::uint64_t m = std::min(kBlock, n - i);
        c.write_f64_rows(i, i + m, scratch, 1);
        ops::narrow_to_f32_rows(out + i, scratch, m);
    }
    return Column(F32Data{std::move(values)});
}

#if defined(SARNEL_HAS_AVX2_CASTS)
// Int64 values as float32, each through its float64 as f32_of rounds it, four rows a step with AVX2
// (which has no conversion of int64): a value in [-2^51, 2^51) added to the bits of 1.5 * 2^52 is
// that double plus the value exactly, and subtracting the double leaves the value's float64, which
// cvtpd2ps rounds as narrow_to_f32 does. A block of 64 rows holding a larger value is done again row
// by row.
[[gnu::target("avx2")]] void int64_to_f32_avx2(const std::int64_t* __restrict in, float* __restrict out, std::size_t n) {
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256i magic_bits = _mm256_castpd_si256(magic);
    const __m256i half_range = _mm256_set1_epi64x(std::int64_t{1} << 51);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i outside = _mm256_setzero_si256();
        for (std::size_t j = i; j < i + 64; j += 4) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
            outside = _mm256_or_si256(outside, _mm256_srli_epi64(_mm256_add_epi64(x, half_range), 52));
            const __m256d d = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(x, magic_bits)), magic);
            _mm_storeu_ps(out + j, _mm256_cvtpd_ps(d));
        }
        if (!_mm256_testz_si256(outside, outside)) {
            for (std::size_t j = i; j < i + 64; ++j) out[j] = ops::narrow_to_f32(static_cast<double>(in[j]));
        }
    }
    for (; i < n; ++i) out[i] = ops::narrow_to_f32(static_cast<double>(in[i]));
}
#endif

// Int32 values and bool truths as float32 directly: each is a float64 exactly, so rounding it once
// to float32 gives what rounding its float64 gives.
SARNEL_WIDEN_LOOP void f32_rows(const std::int32_t* in, float* out, std::size_t n) {
    ops::lanes::convert_rows<8, ops::lanes::Read::Value>(in, out, n);
}
SARNEL_WIDEN_LOOP void f32_rows(const std::uint8_t* in, float* out, std::size_t n) {
    ops::lanes::convert_rows<8, ops::lanes::Read::Truth>(in, out, n);
}

// As f32_of for int32 and bool columns (and int64 ones with AVX2): the values converted, then NaN
// at each missing row.
template <class D>
Column small_ints_to_f32(const D& d) {
    const auto v = d.values.span();
    float* out = nullptr;
    Buffer<float> values = ops::fresh_values(v.size(), out);
#if defined(SARNEL_HAS_AVX2_CASTS)
    if constexpr (std::is_same_v<D, I64Data>) {
        int64_to_f32_avx2(v.data(), out, v.size());
    } else
#endif
    {
        f32_rows(v.data(), out, v.size());
    }
    if (d.validity) {
        const ValidityBitmap& b = *d.validity;
        for (std::size_t w = 0; w < b.words.size(); ++w) {
            std::uint64_t missing = ~b.words[w];
            if (w + 1 == b.words.size() && v.size() % 64 != 0) missing &= (std::uint64_t{1} << (v.size() % 64)) - 1;
            for (; missing != 0; missing &= missing - 1)
                out[w * 64 + static_cast<std::size_t>(std::countr_zero(missing))] = std::numeric_limits<float>::quiet_NaN();
        }
    }
    return Column(F32Data{std::move(values)});
}

// The first present row whose value lies outside the int32 range (n when none), every row before
// it converted, missing rows 0. Blocks of 64 rows all present at a time with no branch per row.
std::size_t int64_to_int32_rows(const std::int64_t* __restrict in, std::int32_t* __restrict out, std::size_t n,
                                const ValidityBitmap* validity) {
    auto fits = [](std::int64_t x) {
        return x >= std::numeric_limits<std::int32_t>::min() && x <= std::numeric_limits<std::int32_t>::max();
    };
    for (std::size_t i = 0; i < n; i += 64) {
        const std::size_t m = std::min<std::size_t>(64, n - i);
#if defined(__SSE2__)
        // Four rows a step: the low halves stored, each high half compared with its low half's sign.
        if (m == 64 && (!validity || validity->words[i / 64] == ~std::uint64_t{0})) {
            int ok = 0xFFFF;
            for (std::size_t j = i; j < i + 64; j += 4) {
                const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j)));
                const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j + 2)));
                const __m128i low = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
                const __m128i high = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
                ok &= _mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_srai_epi32(low, 31)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), low);
            }
            if (ok == 0xFFFF) continue;
        }
#endif
        for (std::size_t j = i; j < i + m; ++j) {
            if (validity && !validity->get(j)) {
                out[j] = 0;
                continue;
            }
            if (!fits(in[j])) return j;
            out[j] = static_cast<std::int32_t>(in[j]);
        }
    }
    return n;
}

Result<Column> int64_to_int32(const I64Data& d) {
    const auto v = d.values.span();
    std::int32_t* out = nullptr;
    Buffer<std::int32_t> values = ops::fresh_values(v.size(), out);
    if (const std::size_t bad = int64_to_int32_rows(v.data(), out, v.size(), d.validity.get()); bad < v.size())
        return fail(CoreError::value("cannot convert " + std::to_string(v[bad]) + " to int32 (out of range)"));
    return Column(I32Data{d.validity, std::move(values)});
}

// ---- text to numbers ---------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignore_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] >= 'A' && a[i] <= 'Z' ? a[i] | 0x20 : a[i]) != lower[i]) return false;
    return true;
}

// Decimal order of magnitude of the text's first significant digit plus its exponent: decides
// whether a value out of the double range overflowed (infinity) or underflowed (zero).
bool overflowed(std::string_view mantissa, std::int64_t exponent) {
    std::int64_t int_count = 0, first_int_nonzero = -1, frac_index = 0, first_frac_nonzero = -1;
    bool in_fraction = false;
    for (char c : mantissa) {
        if (c == '.') {
            in_fraction = true;
        } else if (!in_fraction) {
            if (c != '0' && first_int_nonzero < 0) first_int_nonzero = int_count;
            ++int_count;
        } else {
            ++frac_index;
            if (c != '0' && first_int_nonzero < 0 && first_frac_nonzero < 0) first_frac_nonzero = frac_index;
        }
    }
    std::int64_t order;
    if (first_int_nonzero >= 0) order = int_count - first_int_nonzero - 1;
    else if (first_frac_nonzero > 0) order = -first_frac_nonzero;
    else return false;
    return order + exponent >= 0;
}

// Optional sign, then "inf", "infinity" or "nan" in any case, or digits with at most one point and
// at least one digit, then an optional exponent. The nearest double; beyond the range an infinity.
std::optional<double> parse_float_text(std::string_view t) {
    double sign = 1.0;
    std::string_view s = t;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        sign = s[0] == '-' ? -1.0 : 1.0;
        s.remove_prefix(1);
    }
    if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    if (equals_ignore_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0, digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) ++digits;
        else if (s[i] == '.' && !point) point = true;
        else break;
    }
    if (digits == 0) return std::nullopt;
    const std::string_view mantissa = s.substr(0, i);
    std::int64_t exponent = 0;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
        std::size_t j = i + 1;
        std::int64_t esign = 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) esign = s[j++] == '-' ? -1 : 1;
        if (j == s.size()) return std::nullopt;
        for (; j < s.size(); ++j) {
            if (!is_digit(s[j])) return std::nullopt;
            if (exponent < 100000) exponent = exponent * 10 + (s[j] - '0');
        }
        exponent *= esign;
    }
    double value = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        value = overflowed(mantissa, exponent) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return sign * value;
}

// Optional sign and ASCII digits only, within the int64 range.
std::optional<std::int64_t> parse_int_text(std::string_view t) {
    std::string_view s = t;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t mag = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        if (__builtin_mul_overflow(mag, std::uint64_t{10}, &mag) ||
            __builtin_add_overflow(mag, static_cast<std::uint64_t>(c - '0'), &mag))
            return std::nullopt;
    }
    constexpr std::uint64_t kMaxMag = std::uint64_t{1} << 63;
    if (negative ? mag > kMaxMag : mag >= kMaxMag) return std::nullopt;
    return negative ? static_cast<std::int64_t>(std::uint64_t{0} - mag) : static_cast<std::int64_t>(mag);
}

CoreError string_error(std::string_view stored, const char* type_name) {
    std::string msg = "cannot convert string ";
    util::append_quoted(msg, stored);
    msg += " to ";
    msg += type_name;
    msg += " (astype)";
    return CoreError::value(std::move(msg));
}

// Rows that are present and not blank, with their trimmed text.
template <class F>
Result<void> for_each_filled(const StrData& d, F f) {
    const std::uint64_t n = d.strings.rows();
    for (std::uint64_t i = 0; i < n; ++i) {
        if (d.validity && !d.validity->get(i)) continue;
        const std::string_view stored = d.strings.row(i);
        const std::string_view t = util::trim_space(stored);
        if (t.empty()) continue;
        if (auto r = f(i, stored, t); !r) return r;
    }
    return {};
}

Result<Column> text_to_float(const StrData& d, bool f32) {
    std::vector<double> out(d.strings.rows(), std::numeric_limits<double>::quiet_NaN());
    auto r = for_each_filled(d, [&](std::uint64_t i, std::string_view stored, std::string_view t) -> Result<void> {
        auto v = parse_float_text(t);
        if (!v) return fail(string_error(stored, "float64"));
        out[i] = *v;
        return {};
    });
    if (!r) return fail(std::move(r.error()));
    if (!f32) return Column::from_f64(std::move(out));
    std::vector<float> narrow(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) narrow[i] = ops::narrow_to_f32(out[i]);
    return Column::from_f32(std::move(narrow));
}

Result<Column> text_to_int(const StrData& d, bool i32) {
    const std::uint64_t n = d.strings.rows();
    std::vector<std::int64_t> out(n, 0);
    std::vector<std::uint8_t> filled(n, 0);
    auto r = for_each_filled(d, [&](std::uint64_t i, std::string_view stored, std::string_view t) -> Result<void> {
        auto v = parse_int_text(t);
        if (!v) return fail(string_error(stored, "int64"));
        out[i] = *v;
        filled[i] = 1;
        return {};
    });
    if (!r) return fail(std::move(r.error()));
    SharedBitmap validity = ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, filled));
    if (!i32) return Column::from_i64_with_validity(std::move(out), std::move(validity));
    std::vector<std::int32_t> narrow(n, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!filled[i]) continue;
        if (out[i] < std::numeric_limits<std::int32_t>::min() || out[i] > std::numeric_limits<std::int32_t>::max())
            return fail(string_error(d.strings.row(i), "int32"));
        narrow[i] = static_cast<std::int32_t>(out[i]);
    }
    return Column::from_i32_with_validity(std::move(narrow), std::move(validity));
}

// ---- anything to text --------------------------------------------------------------------

template <class F>
Column to_text(const Column& c, F write_row) {
    const std::uint64_t n = c.len();
    StrBuf out = StrBuf::empty();
    std::string text;
    for (std::uint64_t i = 0; i < n; ++i) {
        text.clear();
        write_row(text, i);
        out.push_row(text);
    }
    return Column(StrData{presence_bitmap(c), std::move(out)});
}

Column cast_to_str(const Column& c) {
    return c.visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            return c.clone();
        } else {
            const auto v = d.values.span();
            return to_text(c, [&](std::string& out, std::uint64_t i) {
                if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) util::append_float_text(out, v[i]);
                else if constexpr (std::is_same_v<D, BoolData>) out += v[i] != 0 ? "True" : "False";
                else if constexpr (std::is_same_v<D, DatetimeData>) datetime::append_naive(out, v[i]);
                else out += std::to_string(v[i]);
            });
        }
    });
}

}  // namespace

Result<Column> Column::cast(DType target) const {
    if (target == dtype()) return clone();
    if (target == DType::Str) return cast_to_str(*this);
    if (target == DType::Datetime) return cast::to_datetime(*this, TzSpec::utc());
    const ColumnKind k = kind();
    switch (k) {
        case ColumnKind::F64:
        case ColumnKind::F32:
            switch (target) {
                case DType::Float64: return f64_of(*this);
                case DType::Float32:
                    if (const auto* d = as<F64Data>()) return Column(F32Data{ops::narrow_all_to_f32(d->values.span())});
                    return from_f32(to_f32_values());
                case DType::Bool:
                    return k == ColumnKind::F64 ? floats_to_bool(as<F64Data>()->values.span())
                                                : floats_to_bool(as<F32Data>()->values.span());
                case DType::Int64:
                    return k == ColumnKind::F64 ? floats_to_int64(as<F64Data>()->values.span())
                                                : floats_to_int64(as<F32Data>()->values.span());
                case DType::Int32:
                    return k == ColumnKind::F64 ? floats_to_int32(as<F64Data>()->values.span())
                                                : floats_to_int32(as<F32Data>()->values.span());
                default: break;
            }
            break;
        case ColumnKind::Bool: {
            const BoolData& d = *as<BoolData>();
            switch (target) {
                case DType::Float64: return f64_of(*this);
                case DType::Float32: return small_ints_to_f32(d);
                case DType::Int64: return Column(I64Data{d.validity, widen<std::int64_t>(d.values.span())});
                case DType::Int32: return Column(I32Data{d.validity, widen<std::int32_t>(d.values.span())});
                default: break;
            }
            break;
        }
        case ColumnKind::I64: {
            const I64Data& d = *as<I64Data>();
            switch (target) {
                case DType::Float64: return f64_of(*this);
                case DType::Float32:
#if defined(SARNEL_HAS_AVX2_CASTS)
                    if (util::has_avx2()) return small_ints_to_f32(d);
#endif
                    return f32_of(*this);
                case DType::Bool: return ints_to_bool(d.values.span(), d.validity);
                case DType::Int32: return int64_to_int32(d);
                default: break;
            }
            break;
        }
        case ColumnKind::I32: {
            const I32Data& d = *as<I32Data>();
            switch (target) {
                case DType::Float64: return f64_of(*this);
                case DType::Float32: return small_ints_to_f32(d);
                case DType::Bool: return ints_to_bool(d.values.span(), d.validity);
                case DType::Int64: return Column(I64Data{d.validity, widen<std::int64_t>(d.values.span())});
                default: break;
            }
            break;
        }
        case ColumnKind::Str: {
            const StrData& d = *as<StrData>();
            switch (target) {
                case DType::Float64: return text_to_float(d, false);
                case DType::Float32: return text_to_float(d, true);
                case DType::Int64: return text_to_int(d, false);
                case DType::Int32: return text_to_int(d, true);
                case DType::Bool: return fail(CoreError::type("cannot cast a str column to bool"));
                default: break;
            }
            break;
        }
        case ColumnKind::Datetime: {
            switch (target) {
                case DType::Int64: {
                    const auto v = as<DatetimeData>()->values.span();
                    return from_i64_with_validity(std::vector<std::int64_t>(v.begin(), v.end()), presence_bitmap(*this));
                }
                case DType::Bool: return fail(CoreError::type("cannot cast a datetime64[ns] column to bool"));
                case DType::Float64:
                case DType::Float32:
                    return fail(CoreError::type(
                        "cannot cast a datetime column to float (lossy past 2^53 ns); use astype('int64') for the "
                        "exact epoch nanoseconds"));
                case DType::Int32:
                    return fail(CoreError::type(
                        "cannot cast a datetime column to int32 (epoch nanoseconds do not fit); use astype('int64') "
                        "for the exact epoch nanoseconds"));
                default: break;
            }
            break;
        }
    }
    internal_error("Column::cast: no rule for this pair");
}

}  // namespace sarnel
