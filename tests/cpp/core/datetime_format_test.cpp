#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/column/datetime_format.h"
#include "core/tz.h"

namespace sarnel {
namespace {

constexpr std::int64_t NS = 1'000'000'000;

std::int64_t utc_ns(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return (tz::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * NS;
}

struct FormatCase {
    const char* text;
    const char* format;
    std::optional<std::int64_t> instant;  // none: refused as not matching the format
};

class FormattedText : public ::testing::TestWithParam<FormatCase> {};

// Offsets read by %z, %Ez and %Oz, wherever they stand in the format and whatever follows them. An
// offset whose '-' lacks the digits of its hours is refused before the date library reads it (its
// reader would negate an unset offset, which the sanitizer run reports as undefined behaviour).
TEST_P(FormattedText, ReadsOffsetsAndRefusesOnesWithoutDigits) {
    const FormatCase& c = GetParam();
    auto got = cast::parse_with_format(c.text, c.format);
    if (c.instant) {
        ASSERT_TRUE(got.has_value()) << c.text << " / " << c.format << ": " << got.error().message();
        EXPECT_EQ(*got, *c.instant) << c.text << " / " << c.format;
        return;
    }
    ASSERT_FALSE(got.has_value()) << c.text << " / " << c.format;
    EXPECT_EQ(got.error().kind, CoreError::Value);
    EXPECT_EQ(got.error().message(), "\"" + std::string(c.text) + "\" does not match format \"" + c.format + "\"");
}

const std::int64_t DAY = utc_ns(2024, 1, 1);
const std::int64_t H = 3600 * NS;

INSTANTIATE_TEST_SUITE_P(
    Table, FormattedText,
    ::testing::Values(
        // A lone sign, a sign before too few digits or before no digit at all.
        FormatCase{"-", "%z", std::nullopt}, FormatCase{"+", "%z", std::nullopt},
        FormatCase{"2024-01-01 -", "%Y-%m-%d %z", std::nullopt},
        FormatCase{"2024-01-01 +", "%Y-%m-%d %z", std::nullopt},
        FormatCase{"2024-01-01 -1", "%Y-%m-%d %z", std::nullopt},
        FormatCase{"2024-01-01 -x100", "%Y-%m-%d %z", std::nullopt},
        FormatCase{"2024-01-01 --0100", "%Y-%m-%d %z", std::nullopt},
        FormatCase{"- 2024-01-01", "%z %Y-%m-%d", std::nullopt},
        FormatCase{"2024-01-01 -", "%Y-%m-%d %Ez", std::nullopt},
        FormatCase{"2024-01-01 -:30", "%Y-%m-%d %Oz", std::nullopt},
        FormatCase{"2024-01-01+0100-", "%Y-%m-%d%z%z", std::nullopt},
        FormatCase{"2024-01-01 -0100 -", "%Y-%m-%d %z %z", std::nullopt},
        FormatCase{"2024-01-01 10:00:00.5 -", "%Y-%m-%d %H:%M:%S.%f %z", std::nullopt},
        FormatCase{"2024-01-01 -5 10:00:00.5", "%Y-%m-%d %z %H:%M:%S.%f", std::nullopt},
        FormatCase{"2024-01-01 01:00:00.5 PM -", "%Y-%m-%d %I:%M:%S.%f %p %z", std::nullopt},
        FormatCase{"2024-01-01 - 01:00:00.5 PM", "%Y-%m-%d %z %I:%M:%S.%f %p", std::nullopt},
        // Offsets with their digits, including texts whose other dashes are short of two digits.
        FormatCase{"2024-01-01 -0130", "%Y-%m-%d %z", DAY + 90 * 60 * NS},
        FormatCase{"2024-1-1 -0130", "%Y-%m-%d %z", DAY + 90 * 60 * NS},
        FormatCase{"2024-01-01 -01", "%Y-%m-%d %z", DAY + H},
        FormatCase{"-0100 2024-01-01", "%z %Y-%m-%d", DAY + H},
        FormatCase{"2024-01-01 -5", "%Y-%m-%d %Ez", DAY + 5 * H},
        FormatCase{"2024-01-01 -05:30", "%Y-%m-%d %Oz", DAY + 330 * 60 * NS},
        FormatCase{"2024-01-01-0100-0100", "%Y-%m-%d%z%z", DAY + H},
        FormatCase{"2024-01-01 10:00:00.5 -0100", "%Y-%m-%d %H:%M:%S.%f %z", DAY + 11 * H + NS / 2},
        FormatCase{"2024-1-1 01:00:00.5 PM -0100", "%Y-%m-%d %I:%M:%S.%f %p %z", DAY + 14 * H + NS / 2},
        FormatCase{"2024-1-1 -0100 01:00:00.5 PM", "%Y-%m-%d %z %I:%M:%S.%f %p", DAY + 14 * H + NS / 2},
        FormatCase{"2024-01-01 10:00 -", "%Y-%m-%d %H:%M -", DAY + 10 * H}));

}  // namespace
}  // namespace sarnel
