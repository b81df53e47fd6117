/*
 * Checks the path from zone text to zone, from instant to local fields, and from wall-clock time
 * back to instants. Two tables drive the parsing and wall-clock tests, and the others probe single
 * points such as the ends of the 64-bit nanosecond range, years past the recorded transitions and
 * the hour that repeats in autumn. Expected instants come from utc_ns, so they rest on
 * days_from_civil, which the calendar test at the end checks against a day-by-day count.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/tz.h"

namespace sarnel {
namespace {

constexpr std::int64_t NS = 1'000'000'000;

// Counts whole seconds first and scales to nanoseconds last, so the date must lie within roughly
// 1677 to 2262 or the product overflows 64 bits.
std::int64_t utc_ns(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return (tz::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * NS;
}

// ASSERT macros need a function returning void, so a bad text is reported with EXPECT and UTC
// stands in, letting the calling test run on.
TzSpec zone(const char* text) {
    auto r = tz::parse_zone(text);
    EXPECT_TRUE(r.has_value()) << text;
    return r.value_or(TzSpec::utc());
}

struct ZoneTextCase {
    const char* text;
    TzKind kind;
    std::int32_t offset;  // Fixed only
    const char* name;     // TzSpec::name of the result, or the error message
};

class ZoneTextParsing : public ::testing::TestWithParam<ZoneTextCase> {};

TEST_P(ZoneTextParsing, GivesKindOffsetAndName) {
    const ZoneTextCase& c = GetParam();
    auto r = tz::parse_zone(c.text);
    if (c.kind == TzKind::Naive) {  // used here for "must fail"
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, CoreError::Value);
        EXPECT_EQ(r.error().text, c.name);
        return;
    }
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text;
    EXPECT_EQ(r->kind, c.kind) << c.text;
    // Utc and Named rows hold 0 in offset as a filler, so it is compared for Fixed alone.
    if (c.kind == TzKind::Fixed) {
        EXPECT_EQ(r->offset, c.offset) << c.text;
    }
    EXPECT_EQ(r->name(), c.name) << c.text;
}

// The sign covers hours and minutes together: "-00:30" is -(0 * 3600 + 30 * 60) = -1800, and
// "+5:3" is 5 * 3600 + 3 * 60 = 18180. A zero offset in any of these spellings becomes Utc, while
// "Etc/UTC" and "GMT" stay Named. "utc" is read in mixed case, but "Z" and the IANA names are
// case-sensitive. Without a colon three digits are refused, as in "+123"; with one, extra leading
// zeros pass, as in "+0005:00".
INSTANTIATE_TEST_SUITE_P(
    Table, ZoneTextParsing,
    ::testing::Values(
        ZoneTextCase{"Z", TzKind::Utc, 0, "UTC"}, ZoneTextCase{"utc", TzKind::Utc, 0, "UTC"},
        ZoneTextCase{"UtC", TzKind::Utc, 0, "UTC"}, ZoneTextCase{"  UTC\t", TzKind::Utc, 0, "UTC"},
        ZoneTextCase{"+08:00", TzKind::Fixed, 28800, "+08:00"},
        ZoneTextCase{"+0800", TzKind::Fixed, 28800, "+08:00"},
        ZoneTextCase{"+08", TzKind::Fixed, 28800, "+08:00"}, ZoneTextCase{"+8", TzKind::Fixed, 28800, "+08:00"},
        ZoneTextCase{"-05:30", TzKind::Fixed, -19800, "-05:30"},
        ZoneTextCase{"-00:30", TzKind::Fixed, -1800, "-00:30"},
        ZoneTextCase{"+5:3", TzKind::Fixed, 18180, "+05:03"},
        ZoneTextCase{"+0005:00", TzKind::Fixed, 18000, "+05:00"},
        ZoneTextCase{"+00:00", TzKind::Utc, 0, "UTC"}, ZoneTextCase{"-0000", TzKind::Utc, 0, "UTC"},
        ZoneTextCase{"+0", TzKind::Utc, 0, "UTC"},
        ZoneTextCase{"  Asia/Tokyo  ", TzKind::Named, 0, "Asia/Tokyo"},
        ZoneTextCase{"Etc/UTC", TzKind::Named, 0, "Etc/UTC"}, ZoneTextCase{"GMT", TzKind::Named, 0, "GMT"},
        ZoneTextCase{"US/Eastern", TzKind::Named, 0, "US/Eastern"},
        ZoneTextCase{"asia/tokyo", TzKind::Naive, 0, "unknown timezone asia/tokyo"},
        ZoneTextCase{"z", TzKind::Naive, 0, "unknown timezone z"},
        ZoneTextCase{"+24:00", TzKind::Naive, 0, "unknown timezone +24:00"},
        ZoneTextCase{"+05:60", TzKind::Naive, 0, "unknown timezone +05:60"},
        ZoneTextCase{"+123", TzKind::Naive, 0, "unknown timezone +123"},
        ZoneTextCase{"+12:30:00", TzKind::Naive, 0, "unknown timezone +12:30:00"},
        ZoneTextCase{"+-05:00", TzKind::Naive, 0, "unknown timezone +-05:00"},
        ZoneTextCase{"--05:00", TzKind::Naive, 0, "unknown timezone --05:00"},
        ZoneTextCase{"+05:-30", TzKind::Naive, 0, "unknown timezone +05:-30"},
        ZoneTextCase{"+", TzKind::Naive, 0, "unknown timezone +"},
        ZoneTextCase{" \xE3\x80\x80 ", TzKind::Naive, 0,
                     "empty timezone \xE2\x80\x94 pass an IANA name, an offset like \"+08:00\", or \"UTC\""}));

TEST(TzSpecEquality, IgnoresFieldsTheKindDoesNotUse) {
    // 7 and 99 are junk in fields that Utc does not use; below, a Fixed zone likewise ignores its
    // second field but still compares the offset.
    EXPECT_EQ((TzSpec{TzKind::Utc, 7, 99}), TzSpec::utc());
    EXPECT_NE(TzSpec::utc(), TzSpec::naive());
    EXPECT_NE(TzSpec::fixed(60), TzSpec::fixed(120));
    EXPECT_EQ((TzSpec{TzKind::Fixed, 3, 60}), TzSpec::fixed(60));
    EXPECT_EQ(TzSpec::naive().name(), "naive");
}

TEST(LocalFields, FloorDivisionPutsPreEpochInstantsInTheEarlierSecond) {
    // Truncating -1 ns would give second 0, the first of 1970; flooring gives second -1, which is
    // 23:59:59 the day before.
    EXPECT_EQ(TzSpec::utc().to_local_fields(-1), (CivilFields{1969, 12, 31, 23, 59, 59}));
    EXPECT_EQ(zone("+08:00").to_local_fields(utc_ns(2021, 1, 4, 1, 30) + NS / 2),
              (CivilFields{2021, 1, 4, 9, 30, 0}));
    // The smallest instant is 9223372036.85 seconds before the epoch and floors to second
    // -9223372037, hence :43 and not :44.
    EXPECT_EQ(TzSpec::utc().to_local_fields(std::numeric_limits<std::int64_t>::min()),
              (CivilFields{1677, 9, 21, 0, 12, 43}));
    EXPECT_EQ(TzSpec::utc().to_local_fields(std::numeric_limits<std::int64_t>::max()),
              (CivilFields{2262, 4, 11, 23, 47, 16}));
}

TEST(NamedZoneOffsets, FollowDaylightSavingIncludingRuleYearsPastTheRecordedTransitions) {
    const TzSpec ny = zone("America/New_York");
    EXPECT_EQ(ny.offset_at(utc_ns(2021, 1, 15, 12)), -18000);
    EXPECT_EQ(ny.offset_at(utc_ns(2021, 7, 15, 12)), -14400);
    // Past 2037 the zone keeps observing daylight saving by its standing rule.
    EXPECT_EQ(ny.offset_at(utc_ns(2100, 7, 1)), -14400);
    EXPECT_EQ(ny.offset_at(utc_ns(2262, 1, 1)), -18000);
    const TzSpec syd = zone("Australia/Sydney");
    // Seasons are reversed in the south: January has the daylight offset of 11 hours and July the
    // standard 10.
    EXPECT_EQ(syd.offset_at(utc_ns(2200, 1, 1)), 39600);
    EXPECT_EQ(syd.offset_at(utc_ns(2200, 7, 1)), 36000);
    // Before standard time the zone used local mean time, with seconds.
    EXPECT_EQ(ny.offset_at(utc_ns(1700, 1, 1)), -17762);
}

// An empty expected value covers a skipped time, a repeated time, an invalid field and an instant
// outside the range alike.
struct LocalCase {
    const char* zone;
    int y, mo, d, h, mi, s;
    std::optional<std::int64_t> expected;
};

class WallClockToInstant : public ::testing::TestWithParam<LocalCase> {};

TEST_P(WallClockToInstant, ResolvesOnlyUniqueValidTimes) {
    const LocalCase& c = GetParam();
    const TzSpec z = std::string(c.zone) == "naive" ? TzSpec::naive() : zone(c.zone);
    EXPECT_EQ(z.local_to_utc_ns(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected);
}

// Noon in New York in July is 4 hours behind UTC, hence 16:00. The gap in 2100 has to come from
// the standing rule. The two range rows sit just outside the limits: 00:12:44 is in range as UTC,
// but at +08:00 it means eight hours earlier, and 23:47:17 is the first whole second past the
// largest instant.
INSTANTIATE_TEST_SUITE_P(
    Table, WallClockToInstant,
    ::testing::Values(LocalCase{"America/New_York", 2021, 7, 1, 12, 0, 0, utc_ns(2021, 7, 1, 16)},
                      LocalCase{"America/New_York", 2021, 3, 14, 2, 30, 0, std::nullopt},
                      LocalCase{"America/New_York", 2021, 11, 7, 1, 30, 0, std::nullopt},
                      LocalCase{"America/New_York", 2100, 3, 14, 2, 30, 0, std::nullopt},
                      LocalCase{"UTC", 2021, 2, 29, 0, 0, 0, std::nullopt},
                      LocalCase{"UTC", 2020, 2, 29, 0, 0, 0, utc_ns(2020, 2, 29)},
                      LocalCase{"UTC", 2021, 1, 1, 24, 0, 0, std::nullopt},
                      LocalCase{"naive", 2021, 13, 1, 0, 0, 0, std::nullopt},
                      LocalCase{"+08:00", 1677, 9, 21, 0, 12, 44, std::nullopt},
                      LocalCase{"+08:00", 2021, 1, 4, 9, 30, 0, utc_ns(2021, 1, 4, 1, 30)},
                      LocalCase{"UTC", 2262, 4, 11, 23, 47, 17, std::nullopt}));

TEST(ResolveLocal, GivesBothInstantsOfARepeatedHourAndNoneInAGap) {
    const TzSpec ny = zone("America/New_York");
    // resolve_local takes wall-clock seconds since 1970, so 5400 adds 01:30 to the day and the
    // 9000 below adds 02:30.
    const std::int64_t repeated = tz::days_from_civil(2021, 11, 7) * 86400 + 5400;
    LocalResolution r = ny.resolve_local(repeated);
    ASSERT_EQ(r.count, 2);
    // The earlier instant comes first: 01:30 at -4 hours is 05:30 UTC, then at -5 hours 06:30 UTC.
    EXPECT_EQ(r.instants[0], utc_ns(2021, 11, 7, 5, 30));
    EXPECT_EQ(r.instants[1], utc_ns(2021, 11, 7, 6, 30));
    EXPECT_EQ(ny.resolve_local(tz::days_from_civil(2021, 3, 14) * 86400 + 9000).count, 0);
    EXPECT_EQ(TzSpec::fixed(3600).resolve_local(3600).count, 1);
}

TEST(Calendar, RoundTripsEveryDayOverTheInstantRange) {
    const std::int64_t first = tz::days_from_civil(1677, 1, 1), last = tz::days_from_civil(2263, 1, 1);
    std::int64_t y = 1677, m = 1, d = 1;
    // The date is counted on by hand beside the day number, so one wrong leap year would put the
    // two out of step from that day on.
    for (std::int64_t day = first; day < last; ++day) {
        auto ymd = tz::civil_from_days(day);
        ASSERT_EQ(ymd.year, y);
        ASSERT_EQ(ymd.month, m);
        ASSERT_EQ(ymd.day, d);
        if (++d > tz::days_in_month(y, static_cast<unsigned>(m))) {
            d = 1;
            if (++m > 12) m = 1, ++y;
        }
    }
}

}  // namespace
}  // namespace sarnel
