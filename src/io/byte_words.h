// Eight text bytes tested at once in one 64-bit word (the digit and separator checks of the CSV
// readers).
#pragma once

#include <cstdint>

namespace sarnel::io::byte_words {

inline constexpr std::uint64_t kByteOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kByteHighs = 0x8080808080808080ULL;

// The high bit of every byte of x above `limit` (below 0x80), exactly, with no carry between bytes.
constexpr std::uint64_t bytes_above(std::uint64_t x, std::uint64_t limit) noexcept {
    return (((x & ~kByteHighs) + kByteOnes * (0x7F - limit)) | x) & kByteHighs;
}

}  // namespace sarnel::io::byte_words
