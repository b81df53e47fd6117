// Memory for large buffers that are filled once from start to end: kernel results, fresh columns,
// the file and text bytes of a CSV read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace sarnel::util {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size up a buffer is a large block, put on huge pages: below it they would mostly be
// wasted.
inline constexpr std::size_t kLargeBlockBytes = 2 * kHugePage;

// Room for `n` bytes, released with std::free or (better) release_large. From two 2 MiB pages up
// the block is a whole number of 2 MiB pages, 2 MiB aligned, its pages mapped by map_fresh; from
// 256 KiB up to there it is a whole number of 64 KiB, page aligned (a million bytes or floats: masks,
// float32 columns), its pages mapped in one call rather than a fault per 4 KiB page. Such a block may
// be one that release_large kept: its contents are then whatever was last written there.
void* allocate_large(std::size_t n);

// Gives back a block from allocate_large(n). The last few blocks of 256 KiB and up are kept for the next
// request of the same rounded size, whose pages are then already mapped: no page faults and no
// zeroing by the kernel, which otherwise cost about as much as filling the block. What is kept is
// bounded (kKeptBytes), the rest goes back to the system.
void release_large(void* p, std::size_t n) noexcept;

// The most bytes release_large keeps. A larger block is never kept, so each one comes freshly
// mapped from the system (as any allocation that large does: the C library maps those anew too).
inline constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

// Maps the pages of [p, p + n), memory that is ours and not yet written (a fresh block, a vector's
// reserved storage), onto 2 MiB pages where that is the cheaper: filling a block takes one page
// fault per 2 MiB rather than per 4 KiB, and every later pass over it fewer misses of the address
// cache (NumPy advises its large arrays the same way). A 2 MiB page can cost the more, though: under
// a hypervisor that takes back the guest's free 2 MiB blocks (free page reporting), a fresh one is
// fetched from the host 4 KiB at a time while the kernel zeroes it, ten times slower than at memory
// speed, where the guest's small free pages are still backed. So the first whole 2 MiB page is
// mapped and timed; when it took longer than small pages took lately, the rest is mapped onto small
// pages, in one call. Hints only: nothing here fails.
void map_fresh(void* p, std::size_t n) noexcept;

// For a vector's reserved storage: map_fresh from two 2 MiB pages up.
inline void advise_large(const void* p, std::size_t n) noexcept {
    if (n >= kLargeBlockBytes) map_fresh(const_cast<void*>(p), n);
}

// An empty vector with room for `n` elements, its untouched storage advised as above, for a result
// written once from start to end.
template <class T>
std::vector<T> reserved_vector(std::size_t n) {
    std::vector<T> out;
    if (n == 0) return out;
    out.reserve(n);  // throws before n * sizeof(T) could overflow
    advise_large(out.data(), n * sizeof(T));
    return out;
}

// A vector holding a copy of data[0 .. n): its storage advised as above before the copy writes it,
// and not zeroed first.
template <class T>
std::vector<T> copy_to_vector(const T* data, std::size_t n) {
    std::vector<T> out = reserved_vector<T>(n);
    out.assign(data, data + n);
    return out;
}

}  // namespace sarnel::util
