/*
 * Checks the conversions between nanosecond instants and text, and from plain numbers to instants.
 * Table rows pair an input with its expected result, and one parameterised body runs each row of
 * its table. The first half goes from instant to text through format_naive, format_timestamp and
 * strftime; the second goes back through parse_datetime_text and the next_epoch functions. In both
 * directions the smallest int64 stands for a missing instant.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "core/column/cast_datetime.h"
#include "core/datetime.h"

namespace sarnel {
namespace {

constexpr std::int64_t NS = 1'000'000'000;
// The lowest int64 is kept for the missing instant, so the earliest real one is NAT + 1.
constexpr std::int64_t NAT = std::numeric_limits<std::int64_t>::min();

// Sums whole seconds before scaling to nanoseconds. Neither the fields nor the product are
// checked, so the date has to lie between late 1677 and early 2262. For example (1970, 1, 2, 1)
// gives (86400 + 3600) * NS.
std::int64_t utc_ns(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return (tz::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * NS;
}

TzSpec zone(const char* text) { return tz::parse_zone(text).value(); }

struct FormatCase {
    std::int64_t instant;
    const char* text;
};

class DisplayForm : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DisplayForm, ShowsTheShortestExactFraction) {
    EXPECT_EQ(datetime::format_naive(GetParam().instant), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DisplayForm,
    ::testing::Values(FormatCase{0, "1970-01-01 00:00:00"}, FormatCase{-1, "1969-12-31 23:59:59.999999999"},
                      FormatCase{1'500'000'000, "1970-01-01 00:00:01.500"},
                      FormatCase{1'000'001'000, "1970-01-01 00:00:01.000001"},
                      FormatCase{NAT, "NaT"},
                      FormatCase{NAT + 1, "1677-09-21 00:12:43.145224193"},
                      FormatCase{std::numeric_limits<std::int64_t>::max(), "2262-04-11 23:47:16.854775807"},
                      FormatCase{utc_ns(2021, 1, 4, 9, 30) + 250'000'000, "2021-01-04 09:30:00.250"}));

TEST(DisplayForm, WritesTheWallClockOfTheZoneWithoutOffset) {
    const TzSpec ny = zone("America/New_York");
    // New York clocks jump from 02:00 to 03:00 at 07:00 UTC on this day, so 07:30 UTC is shown at
    // offset -4 as 03:30, while 06:30 UTC still takes -5 and gives 01:30.
    EXPECT_EQ(datetime::format_timestamp(utc_ns(2021, 3, 14, 7, 30), ny), "2021-03-14 03:30:00");
    EXPECT_EQ(datetime::format_timestamp(utc_ns(2021, 3, 14, 6, 30), ny), "2021-03-14 01:30:00");
    EXPECT_EQ(datetime::format_timestamp(utc_ns(2021, 1, 4, 1, 30), zone("+08:00")), "2021-01-04 09:30:00");
    EXPECT_EQ(datetime::format_timestamp(utc_ns(2021, 1, 4, 1, 30), TzSpec::utc()), "2021-01-04 01:30:00");
    EXPECT_EQ(datetime::format_timestamp(NAT, ny), "NaT");
    // The sign of the offset covers its minutes too: 01:30 less 5 h 30 min is 20:00 on the day
    // before, and the 7 ns stay.
    EXPECT_EQ(datetime::format_timestamp(utc_ns(2021, 1, 4, 1, 30) + 7, zone("-05:30")),
              "2021-01-03 20:00:00.000000007");
}

struct StrftimeCase {
    const char* format;
    std::optional<std::string> text;
};

class Strftime : public ::testing::TestWithParam<StrftimeCase> {};

// 2021-01-04 13:05:09.250 UTC, a Monday, day 4 of the year.
TEST_P(Strftime, RendersTheCodeTable) {
    // The quarter second must leave no trace in the output: the table expects %3f to print 000 and
    // %.f to print nothing.
    const std::int64_t t = utc_ns(2021, 1, 4, 13, 5, 9) + 250'000'000;
    EXPECT_EQ(datetime::strftime(t, TzSpec::utc(), GetParam().format), GetParam().text) << GetParam().format;
}

// Rows without a value are formats refused as a whole: unknown codes, a lone trailing %, offset
// codes such as %z even though the zone is known, and a padding flag on a text code (%-a). Flags
// on numbers change the padding: day 4 is 04 with %d, a space and 4 with %e, and 4 with %-d.
INSTANTIATE_TEST_SUITE_P(
    Table, Strftime,
    ::testing::Values(
        StrftimeCase{"%Y/%m/%d %I:%M %p", "2021/01/04 01:05 PM"}, StrftimeCase{"%H:%M:%S%.3f", "13:05:09.000"},
        StrftimeCase{"%H:%M:%S%.f", "13:05:09"}, StrftimeCase{"%f|%3f|%6f|%9f|%.6f|%.9f",
                                                               "000000000|000|000000|000000000|.000000|.000000000"},
        StrftimeCase{"", ""}, StrftimeCase{"%Q", std::nullopt}, StrftimeCase{"abc%", std::nullopt},
        StrftimeCase{"%z", std::nullopt}, StrftimeCase{"%Z", std::nullopt}, StrftimeCase{"%:z", std::nullopt},
        StrftimeCase{"%+", std::nullopt}, StrftimeCase{"%#z", std::nullopt}, StrftimeCase{"%-a", std::nullopt},
        StrftimeCase{"%.2f", std::nullopt}, StrftimeCase{"%C %y %q", "20 21 1"},
        StrftimeCase{"%b %h %B", "Jan Jan January"}, StrftimeCase{"%d|%e|%-d|%_m|%0e", "04| 4|4| 1|04"},
        StrftimeCase{"%a %A %w %u", "Mon Monday 1 1"}, StrftimeCase{"%U %W %G %g %V %j", "01 01 2021 21 01 004"},
        StrftimeCase{"%D|%x|%F|%v", "01/04/21|01/04/21|2021-01-04| 4-Jan-2021"},
        StrftimeCase{"%H %k %I %l %P %p", "13 13 01  1 pm PM"}, StrftimeCase{"%R|%T|%X", "13:05|13:05:09|13:05:09"},
        StrftimeCase{"%r", "01:05:09 PM"}, StrftimeCase{"%c", "Mon Jan  4 13:05:09 2021"},
        StrftimeCase{"%s", "1609765509"}, StrftimeCase{"a%tb%nc%%d", "a\tb\nc%d"},
        StrftimeCase{"caf\xC3\xA9 %Y", "caf\xC3\xA9 2021"}));

TEST(Strftime, UsesTheWallClockOfTheZoneAndIsoWeeksAcrossYearEnds) {
    // %s follows the shifted wall clock: 13:05:09 UTC is 1609765509, and eight hours (28800 s)
    // more give 1609794309.
    EXPECT_EQ(datetime::strftime(utc_ns(2021, 1, 4, 13, 5, 9), zone("+08:00"), "%F %T %s"),
              "2021-01-04 21:05:09 1609794309");
    // 2021-01-01 is a Friday in ISO week 53 of 2020; 2024-12-30 a Monday in week 1 of 2025.
    EXPECT_EQ(datetime::strftime(utc_ns(2021, 1, 1), TzSpec::utc(), "%G-%V %U %W %u"), "2020-53 00 00 5");
    EXPECT_EQ(datetime::strftime(utc_ns(2024, 12, 30), TzSpec::utc(), "%G-%V %g %j"), "2025-01 25 365");
    EXPECT_EQ(datetime::strftime(utc_ns(2021, 1, 4, 0, 5), TzSpec::utc(), "%I %l %p"), "12 12 AM");
    // %Q is refused for a real instant, so a missing instant has to be answered before the format
    // is judged.
    EXPECT_EQ(datetime::strftime(NAT, TzSpec::utc(), "%Q"), "NaT");
}

struct ParseCase {
    const char* text;
    const char* zone;  // "" for naive
    std::optional<std::int64_t> expected;
};

class DatetimeText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DatetimeText, ReadsOffsetFormsThenWallClockForms) {
    const ParseCase& c = GetParam();
    const TzSpec z = *c.zone ? zone(c.zone) : TzSpec::naive();
    EXPECT_EQ(cast::parse_datetime_text(c.text, z), c.expected) << c.text << " in " << c.zone;
}

const std::int64_t T0930 = utc_ns(2024, 1, 2, 9, 30);
const std::int64_t T0130 = utc_ns(2024, 1, 2, 1, 30);

// An offset in the text wins over the zone argument; without one the text is a wall clock of that
// zone, so the bare date 2024-01-02 at +08:00 is 16:00 UTC on the day before. An offset of -0530
// adds 19800 s to reach UTC. Wall clocks that New York skips (02:30 in March) or repeats (01:30 in
// November) are refused, as neither names one instant. 00:12:43.145224192 in 1677 is refused
// because it would be the NaT value itself.
INSTANTIATE_TEST_SUITE_P(
    Table, DatetimeText,
    ::testing::Values(
        ParseCase{"2024-01-02T09:30:00Z", "+08:00", T0930}, ParseCase{"2024-01-02 09:30:00Z", "", T0930},
        ParseCase{"2024-01-02t09:30:00z", "America/New_York", T0930},
        ParseCase{"2024-01-02 09:30:00+08:00", "UTC", T0130},
        ParseCase{"2024-01-02 09:30:00.5+0800", "", T0130 + NS / 2},
        ParseCase{"2024-01-02T09:30:00.25+08:00", "", T0130 + NS / 4},
        ParseCase{"2024-01-02T09:30:00-0530", "", T0930 + 19800 * NS},
        ParseCase{"2024-01-02 09:30:00", "+08:00", T0130}, ParseCase{"2024-01-02 09:30:00", "UTC", T0930},
        ParseCase{"2024-01-02 09:30:00", "", T0930}, ParseCase{"2024/01/02 09:30", "+08:00", T0130},
        ParseCase{"2024-01-02", "+08:00", utc_ns(2024, 1, 1, 16)}, ParseCase{"  2024-01-02  ", "", utc_ns(2024, 1, 2)},
        ParseCase{"2024-01-02T09:30", "", T0930}, ParseCase{"2024/01/02", "", utc_ns(2024, 1, 2)},
        ParseCase{"2024/01/02 09:30:00.123456789", "", T0930 + 123456789},
        ParseCase{"2024-01-02 09:30:00.1234567891", "", T0930 + 123456789},
        ParseCase{"2021-03-14 02:30:00", "America/New_York", std::nullopt},
        ParseCase{"2021-11-07 01:30", "America/New_York", std::nullopt},
        ParseCase{"2024-13-01", "", std::nullopt}, ParseCase{"01/02/2024", "", std::nullopt},
        ParseCase{"2024-01-02 9h30", "", std::nullopt}, ParseCase{"2024/01/02T09:30", "", std::nullopt},
        ParseCase{"2024-01-02 09:30.5", "", std::nullopt}, ParseCase{"2024-01-02 09:30:00+24:00", "", std::nullopt},
        ParseCase{"2262-04-12 00:00:00Z", "", std::nullopt}, ParseCase{"1677-09-21 00:12:44.5", "",
                                                                        utc_ns(1677, 9, 21, 0, 12, 44) + NS / 2},
        ParseCase{"1677-09-21 00:12:43.145224192", "", std::nullopt}, ParseCase{"", "", std::nullopt}));

TEST(DatetimeText, TimeOnlyTextsFallOnTodayInTheZone) {
    const TzSpec z = zone("+08:00");
    auto v = cast::parse_datetime_text("09:30", z);
    ASSERT_TRUE(v.has_value());
    const CivilFields f = z.to_local_fields(*v);
    EXPECT_EQ(f.hour, 9);
    EXPECT_EQ(f.minute, 30);
    EXPECT_EQ(f.second, 0);
    // Today is worked out in the same zone as the parsed time, because from 16:00 UTC on the date
    // at +08:00 is already the next one.
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const CivilFields today = z.to_local_fields(now);
    EXPECT_EQ(f.day, today.day);
    EXPECT_FALSE(cast::parse_datetime_text("09:30:00.5", z).has_value());
    EXPECT_TRUE(cast::parse_datetime_text("09:30:15", z).has_value());
}

TEST(EpochNumbers, ConvertByUnitAndRefuseWhatDoesNotFit) {
    // The plain function drops the fraction before scaling, toward zero: 1.7 s gives 1 s and -1.7
    // s gives -1 s. The rounded one keeps the fraction while scaling and then rounds halves away
    // from zero, as 0.5 and -2.5 ns show.
    EXPECT_EQ(cast::next_epoch_from_f64(1.7, "s"), 1'000'000'000);
    EXPECT_EQ(cast::next_epoch_from_f64(-1.7, "s"), -1'000'000'000);
    EXPECT_EQ(cast::next_epoch_from_f64_rounded(1.7, "s"), 1'700'000'000);
    EXPECT_EQ(cast::next_epoch_from_f64_rounded(1.5, "s"), 1'500'000'000);
    EXPECT_EQ(cast::next_epoch_from_f64_rounded(1e-9, "s"), 1);
    EXPECT_EQ(cast::next_epoch_from_f64_rounded(0.5, "ns"), 1);
    EXPECT_EQ(cast::next_epoch_from_f64_rounded(-2.5, "ns"), -3);
    // This double is 2^63, one more than the int64 maximum, and is clamped to that maximum instead
    // of refused.
    EXPECT_EQ(cast::next_epoch_from_f64_rounded(9223372036854775808.0, "ns"),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(cast::next_epoch_from_i64(1, true, "ms"), 1'000'000);
    // A missing input gives NAT before the unit is judged, so the unknown unit raises no error;
    // NaN behaves the same below.
    EXPECT_EQ(cast::next_epoch_from_i64(5, false, "sec"), NAT);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(cast::next_epoch_from_f64(nan, "bogus"), NAT);
    EXPECT_EQ(cast::next_epoch_from_f64_rounded(nan, "bogus"), NAT);
    const std::string msg_s =
        "could not convert epoch with unit \"s\": unknown unit or value out of nanosecond range";
    const std::string msg_ns =
        "could not convert epoch with unit \"ns\": unknown unit or value out of nanosecond range";
    EXPECT_EQ(cast::next_epoch_from_i64(10'000'000'000, true, "s").error().text, msg_s);
    EXPECT_EQ(cast::next_epoch_from_f64(inf, "s").error().text, msg_s);
    // Infinities and out-of-range values fail in nanoseconds as in every other unit.
    EXPECT_EQ(cast::next_epoch_from_f64(inf, "ns").error().text, msg_ns);
    EXPECT_EQ(cast::next_epoch_from_f64(-inf, "ns").error().text, msg_ns);
    EXPECT_EQ(cast::next_epoch_from_f64(1e19, "ns").error().text, msg_ns);
    EXPECT_EQ(cast::next_epoch_from_f64(-1e19, "ns").error().kind, CoreError::Value);
    EXPECT_EQ(cast::next_epoch_from_f64(1.0, "sec").error().text,
              "could not convert epoch with unit \"sec\": unknown unit or value out of nanosecond range");
    EXPECT_FALSE(cast::next_epoch_from_f64_rounded(inf, "ns").has_value());
    EXPECT_FALSE(cast::next_epoch_from_f64_rounded(1e10, "s").has_value());
    // Multiplying the int64 maximum by 1000 would wrap, so the conversion has to notice the
    // overflow and fail.
    EXPECT_FALSE(cast::next_epoch_from_i64(std::numeric_limits<std::int64_t>::max(), true, "us").has_value());
}

}  // namespace
}  // namespace sarnel
