#include "time/time_frame.h"

namespace sarnel::time_frame {
namespace {

constexpr std::int64_t SEC_PER_DAY = tz::SEC_PER_DAY;
constexpr std::int64_t QUARTER_HOUR = 900;
constexpr int START_LOOKUPS = 16;

std::int64_t date_part(const CivilFields& f) {
    return f.year * 10'000'000'000 + f.month * 100'000'000 + f.day * 1'000'000;
}

// The wall-clock start of the period, as local seconds (the wall-clock read as if it were UTC).
std::int64_t local_start_seconds(const PeriodInfo& p, const CivilFields& f) {
    const std::int64_t day = tz::days_from_civil(f.year, f.month, f.day);
    const std::int64_t midnight = day * SEC_PER_DAY;
    switch (p.unit) {
        case Unit::Second:
            return midnight + f.hour * 3600 + f.minute * 60 + f.second;
        case Unit::Minute:
            return midnight + f.hour * 3600 + f.minute / p.n * p.n * 60;
        case Unit::Hour:
            return midnight + f.hour / p.n * p.n * 3600;
        case Unit::Day:
            return midnight;
        case Unit::ThreeDay:
            return 3 * tz::floor_div(day, 3) * SEC_PER_DAY;
        case Unit::Week:
            // Day -3 (1969-12-29) is a Monday.
            return (7 * tz::floor_div(day + 3, 7) - 3) * SEC_PER_DAY;
        case Unit::Month:
            return tz::days_from_civil(f.year, f.month, 1) * SEC_PER_DAY;
        case Unit::Year:
            return tz::days_from_civil(f.year, 1, 1) * SEC_PER_DAY;
    }
    internal_error("time_frame: bad period unit");
}

}  // namespace

std::optional<TimeFrame> parse_label(std::string_view text) noexcept {
    for (const LabelText& t : LABEL_TEXTS) {
        if (t.text == text) return t.period;
    }
    return std::nullopt;
}

std::int64_t bucket_key(TimeFrame tf, std::int64_t instant_ns, TzSpec zone) {
    const PeriodInfo& p = info(tf);
    const CivilFields f = zone.to_local_fields(instant_ns);
    switch (p.unit) {
        case Unit::Second:
            return date_part(f) + f.hour * 10'000 + f.minute * 100 + f.second;
        case Unit::Minute:
            return date_part(f) + f.hour * 10'000 + f.minute / p.n * 100;
        case Unit::Hour:
            return date_part(f) + f.hour / p.n * 10'000;
        case Unit::Day:
            return date_part(f);
        case Unit::ThreeDay:
            return tz::floor_div(tz::days_from_civil(f.year, f.month, f.day), 3);
        case Unit::Week:
            return tz::floor_div(tz::days_from_civil(f.year, f.month, f.day) + 3, 7);
        case Unit::Month:
            return f.year * 10'000'000'000 + f.month * 100'000'000;
        case Unit::Year:
            return f.year * 10'000'000'000;
    }
    internal_error("time_frame: bad period unit");
}

namespace {

// The period's start read from its wall-clock start: a time skipped by a spring-forward moves on by
// quarter hours; a time repeated after a fall-back is the earlier pass, unless the instant is of the
// second pass and the earlier one began another period.
std::optional<std::int64_t> wall_clock_start(TimeFrame tf, std::int64_t instant_ns, TzSpec zone) {
    const std::int64_t local = local_start_seconds(info(tf), zone.to_local_fields(instant_ns));
    // Fixed zones resolve every wall-clock time once; only a named zone's gap needs the steps.
    const int lookups = zone.kind == TzKind::Named ? START_LOOKUPS : 1;
    for (int i = 0; i < lookups; ++i) {
        const LocalResolution r = zone.resolve_local(local + i * QUARTER_HOUR);
        if (r.count == 2 && r.instants[1] <= instant_ns) {
            // The period began at the earlier pass when it ran on through the change (one H1
            // period for both passes); otherwise (01:00-01:01 EST after 01:59 EDT) the earlier pass
            // is another period with the same wall-clock, an hour before the instant.
            const std::int64_t before_change = r.instants[1] - tz::NS_PER_SEC;
            const bool one_period = bucket_key(tf, before_change, zone) == bucket_key(tf, instant_ns, zone);
            return one_period ? r.instants[0] : r.instants[1];
        }
        if (r.count > 0) return r.instants[0];
    }
    return std::nullopt;
}

// The first second at the instant's offset after `from`, whose offset is another.
std::int64_t change_after(std::int64_t from_ns, std::int64_t instant_ns, TzSpec zone) {
    const std::int32_t offset = zone.offset_at(instant_ns);
    std::int64_t lo = tz::floor_div(from_ns, tz::NS_PER_SEC), hi = tz::floor_div(instant_ns, tz::NS_PER_SEC);
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (zone.offset_at(mid * tz::NS_PER_SEC) == offset) hi = mid;
        else lo = mid;
    }
    return hi * tz::NS_PER_SEC;
}

}  // namespace

std::optional<std::int64_t> period_start(TimeFrame tf, std::int64_t instant_ns, TzSpec zone) {
    const auto start = wall_clock_start(tf, instant_ns, zone);
    if (!start || zone.kind != TzKind::Named || zone.offset_at(*start) <= zone.offset_at(instant_ns)) return start;
    // A fall-back between the start and the instant whose first pass ended in another period, as
    // Chatham's 03:45 +13:45 -> 02:45 +12:45 inside the half hour from 02:30: the instant's pass of
    // the period begins at the change.
    const std::int64_t change = change_after(*start, instant_ns, zone);
    if (bucket_key(tf, change - tz::NS_PER_SEC, zone) != bucket_key(tf, instant_ns, zone)) return change;
    return start;
}

bool is_whole_multiple(TimeFrame source, TimeFrame target) noexcept {
    if (source == target) return true;
    const bool day_or_finer = source <= TimeFrame::D1;
    if (target == TimeFrame::W1 || target == TimeFrame::M1) return day_or_finer;
    if (target == TimeFrame::Y1) return day_or_finer || source == TimeFrame::M1;
    if (target == TimeFrame::s1) return false;
    if (source == TimeFrame::M1 || source == TimeFrame::Y1) return false;
    const std::int64_t s = info(source).seconds;
    const std::int64_t t = info(target).seconds;
    return t > s && t % s == 0;
}

}  // namespace sarnel::time_frame
