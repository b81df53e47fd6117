#include "time/rounding.h"

#include <array>
#include <limits>
#include <string>

#include "core/column.h"
#include "core/util/quote.h"
#include "core/util/trim.h"

namespace sarnel::rounding {
namespace {

using Wide = __int128;

constexpr std::int64_t NS_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t NS_MAX = std::numeric_limits<std::int64_t>::max();

struct Unit {
    std::string_view text;
    std::int64_t ns;
};
constexpr std::int64_t MINUTE = 60 * tz::NS_PER_SEC;
constexpr std::array<Unit, 13> UNITS = {{
    {"D", 86'400 * tz::NS_PER_SEC}, {"d", 86'400 * tz::NS_PER_SEC},
    {"H", 3'600 * tz::NS_PER_SEC},  {"h", 3'600 * tz::NS_PER_SEC},
    {"min", MINUTE},                {"T", MINUTE},
    {"m", MINUTE},                  {"S", tz::NS_PER_SEC},
    {"s", tz::NS_PER_SEC},          {"ms", 1'000'000},
    {"us", 1'000},                  {"ns", 1},
    {"", 0},
}};

CoreError short_error(std::string_view text) { return CoreError::value("invalid frequency " + util::quoted(text)); }
CoreError long_error(std::string_view text) {
    return CoreError::value("invalid frequency " + util::quoted(text) +
                            " (use D/h/min/s/ms/us/ns with an optional multiple)");
}

Wide floor_div(Wide a, Wide b) {
    const Wide q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::optional<std::int64_t> in_range(Wide v) {
    if (v <= NS_MIN || v > NS_MAX) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// The boundary chosen on the grid of v = value + o: the lower candidate L = q * b - o back in UTC,
// then L or L + b by mode; the result is returned as a wall-clock value (add o back for UTC).
Wide choose(SnapMode mode, Wide value, Wide o, Wide b) {
    const Wide wall_lower = floor_div(value + o, b) * b;
    const Wide lower = wall_lower - o;
    switch (mode) {
        case SnapMode::Floor: return wall_lower;
        case SnapMode::Ceil: return lower == value ? wall_lower : wall_lower + b;
        case SnapMode::Round: {
            const Wide twice = 2 * (value - lower);
            if (twice > b) return wall_lower + b;
            if (twice < b) return wall_lower;
            return (lower / b) % 2 == 0 ? wall_lower : wall_lower + b;
        }
    }
    return wall_lower;
}

// The instant where a skipped wall-clock time's gap ends: the first second whose offset is the
// one after the change. `wall` lies in the gap, so it maps before the change with the later offset
// and after it with the earlier one.
std::optional<std::int64_t> end_of_gap(Wide wall, TzSpec zone) {
    const Wide day = Wide{86'400} * tz::NS_PER_SEC;
    auto offset_ns = [&](Wide instant) -> Wide {
        const Wide clamped = instant < NS_MIN + 1 ? NS_MIN + 1 : (instant > NS_MAX ? NS_MAX : instant);
        return Wide{zone.offset_at(static_cast<std::int64_t>(clamped))} * tz::NS_PER_SEC;
    };
    const Wide before = offset_ns(wall - day), after = offset_ns(wall + day);
    Wide lo = floor_div(wall - after, tz::NS_PER_SEC), hi = floor_div(wall - before, tz::NS_PER_SEC) + 1;
    if (lo >= hi) return std::nullopt;
    const Wide first = offset_ns(lo * tz::NS_PER_SEC);
    // The first second in (lo, hi] whose offset differs from the one at lo.
    while (hi - lo > 1) {
        const Wide mid = lo + (hi - lo) / 2;
        if (offset_ns(mid * tz::NS_PER_SEC) == first) lo = mid;
        else hi = mid;
    }
    return in_range(hi * tz::NS_PER_SEC);
}

}  // namespace

Result<std::int64_t> parse_freq(std::string_view text) {
    const std::string_view t = util::trim_space(text);
    std::size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    std::int64_t multiple = 1;
    bool too_large = false;
    if (digits > 0) {
        multiple = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            if (__builtin_mul_overflow(multiple, 10, &multiple) || __builtin_add_overflow(multiple, t[i] - '0', &multiple)) {
                too_large = true;
                break;
            }
        }
    }
    if (too_large) return fail(short_error(text));
    const std::string_view unit = t.substr(digits);
    std::int64_t unit_ns = 0;
    for (const Unit& u : UNITS)
        if (u.ns != 0 && u.text == unit) unit_ns = u.ns;
    if (unit_ns == 0) return fail(long_error(text));
    std::int64_t step = 0;
    if (multiple == 0 || __builtin_mul_overflow(multiple, unit_ns, &step)) return fail(short_error(text));
    return step;
}

std::optional<std::int64_t> snap(SnapMode mode, std::int64_t value, std::int64_t step, TzSpec zone) {
    if (value == NAT || step <= 0) return std::nullopt;
    const Wide o = Wide{zone.offset_at(value)} * tz::NS_PER_SEC;
    const Wide wall = choose(mode, value, o, step);
    if (zone.kind != TzKind::Named) return in_range(wall - o);
    // A named zone: the chosen wall-clock time is read in the zone again, since its offset can
    // differ from the value's own.
    const Wide seconds = floor_div(wall, tz::NS_PER_SEC);
    if (seconds < std::numeric_limits<std::int64_t>::min() / 2 || seconds > NS_MAX / 2) return std::nullopt;
    const LocalResolution r =
        zone.resolve_local(static_cast<std::int64_t>(seconds), static_cast<std::int64_t>(wall - seconds * tz::NS_PER_SEC));
    if (r.count == 1) return r.instants[0];
    if (r.count == 2) {
        for (std::uint8_t i = 0; i < 2; ++i)
            if (Wide{zone.offset_at(r.instants[i])} * tz::NS_PER_SEC == o) return r.instants[i];
        return r.instants[0];
    }
    // No instant: a skipped time (or one beyond the range, which the checks below refuse).
    if (wall - o <= NS_MIN || wall - o > NS_MAX) return std::nullopt;
    return end_of_gap(wall, zone);
}

bool snap_utc(SnapMode mode, std::span<const std::int64_t> values, std::int64_t step, std::span<std::int64_t> out) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::int64_t v = values[i];
        if (v == NAT) {
            out[i] = NAT;
            continue;
        }
        auto r = in_range(choose(mode, v, 0, step));
        if (!r) return false;
        out[i] = *r;
    }
    return true;
}

}  // namespace sarnel::rounding
