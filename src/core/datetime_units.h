// Counts of calendar or clock units (the units of NumPy's datetime64 and timedelta64) as
// nanoseconds, refusing what leaves the 64-bit nanosecond range instead of wrapping.
#pragma once

#include <cstdint>
#include <optional>

namespace sarnel::datetime {

// Numbered as NumPy numbers its datetime units (3 is unused there too).
enum class TimeUnit : std::uint8_t {
    Year = 0,
    Month = 1,
    Week = 2,
    Day = 4,
    Hour = 5,
    Minute = 6,
    Second = 7,
    Milli = 8,
    Micro = 9,
    Nano = 10,
    Pico = 11,
    Femto = 12,
    Atto = 13,
    Generic = 14,
};

// The unit of a NumPy unit number; none for a number NumPy does not use.
std::optional<TimeUnit> time_unit_of(int numpy_unit);

// `value` steps of `count` units since 1970-01-01 as an instant; none when the instant is outside
// the nanosecond range or would be NaT. Finer units than the nanosecond are floored, as NumPy's
// casts do. The missing value is the caller's to test first.
std::optional<std::int64_t> datetime_units_to_ns(std::int64_t value, TimeUnit unit, std::int64_t count);

// `value` steps of `count` units as a duration in nanoseconds; none outside the range, at NaT, and
// for years and months, which have no fixed length.
std::optional<std::int64_t> timedelta_units_to_ns(std::int64_t value, TimeUnit unit, std::int64_t count);

}  // namespace sarnel::datetime
