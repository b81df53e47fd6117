// Memory for large buffers that are filled once from start to end: kernel results, fresh columns,
// the file and text bytes of a CSV read.
#pragma once

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace sarnel::util {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Room for `n` bytes, released with std::free. From two 2 MiB pages up the block is 2 MiB aligned
// and asks for 2 MiB pages, so that filling it takes one page fault per 2 MiB rather than per 4 KiB
// (NumPy does the same for its large arrays; a hint only: the kernel may keep small pages).
inline void* allocate_large(std::size_t n) {
    void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (n >= 2 * kHugePage && n <= SIZE_MAX - kHugePage) {  // the rounding below must not wrap
        const std::size_t rounded = (n + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
        if (p != nullptr) (void)::madvise(p, rounded, MADV_HUGEPAGE);
    }
#endif
    if (p == nullptr) p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Asks for 2 MiB pages over the whole 2 MiB blocks inside [p, p + n), memory that is ours and not
// yet written (a vector's reserved storage), for the same reason. A hint only.
inline void advise_large(const void* p, std::size_t n) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    if (n < 2 * kHugePage || begin > UINTPTR_MAX - n) return;
    const std::uintptr_t first = (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::uintptr_t last = (begin + n) & ~std::uintptr_t{kHugePage - 1};
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace sarnel::util
