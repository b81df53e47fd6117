// FxHash: a fast, non-cryptographic hash for short keys (column names, directive texts). Maps use
// `FxHash` with `std::equal_to<>` so that a `std::string_view` finds a `std::string` key without a copy.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sarnel::util {

class FxHasher {
public:
    static constexpr std::uint64_t kSeed = 0x517cc1b727220a95ULL;

    constexpr void add(std::uint64_t word) noexcept { hash_ = (std::rotl(hash_, 5) ^ word) * kSeed; }

    void write(std::string_view bytes) noexcept {
        const char* p = bytes.data();
        std::size_t n = bytes.size();
        for (; n >= 8; p += 8, n -= 8) add(load<std::uint64_t>(p));
        if (n >= 4) add(load<std::uint32_t>(p)), p += 4, n -= 4;
        if (n >= 2) add(load<std::uint16_t>(p)), p += 2, n -= 2;
        if (n >= 1) add(static_cast<unsigned char>(*p));
        // A terminator keeps ("ab", "c") and ("a", "bc") apart when several texts are written.
        add(0xFF);
    }

    constexpr std::uint64_t finish() const noexcept { return hash_; }

private:
    template <class W>
    static W load(const char* p) noexcept {
        W w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }

    std::uint64_t hash_ = 0;
};

struct FxHash {
    using is_transparent = void;

    std::size_t operator()(std::string_view s) const noexcept {
        FxHasher h;
        h.write(s);
        return static_cast<std::size_t>(h.finish());
    }
    std::size_t operator()(const std::string& s) const noexcept { return (*this)(std::string_view(s)); }
    std::size_t operator()(const char* s) const noexcept { return (*this)(std::string_view(s)); }
    std::size_t operator()(std::uint64_t v) const noexcept {
        FxHasher h;
        h.add(v);
        return static_cast<std::size_t>(h.finish());
    }
};

}  // namespace sarnel::util
