/*
 * Tests the text helpers behind printed tables and CSV output. Column cells and index labels are
 * formatted for a list of row positions, and some choices, such as float precision or whether
 * times are shown, are made for a group of rows and not cell by cell. The other tests cover
 * padding, HTML escaping, the choice of visible rows and CSV quoting. Expected values are whole
 * strings, so leading spaces count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "core/tz.h"
#include "io/format/cell_text.h"

namespace sarnel::format {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kSec = 1'000'000'000;
constexpr std::int64_t kDay = 86'400 * kSec;

using Texts = std::vector<std::string>;

// Positions 0 to len - 1, so that a test can format the whole column through the same call that
// takes a selection of rows.
std::vector<std::uint64_t> all_rows(const Column& c) {
    std::vector<std::uint64_t> p(c.len());
    std::iota(p.begin(), p.end(), 0);
    return p;
}

// `na` is the text printed for a missing cell; an empty `ff` leaves the float precision to be
// worked out from the column.
Texts cells(const Column& c, std::string_view na = "<NA>", std::optional<FloatFormat> ff = std::nullopt) {
    return format_cell(c, all_rows(c), na, ff);
}

// 2024-01-02 00:00:00 UTC.
constexpr std::int64_t kJan2 = 19724 * kDay;

// Takes the column by value and returns it with one row marked missing. The stored value stays in
// place, so a test also shows that it is not printed.
Column with_missing(Column c, std::uint64_t row) {
    ValidityBitmap::set_valid(*c.validity_mut(), row, c.len(), false);
    return c;
}

// A value without a minus sign gets a leading space, strings included, while the missing text
// stands bare. Negative zero is not less than zero, so it gets the space and then its own sign: "
// -0.0". Floats in a column share one number of decimals, which turns 2.0 into " 2.00" beside
// 1.75. The count is limited, so 1e-7 prints as " 0.0" and 0.1 + 0.2 as " 0.3".
TEST(FormatCell, EachKindBehindItsSignColumn) {
    EXPECT_EQ(cells(Column::from_f64({1.0, 2.5, kNaN})), (Texts{" 1.0", " 2.5", "<NA>"}));
    EXPECT_EQ(cells(Column::from_f64({0.1 + 0.2})), (Texts{" 0.3"}));
    EXPECT_EQ(cells(Column::from_f64({1.75, 2.0})), (Texts{" 1.75", " 2.00"}));
    EXPECT_EQ(cells(Column::from_f64({1e-7})), (Texts{" 0.0"}));
    EXPECT_EQ(cells(Column::from_f64({-2.5})), (Texts{"-2.5"}));
    EXPECT_EQ(cells(Column::from_f64({-0.0, 1e20})),
              (Texts{" -0.0", " 100000000000000000000.0"}));
    EXPECT_EQ(cells(Column::from_f64({INFINITY, -INFINITY})), (Texts{" inf", "-inf"}));
    EXPECT_EQ(cells(Column::from_f32({0.5F, 0.25F})), (Texts{" 0.50", " 0.25"}));
    EXPECT_EQ(cells(with_missing(Column::from_i64({-3, 7, 0}), 2), "-"), (Texts{"-3", " 7", "-"}));
    EXPECT_EQ(cells(Column::from_i32({5})), (Texts{" 5"}));
    EXPECT_EQ(cells(with_missing(Column::from_bool({1, 0, 1}), 2)), (Texts{" True", " False", "<NA>"}));
    EXPECT_EQ(cells(Column::from_strings({"ab", ""})), (Texts{" ab", " "}));
    EXPECT_EQ(cells(with_missing(Column::from_strings({"ab", "x"}), 1), ""), (Texts{" ab", ""}));
}

TEST(FormatCell, FloatFormatReplacesThePrecision) {
    EXPECT_EQ(cells(Column::from_f64({1.5, -1500, kNaN}), "NA", FloatFormat{'e', 2}), (Texts{" 1.50e0", "-1.50e3", "NA"}));
}

// Only row 0 is requested, but 2.125 in row 1 needs three decimals, so 1.0 prints as " 1.000". A
// partial view thus keeps the precision of the full one.
TEST(FormatCell, FloatPrecisionFollowsTheWholeColumn) {
    const Column c = Column::from_f64({1.0, 2.125});
    const std::uint64_t first[] = {0};
    EXPECT_EQ(format_cell(c, first, "<NA>", std::nullopt), (Texts{" 1.000"}));
}

// Here the requested rows decide, unlike float precision. Midnights alone print as dates, and a
// missing row does not change that. One row with a time of day switches the others to the full
// form. The fraction is chosen per cell: half a second gives .500, and 1500 ns needs nine digits.
TEST(FormatCell, DatetimeFormFollowsTheRequestedRows) {
    const Column c = Column::from_datetime_ns({kJan2, kJan2 + kDay, kJan2 + kDay + (9 * 3600 + 30 * 60) * kSec + kSec / 2, NAT,
                                               kJan2 + 1500});
    const std::uint64_t midnights[] = {0, 1, 3};
    EXPECT_EQ(format_cell(c, midnights, "<NA>", std::nullopt), (Texts{"2024-01-02", "2024-01-03", "<NA>"}));
    const std::uint64_t mixed[] = {0, 1, 2};
    EXPECT_EQ(format_cell(c, mixed, "<NA>", std::nullopt),
              (Texts{"2024-01-02 00:00:00", "2024-01-03 00:00:00", "2024-01-03 09:30:00.500"}));
    const std::uint64_t nanos[] = {4};
    EXPECT_EQ(format_cell(c, nanos, "<NA>", std::nullopt), (Texts{"2024-01-02 00:00:00.000001500"}));
}

TEST(FormatCell, PositionPastTheEndIsAnInternalError) {
    const std::uint64_t past[] = {3};
    EXPECT_THROW(format_cell(Column::from_f64({1, 2, 3}), past, "", std::nullopt), InternalError);
}

// Labels have no sign column: 0 and 10 carry no leading space, and an empty string stays empty.
TEST(IndexLabels, ByKind) {
    const std::uint64_t rows[] = {0, 1};
    EXPECT_EQ(index_labels(Index::range(3), rows), (Texts{"0", "1"}));
    EXPECT_EQ(index_labels(Index::int64({-5, 10}), rows), (Texts{"-5", "10"}));
    EXPECT_EQ(index_labels(Index::strings({"a b", ""}), rows), (Texts{"a b", ""}));
}

// Midnight is judged in the index's own zone: the same instants are dates in Tokyo and 15:00 times
// in UTC. Unlike in a column, a NaT among the labels brings out the full form, and
// index_label_text prints the time even for a midnight.
TEST(IndexLabels, DatetimeMidnightsAreLocal) {
    auto tokyo = tz::parse_zone("Asia/Tokyo");
    ASSERT_TRUE(tokyo);
    // Local midnights in Tokyo are 15:00 UTC the day before.
    const std::vector<std::int64_t> local = {kJan2 - 9 * 3600 * kSec, kJan2 + kDay - 9 * 3600 * kSec};
    const std::uint64_t rows[] = {0, 1};
    EXPECT_EQ(index_labels(Index::datetime(local, *tokyo), rows), (Texts{"2024-01-02", "2024-01-03"}));
    EXPECT_EQ(index_labels(Index::datetime(local, TzSpec::utc()), rows),
              (Texts{"2024-01-01 15:00:00", "2024-01-02 15:00:00"}));
    EXPECT_EQ(index_labels(Index::datetime({kJan2, NAT}, TzSpec::naive()), rows), (Texts{"2024-01-02 00:00:00", "NaT"}));
    EXPECT_EQ(index_label_text(Index::datetime(local, *tokyo), 0), "2024-01-02 00:00:00");
}

// Padding counts code points: the two-byte "\xC3\xA9" is one character and gets two spaces to
// reach width 3. Text wider than the target comes back uncut.
TEST(Widths, CountCharactersNotBytes) {
    EXPECT_EQ(text_width("\xC3\xA9"), 1U);
    EXPECT_EQ(text_width("\xE6\x97\xA5x"), 2U);
    EXPECT_EQ(pad_right("\xC3\xA9", 3), "\xC3\xA9  ");
    EXPECT_EQ(pad_left("ab", 4), "  ab");
    EXPECT_EQ(pad_left("abcdef", 4), "abcdef");
}

// The input is taken as plain text, so an entity already in it is escaped again: `&amp;` becomes
// `&amp;amp;`.
TEST(EscapeHtml, EscapesEachCharacterOnce) {
    EXPECT_EQ(escape_html("a<b & \"c\" 'd' &amp;"), "a&lt;b &amp; &quot;c&quot; &#x27;d&#x27; &amp;amp;");
}

// With a head of 5, rows 0 to 4 and 95 to 99 of 100 remain. No limit means all rows and no
// truncation.
TEST(VisibleRows, HeadAndTail) {
    const VisibleRows v = visible_rows(100, 5);
    EXPECT_TRUE(v.truncated);
    EXPECT_EQ(v.positions, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 95, 96, 97, 98, 99}));
    EXPECT_FALSE(visible_rows(3, std::nullopt).truncated);
    EXPECT_EQ(visible_rows(3, std::nullopt).positions.size(), 3U);
}

TEST(VisibleRows, OverlappingHeadAndTailShowEveryRowOnce) {
    for (std::uint64_t n : {0, 1, 2, 3, 4}) {
        for (std::uint64_t h : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5}, ~std::uint64_t{0}}) {
            // Skips the pairs that really truncate, such as n = 3 with h = 1, where 2 < 3 leaves a
            // gap. With n = 3 and h = 2, head and tail both reach row 1, which must still appear
            // once. The largest 64-bit head has to act as "all rows".
            if (2 * h < n && h != ~std::uint64_t{0}) continue;
            const VisibleRows v = visible_rows(n, h);
            EXPECT_FALSE(v.truncated);
            ASSERT_EQ(v.positions.size(), n);
            for (std::uint64_t i = 0; i < n; ++i) EXPECT_EQ(v.positions[i], i);
        }
    }
    EXPECT_TRUE(visible_rows(3, 1).truncated);
}

// A quote, CR, LF or the separator itself forces quoting, and inner quotes are doubled. The
// separator is matched as a whole, so "a:b" stays plain under "::". An empty separator quotes the
// field, while an empty field stays unquoted.
TEST(QuoteCsvField, QuotesOnlyWhenNeeded) {
    struct Case {
        const char* text;
        const char* sep;
        const char* out;
    };
    const Case cases[] = {
        {"plain", ",", "plain"},  {"a,b", ",", "\"a,b\""}, {"a\"b", ",", "\"a\"\"b\""}, {"a\nb", ",", "\"a\nb\""},
        {"a\rb", ",", "\"a\rb\""}, {"a,b", ";", "a,b"},     {"a;b", ";", "\"a;b\""},     {"x", "", "\"x\""},
        {"a::b", "::", "\"a::b\""}, {"a:b", "::", "a:b"},   {"", ",", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        quote_csv_field(out, c.text, c.sep);
        EXPECT_EQ(out, c.out) << c.text;
    }
}

}  // namespace
}  // namespace sarnel::format
