#include "core/util/large_pages.h"

#include <array>
#include <mutex>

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

}  // namespace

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
        } else {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            p = std::aligned_alloc(kHugePage, size);
            if (p != nullptr) (void)::madvise(p, size, MADV_HUGEPAGE);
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
