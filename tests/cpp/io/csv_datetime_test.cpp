// Datetime texts of a CSV column: the fixed ISO layouts read from their bytes give exactly what the
// general datetime reader gives, and leave every other text to it.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/column/cast_datetime.h"
#include "io/csv_datetime.h"

namespace sarnel::io {
namespace {

// One zone of each kind: UTC, naive, fixed offsets on both sides of UTC, and a named zone with
// daylight saving. The named zone must stay last, as a test below takes it with back(). The lookup
// uses EXPECT because ASSERT cannot be used in a function that returns a value; UTC fills the slot
// if the lookup fails.
std::vector<TzSpec> zones() {
    auto ny = tz::parse_zone("America/New_York");
    EXPECT_TRUE(ny.has_value());
    return {TzSpec::utc(), TzSpec::naive(), TzSpec::fixed(5 * 3600 + 1800), TzSpec::fixed(-8 * 3600),
            ny ? *ny : TzSpec::utc()};
}

// The fast reader either declines or agrees with the general one, bit for bit.
void expect_agrees(const std::string& text, TzSpec zone) {
    std::int64_t fast = 0;
    // Declining is allowed for any text. Only an answer has to be checked, so the tests that care
    // about speed assert separately that the fast reader did take the text.
    if (!parse_iso_datetime(text, zone, fast)) return;
    const std::optional<std::int64_t> general = cast::parse_datetime_text(text, zone);
    // An ASSERT in a helper leaves only the helper; a caller that loops has to look at
    // HasFatalFailure() itself.
    ASSERT_TRUE(general.has_value()) << "only the fast reader takes \"" << text << '"';
    EXPECT_EQ(fast, *general) << '"' << text << '"';
}

struct TextCase {
    const char* text;
    bool fast;  // read by the fast path in UTC (otherwise left to the general reader)
};

// The cases sit on both sides of each rule: 2000 is a leap year and 1900 is not, an offset may be
// +23:59 but not +24:00. The range check applies to the instant after the offset is taken off.
// "2262-04-12T01:00:00+02:00" is 23:00 UTC the day before and fits, though "2262-04-12" does not.
// "1677-09-21" is refused because its midnight lies before the lower end, which falls at 00:12:43
// that day. The text ending in 145224192 is the smallest 64-bit value itself and is declined too.
const TextCase kTexts[] = {
    {"2024-01-02 09:30:00", true},
    {"2024-01-02T09:30:00", true},
    {"2024-01-02t09:30:00", false},  // lower-case t only before an offset
    {"2024-01-02t09:30:00Z", true},
    {"2024-01-02", true},
    {"2024-02-29", true},
    {"2023-02-29", false},
    {"2024-02-30", false},
    {"2000-02-29 00:00:00", true},
    {"1900-02-29 00:00:00", false},
    {"2024-04-31 00:00:00", false},
    {"2024-00-10 00:00:00", false},
    {"2024-13-10 00:00:00", false},
    {"2024-01-00 00:00:00", false},
    {"2024-01-02 24:00:00", false},
    {"2024-01-02 23:60:00", false},
    {"2024-01-02 23:59:60", false},
    {"2024-01-02 23:59:59", true},
    {"2024-01-02 09:30:00.5", true},
    {"2024-01-02 09:30:00.12", true},
    {"2024-01-02 09:30:00.123", true},
    {"2024-01-02 09:30:00.1234", true},
    {"2024-01-02 09:30:00.12345", true},
    {"2024-01-02 09:30:00.123456", true},
    {"2024-01-02 09:30:00.1234567", true},
    {"2024-01-02 09:30:00.12345678", true},
    {"2024-01-02 09:30:00.123456789", true},
    {"2024-01-02 09:30:00.1234567891234", true},
    {"2024-01-02 09:30:00.", false},
    {"2024-01-02 09:30:00.Z", false},
    {"2024-01-02 09:30:00.5x", false},
    {"2024-01-02 09:30:00Z", true},
    {"2024-01-02 09:30:00z", true},
    {"2024-01-02T09:30:00.250+05:30", true},
    {"2024-01-02T09:30:00-08:00", true},
    {"2024-01-02T09:30:00+00:00", true},
    {"2024-01-02T09:30:00-00:00", true},
    {"2024-01-02T09:30:00+23:59", true},
    {"2024-01-02T09:30:00+24:00", false},
    {"2024-01-02T09:30:00+05:60", false},
    {"2024-01-02T09:30:00+0530", false},
    {"2024-01-02T09:30:00+05:30:15", false},
    {"2024-01-02T09:30:00+5:30", false},
    {"2024-01-02T09:30:00+05:30 ", false},
    {"2024-01-02 09:30", false},
    {"2024-1-2 09:30:00", false},
    {"2024/01/02 09:30:00", false},
    {"2024-01-02  09:30:00", false},
    {"2024-01-02 9:30:00", false},
    {" 2024-01-02 09:30:00", false},
    {"2024-01-02 09:30:00 ", false},
    {"\t2024-01-02\t", false},
    {"2024-01-02 09:30:000", false},
    {"2024-01-02x09:30:00", false},
    {"20240-01-02", false},
    {"2024-01-02x", false},
    {"", false},
    {"NaT", false},
    {"09:30", false},
    // The ends of the nanosecond range: 1677-09-21 00:12:43.145224193 .. 2262-04-11 23:47:16.854775807.
    {"1677-09-21 00:12:43.145224193", true},
    {"1677-09-21 00:12:43.145224192", false},
    {"1677-09-21 00:12:43", false},
    {"1677-09-22", true},
    {"1677-09-21", false},
    {"2262-04-11 23:47:16.854775807", true},
    {"2262-04-11 23:47:16.854775808", false},
    {"2262-04-11 23:47:17", false},
    {"2262-04-11", true},
    {"2262-04-12", false},
    {"2262-04-12T01:00:00+02:00", true},
    {"1677-09-20T23:00:00-02:00", true},
    {"0000-01-01", false},
    {"9999-12-31 23:59:59", false},
    {"1970-01-01 00:00:00", true},
    {"1969-12-31 23:59:59.999999999", true},
};

TEST(CsvDatetime, FixedLayoutsReadAsTheGeneralReaderReadsThem) {
    for (const TextCase& c : kTexts) {
        std::int64_t v = 0;
        // The `fast` flag holds for UTC only. The other zones are merely checked for agreement,
        // since a named zone makes the fast reader decline texts without an offset.
        EXPECT_EQ(parse_iso_datetime(c.text, TzSpec::utc(), v), c.fast) << '"' << c.text << '"';
        for (const TzSpec zone : zones()) expect_agrees(c.text, zone);
    }
}

// In New York 02:30 on 2024-03-10 does not exist, as clocks jump from 02:00 to 03:00, so a
// wall-clock text needs the zone's transition rules. Even a plain date is declined there. With an
// offset in the text, or a zone that is itself a fixed offset, the instant is simple arithmetic
// and the fast reader takes it.
TEST(CsvDatetime, WallClockTextsInNamedZonesAreLeftToTheGeneralReader) {
    const TzSpec ny = zones().back();
    std::int64_t v = 0;
    EXPECT_FALSE(parse_iso_datetime("2024-03-10 02:30:00", ny, v));
    EXPECT_FALSE(parse_iso_datetime("2024-01-02", ny, v));
    EXPECT_TRUE(parse_iso_datetime("2024-03-10 02:30:00+00:00", ny, v));
    EXPECT_TRUE(parse_iso_datetime("2024-03-10 02:30:00", TzSpec::fixed(3600), v));
}

// Texts near the layouts, with every field drawn from its edge values and one byte sometimes
// changed: wherever the fast reader answers, the general reader answers the same.
TEST(CsvDatetime, RandomNearLayoutTextsAgree) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937_64 rng(20240102);
    auto pick = [&](const std::vector<std::string>& options) { return options[rng() % options.size()]; };
    const std::vector<std::string> years = {"0000", "0001", "1600", "1677", "1678", "1900", "1969", "1970",
                                            "2000", "2024", "2100", "2262", "2263", "9999"};
    const std::vector<std::string> months = {"00", "01", "02", "04", "09", "11", "12", "13", "1", "99"};
    const std::vector<std::string> days = {"00", "01", "09", "10", "21", "28", "29", "30", "31", "32", "3"};
    const std::vector<std::string> seps = {" ", "T", "t", "x", "  ", ""};
    const std::vector<std::string> hours = {"00", "09", "12", "23", "24", "7", "99"};
    const std::vector<std::string> mins = {"00", "12", "47", "59", "60"};
    const std::vector<std::string> secs = {"00", "16", "17", "43", "59", "60", "5"};
    // The empty entry appears three times among eighteen, so one text in six keeps its time
    // without an offset.
    const std::vector<std::string> offsets = {"",       "",       "",       "Z",         "z",      "+00:00",
                                              "-00:00", "+05:30", "-08:00", "+23:59",    "+24:00", "-05:60",
                                              "+0530",  "+05",    "+05:30:15", "+5:30", "-14:00", "Zz"};
    std::uint64_t taken = 0;
    const std::vector<TzSpec> zs = zones();
    for (int k = 0; k < 200000; ++k) {
        std::string t = pick(years) + "-" + pick(months) + "-" + pick(days);
        // About one text in eight stays a bare date.
        if (rng() % 8 != 0) {
            t += pick(seps) + pick(hours) + ":" + pick(mins) + ":" + pick(secs);
            if (rng() % 2 == 0) {
                t += '.';
                // Yields 0 to 12 digits: none leaves a bare dot, and more than nine goes past
                // nanosecond resolution.
                const int digits = static_cast<int>(rng() % 13);
                for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + rng() % 10);
            }
            t += pick(offsets);
        }
        // The literal has ten characters, so `% 11` can also pick its terminating zero byte. `t`
        // contains two dashes at least, so the modulus by its size is never zero.
        if (rng() % 6 == 0) t[rng() % t.size()] = "0 :-.+Z9T\x85"[rng() % 11];
        if (rng() % 20 == 0) t = " " + t;
        const TzSpec zone = zs[rng() % zs.size()];
        std::int64_t v = 0;
        taken += parse_iso_datetime(t, zone, v) ? 1 : 0;
        expect_agrees(t, zone);
        // Stops at the first text that only the fast reader accepts, instead of repeating the
        // failure for many of the 200000 rounds.
        if (HasFatalFailure()) return;
    }
    // Guards against an empty success: if the fast reader declined nearly everything,
    // expect_agrees() would have had almost nothing to compare.
    EXPECT_GT(taken, 1000u);
}

// Builds a string column in which a flag of 1 marks a present cell. The length is read before
// `present` is moved away, and `cells` must have as many entries as `present`.
Column texts(std::vector<std::string> cells, std::vector<std::uint8_t> present) {
    const std::uint64_t n = present.size();
    auto bitmap = ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, std::move(present)));
    return Column::from_strings(std::move(cells), std::move(bitmap));
}

TEST(CsvDatetime, ColumnsConvertAsTheGeneralConversionDoes) {
    // Missing and blank cells, padded cells and other forms among the fixed layouts.
    const Column mixed = texts({"2024-01-02 09:30:00", "", "  ", "2024-01-02 09:30", " 2024-01-02T09:30:00Z ",
                                "x", "2024/01/02", "2024-01-03T00:00:00.5+01:00", "2024-01-03", "NaT", "nan"},
                               {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1});
    // The lone "x" is flagged as missing, so it must not fail the conversion, and the blanks,
    // "NaT" and "nan" have to pass as well. Running all zones covers both routes, because the
    // named zone sends the texts without an offset to the general reader.
    for (const TzSpec zone : zones()) {
        auto fast = texts_to_datetime(mixed, zone);
        auto general = cast::to_datetime(mixed, zone);
        ASSERT_TRUE(general.has_value()) << general.error().text;
        ASSERT_TRUE(fast.has_value()) << fast.error().text;
        // Both results are copied into vectors so that one comparison covers the length and the
        // stored value of each row, missing ones included.
        const auto a = fast->as<DatetimeData>()->values.span();
        const auto b = general->as<DatetimeData>()->values.span();
        EXPECT_EQ(std::vector<std::int64_t>(a.begin(), a.end()), std::vector<std::int64_t>(b.begin(), b.end()));
    }
    // A text neither reader takes fails with the general conversion's message.
    const Column bad = texts({"2024-01-02 09:30:00", "2024-01-02 24:00:00", "nope"}, {1, 1, 1});
    // Two cells are bad, and the message has to name the first in row order: hour 24, not "nope".
    // Checking the literal text as well keeps the two conversions from agreeing on a wrong
    // message.
    auto fast = texts_to_datetime(bad, TzSpec::utc());
    auto general = cast::to_datetime(bad, TzSpec::utc());
    ASSERT_FALSE(fast.has_value());
    ASSERT_FALSE(general.has_value());
    EXPECT_EQ(fast.error().text, general.error().text);
    EXPECT_EQ(fast.error().text, "could not parse datetime \"2024-01-02 24:00:00\"");
    // A missing-instant text before the bad one is passed by both.
    const Column after_nat = texts({"NaT", "2024-01-02", "bogus"}, {1, 1, 1});
    for (const TzSpec zone : zones())
        EXPECT_EQ(texts_to_datetime(after_nat, zone).error().text, "could not parse datetime \"bogus\"");
    // Other dtypes are the general conversion's.
    EXPECT_FALSE(texts_to_datetime(Column::from_f64({1.0}), TzSpec::utc()).has_value());
}

}  // namespace
}  // namespace sarnel::io
