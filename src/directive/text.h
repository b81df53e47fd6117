// Number readings and number texts of the directive language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sarnel::text {

// A parser number literal (optional `-`, digits and at most one `.`, at least one digit), rounded to
// the nearest double; a magnitude beyond the double range reads as infinity.
double read_decimal(std::string_view literal);

// Argument readings: an optional `+` then decimal digits, fitting 64 bits.
std::optional<std::uint64_t> read_unsigned(std::string_view s);
// An optional `+` or `-` then decimal digits, fitting a signed 64-bit integer.
std::optional<std::int64_t> read_signed(std::string_view s);
// A decimal floating-point literal with optional sign, fraction and exponent, or inf / infinity /
// nan in any letter case; the whole text must be consumed.
std::optional<double> read_number(std::string_view s);

// Integral values as a saturated signed 64-bit integer; others as the shortest round-trip decimal
// without exponent; NaN as "NaN", infinities as "inf" and "-inf".
std::string number_text(double v);

}  // namespace sarnel::text
