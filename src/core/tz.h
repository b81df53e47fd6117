// Zones: which wall-clock an instant is shown in, and how wall-clock text becomes an instant.
// Instants everywhere are signed 64-bit nanoseconds since 1970-01-01 00:00:00 UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace sarnel {

enum class TzKind : std::uint16_t { Naive = 0, Utc = 1, Fixed = 2, Named = 3 };

// Wall-clock calendar fields of an instant in whole seconds.
struct CivilFields {
    std::int64_t year;
    std::int64_t month;
    std::int64_t day;
    std::int64_t hour;
    std::int64_t minute;
    std::int64_t second;

    bool operator==(const CivilFields&) const = default;
};

// The instants one wall-clock time denotes in a zone: one, two (a fall-back overlap, earlier
// first) or none (a spring-forward gap, or outside the representable range).
struct LocalResolution {
    std::uint8_t count = 0;
    std::int64_t instants[2] = {0, 0};
};

// A zone in eight bytes, passed by value. Fields a kind does not use carry no meaning.
struct TzSpec {
    TzKind kind = TzKind::Naive;
    std::uint16_t zone = 0;    // Named: identifier of a zone of the time-zone database
    std::int32_t offset = 0;   // Fixed: seconds east of UTC

    static constexpr TzSpec naive() { return {TzKind::Naive, 0, 0}; }
    static constexpr TzSpec utc() { return {TzKind::Utc, 0, 0}; }
    static constexpr TzSpec fixed(std::int32_t seconds) { return {TzKind::Fixed, 0, seconds}; }
    static constexpr TzSpec named(std::uint16_t id) { return {TzKind::Named, id, 0}; }

    std::string name() const;
    // Total offset from UTC in seconds at the instant (floored to whole seconds).
    std::int32_t offset_at(std::int64_t instant_ns) const;
    CivilFields to_local_fields(std::int64_t instant_ns) const;
    // The wall-clock fields read in this zone; none for an invalid date or time, a skipped or
    // repeated wall-clock time, or a result outside the 64-bit nanosecond range.
    std::optional<std::int64_t> local_to_utc_ns(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                                 std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                                                 std::int64_t nanos = 0) const;
    // Local seconds (wall-clock read as UTC) plus a fraction of nanoseconds (0 <= nanos < 10^9) to
    // the instants, in nanoseconds, they denote here.
    LocalResolution resolve_local(std::int64_t local_seconds, std::int64_t nanos = 0) const;

    friend bool operator==(TzSpec a, TzSpec b) {
        if (a.kind != b.kind) return false;
        if (a.kind == TzKind::Fixed) return a.offset == b.offset;
        if (a.kind == TzKind::Named) return a.zone == b.zone;
        return true;
    }
};
static_assert(sizeof(TzSpec) == 8);

namespace tz {

inline constexpr std::int64_t NS_PER_SEC = 1'000'000'000;
inline constexpr std::int64_t SEC_PER_DAY = 86'400;

// Floor division helpers for instants before 1970.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Proleptic Gregorian calendar, day 0 = 1970-01-01. Era-based day counting: exact for every year a
// 64-bit instant can reach, and far beyond. Inline, since per-row calendar fields call them.
constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;                                  // [0, 399]
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096]
    return era * 146097 + doe - 719468;
}
struct YearMonthDay {
    std::int64_t year, month, day;
};
constexpr YearMonthDay civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2), m, d};
}
constexpr bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
    constexpr unsigned char days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && is_leap_year(y)) return 29;
    return days[m - 1];
}

// Whole seconds plus nanoseconds as one instant; none outside the 64-bit range or at NaT. The sum is
// formed without an intermediate overflow, so the smallest instant (second -9223372037) is reachable.
std::optional<std::int64_t> instant_from_parts(std::int64_t seconds, std::int64_t nanos);

// Seconds since the epoch (any range an int64 of seconds covers) to calendar fields.
CivilFields fields_from_seconds(std::int64_t seconds);

// A user's zone text: "Z", "utc", "+08:00", "-0530", "+8", or an exact IANA name.
Result<TzSpec> parse_zone(std::string_view text);

// Exact-name lookup in the time-zone database.
std::optional<std::uint16_t> find_zone(std::string_view name);

}  // namespace tz
}  // namespace sarnel
