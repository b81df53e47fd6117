// Number text of float cells: the display precision of a column, the `float_format` mini-language
// (%e, %f, %g with an optional precision) and the shortest round-trip text of the CSV writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace sarnel::format {

struct FloatFormat {
    char conversion = 'f';                 // 'e', 'f' or 'g'
    std::optional<std::uint64_t> precision;  // digits after the point

    bool operator==(const FloatFormat&) const = default;
};

// The largest precision that can be formatted.
inline constexpr std::uint64_t kMaxFloatPrecision = 65535;

// "%" [ "." ["+"] digits ] ("e" | "f" | "g"); anything else is a Value error
// "unsupported float_format \"{}\"". A precision above kMaxFloatPrecision is a Value error too.
Result<FloatFormat> parse_float_format(std::string_view text);

// The text of one value under a format (precision at most kMaxFloatPrecision).
std::string format_float_spec(double x, const FloatFormat& format);
void append_float_spec(std::string& out, double x, const FloatFormat& format);

// Shortest text that reads back as the same value, always with a point or an exponent: fixed
// notation ("1.0", "0.1", "-0.0") unless the decimal exponent is at least 16 or below -4 (then
// "1e16", "1.5e-5"); "inf" and "-inf".
void append_shortest(std::string& out, double x);
void append_shortest(std::string& out, float x);
// The same text stored at `p`, which has room for kMaxShortestText bytes; returns its end.
inline constexpr std::size_t kMaxShortestText = 32;
char* write_shortest(char* p, double x);
char* write_shortest(char* p, float x);

// write_shortest for doubles in which values recur (prices on a tick grid): the texts of recent
// values are kept by their bits, so a recurring value is copied rather than converted. Values that
// rarely recur turn the lookup off after a trial. `p` has room for kMaxShortestText bytes.
class ShortestTextCache {
public:
    ShortestTextCache();
    char* write(char* p, double x) {
        if (bypass_) return write_shortest(p, x);
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        Entry& e = entries_[(bits * 0x9E3779B97F4A7C15ULL) >> (64 - kBits)];
        if (e.bits == bits) {
            ++hits_;
            std::memcpy(p, e.text, sizeof e.text);  // the whole slot: the room at p allows it
            return p + e.size;
        }
        return miss(e, p, x, bits);
    }

private:
    static constexpr int kBits = 12;
    static constexpr std::uint64_t kTrial = 8192;  // misses before the lookup is judged
    struct Entry {
        std::uint64_t bits;
        std::uint8_t size;
        char text[23];
    };
    char* miss(Entry& e, char* p, double x, std::uint64_t bits);
    std::unique_ptr<Entry[]> entries_;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
    bool bypass_ = false;
};

// Fixed notation with exactly `decimals` digits after the point, the nearest such text.
void append_fixed(std::string& out, double x, int decimals);

// The display precision of a float column: the most decimals any finite value needs when written
// with 6 decimals and trailing zeros dropped, at least 1 and at most 6.
int float_precision(std::span<const double> values);

}  // namespace sarnel::format
