// Four rows of four columns per step where the processor has AVX2: four loads, one 4x4 transpose in
// registers, four stores of a row's run of columns. A width that is not a multiple of four ends with
// a group that overlaps the one before it (the overlapping cells are written twice, with the same
// values), so every width from 4 up takes the vector path. Narrowing to float32 is the hardware
// conversion, which rounds exactly as the scalar one does.
#include "core/util/interleave.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/column/ops.h"
#include "core/util/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define SARNEL_INTERLEAVE_AVX2 1
#endif

namespace sarnel::util {

namespace {

template <class T>
T cell(double v) noexcept {
    if constexpr (std::is_same_v<T, float>) return ops::narrow_to_f32(v);
    else return v;
}

// Rows from..to-1 of the columns, row `from` going to dst[0 .. w-1].
template <class T>
void rows_scalar(const double* const* src, std::size_t w, std::size_t from, std::size_t to, T* dst) noexcept {
    for (std::size_t r = from; r < to; ++r) {
        T* row = dst + (r - from) * w;
        for (std::size_t j = 0; j < w; ++j) row[j] = cell<T>(src[j][r]);
    }
}

#ifdef SARNEL_INTERLEAVE_AVX2

// Needs w >= 4.
[[gnu::target("avx2")]] void rows_avx2(const double* const* src, std::size_t w, std::size_t from, std::size_t to,
                                       double* dst) noexcept {
    std::size_t r = from;
    for (; r + 4 <= to; r += 4) {
        double* d = dst + (r - from) * w;
        for (std::size_t c = 0;; c += 4) {
            const std::size_t c0 = c + 4 <= w ? c : w - 4;
            const __m256d a = _mm256_loadu_pd(src[c0] + r), b = _mm256_loadu_pd(src[c0 + 1] + r);
            const __m256d e = _mm256_loadu_pd(src[c0 + 2] + r), f = _mm256_loadu_pd(src[c0 + 3] + r);
            const __m256d ab_lo = _mm256_unpacklo_pd(a, b), ab_hi = _mm256_unpackhi_pd(a, b);
            const __m256d ef_lo = _mm256_unpacklo_pd(e, f), ef_hi = _mm256_unpackhi_pd(e, f);
            _mm256_storeu_pd(d + c0, _mm256_permute2f128_pd(ab_lo, ef_lo, 0x20));
            _mm256_storeu_pd(d + w + c0, _mm256_permute2f128_pd(ab_hi, ef_hi, 0x20));
            _mm256_storeu_pd(d + 2 * w + c0, _mm256_permute2f128_pd(ab_lo, ef_lo, 0x31));
            _mm256_storeu_pd(d + 3 * w + c0, _mm256_permute2f128_pd(ab_hi, ef_hi, 0x31));
            if (c0 + 4 >= w) break;
        }
    }
    rows_scalar(src, w, r, to, dst + (r - from) * w);
}

[[gnu::target("avx2")]] void rows_avx2(const double* const* src, std::size_t w, std::size_t from, std::size_t to,
                                       float* dst) noexcept {
    std::size_t r = from;
    for (; r + 4 <= to; r += 4) {
        float* d = dst + (r - from) * w;
        for (std::size_t c = 0;; c += 4) {
            const std::size_t c0 = c + 4 <= w ? c : w - 4;
            __m128 a = _mm256_cvtpd_ps(_mm256_loadu_pd(src[c0] + r));
            __m128 b = _mm256_cvtpd_ps(_mm256_loadu_pd(src[c0 + 1] + r));
            __m128 e = _mm256_cvtpd_ps(_mm256_loadu_pd(src[c0 + 2] + r));
            __m128 f = _mm256_cvtpd_ps(_mm256_loadu_pd(src[c0 + 3] + r));
            _MM_TRANSPOSE4_PS(a, b, e, f);
            _mm_storeu_ps(d + c0, a);
            _mm_storeu_ps(d + w + c0, b);
            _mm_storeu_ps(d + 2 * w + c0, e);
            _mm_storeu_ps(d + 3 * w + c0, f);
            if (c0 + 4 >= w) break;
        }
    }
    // No 256-bit register is written here, so the compiler adds no vzeroupper; but the upper halves
    // may still be dirty from earlier code, and the SSE code after the call would then stall.
    _mm256_zeroupper();
    rows_scalar(src, w, r, to, dst + (r - from) * w);
}

// n bytes from a buffer in the caches; the whole 64-byte lines of dst with stores that bypass the
// caches (no read of a line before it is overwritten), the partial lines at either end as usual.
void stream_bytes(unsigned char* dst, const unsigned char* src, std::size_t n) noexcept {
    const std::size_t head = std::min(n, static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(dst) & 63));
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + 64 <= n; i += 64)
        for (std::size_t q = 0; q < 64; q += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + q),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + q)));
    std::memcpy(dst + i, src + i, n - i);
}

#endif

template <class T>
void rows_any(const double* const* src, std::size_t w, std::size_t from, std::size_t to, T* dst) noexcept {
#ifdef SARNEL_INTERLEAVE_AVX2
    if (w >= 4 && has_avx2()) return rows_avx2(src, w, from, to, dst);
#endif
    rows_scalar(src, w, from, to, dst);
}

template <class T>
void interleave_any(std::span<const double* const> src, std::size_t rows, T* dst, bool stream) {
    const std::size_t w = src.size();
    if (w == 0 || rows == 0) return;
#ifdef SARNEL_INTERLEAVE_AVX2
    if (stream) {
        // Chunks of a multiple of 16 rows, so that every chunk starts at the same offset within a
        // 64-byte line of dst and only the lines shared by two chunks are written through the caches.
        const std::size_t chunk = std::max<std::size_t>(16, (8192 / sizeof(T) / w) & ~std::size_t{15});
        std::vector<T> buffer(chunk * w);
        for (std::size_t r = 0; r < rows; r += chunk) {
            const std::size_t end = std::min(rows, r + chunk);
            rows_any(src.data(), w, r, end, buffer.data());
            stream_bytes(reinterpret_cast<unsigned char*>(dst + r * w),
                         reinterpret_cast<const unsigned char*>(buffer.data()), (end - r) * w * sizeof(T));
        }
        _mm_sfence();
        return;
    }
#endif
    (void)stream;
    rows_any(src.data(), w, 0, rows, dst);
}

}  // namespace

void interleave(std::span<const double* const> src, std::size_t rows, double* dst, bool stream) {
    interleave_any(src, rows, dst, stream);
}

void interleave(std::span<const double* const> src, std::size_t rows, float* dst, bool stream) {
    interleave_any(src, rows, dst, stream);
}

}  // namespace sarnel::util
