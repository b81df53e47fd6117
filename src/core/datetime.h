// Instants as calendar fields and text: the fixed display form and strftime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/tz.h"

namespace sarnel::datetime {

// Wall-clock fields of an instant in a zone (naive and UTC give the UTC fields).
CivilFields civil_fields(std::int64_t instant_ns, TzSpec tz);

// "%Y-%m-%d %H:%M:%S" of the UTC wall-clock, then the shortest exact fraction (".250",
// ".123456", ".000000001") or none; "NaT" for the missing instant.
std::string format_naive(std::int64_t instant_ns);
// The same form of the wall-clock in a zone; no offset or zone name is written.
std::string format_timestamp(std::int64_t instant_ns, TzSpec tz);
// Appends format_naive's text without building a temporary string.
void append_naive(std::string& out, std::int64_t instant_ns);
// A UTC offset as ISO 8601 writes it: "+05:30", "-04:00", "+00:00"; ":SS" follows when the
// offset has seconds (local mean times before standard zones).
void append_utc_offset(std::string& out, std::int32_t offset_seconds);
// format_timestamp's text followed by the zone's offset at the instant ("2024-11-03
// 01:30:00-04:00"), so the text names one instant even in a repeated wall-clock hour. A naive zone
// writes no offset, UTC "+00:00"; NaT gives "NaT".
void append_with_offset(std::string& out, std::int64_t instant_ns, TzSpec tz);

// The ISO 8601 week date of a calendar date: the week-numbering year, the week 1..53 (week 1 holds
// the year's first Thursday) and the weekday, Monday 1 to Sunday 7.
struct IsoWeekDate {
    std::int64_t year, week, weekday;
    bool operator==(const IsoWeekDate&) const = default;
};
IsoWeekDate iso_week(std::int64_t year, std::int64_t month, std::int64_t day);

// strftime over the wall-clock in the zone, whole-second precision; absent for a bad format
// (an unknown code, a lone trailing '%', a modifier on a non-numeric code, or an offset or zone
// code, which the wall-clock value cannot render). NaT gives "NaT".
std::optional<std::string> strftime(std::int64_t instant_ns, TzSpec tz, std::string_view format);

}  // namespace sarnel::datetime
