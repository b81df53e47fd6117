#include "core/datetime_units.h"

#include <array>
#include <limits>

#include "core/tz.h"

namespace sarnel::datetime {
namespace {

using Wide = __int128;

constexpr Wide I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr Wide I64_MAX = std::numeric_limits<std::int64_t>::max();

// Nanoseconds per unit from the week down; divisors for the units finer than a nanosecond.
struct Scale {
    TimeUnit unit;
    std::int64_t ns_per_unit;  // 0 for finer units
    std::int64_t units_per_ns; // 0 for coarser units
};
constexpr std::array<Scale, 12> SCALES = {{
    {TimeUnit::Week, 7 * 86'400 * tz::NS_PER_SEC, 0},
    {TimeUnit::Day, 86'400 * tz::NS_PER_SEC, 0},
    {TimeUnit::Hour, 3'600 * tz::NS_PER_SEC, 0},
    {TimeUnit::Minute, 60 * tz::NS_PER_SEC, 0},
    {TimeUnit::Second, tz::NS_PER_SEC, 0},
    {TimeUnit::Milli, 1'000'000, 0},
    {TimeUnit::Micro, 1'000, 0},
    {TimeUnit::Nano, 1, 0},
    {TimeUnit::Generic, 1, 0},
    {TimeUnit::Pico, 0, 1'000},
    {TimeUnit::Femto, 0, 1'000'000},
    {TimeUnit::Atto, 0, 1'000'000'000},
}};

Wide floor_div(Wide a, Wide b) {
    Wide q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::optional<std::int64_t> narrow(Wide ns) {
    // NaT (the minimum) is the missing value, never an instant.
    if (ns <= I64_MIN || ns > I64_MAX) return std::nullopt;
    return static_cast<std::int64_t>(ns);
}

// The fixed-length units; none for years, months and unknown units.
std::optional<Wide> fixed_units_to_ns(Wide steps, TimeUnit unit) {
    for (const Scale& s : SCALES) {
        if (s.unit != unit) continue;
        if (s.ns_per_unit != 0) {
            // Past 64 bits of steps every coarse unit is out of range; below, the product fits 128.
            if (steps > I64_MAX || steps < I64_MIN) return I64_MAX + 1;
            return steps * s.ns_per_unit;
        }
        return floor_div(steps, s.units_per_ns);
    }
    return std::nullopt;
}

// Years of the instant range are far below this, so calendar arithmetic below cannot overflow.
constexpr Wide CALENDAR_LIMIT = 1'000'000;

}  // namespace

std::optional<TimeUnit> time_unit_of(int numpy_unit) {
    if (numpy_unit < 0 || numpy_unit > static_cast<int>(TimeUnit::Generic) || numpy_unit == 3) return std::nullopt;
    return static_cast<TimeUnit>(numpy_unit);
}

std::optional<std::int64_t> datetime_units_to_ns(std::int64_t value, TimeUnit unit, std::int64_t count) {
    // Both factors fit 64 bits, so their product fits 128.
    const Wide steps = static_cast<Wide>(value) * count;
    if (unit == TimeUnit::Year || unit == TimeUnit::Month) {
        if (steps > CALENDAR_LIMIT * 12 || steps < -CALENDAR_LIMIT * 12) return std::nullopt;
        const auto s = static_cast<std::int64_t>(steps);
        std::int64_t year = 1970 + s;
        std::int64_t month = 1;
        if (unit == TimeUnit::Month) {
            year = 1970 + tz::floor_div(s, 12);
            month = 1 + tz::floor_mod(s, 12);
        }
        const Wide days = tz::days_from_civil(year, month, 1);
        return narrow(days * 86'400 * tz::NS_PER_SEC);
    }
    auto ns = fixed_units_to_ns(steps, unit);
    if (!ns) return std::nullopt;
    return narrow(*ns);
}

std::optional<std::int64_t> timedelta_units_to_ns(std::int64_t value, TimeUnit unit, std::int64_t count) {
    auto ns = fixed_units_to_ns(static_cast<Wide>(value) * count, unit);
    if (!ns) return std::nullopt;
    return narrow(*ns);
}

}  // namespace sarnel::datetime
