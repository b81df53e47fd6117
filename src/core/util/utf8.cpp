#include "core/util/utf8.h"

#include <string>

#ifdef SARNEL_UTF8_AVX2
#include <immintrin.h>
#endif

#include "core/util/cpu.h"

namespace sarnel::util {
namespace {

constexpr bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Decoded decode_utf8_at(std::string_view s, std::size_t pos) noexcept {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {kReplacementChar, 1};
    }
    if (s.size() - pos <= need) return {kReplacementChar, 1};
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if (!is_continuation(b)) return {kReplacementChar, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacementChar, 1};
    return {cp, need + 1};
}

Decoded decode_utf8_before(std::string_view s, std::size_t end) noexcept {
    // Step back over at most three continuation bytes to the lead byte, then decode forward and
    // accept only a sequence that ends exactly at `end`.
    std::size_t start = end - 1;
    std::size_t back = 0;
    while (start > 0 && back < 3 && is_continuation(static_cast<unsigned char>(s[start]))) {
        --start;
        ++back;
    }
    const Decoded d = decode_utf8_at(s, start);
    if (start + d.width == end) return d;
    return {kReplacementChar, 1};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

#ifdef SARNEL_UTF8_AVX2
namespace utf8_detail {
namespace {

// The byte pairs that no valid text holds, by the classes of the lead byte's high and low nibbles and
// of the next byte's high nibble (one bit per kind of fault); three bytes back, whether a byte must
// be the second or third continuation of a three- or four-byte character.
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead, then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 then 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 then 90..BF, F5..FF then 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED then A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1 then a continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;  // F5..FF then 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;     // F0 then 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;      // a continuation then a continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

[[gnu::target("avx2")]] inline __m256i table16(const std::uint8_t (&t)[16]) {
    const __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    return _mm256_broadcastsi128_si256(lane);
}

// `input` moved up by n bytes, the last n bytes of `prev` coming in at the bottom.
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i prev_bytes(__m256i input, __m256i prev) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i high_nibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The faults of one 32-byte block after the block before it.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i block_faults(__m256i input, __m256i prev, __m256i lead_high,
                                                                       __m256i lead_low, __m256i next_high) {
    const __m256i prev1 = prev_bytes<1>(input, prev);
    const __m256i faults = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(lead_high, high_nibbles(prev1)),
                         _mm256_shuffle_epi8(lead_low, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
        _mm256_shuffle_epi8(next_high, high_nibbles(input)));
    // Two back from a byte of 111xxxxx or three back from one of 11110xxx: it must be a continuation.
    const __m256i third = _mm256_subs_epu8(prev_bytes<2>(input, prev), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev_bytes<3>(input, prev), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(must_continue, faults);
}

}  // namespace

[[gnu::target("avx2")]] bool is_utf8_avx2(std::string_view s) noexcept {
    static constexpr std::uint8_t lead_high_t[16] = {
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0xxx
        kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 10xx
        kTooShort | kOverlong2,                                                          // 1100
        kTooShort,                                                                       // 1101
        kTooShort | kOverlong3 | kSurrogate,                                             // 1110
        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,                              // 1111
    };
    static constexpr std::uint8_t lead_low_t[16] = {
        kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // xxxx0000
        kCarry | kOverlong2,                            // xxxx0001
        kCarry,
        kCarry,
        kCarry | kTooLarge,                  // xxxx0100
        kCarry | kTooLarge | kTooLarge1000,  // xxxx0101
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,  // xxxx1000
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // xxxx1101
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
    };
    static constexpr std::uint8_t next_high_t[16] = {
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // 0xxx
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,               // 1000
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                                // 1001
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                                // 1010
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                                // 1011
        kTooShort, kTooShort, kTooShort, kTooShort,                                                // 11xx
    };
    const __m256i lead_high = table16(lead_high_t), lead_low = table16(lead_low_t), next_high = table16(next_high_t);
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t n = s.size();
    __m256i prev = _mm256_setzero_si256();
    __m256i faults = _mm256_setzero_si256();
    bool prev_ascii = true;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        // A block of ASCII after one of ASCII has nothing to check.
        const bool ascii = _mm256_movemask_epi8(input) == 0;
        if (!(ascii && prev_ascii)) faults = _mm256_or_si256(faults, block_faults(input, prev, lead_high, lead_low, next_high));
        prev = input;
        prev_ascii = ascii;
    }
    // The tail in a block of zeros, then a block of zeros: a character cut short by the end meets
    // ASCII where its continuations should be.
    alignas(32) std::uint8_t last[32] = {};
    if (i < n) std::memcpy(last, p + i, n - i);
    const __m256i tail = _mm256_load_si256(reinterpret_cast<const __m256i*>(last));
    faults = _mm256_or_si256(faults, block_faults(tail, prev, lead_high, lead_low, next_high));
    faults = _mm256_or_si256(faults, block_faults(_mm256_setzero_si256(), tail, lead_high, lead_low, next_high));
    return _mm256_testz_si256(faults, faults) != 0;
}

}  // namespace utf8_detail
#endif

bool is_utf8(std::string_view s) noexcept {
#ifdef SARNEL_UTF8_AVX2
    if (util::has_avx2()) return utf8_detail::is_utf8_avx2(s);
#endif
    return utf8_valid_up_to(s) == s.size();
}

}  // namespace sarnel::util
