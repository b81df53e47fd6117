#include "core/util/large_pages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SARNEL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SARNEL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SARNEL_POISON(p, n) ((void)(p), (void)(n))
#define SARNEL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace sarnel::util {
namespace {

// Below a large block, blocks from kMidBlock up are rounded to kMidStep and kept as well: glibc
// serves them from fresh mappings, or from a heap top that it trims again, so a result made now and
// then would fault in every page anew (4 KiB at a time, each zeroed by the kernel).
constexpr std::size_t kMidBlock = std::size_t{256} << 10;
constexpr std::size_t kMidStep = std::size_t{64} << 10;

// The size a block of n bytes is given, or 0 when it is too small (or too large) to be rounded.
std::size_t rounded_size(std::size_t n) noexcept {
    if (n < kMidBlock || n > SIZE_MAX - kHugePage) return 0;
    const std::size_t step = n < kLargeBlockBytes ? kMidStep : kHugePage;
    return (n + step - 1) / step * step;
}

// Released blocks, oldest first. A kept block holds as many bytes as its rounded size. The bytes
// bound the keep; the count only as far as the smallest blocks fill it: an operation over a wide
// frame releases a block per column, and with fewer slots than columns every call would fault its
// last columns in anew.
constexpr std::size_t kKeptBlocks = kKeptBytes / kMidBlock;

struct Kept {
    void* block;
    std::size_t bytes;
};

struct Keep {
    std::mutex mutex;
    std::array<Kept, kKeptBlocks> blocks{};
    std::size_t count = 0;
    std::size_t bytes = 0;

    void* take(std::size_t size) noexcept {
        const std::lock_guard lock(mutex);
        for (std::size_t i = count; i-- > 0;) {
            if (blocks[i].bytes != size) continue;
            void* p = blocks[i].block;
            for (std::size_t j = i + 1; j < count; ++j) blocks[j - 1] = blocks[j];
            --count;
            bytes -= size;
            return p;
        }
        return nullptr;
    }

    // Keeps the block, giving the oldest ones back to the system until it fits.
    void put(void* p, std::size_t size) noexcept {
        const std::lock_guard lock(mutex);
        while (count != 0 && (count == kKeptBlocks || bytes + size > kKeptBytes)) {
            const Kept oldest = blocks[0];
            for (std::size_t j = 1; j < count; ++j) blocks[j - 1] = blocks[j];
            --count;
            bytes -= oldest.bytes;
            SARNEL_UNPOISON(oldest.block, oldest.bytes);
            std::free(oldest.block);
        }
        SARNEL_POISON(p, size);
        blocks[count++] = Kept{p, size};
        bytes += size;
    }
};

Keep& kept() noexcept {
    static Keep& keep = *new Keep;  // never destroyed: blocks are released during exit too
    return keep;
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
#if defined(MADV_POPULATE_WRITE)
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14 on; older kernels refuse it
#endif

constexpr std::uintptr_t kPage = 4096;

// Faults in the pages of [p, p + n) writable in one call, without writing them: a fault per 4 KiB
// page costs some microseconds in a virtual machine, several times the page's zeroing. False when
// the kernel refuses (before Linux 5.14): the pages are then faulted in as they are written.
bool populate(std::uintptr_t p, std::size_t n) noexcept {
    const std::uintptr_t begin = p & ~(kPage - 1);
    return n != 0 && ::madvise(reinterpret_cast<void*>(begin), n + (p - begin), kPopulateWrite) == 0;
}

// What mapping small pages for fresh memory cost lately, in nanoseconds per MiB: each mapping
// weighs a quarter, and moves the figure by at most a factor of two, so a mapping the scheduler
// interrupted does not set it. It starts at half a millisecond (2 GB/s: a 2 MiB page fetched more
// slowly is not at memory speed).
std::atomic<std::uint64_t> small_ns_per_mib{500'000};

void learn_small_pages(std::uint64_t ns, std::size_t bytes) noexcept {
    if (bytes < kHugePage) return;
    const std::uint64_t old = small_ns_per_mib.load(std::memory_order_relaxed);
    const std::uint64_t sample = std::clamp<std::uint64_t>(ns * (std::uint64_t{1} << 20) / bytes, old / 2, old * 2);
    small_ns_per_mib.store((3 * old + sample) / 4, std::memory_order_relaxed);
}

std::uint64_t ns_since(std::chrono::steady_clock::time_point t0) noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
}
#endif

}  // namespace

void map_fresh(void* p, std::size_t n) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    if (n < kHugePage || begin > UINTPTR_MAX - n) return;
    const std::uintptr_t first = (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    const std::uintptr_t last = (begin + n) & ~std::uintptr_t{kHugePage - 1};
    if (last <= first) return;
    const std::uintptr_t rest = first + kHugePage;
    (void)::madvise(reinterpret_cast<void*>(first), kHugePage, MADV_HUGEPAGE);
    const auto t0 = std::chrono::steady_clock::now();
    const bool mapped = populate(first, kHugePage);
    if (!mapped || ns_since(t0) <= 2 * small_ns_per_mib.load(std::memory_order_relaxed)) {
        // The rest on 2 MiB pages too, each faulted in as it is first written, while the kernel's
        // zeroing of it is still in the cache; the small pages of a vector's storage before its first
        // 2 MiB boundary and after its last in one call each.
        if (last > rest) (void)::madvise(reinterpret_cast<void*>(rest), last - rest, MADV_HUGEPAGE);
        if (mapped) {
            (void)populate(begin, first - begin);
            (void)populate(last, begin + n - last);
        }
        return;
    }
    // The rest on small pages (a vector's storage: also the pages before its first 2 MiB boundary).
    const auto t1 = std::chrono::steady_clock::now();
    (void)populate(begin, first - begin);
    if (populate(rest, begin + n - rest)) learn_small_pages(ns_since(t1), (first - begin) + (begin + n - rest));
#else
    (void)p;
    (void)n;
#endif
}

void* allocate_large(std::size_t n) {
    void* p = nullptr;
    if (const std::size_t size = rounded_size(n); size != 0) {
        if (size <= kKeptBytes) p = kept().take(size);
        if (p != nullptr) {
            SARNEL_UNPOISON(p, size);
            return p;
        }
        if (size < kLargeBlockBytes) {
            p = std::aligned_alloc(std::size_t{4096}, size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            if (p != nullptr) (void)populate(reinterpret_cast<std::uintptr_t>(p), size);
#endif
        } else {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            p = std::aligned_alloc(kHugePage, size);
            if (p != nullptr) map_fresh(p, size);
#endif
        }
        // The whole rounded size either way, so that any block of this size can be kept and reused.
        if (p == nullptr) p = std::malloc(size);
    } else {
        p = std::malloc(n == 0 ? 1 : n);
    }
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release_large(void* p, std::size_t n) noexcept {
    if (p == nullptr) return;
    const std::size_t size = rounded_size(n);
    if (size == 0 || size > kKeptBytes) {
        std::free(p);
        return;
    }
    kept().put(p, size);
}

}  // namespace sarnel::util
