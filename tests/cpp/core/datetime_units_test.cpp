/*
 * Checks the edges of the nanosecond range, where a plain multiplication or addition would wrap.
 * Counts of time units are converted as datetimes and as durations, and seconds plus nanoseconds
 * are joined into one instant. The text tests then close the loop: an instant is formatted, with
 * or without an offset, and parsing that text has to give the same instant again.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/column.h"
#include "core/column/cast_datetime.h"
#include "core/datetime.h"
#include "core/datetime_units.h"
#include "core/tz.h"

namespace sarnel {
namespace {

using datetime::TimeUnit;

constexpr std::int64_t NS = 1'000'000'000;
// One above the int64 minimum, because the minimum itself is NaT and no real instant may take it.
constexpr std::int64_t MIN_NS = std::numeric_limits<std::int64_t>::min() + 1;
constexpr std::int64_t MAX_NS = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t DAY = 86'400 * NS;

struct UnitCase {
    std::int64_t value;
    TimeUnit unit;
    std::int64_t count;
    std::optional<std::int64_t> datetime_ns;   // none: out of range
    // Also none for years and months, which have no fixed length as a duration although they do
    // name a date.
    std::optional<std::int64_t> timedelta_ns;
};

class UnitsToNanoseconds : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitsToNanoseconds, MultiplyWithoutWrapping) {
    const UnitCase& c = GetParam();
    EXPECT_EQ(datetime::datetime_units_to_ns(c.value, c.unit, c.count), c.datetime_ns);
    EXPECT_EQ(datetime::timedelta_units_to_ns(c.value, c.unit, c.count), c.timedelta_ns);
}

// The amount converted is value times count, so 5 units of 3 months reach 1971-04-01. 106751 days
// is the last whole day that fits, and 106752 is refused. Units finer than a nanosecond round
// down, not toward zero: -1 and -1500 picoseconds give -1 and -2 ns. With both factors at the
// int64 maximum the product wraps before any unit is applied, so that step needs its own check.
INSTANTIATE_TEST_SUITE_P(
    Units, UnitsToNanoseconds,
    ::testing::Values(
        UnitCase{0, TimeUnit::Day, 1, 0, 0}, UnitCase{-1, TimeUnit::Day, 1, -DAY, -DAY},
        // 9999-12-31 in days wraps to 1816 through a plain multiplication.
        UnitCase{2932896, TimeUnit::Day, 1, std::nullopt, std::nullopt},
        UnitCase{106751, TimeUnit::Day, 1, 106751 * DAY, 106751 * DAY},
        UnitCase{106752, TimeUnit::Day, 1, std::nullopt, std::nullopt},
        UnitCase{-106752, TimeUnit::Day, 1, std::nullopt, std::nullopt},
        UnitCase{330, TimeUnit::Year, 1, std::nullopt, std::nullopt},
        UnitCase{54, TimeUnit::Year, 1, tz::days_from_civil(2024, 1, 1) * DAY, std::nullopt},
        UnitCase{-13, TimeUnit::Month, 1, tz::days_from_civil(1968, 12, 1) * DAY, std::nullopt},
        UnitCase{5, TimeUnit::Month, 3, tz::days_from_civil(1971, 4, 1) * DAY, std::nullopt},
        UnitCase{2, TimeUnit::Week, 1, 14 * DAY, 14 * DAY},
        UnitCase{7, TimeUnit::Minute, 15, 105 * 60 * NS, 105 * 60 * NS},
        UnitCase{-1, TimeUnit::Pico, 1, -1, -1}, UnitCase{-1500, TimeUnit::Pico, 1, -2, -2},
        UnitCase{1999, TimeUnit::Femto, 1000, 1, 1},
        UnitCase{MAX_NS, TimeUnit::Nano, 1, MAX_NS, MAX_NS},
        UnitCase{MIN_NS, TimeUnit::Nano, 1, MIN_NS, MIN_NS},
        UnitCase{MIN_NS, TimeUnit::Nano, 2, std::nullopt, std::nullopt},
        UnitCase{-9223372036854776, TimeUnit::Micro, 1, std::nullopt, std::nullopt},
        UnitCase{std::numeric_limits<std::int64_t>::max(), TimeUnit::Week, std::numeric_limits<std::int64_t>::max(),
                 std::nullopt, std::nullopt},
        UnitCase{5, TimeUnit::Generic, 1, 5, 5}));

TEST(InstantFromParts, ReachesBothEndsWithoutIntermediateOverflow) {
    // Here -9223372037 s alone is already below the int64 range in nanoseconds; only after the
    // 145224193 ns are added does the sum fit. Scaling first and adding later would therefore
    // reject or wrap a valid instant.
    EXPECT_EQ(tz::instant_from_parts(-9223372037, 145224193), MIN_NS);
    EXPECT_EQ(tz::instant_from_parts(-9223372037, 145224192), std::nullopt);  // NaT
    EXPECT_EQ(tz::instant_from_parts(9223372036, 854775807), MAX_NS);
    EXPECT_EQ(tz::instant_from_parts(9223372036, 854775808), std::nullopt);
    EXPECT_EQ(tz::instant_from_parts(-1, 999999999), -1);
}

TEST(DatetimeText, EveryFormattedInstantParsesBack) {
    // The values sit at both ends of the range and on each side of 1970, where the split into
    // seconds and fraction is easiest to get wrong.
    for (const std::int64_t v : std::initializer_list<std::int64_t>{MIN_NS, MIN_NS + 1, MIN_NS + 999'999'999, -1, 0, MAX_NS, MAX_NS - NS}) {
        const std::string text = datetime::format_naive(v);
        EXPECT_EQ(cast::parse_datetime_text(text, TzSpec::naive()), v) << text;
        EXPECT_EQ(cast::parse_datetime_text(text, TzSpec::utc()), v) << text;
        EXPECT_EQ(cast::parse_datetime_text(text + "+00:00", TzSpec::naive()), v) << text;
    }
}

struct OffsetTextCase {
    const char* zone;
    std::int64_t instant;
    const char* text;
};

class TextWithOffset : public ::testing::TestWithParam<OffsetTextCase> {};

TEST_P(TextWithOffset, NamesOneInstantAndReadsBack) {
    const OffsetTextCase& c = GetParam();
    auto zone = tz::parse_zone(c.zone);
    ASSERT_TRUE(zone);
    std::string out;
    datetime::append_with_offset(out, c.instant, *zone);
    EXPECT_EQ(out, c.text);
    // Parsing with the naive zone leaves the offset in the text as the only source of the shift,
    // so a wrong offset gives a wrong instant.
    EXPECT_EQ(cast::parse_datetime_text(out, TzSpec::naive()), c.instant);
}

// At 05:30 and 06:30 UTC the New York clock shows 01:30 both times, and only -04:00 or -05:00
// tells them apart. In the last row midnight less 4:56:02 is 19:03:58 the day before.
INSTANTIATE_TEST_SUITE_P(
    Zones, TextWithOffset,
    ::testing::Values(
        // The repeated hour of the New York fall-back, once per offset.
        OffsetTextCase{"America/New_York", (tz::days_from_civil(2024, 11, 3) * 86400 + 5 * 3600 + 1800) * NS,
                       "2024-11-03 01:30:00-04:00"},
        OffsetTextCase{"America/New_York", (tz::days_from_civil(2024, 11, 3) * 86400 + 6 * 3600 + 1800) * NS,
                       "2024-11-03 01:30:00-05:00"},
        OffsetTextCase{"UTC", 500'000'000, "1970-01-01 00:00:00.500+00:00"},
        OffsetTextCase{"+05:30", 1, "1970-01-01 05:30:00.000000001+05:30"},
        // Local mean time before standard zones: the offset has seconds.
        OffsetTextCase{"America/New_York", tz::days_from_civil(1850, 6, 1) * 86400 * NS,
                       "1850-05-31 19:03:58-04:56:02"}));

}  // namespace
}  // namespace sarnel
