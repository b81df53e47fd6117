/*
 * Checks the exact text that write_csv gives for small frames, and that the reader gets the same
 * frame back from it. Most tests build a frame with make and pass it to csv, which writes all
 * columns in order and returns the text. Options are often changed step by step on one object, so
 * a later expectation in a test also depends on the settings made before it. One large generated
 * case compares whole outputs with text put together cell by cell, and the last test writes to
 * disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "io/csv_reader.h"
#include "io/format/cell_text.h"
#include "io/csv_writer.h"

namespace sarnel::io {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kDay = 86'400'000'000'000;

// A frame that cannot be built is reported without stopping the test, since fatal assertions need
// a void function. The caller then goes on with an empty frame.
Frame make(NameList names, std::vector<Column> cols, std::optional<Index> index = std::nullopt) {
    auto f = Frame::create(std::move(names), std::move(cols), std::move(index));
    if (!f) ADD_FAILURE() << f.error().message();
    return f ? std::move(*f) : Frame();
}

// write_csv takes column positions, not names: a width of 3 gives 0, 1, 2.
std::vector<std::uint64_t> all(const Frame& f) {
    std::vector<std::uint64_t> p(f.width());
    std::iota(p.begin(), p.end(), 0);
    return p;
}

// The result of write_csv is a temporary that is gone after this statement, so its view is copied
// into a string first.
std::string csv(const Frame& f, CsvWriteOptions o = {}) { return std::string(write_csv(f, all(f), o).view()); }

// Clears the validity bit and leaves the stored value in place, which gives missing cells to kinds
// without a missing value of their own, such as bools.
Column with_missing(Column c, std::uint64_t row) {
    ValidityBitmap::set_valid(*c.validity_mut(), row, c.len(), false);
    return c;
}

TEST(CsvWriter, IndexHeaderAndMissingCells) {
    const Frame f = make({"a", "b"}, {Column::from_i64({1, 2}), Column::from_f64({0.5, kNaN})});
    // The index has no name, so its header cell is empty and the line starts with the separator.
    EXPECT_EQ(csv(f), ",a,b\n0,1,0.5\n1,2,\n");
    CsvWriteOptions o;
    o.index = false;
    EXPECT_EQ(csv(f, o), "a,b\n1,0.5\n2,\n");
    o.na_rep = "NA";
    EXPECT_EQ(csv(f, o), "a,b\n1,0.5\n2,NA\n");
    o.header = false;
    EXPECT_EQ(csv(f, o), "1,0.5\n2,NA\n");
}

TEST(CsvWriter, CellTextsByKind) {
    const Frame f = make({"f", "g", "b", "i", "s", "t"},
                         {Column::from_f64({3.0, 1e20}), Column::from_f32({0.1F, 1e-5F}),
                          with_missing(Column::from_bool({1, 0}), 1), Column::from_i32({-4, 5}),
                          Column::from_strings({"x", ""}),
                          Column::from_datetime_ns({19724 * kDay + 34'200'000'000'000, NAT})});
    CsvWriteOptions o;
    o.index = false;
    o.na_rep = "-";
    // Day 19724 is 2024-01-02 and 34,200 seconds are 9.5 hours. The empty string in the second row
    // stays empty and does not become "-", because it is a value and not a missing cell.
    EXPECT_EQ(csv(f, o), "f,g,b,i,s,t\n3.0,0.1,True,-4,x,2024-01-02 09:30:00\n1e20,1e-5,-,5,,-\n");
}

TEST(CsvWriter, FloatFormatAppliesToBothFloatKinds) {
    const Frame f = make({"a", "b"}, {Column::from_f64({1.0 / 3}), Column::from_f32({0.5F})});
    CsvWriteOptions o;
    o.index = false;
    o.float_format = format::FloatFormat{'f', 2};
    EXPECT_EQ(csv(f, o), "a,b\n0.33,0.50\n");
}

TEST(CsvWriter, QuotesFieldsHoldingSeparatorsQuotesOrBreaks) {
    Index idx = Index::strings({"k,1", "k2"});
    idx.name = "i;d";
    const Frame f = make({"s"}, {Column::from_strings({"a\"b", "c,d"})}, idx);
    EXPECT_EQ(csv(f), "i;d,s\n\"k,1\",\"a\"\"b\"\nk2,\"c,d\"\n");
    CsvWriteOptions o;
    o.sep = ";";
    // Quoting follows the separator in use: with ";" the index name needs quotes, while k,1 and
    // c,d no longer do.
    EXPECT_EQ(csv(f, o), "\"i;d\";s\nk,1;\"a\"\"b\"\nk2;c,d\n");
    o.sep = "";
    // With an empty separator nothing would mark where a field ends, so even k2 is quoted.
    EXPECT_EQ(csv(f, o), "\"i;d\"\"s\"\n\"k,1\"\"a\"\"b\"\n\"k2\"\"c,d\"\n");
    o.sep = "\t";
    const Frame plain = make({"a", "b"}, {Column::from_i64({1}), Column::from_i64({2})});
    EXPECT_EQ(csv(plain, o), "\ta\tb\n0\t1\t2\n");
}

TEST(CsvWriter, NoRowsAndNoColumns) {
    const Frame empty = make({"a"}, {Column::from_f64({})});
    EXPECT_EQ(csv(empty), ",a\n");
    CsvWriteOptions o;
    o.header = false;
    EXPECT_EQ(csv(empty, o), "");
    const Frame rows = make({"a"}, {Column::from_f64({1, 2})});
    // With no columns chosen, a separator still follows the index cell.
    EXPECT_EQ(write_csv(rows, {}, {}).view(), ",\n0,\n1,\n");
    // Positions may repeat, and the column is then written once for each.
    const std::uint64_t twice[] = {0, 0};
    EXPECT_EQ(write_csv(rows, twice, {}).view(), ",a,a\n0,1.0,1.0\n1,2.0,2.0\n");
}

// A lone empty field would make a blank line, which the reader skips.
TEST(CsvWriter, LoneEmptyFieldsAreQuotedSoNoRowIsLost) {
    const Frame f = make({"s"}, {with_missing(Column::from_strings({"a", "", "b"}), 1)});
    CsvWriteOptions o;
    o.index = false;
    EXPECT_EQ(csv(f, o), "s\na\n\"\"\nb\n");
    auto back = read_csv_text(csv(f, o), {});
    ASSERT_TRUE(back) << back.error().text;
    // The quoted empty field comes back as a missing cell, so the frames are equal.
    EXPECT_TRUE(back->equals(f));
    const Frame unnamed = make({""}, {Column::from_f64({kNaN})});
    EXPECT_EQ(csv(unnamed, o), "\"\"\n\"\"\n");
    const Frame two = make({"a", "b"}, {Column::from_f64({kNaN}), Column::from_f64({kNaN})});
    // Two empty fields already have a separator between them, so the line is not blank and needs
    // no quotes.
    EXPECT_EQ(csv(two, o), "a,b\n,\n");
}

TEST(CsvWriter, ZonedIndexWritesWallClockWithItsOffsetAndColumnsStayUtc) {
    auto ny = tz::parse_zone("America/New_York");
    ASSERT_TRUE(ny);
    // 2024-03-10 14:30 UTC is 10:30 in New York (after the spring change).
    const std::int64_t at = 19792 * kDay + (14 * 3600 + 30 * 60) * 1'000'000'000LL;
    Index idx = Index::datetime({at}, *ny);
    idx.name = "time";
    const Frame f = make({"t"}, {Column::from_datetime_ns({at})}, idx);
    EXPECT_EQ(csv(f), "time,t\n2024-03-10 10:30:00-04:00,2024-03-10 14:30:00\n");
}

// What the writer writes, the reader reads back with the same values and dtypes (index left out:
// the reader gives a range index).
TEST(CsvWriter, ReaderReadsBackWhatItWrites) {
    // The floats include the smallest and largest positive doubles and 0.30000000000000004, which
    // needs 17 significant digits to come back unchanged.
    std::vector<double> floats = {0.1, -2.5, 1e20, 1e-5, 0.30000000000000004, 123456.789, -0.0, 5e-324, 1.7976931348623157e308};
    std::vector<std::int64_t> ints = {0, -1, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 7, 8, 9, 10, 11};
    // No empty string is listed: the test of lone empty fields shows that one reads back as
    // missing, so the frames would differ.
    std::vector<std::string> strs = {"a,b", "q\"uote", "line\nbreak", "cr\rlf", " pad ", "x", "\xC3\xA9", "y", "z"};
    std::vector<std::uint8_t> bools = {1, 0, 1, 1, 0, 0, 1, 0, 1};
    const Frame f = make({"f", "i", "s", "b"}, {Column::from_f64(floats), Column::from_i64(ints),
                                                 Column::from_strings(strs), Column::from_bool(bools)});
    CsvWriteOptions o;
    o.index = false;
    auto back = read_csv_text(csv(f, o), {});
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_TRUE(back->equals(f));
}

// Cells written straight into the text equal the cell texts they stand for, and fall back to
// quoting once the separator could occur in them.
TEST(CsvWriter, DirectCellTextsEqualTheGeneralTexts) {
    std::mt19937_64 rng(11);
    const std::uint64_t rows = 5000;
    std::vector<std::int64_t> instants(rows);
    std::vector<std::int64_t> labels(rows);
    std::vector<std::int64_t> ints(rows);
    std::vector<std::uint8_t> flags(rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        // The shift clears the top bit, so the value fits a signed 64-bit integer without turning
        // negative.
        const auto r = static_cast<std::int64_t>(rng() >> 1);
        // Whole seconds, milliseconds, microseconds and nanoseconds, before and after 1970.
        const std::int64_t unit[] = {1'000'000'000, 1'000'000, 1'000, 1};
        // Subtracting half the range centres the values on 1970. Dividing and multiplying again
        // cuts to whole units toward zero: with a unit of 1'000'000, -1'234'567 becomes
        // -1'000'000.
        instants[i] = (r - INT64_MAX / 2) / unit[i % 4] * unit[i % 4];
        // Labels start at 2024-01-01 00:00 and step by a minute. Each seventh gets half a
        // millisecond more, so whole seconds and fractions mix in one index.
        labels[i] = 1'704'067'200'000'000'000 + static_cast<std::int64_t>(i) * 60'000'000'000 + (i % 7 == 0 ? 500'000 : 0);
        ints[i] = static_cast<std::int64_t>(rng());
        flags[i] = static_cast<std::uint8_t>(rng() & 1);
    }
    // Puts instants at the far ends of the range into the first two rows, since the random ones
    // stay within about half of it.
    instants[0] = NAT + 1;
    instants[1] = INT64_MAX;
    const Frame f = make({"t", "i", "b"},
                         {Column::from_datetime_ns(instants), Column::from_i64(ints), Column::from_bool(flags)},
                         Index::datetime(labels, TzSpec::naive()));
    // The comma occurs in none of the cells, while a space occurs in the date-times, "1" in
    // numbers and dates, and "T" in True. The last three therefore force quoting in some cells and
    // not in others.
    for (const char* sep : {",", " ", "1", "T"}) {
        CsvWriteOptions o;
        o.sep = sep;
        const std::string text = csv(f, o);
        std::string want;
        // The empty text stands for the header of the unnamed index. The expected text passes each
        // header and cell through quote_csv_field, so it does not depend on how write_csv picks
        // its path.
        format::quote_csv_field(want, "", sep);
        want += sep;
        format::quote_csv_field(want, "t", sep);
        want += sep;
        format::quote_csv_field(want, "i", sep);
        want += sep;
        format::quote_csv_field(want, "b", sep);
        want += '\n';
        for (std::uint64_t i = 0; i < rows; ++i) {
            format::quote_csv_field(want, datetime::format_naive(labels[i]), sep);
            want += sep;
            format::quote_csv_field(want, datetime::format_naive(instants[i]), sep);
            want += sep;
            format::quote_csv_field(want, std::to_string(ints[i]), sep);
            want += sep;
            format::quote_csv_field(want, flags[i] != 0 ? "True" : "False", sep);
            want += '\n';
        }
        EXPECT_EQ(text, want) << "sep " << sep;
    }
}

TEST(CsvWriter, WritesFilesAndReportsFailures) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto path = dir / ("sarnel_csv_writer_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".csv");
    ASSERT_TRUE(write_text_file(path.string(), "a\n1\n"));
    std::ifstream in(path);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), "a\n1\n");
    std::filesystem::remove(path);
    // The parent directory does not exist, so the file cannot be created. The expected error is
    // the system's message alone, without the path.
    auto bad = write_text_file((dir / "no_such_dir_sarnel" / "x.csv").string(), "a");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), CoreError::value("No such file or directory"));
}

}  // namespace
}  // namespace sarnel::io
