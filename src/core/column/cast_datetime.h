// Instants from text and from epoch numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/column.h"
#include "core/error.h"
#include "core/tz.h"

namespace sarnel::cast {

// A Str column read as instants (missing rows and the texts of `is_missing_instant_text` give NaT;
// a text that does not read fails), a Datetime column shared as it is.
Result<Column> to_datetime(const Column& column, TzSpec tz);
// True for the texts that stand for a missing instant rather than fail to read: blank ones and
// the spellings of "NaT" and "NaN" that pandas writes and reads back (exactly, without spaces).
bool is_missing_instant_text(std::string_view text);
// An int64 or float64 column of epoch numbers in a unit, as instants.
Result<Column> epoch_to_datetime(const Column& column, std::string_view unit);

// Reads one datetime text: first the forms carrying an offset (RFC 3339 and "%Y-%m-%d
// %H:%M:%S%.f%z" variants), then wall-clock forms read in tz ("%Y-%m-%d %H:%M:%S%.f",
// "%Y/%m/%d %H:%M", "%Y-%m-%d", "%H:%M" on today's date, ...). The whole trimmed text must match.
std::optional<std::int64_t> parse_datetime_text(std::string_view text, TzSpec tz);
namespace detail {
inline constexpr std::int64_t kFractionScale[10] = {1'000'000'000, 100'000'000, 10'000'000, 1'000'000, 100'000,
                                                    10'000, 1'000, 100, 10, 1};
}  // namespace detail

// The digits of a fraction of a second from `at` (after its point), at most `max_digits` of them:
// nanoseconds from the first nine, later ones read past and dropped. Returns how many were read
// (none gives 0 and `ns` 0).
constexpr std::size_t read_fraction_ns(std::string_view text, std::size_t at, std::size_t max_digits,
                                       std::int64_t& ns) noexcept {
    std::size_t digits = 0;
    std::int64_t value = 0;
    for (; digits < max_digits && at + digits < text.size(); ++digits) {
        const char c = text[at + digits];
        if (c < '0' || c > '9') break;
        if (digits < 9) value = value * 10 + (c - '0');
    }
    ns = value * detail::kFractionScale[digits < 9 ? digits : 9];
    return digits;
}
// The UTC offset in seconds that a text of the offset-carrying forms names ("Z" gives 0); none for a
// text of any other form.
std::optional<std::int32_t> datetime_text_offset(std::string_view text);

// One epoch number in a unit ("s", "ms", "us", "ns") to an instant.
// Truncates to whole units; NaN gives NaT; non-finite or out-of-range values fail.
Result<std::int64_t> next_epoch_from_f64(double x, std::string_view unit);
// Keeps fractions of a unit down to the nanosecond, rounding halves away from zero.
Result<std::int64_t> next_epoch_from_f64_rounded(double x, std::string_view unit);
// A missing value gives NaT before the unit is examined.
Result<std::int64_t> next_epoch_from_i64(std::int64_t v, bool present, std::string_view unit);

}  // namespace sarnel::cast
