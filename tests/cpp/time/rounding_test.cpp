#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/tz.h"
#include "time/rounding.h"

namespace sarnel {
namespace {

using rounding::SnapMode;

constexpr std::int64_t NS = 1'000'000'000;
constexpr std::int64_t HOUR = 3600 * NS;
constexpr std::int64_t DAY = 24 * HOUR;

std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0) {
    return (tz::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60) * NS;
}

TzSpec zone(const char* name) { return tz::parse_zone(name).value_or(TzSpec::utc()); }

struct SnapCase {
    const char* zone;
    SnapMode mode;
    std::int64_t value;
    std::int64_t step;
    std::optional<std::int64_t> expected;
};

class Snapping : public ::testing::TestWithParam<SnapCase> {};

TEST_P(Snapping, ChoosesTheWallClockBoundaryAndResolvesItInTheZone) {
    const SnapCase& c = GetParam();
    EXPECT_EQ(rounding::snap(c.mode, c.value, c.step, zone(c.zone)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Snapping,
    ::testing::Values(
        // 03:30 summer time in Berlin floors to its own midnight (23:00 UTC the day before, winter time).
        SnapCase{"Europe/Berlin", SnapMode::Floor, utc(2024, 3, 31, 1, 30), DAY, utc(2024, 3, 30, 23)},
        // The repeated 01:00 of a New York fall-back: the boundary keeps the value's own offset.
        SnapCase{"America/New_York", SnapMode::Floor, utc(2024, 11, 3, 6, 30), HOUR, utc(2024, 11, 3, 6)},
        SnapCase{"America/New_York", SnapMode::Floor, utc(2024, 11, 3, 5, 30), HOUR, utc(2024, 11, 3, 5)},
        // A skipped midnight (Sao Paulo, 2018-11-04 00:00 -> 01:00): the end of the gap.
        SnapCase{"America/Sao_Paulo", SnapMode::Floor, utc(2018, 11, 4, 13), DAY, utc(2018, 11, 4, 3)},
        // Fixed offsets: the tie goes by the parity of the UTC lower boundary (up here).
        SnapCase{"+01:00", SnapMode::Round, utc(2023, 12, 31, 23, 30), HOUR, utc(2024, 1, 1, 0)},
        SnapCase{"UTC", SnapMode::Round, utc(2024, 1, 1, 0, 30), HOUR, utc(2024, 1, 1, 0)},
        SnapCase{"UTC", SnapMode::Round, utc(2024, 1, 1, 1, 30), HOUR, utc(2024, 1, 1, 2)},
        SnapCase{"UTC", SnapMode::Ceil, utc(2024, 1, 1, 1), HOUR, utc(2024, 1, 1, 1)},
        SnapCase{"UTC", SnapMode::Ceil, utc(2024, 1, 1, 1) + 1, HOUR, utc(2024, 1, 1, 2)},
        SnapCase{"UTC", SnapMode::Floor, utc(2024, 1, 3), 7 * DAY, utc(2023, 12, 28)},
        SnapCase{"UTC", SnapMode::Floor, -60 * NS, HOUR, -HOUR},
        // Boundaries beyond either end of the range (or at NaT) are no instants.
        SnapCase{"UTC", SnapMode::Floor, std::numeric_limits<std::int64_t>::min() + 1, DAY, std::nullopt},
        SnapCase{"UTC", SnapMode::Ceil, std::numeric_limits<std::int64_t>::max(), NS, std::nullopt},
        // A step above 2^62: doubling the remainder leaves 64 bits, the boundary leaves the range.
        SnapCase{"UTC", SnapMode::Round, std::numeric_limits<std::int64_t>::max(), (std::int64_t{1} << 62) + 1,
                 std::nullopt}));

struct FreqCase {
    const char* text;
    std::optional<std::int64_t> step;
    const char* message;
};

class FrequencyText : public ::testing::TestWithParam<FreqCase> {};

TEST_P(FrequencyText, ReadsAMultipleAndAUnit) {
    const FreqCase& c = GetParam();
    auto r = rounding::parse_freq(c.text);
    if (c.step) {
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(*r, *c.step);
    } else {
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrequencyText,
    ::testing::Values(FreqCase{"15min", 15 * 60 * NS, ""}, FreqCase{"15T", 15 * 60 * NS, ""},
                      FreqCase{"15m", 15 * 60 * NS, ""}, FreqCase{"  D  ", DAY, ""}, FreqCase{"015min", 15 * 60 * NS, ""},
                      FreqCase{"H", HOUR, ""}, FreqCase{"ns", 1, ""},
                      FreqCase{"M", std::nullopt, "invalid frequency \"M\" (use D/h/min/s/ms/us/ns with an optional multiple)"},
                      FreqCase{"", std::nullopt, "invalid frequency \"\" (use D/h/min/s/ms/us/ns with an optional multiple)"},
                      FreqCase{"0D", std::nullopt, "invalid frequency \"0D\""},
                      FreqCase{"200000D", std::nullopt, "invalid frequency \"200000D\""},
                      FreqCase{"99999999999999999999ns", std::nullopt, "invalid frequency \"99999999999999999999ns\""}));

}  // namespace
}  // namespace sarnel
