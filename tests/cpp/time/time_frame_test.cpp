// Periods: keys and starts against a table written by Python's datetime/zoneinfo for all 17
// periods in five zones (data/gen_periods_oracle.py), the defining properties of a start, the
// documented edge cases, and the whole-multiple matrix.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "time/time_frame.h"

namespace sarnel {
namespace {

using time_frame::bucket_key;
using time_frame::period_start;

constexpr std::int64_t NS = 1'000'000'000;

TzSpec zone_of(const std::string& name) {
    if (name == "naive") return TzSpec::naive();
    return tz::parse_zone(name).value();
}

// Wall-clock "YYYY-MM-DD HH:MM:SS" in the zone, which must name exactly one instant.
std::int64_t at(const char* text, TzSpec z) {
    int y, mo, d, h, mi, s;
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) ADD_FAILURE() << text;
    auto ns = z.local_to_utc_ns(y, mo, d, h, mi, s);
    if (!ns) ADD_FAILURE() << text << " does not name one instant";
    return ns.value_or(0);
}

std::int64_t utc(const char* text) { return at(text, TzSpec::utc()); }

TEST(PeriodTable, LabelsConstantsAndLengthsInPeriodOrder) {
    for (std::size_t i = 0; i < TIME_FRAME_COUNT; ++i) {
        EXPECT_EQ(static_cast<std::size_t>(time_frame::PERIODS[i].period), i);
        EXPECT_EQ(time_frame::parse_label(time_frame::PERIODS[i].label), time_frame::PERIODS[i].period);
    }
    EXPECT_EQ(time_frame::label(TimeFrame::M1), "1M");
    EXPECT_EQ(time_frame::label(TimeFrame::m1), "1m");
    EXPECT_FALSE(time_frame::from_index(17));
}

TEST(PeriodLabels, AcceptOnlyTheExactTexts) {
    struct Case {
        const char* text;
        std::optional<TimeFrame> period;
    };
    const Case cases[] = {
        {"1M", TimeFrame::M1}, {"1m", TimeFrame::m1},   {"1S", TimeFrame::s1},  {"12H", TimeFrame::H12},
        {"1D", TimeFrame::D1}, {"1W", TimeFrame::W1},   {"1Y", TimeFrame::Y1},  {"15M", std::nullopt},
        {"30M", std::nullopt}, {"1Mo", std::nullopt},   {"1min", std::nullopt}, {"15min", std::nullopt},
        {"1day", std::nullopt}, {" 1D", std::nullopt},  {"1d ", std::nullopt},  {"", std::nullopt},
        {"3M", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(time_frame::parse_label(c.text), c.period) << c.text;
}

TEST(PeriodOracle, KeysAndStartsAgreeWithPythonZoneinfo) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / "periods_oracle.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string line, name;
    int rows = 0, failures = 0;
    while (std::getline(in, line) && failures < 20) {
        std::istringstream ss(line);
        std::int64_t ns, key, start;
        int p;
        ss >> name >> ns >> p >> key >> start;
        const TzSpec z = zone_of(name);
        const TimeFrame tf = time_frame::from_index(p).value();
        const std::int64_t got_key = bucket_key(tf, ns, z);
        const auto got_start = period_start(tf, ns, z);
        if (got_key != key || got_start != start) {
            ++failures;
            ADD_FAILURE() << line << " -> " << got_key << " " << got_start.value_or(-1);
        }
        ++rows;
    }
    EXPECT_GT(rows, 10000);
}

// A start is an instant of the period, no later than the instant, and the instant just before it
// belongs to another period.
TEST(PeriodOracle, StartsOpenTheirPeriod) {
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / "periods_oracle.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in);
    std::string line, name;
    int failures = 0;
    while (std::getline(in, line) && failures < 20) {
        std::istringstream ss(line);
        std::int64_t ns, key, start;
        int p;
        ss >> name >> ns >> p >> key >> start;
        const TzSpec z = zone_of(name);
        const TimeFrame tf = time_frame::from_index(p).value();
        const std::int64_t s = period_start(tf, ns, z).value();
        const bool ok = s <= ns && bucket_key(tf, s, z) == bucket_key(tf, ns, z) &&
                        bucket_key(tf, s - 1, z) != bucket_key(tf, ns, z);
        if (!ok) {
            ++failures;
            ADD_FAILURE() << line;
        }
    }
}

struct EdgeCase {
    const char* what;
    TimeFrame tf;
    const char* zone;
    const char* a;  // wall-clock in the zone
    const char* b;
    bool same;
};

class PeriodEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(PeriodEdges, SharesAKeyExactlyWhenInOnePeriod) {
    const EdgeCase& c = GetParam();
    const TzSpec z = zone_of(c.zone);
    EXPECT_EQ(bucket_key(c.tf, at(c.a, z), z) == bucket_key(c.tf, at(c.b, z), z), c.same) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PeriodEdges,
    ::testing::Values(
        EdgeCase{"m15 end of quarter", TimeFrame::m15, "naive", "2024-05-06 10:44:59", "2024-05-06 10:30:00", true},
        EdgeCase{"m15 next quarter", TimeFrame::m15, "naive", "2024-05-06 10:45:00", "2024-05-06 10:30:00", false},
        EdgeCase{"H4 last minute", TimeFrame::H4, "UTC", "2024-05-06 03:59:00", "2024-05-06 00:00:00", true},
        EdgeCase{"H4 next block", TimeFrame::H4, "UTC", "2024-05-06 04:00:00", "2024-05-06 00:00:00", false},
        EdgeCase{"D3 within", TimeFrame::D3, "naive", "1970-01-03 12:00:00", "1970-01-01 00:00:00", true},
        EdgeCase{"D3 next", TimeFrame::D3, "naive", "1970-01-04 00:00:00", "1970-01-01 00:00:00", false},
        EdgeCase{"D3 before 1970", TimeFrame::D3, "naive", "1969-12-31 00:00:00", "1969-12-29 00:00:00", true},
        EdgeCase{"W1 Sunday vs Monday", TimeFrame::W1, "naive", "1970-01-04 23:59:59", "1970-01-05 00:00:00", false},
        EdgeCase{"W1 Monday to Sunday", TimeFrame::W1, "+05:30", "2024-05-06 00:00:00", "2024-05-12 23:59:59", true},
        EdgeCase{"D1 local midnight NY", TimeFrame::D1, "America/New_York", "2024-05-06 23:59:00", "2024-05-07 00:01:00", false},
        EdgeCase{"M1 month end Berlin", TimeFrame::M1, "Europe/Berlin", "2024-01-31 23:59:59", "2024-02-01 00:00:00", false},
        EdgeCase{"Y1 within", TimeFrame::Y1, "Europe/Berlin", "1955-01-01 00:00:00", "1955-12-31 23:59:59", true}));

TEST(PeriodEdges, UtcAndLocalMidnightSplitDaysDifferently) {
    // 23:59 and 00:01 New York time are 03:59 and 04:01 UTC: one UTC day, two New York days.
    const TzSpec ny = zone_of("America/New_York");
    const std::int64_t a = at("2024-05-06 23:59:00", ny), b = at("2024-05-07 00:01:00", ny);
    EXPECT_NE(bucket_key(TimeFrame::D1, a, ny), bucket_key(TimeFrame::D1, b, ny));
    EXPECT_EQ(bucket_key(TimeFrame::D1, a, TzSpec::utc()), bucket_key(TimeFrame::D1, b, TzSpec::utc()));
}

TEST(PeriodKeys, DocumentedValues) {
    const TzSpec n = TzSpec::naive();
    EXPECT_EQ(bucket_key(TimeFrame::D3, utc("1969-12-31 00:00:00"), n), -1);
    EXPECT_EQ(bucket_key(TimeFrame::D3, utc("1969-12-29 00:00:00"), n), -1);
    EXPECT_EQ(bucket_key(TimeFrame::W1, utc("1970-01-04 00:00:00"), n), 0);
    EXPECT_EQ(bucket_key(TimeFrame::W1, utc("1970-01-05 00:00:00"), n), 1);
    EXPECT_EQ(bucket_key(TimeFrame::m15, utc("2024-05-06 10:47:00"), n), 20240506100300);
    EXPECT_EQ(bucket_key(TimeFrame::H4, utc("2024-05-06 13:00:00"), n), 20240506030000);
    EXPECT_EQ(bucket_key(TimeFrame::M1, utc("2024-05-06 13:00:00"), n), 20240500000000);
    // Sub-second parts floor toward negative infinity before 1970.
    EXPECT_EQ(bucket_key(TimeFrame::s1, -1, n), 19691231235959);
}

TEST(PeriodStarts, DocumentedValues) {
    const TzSpec n = TzSpec::naive();
    EXPECT_EQ(period_start(TimeFrame::W1, utc("1970-01-01 12:00:00"), n), utc("1969-12-29 00:00:00"));
    EXPECT_EQ(period_start(TimeFrame::m15, utc("2024-05-06 10:07:00"), n), utc("2024-05-06 10:00:00"));
    EXPECT_EQ(period_start(TimeFrame::s1, -1, n), -NS);
}

TEST(PeriodStarts, FallBackRepeatedHourIsOnePeriodStartingAtTheEarlierPass) {
    // New York 2021-11-07: 01:00-01:59 runs twice, first in EDT (05:00 UTC), then in EST (06:00 UTC).
    const TzSpec ny = zone_of("America/New_York");
    const std::int64_t first_pass = utc("2021-11-07 05:30:00"), second_pass = utc("2021-11-07 06:30:00");
    EXPECT_EQ(bucket_key(TimeFrame::H1, first_pass, ny), bucket_key(TimeFrame::H1, second_pass, ny));
    EXPECT_EQ(period_start(TimeFrame::H1, second_pass, ny), utc("2021-11-07 05:00:00"));
}

TEST(PeriodStarts, APeriodOfTheSecondPassAloneStartsInTheSecondPass) {
    // 01:00-01:01 EST follows 01:59 EDT: its wall-clock start also names 01:00 EDT, an hour before
    // it, which began another period. Starting there would put the bar an hour early, behind the
    // bars of the first pass.
    const TzSpec ny = zone_of("America/New_York");
    const std::int64_t second_pass = utc("2021-11-07 06:00:30");
    EXPECT_EQ(bucket_key(TimeFrame::m1, second_pass, ny), bucket_key(TimeFrame::m1, utc("2021-11-07 05:00:30"), ny));
    EXPECT_EQ(period_start(TimeFrame::m1, second_pass, ny), utc("2021-11-07 06:00:00"));
    EXPECT_EQ(period_start(TimeFrame::m15, utc("2021-11-07 06:20:00"), ny), utc("2021-11-07 06:15:00"));
    EXPECT_EQ(period_start(TimeFrame::m30, utc("2021-11-07 06:30:00"), ny), utc("2021-11-07 06:30:00"));
    // The first pass keeps its own start.
    EXPECT_EQ(period_start(TimeFrame::m15, utc("2021-11-07 05:20:00"), ny), utc("2021-11-07 05:15:00"));
}

TEST(PeriodStarts, AFallBackInsideThePeriodStartsTheSecondPassAtTheChange) {
    // Chatham 2024-04-07: 03:45 +13:45 falls back to 02:45 +12:45 (14:00 UTC). The half hour from
    // 02:30 has no 02:30 in the second pass: its bars from 02:45 +12:45 begin at the change.
    const TzSpec chatham = zone_of("Pacific/Chatham");
    EXPECT_EQ(period_start(TimeFrame::m30, utc("2024-04-06 14:05:00"), chatham), utc("2024-04-06 14:00:00"));
    EXPECT_EQ(period_start(TimeFrame::H1, utc("2024-04-06 14:05:00"), chatham), utc("2024-04-06 14:00:00"));
    // The first pass, and a period that holds the change, keep the wall-clock start.
    EXPECT_EQ(period_start(TimeFrame::m30, utc("2024-04-06 12:50:00"), chatham), utc("2024-04-06 12:45:00"));
    EXPECT_EQ(period_start(TimeFrame::D1, utc("2024-04-06 14:05:00"), chatham), utc("2024-04-06 10:15:00"));
}

TEST(PeriodStarts, SpringForwardGapMovesToTheFirstExistingQuarterHour) {
    // New York 2021-03-14: 02:00-02:59 does not exist; 03:30 EDT is 07:30 UTC.
    const TzSpec ny = zone_of("America/New_York");
    EXPECT_EQ(period_start(TimeFrame::H2, utc("2021-03-14 07:30:00"), ny), utc("2021-03-14 07:00:00"));
    // Havana skips midnight (00:00 -> 01:00 on 2021-03-14): the day starts at 01:00 local.
    const TzSpec havana = zone_of("America/Havana");
    EXPECT_EQ(period_start(TimeFrame::D1, utc("2021-03-14 12:00:00"), havana), utc("2021-03-14 05:00:00"));
}

TEST(PeriodStarts, OutsideTheRepresentableRangeIsNone) {
    // The first representable instant is 1677-09-21 00:12:43 UTC: its month began before it.
    const std::int64_t first = std::numeric_limits<std::int64_t>::min() + 1;
    EXPECT_FALSE(period_start(TimeFrame::M1, first, TzSpec::utc()));
    EXPECT_TRUE(period_start(TimeFrame::s1, first + NS, TzSpec::utc()));
}

// Row: source; column: target, in period order s1 .. Y1.
constexpr const char* WHOLE_MULTIPLE[TIME_FRAME_COUNT] = {
    //          s1 m1 m3 m5 15 30 H1 H2 H4 H6 H8 12 D1 D3 W1 M1 Y1
    /* s1  */ "11111111111111111",
    /* m1  */ "01111111111111111",
    /* m3  */ "00101111111111111",
    /* m5  */ "00011111111111111",
    /* m15 */ "00001111111111111",
    /* m30 */ "00000111111111111",
    /* H1  */ "00000011111111111",
    /* H2  */ "00000001111111111",
    /* H4  */ "00000000101111111",
    /* H6  */ "00000000010111111",
    /* H8  */ "00000000001011111",
    /* H12 */ "00000000000111111",
    /* D1  */ "00000000000011111",
    /* D3  */ "00000000000001000",
    /* W1  */ "00000000000000100",
    /* M1  */ "00000000000000011",
    /* Y1  */ "00000000000000001",
};

TEST(WholeMultiple, MatrixOfAllPairs) {
    for (std::size_t s = 0; s < TIME_FRAME_COUNT; ++s) {
        for (std::size_t t = 0; t < TIME_FRAME_COUNT; ++t) {
            EXPECT_EQ(time_frame::is_whole_multiple(static_cast<TimeFrame>(s), static_cast<TimeFrame>(t)),
                      WHOLE_MULTIPLE[s][t] == '1')
                << time_frame::label(static_cast<TimeFrame>(s)) << " -> " << time_frame::label(static_cast<TimeFrame>(t));
        }
    }
}

}  // namespace
}  // namespace sarnel
