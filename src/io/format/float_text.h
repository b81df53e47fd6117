// Number text of float cells: the display precision of a column, the `float_format` mini-language
// (%e, %f, %g with an optional precision) and the shortest round-trip text of the CSV writer.
#pragma once

#include <cstdint>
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

// Fixed notation with exactly `decimals` digits after the point, the nearest such text.
void append_fixed(std::string& out, double x, int decimals);

// The display precision of a float column: the most decimals any finite value needs when written
// with 6 decimals and trailing zeros dropped, at least 1 and at most 6.
int float_precision(std::span<const double> values);

}  // namespace sarnel::format
