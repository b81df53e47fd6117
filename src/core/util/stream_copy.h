// Copies into memory that will not be read again soon (a large export), with stores that bypass the
// caches: no read of the destination's lines before they are written, and no eviction of the data the
// copy reads from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sarnel::util {

inline void stream_copy(double* dst, std::span<const double> src) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    const std::size_t n = src.size();
    if (n > 0 && (reinterpret_cast<std::uintptr_t>(dst) & 15) != 0) {
        dst[0] = src[0];
        i = 1;
    }
    if ((reinterpret_cast<std::uintptr_t>(dst + i) & 15) == 0) {
        for (; i + 2 <= n; i += 2) _mm_stream_pd(dst + i, _mm_loadu_pd(src.data() + i));
    }
#endif
    std::copy(src.begin() + static_cast<std::ptrdiff_t>(i), src.end(), dst + i);
}

// Orders the streamed stores before later ones; call once after a run of stream_copy.
inline void stream_fence() noexcept {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace sarnel::util
