// Memory for the large buffers of a read (the file's bytes, a text column's bytes), which are
// filled once from start to end.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace sarnel::io {

// Room for `n` bytes, released with std::free. From 8 MiB up the block is aligned to 2 MiB and
// asks for 2 MiB pages, so that filling it takes one page fault per 2 MiB rather than per 4 KiB
// (a hint only: the kernel may keep small pages).
inline void* allocate_large(std::size_t n) {
    [[maybe_unused]] constexpr std::size_t kHuge = std::size_t{2} << 20;
    void* p = nullptr;
#ifdef MADV_HUGEPAGE
    if (n >= 4 * kHuge && n <= SIZE_MAX - kHuge) {  // the rounding below must not wrap
        const std::size_t rounded = (n + kHuge - 1) / kHuge * kHuge;
        p = std::aligned_alloc(kHuge, rounded);
        if (p != nullptr) (void)::madvise(p, rounded, MADV_HUGEPAGE);
    }
#endif
    if (p == nullptr) p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Asks for 2 MiB pages over the whole 2 MiB blocks inside [p, p + n), memory that is ours and not
// yet written (a vector's reserved storage), for the same reason as above. A hint only.
inline void advise_large(const void* p, std::size_t n) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    if (n < 2 * kHuge || begin > UINTPTR_MAX - n) return;
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + n) & ~(kHuge - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace sarnel::io
