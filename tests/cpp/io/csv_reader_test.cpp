/*
 * Feeds CSV texts and files to the reader and compares the resulting frames, columns or exact
 * error texts with expected ones. Small in-memory cases pass through helpers that report an
 * unexpected failure and hand back an empty value, so the test itself goes on. The file tests
 * write a text to a temporary path, read it back, and in the large and windowed cases take the
 * in-memory reading of the same bytes as the expected result. That makes the typing, naming, shape
 * and error cases the base: they pin down the in-memory reading by hand-written values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "io/csv_reader.h"

namespace sarnel::io {
namespace {

// NaN is unequal to itself under ==, so the expected columns that hold it are compared through
// Column::equals, which has to match NaN with NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The ASSERT macros need a function returning void, so a failed read is recorded with ADD_FAILURE
// and an empty Frame is returned in place of the result.
Frame read(std::string_view text, CsvOptions options = {}) {
    auto f = read_csv_text(text, options);
    if (!f) {
        ADD_FAILURE() << f.error().text;
        return Frame();
    }
    return std::move(*f);
}

// If the read succeeds the marker text comes back, so a comparison with the expected message fails
// and shows plainly that no error was raised.
std::string read_error(std::string_view text, CsvOptions options = {}) {
    auto f = read_csv_text(text, options);
    return f ? std::string("<no error>") : f.error().text;
}

// The missing argument lists row numbers, each below the number of values. The texts of those rows
// stay in the values, since a missing cell in a text column keeps what the file held. With no
// missing rows the bitmap is left default-constructed instead of being built with all bits set.
Column str_column(std::vector<std::string> values, std::vector<int> missing = {}) {
    SharedBitmap validity;
    if (!missing.empty()) {
        ValidityBitmap b = ValidityBitmap::all_set(values.size());
        for (int m : missing) b.clear(m);
        validity = ValidityBitmap::into_shared(std::move(b));
    }
    return Column::from_strings(std::move(values), validity);
}

// A missing row still needs a value to hold its place: the cells 1, empty, 3 are written as the
// values 1, 0, 3 with row 1 missing.
Column i64_column(std::vector<std::int64_t> values, std::vector<int> missing = {}) {
    ValidityBitmap b = ValidityBitmap::all_set(values.size());
    for (int m : missing) b.clear(m);
    return Column::from_i64_with_validity(std::move(values), ValidityBitmap::into_shared(std::move(b)));
}

// One column read without a header from these cells, one per line.
Column one_column(std::vector<std::string> cells, CsvOptions options = {}) {
    // Cells go into the text as they are, so a cell with a comma, quote or line break must arrive
    // already quoted. An empty string would make a blank line, which is no record and would shift
    // the rows after it.
    std::string text;
    for (const auto& c : cells) text += c + "\n";
    // This overrides whatever the caller set, so the first cell is data and the column gets the
    // name "0".
    options.has_header = false;
    const Frame f = read(text, options);
    if (f.width() != 1) {
        ADD_FAILURE() << "expected one column, got " << f.width();
        return Column();
    }
    return f.columns()[0];
}

// One row of the typing table. The name becomes part of the test's name, so it must be unique and
// use only letters, digits and underscores. The last two members have defaults that most cases
// leave alone.
struct TypingCase {
    const char* name;
    std::vector<std::string> cells;
    Column expected;
    bool keep_default_na = true;
    std::vector<std::string> na_values = {};
};

class ColumnTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(ColumnTyping, ChoosesThisColumn) {
    const auto& c = GetParam();
    CsvOptions options;
    options.keep_default_na = c.keep_default_na;
    options.na_values = c.na_values;
    const Column got = one_column(c.cells, options);
    // Comparing the kind on its own first shows a wrongly chosen type directly, before the check
    // of the whole column reports just that they differ.
    EXPECT_EQ(got.kind(), c.expected.kind());
    EXPECT_TRUE(got.equals(c.expected));
}

// A line holding only "" is a record with one empty field (a blank line would be no record).
const std::string kEmpty = "\"\"";

// The type follows from all the cells together. "-0" among integers is 0, but next to 0.5 it is
// -0.0. A gap leaves integers as integers, yet turns a bool column into text, as does a number in
// it. Missing-value words are matched against the trimmed cell and before numbers are read: with
// "-999" given, both "-999" and " -999 " are missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ColumnTyping,
    ::testing::Values(
        TypingCase{"ints", {"1", "-2", "+3", "007", "-0"}, Column::from_i64({1, -2, 3, 7, 0})},
        TypingCase{"int_extremes", {"9223372036854775807", "-9223372036854775808"},
                   Column::from_i64({9223372036854775807LL, std::numeric_limits<std::int64_t>::min()})},
        TypingCase{"ints_with_gap_stay_int", {"1", kEmpty, "3"}, i64_column({1, 0, 3}, {1})},
        TypingCase{"trimmed_int", {" 7 ", "7", "\t8\xC2\xA0"}, Column::from_i64({7, 7, 8})},
        TypingCase{"int_and_float", {"1", "2.5"}, Column::from_f64({1, 2.5})},
        TypingCase{"past_int64_is_float", {"9223372036854775808"}, Column::from_f64({9223372036854775808.0})},
        TypingCase{"exponent_is_float", {"1e3", "1"}, Column::from_f64({1000, 1})},
        TypingCase{"negative_zero_float", {"-0", "0.5"}, Column::from_f64({-0.0, 0.5})},
        TypingCase{"float_forms", {".5", "5.", "1E-2", "+1e+2", "-Infinity", "inf"},
                   Column::from_f64({0.5, 5, 0.01, 100, -kInf, kInf})},
        TypingCase{"float_range", {"1e400", "-1e400", "1e-400", "4.9e-324"},
                   Column::from_f64({kInf, -kInf, 0.0, 4.9e-324})},
        TypingCase{"all_empty_is_float_nan", {kEmpty, kEmpty}, Column::from_f64({kNaN, kNaN})},
        TypingCase{"all_empty_without_na_is_str", {kEmpty, kEmpty}, str_column({"", ""}), false},
        TypingCase{"nan_words_missing_by_default", {"NaN", "nan", "1.5"}, Column::from_f64({kNaN, kNaN, 1.5})},
        TypingCase{"nan_words_parse_without_na", {"NaN", "nan", "1.5"}, Column::from_f64({kNaN, kNaN, 1.5}), false},
        TypingCase{"int_and_text", {"1", "x"}, str_column({"1", "x"})},
        TypingCase{"str_keeps_spaces", {" a ", "b"}, str_column({" a ", "b"})},
        TypingCase{"str_missing_keeps_text", {"a", "NA", " n/a "}, str_column({"a", "NA", " n/a "}, {1, 2})},
        TypingCase{"bool_any_case", {"TRUE", "false", "True "}, Column::from_bool({1, 0, 1})},
        TypingCase{"bool_with_missing_is_str", {"true", kEmpty}, str_column({"true", ""}, {1})},
        TypingCase{"bool_and_int_is_str", {"true", "1"}, str_column({"true", "1"})},
        TypingCase{"na_value_matches_trimmed_cells", {"x", " x ", "2"}, i64_column({0, 0, 2}, {0, 1}), true, {"x"}},
        TypingCase{"number_na_values_win_over_ints", {"1", "-999", " -999 ", "+7"}, i64_column({1, 0, 0, 7}, {1, 2}), true,
                   {"-999"}},
        TypingCase{"number_na_values_win_over_floats", {"1.5", "2.25", "1.5", "-.5"},
                   Column::from_f64({kNaN, 2.25, kNaN, -0.5}), true, {"1.5"}},
        TypingCase{"padded_plain_numbers", {" 1.5", "2.5 ", "\t-3\t"}, Column::from_f64({1.5, 2.5, -3})},
        TypingCase{"na_value_with_spaces_matches_nothing", {"x", "2"}, str_column({"x", "2"}), true, {" x"}},
        TypingCase{"hex_and_separators_are_text", {"0x10", "1_000"}, str_column({"0x10", "1_000"})},
        TypingCase{"inner_space_is_text", {"1 2"}, str_column({"1 2"})},
        TypingCase{"lone_sign_is_text", {"-"}, str_column({"-"})},
        TypingCase{"nan_payload_is_text", {"nan(1)"}, str_column({"nan(1)"})},
        TypingCase{"double_sign_is_text", {"+-1"}, str_column({"+-1"})}),
    [](const auto& info) { return std::string(info.param.name); });

// Columns take their cells in batches of records: type changes and fields rebuilt from doubled
// quotes (whose views end with the next record) must come out the same at any row.
TEST(CsvBatches, TypeChangesAndRebuiltFieldsAtAnyRow) {
    // Each column changes in its own way: a goes from integers to floats at row 600 and to text at
    // row 900, b needs its doubled quotes undone in every seventh row, c has one missing float,
    // and d is made float by the single 0.5 at row 700.
    std::string text = "a,b,c,d\n";
    std::vector<std::string> a;
    std::vector<std::string> b;
    std::vector<double> c;
    std::vector<double> d;
    for (int i = 0; i < 1000; ++i) {
        // Row 900 is tested first because it also meets the condition for the floats. Since the
        // column ends as text, its earlier cells must come back as written: "0" and "600.5", not
        // reformatted numbers.
        a.push_back(i == 900 ? "x" : i >= 600 ? std::to_string(i) + ".5" : std::to_string(i));
        // The expected text holds one quote where the file has two: q"7 is written as "q""7"
        // below.
        b.push_back(i % 7 == 0 ? "q\"" + std::to_string(i) : "p" + std::to_string(i));
        c.push_back(i == 300 ? kNaN : i * 0.25);
        d.push_back(i == 700 ? 0.5 : i);
        text += a.back() + ",";
        text += i % 7 == 0 ? "\"q\"\"" + std::to_string(i) + "\"" : b.back();
        // std::to_string prints six decimals, which is exact for quarters: row 1 becomes 0.250000
        // and reads back as 0.25.
        text += "," + (i == 300 ? std::string("NA") : std::to_string(i * 0.25)) + ",";
        text += (i == 700 ? std::string("0.5") : std::to_string(i)) + "\n";
    }
    const Frame f = read(text);
    ASSERT_EQ(f.width(), 4U);
    EXPECT_TRUE(f.columns()[0].equals(str_column(a)));
    EXPECT_TRUE(f.columns()[1].equals(str_column(b)));
    EXPECT_TRUE(f.columns()[2].equals(Column::from_f64(c)));
    EXPECT_TRUE(f.columns()[3].equals(Column::from_f64(d)));
}

// A column read as datetimes that meets another text after hundreds of rows is read again as
// text: its texts and missing cells are those of the same cells read as text from the start.
TEST(CsvBatches, DatetimeColumnFallingToTextKeepsEveryText) {
    std::vector<std::string> cells;
    // The remainder plus one runs from 1 to 9, so the day after the leading 0 is always a valid
    // two-digit one.
    for (int i = 0; i < 700; ++i) cells.push_back("2024-01-0" + std::to_string(1 + i % 9) + " 10:00:00");
    CsvOptions dated;
    // Without a header the only column is called "0", which is the name the option has to give.
    dated.datetime_columns = {"0"};
    EXPECT_EQ(one_column(cells, dated).dtype(), DType::Datetime);
    // These land in rows 700 to 703. "NA" and " n/a " are missing, hence 700 and 702 in the
    // expected column; "x" is what ends the datetimes, and "true" must stay plain text.
    cells.insert(cells.end(), {"NA", "x", " n/a ", "true"});
    EXPECT_TRUE(one_column(cells, dated).equals(one_column(cells)));
    EXPECT_TRUE(one_column(cells, dated).equals(str_column(cells, {700, 702})));
}

// A column of bool texts in any letter case and padding is bool with their values, over many
// batches; one other text at any row, a missing one included, makes it str of every raw text.
TEST(CsvBatches, BoolColumnAndItsFallToStrAtAnyRow) {
    // True and false texts alternate, so an even position means true. The expected values below
    // rely on that order.
    static const char* kTexts[] = {"true", "FALSE", " True", "fAlSe\t", "TRUE", "false"};
    std::vector<std::string> cells;
    std::vector<std::uint8_t> values;
    for (int i = 0; i < 1000; ++i) {
        // Adding i / 3 shifts the sequence every three rows, so the texts do not simply repeat
        // with a period of six.
        cells.emplace_back(kTexts[(i * 7 + i / 3) % 6]);
        values.push_back((i * 7 + i / 3) % 6 % 2 == 0 ? 1 : 0);
    }
    EXPECT_TRUE(one_column(cells).equals(Column::from_bool(values)));
    // The first, second and last rows are covered, along with 255 and 256 on the two sides of a
    // power of two.
    for (const std::size_t row : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{999}}) {
        // Three ways out of bool: a word, a number and a missing mark. Only the last also marks
        // its row as missing; in all three the other rows keep their letter case and padding.
        for (const std::string other : {"maybe", "1", "NA"}) {
            std::vector<std::string> changed = cells;
            changed[row] = other;
            std::vector<int> missing;
            if (other == "NA") missing.push_back(static_cast<int>(row));
            EXPECT_TRUE(one_column(changed).equals(str_column(changed, missing))) << row << " " << other;
        }
    }
}

TEST(CsvNames, HeaderNamesMadeUnique) {
    struct Case {
        std::string header;
        std::vector<std::string> names;
    };
    // A repeated name takes the first free suffix. In "a,a.1,a" the suffix .1 is taken, so the
    // last becomes a.2; in "a,a,a.1" the second a takes a.1 first and the real a.1 has to become
    // a.1.1. Empty names are numbered by position, and padding counts, so " a " and "a" do not
    // clash.
    const Case cases[] = {
        {"a,a,a", {"a", "a.1", "a.2"}},
        {"a,a.1,a", {"a", "a.1", "a.2"}},
        {"a,a,a.1", {"a", "a.1", "a.1.1"}},
        {",b,", {"Unnamed: 0", "b", "Unnamed: 2"}},
        {" a ,a", {" a ", "a"}},
    };
    for (const auto& c : cases) {
        // A header line alone is enough: the names are made unique even though no row follows.
        const Frame f = read(c.header + "\n");
        EXPECT_EQ(f.names(), c.names) << c.header;
        EXPECT_EQ(f.height(), 0U);
    }
}

TEST(CsvNames, WithoutHeaderColumnsAreNumbered) {
    CsvOptions o;
    // The first line is now data, which is why two rows are expected.
    o.has_header = false;
    const Frame f = read("1,2,3\n4,5,6\n", o);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(f.height(), 2U);
}

TEST(CsvShape, HeaderWithoutRowsGivesEmptyStrColumns) {
    // With no cells to judge by, a column is text. This differs from a column whose cells are all
    // empty, which by default is float.
    const Frame f = read("a,b\n");
    ASSERT_EQ(f.width(), 2U);
    for (const auto& c : f.columns()) {
        EXPECT_EQ(c.kind(), ColumnKind::Str);
        EXPECT_EQ(c.len(), 0U);
    }
}

TEST(CsvShape, EmptyAndBlankFilesGiveNoColumns) {
    for (bool header : {true, false}) {
        // Nothing at all, blank lines with both kinds of line end, and a lone byte order mark:
        // each must give a frame without columns and no error, with or without a header.
        for (const char* text : {"", "\n\n\r\n", "\xEF\xBB\xBF"}) {
            CsvOptions o;
            o.has_header = header;
            const Frame f = read(text, o);
            EXPECT_EQ(f.width(), 0U);
            EXPECT_EQ(f.height(), 0U);
        }
    }
}

TEST(CsvShape, ByteOrderMarkIsNotPartOfTheFirstName) {
    // The bytes EF BB BF are the UTF-8 byte order mark. Left in place they would become part of
    // the first name, and a lookup of "time" would miss it.
    const Frame f = read("\xEF\xBB\xBF" "time,x\n1,2\n");
    EXPECT_EQ(f.names(), (std::vector<std::string>{"time", "x"}));
}

TEST(CsvShape, QuotedFieldsKeepDelimiterBreaksAndQuotes) {
    // The field with a line break makes one record span two lines, so records and lines must be
    // counted apart.
    const Frame f = read("s\n\"a,b\"\n\"c\nd\"\n\"e\"\"f\"\n");
    EXPECT_TRUE(f.columns()[0].equals(str_column({"a,b", "c\nd", "e\"f"})));
}

TEST(CsvShape, RangeIndexOfTheRowCount) {
    const Frame f = read("a\n1\n2\n3\n");
    const auto* r = f.index().as<RangeLabels>();
    // The pointer is null when the index is of another kind, so this check has to come before the
    // count is read through it.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->n, 3U);
    EXPECT_FALSE(f.index().name.has_value());
}

TEST(CsvErrors, CarryTheirPrefix) {
    EXPECT_EQ(read_error("a,b,c\n1,2,3\n4,5,6,7\n"),
              "bad CSV record: CSV error: record 2 (line: 3, byte: 12): found record with 4 fields, but the previous record "
              "has 3 fields");
    EXPECT_EQ(read_error("a,\xFF\n"),
              "bad CSV header: CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: invalid UTF-8 in field "
              "1 near byte index 0");
    // Two positions are given: byte 2 is where the record starts, after "a" and its line end, and
    // byte index 1 is inside the field, where the valid "x" is followed by a three-byte character
    // cut short.
    EXPECT_EQ(read_error("a\nx\xE2\x82\n"),
              "bad CSV record: CSV parse error: record 1 (line 2, field: 0, byte: 2): invalid utf-8: invalid UTF-8 in field "
              "0 near byte index 1");
    CsvOptions o;
    o.has_header = false;
    // Without a header the first line is record 0 and sets the field count, so the second line is
    // record 1, starting at byte 2.
    EXPECT_EQ(read_error("1\n2,3\n", o),
              "bad CSV record: CSV error: record 1 (line: 2, byte: 2): found record with 2 fields, but the previous record "
              "has 1 fields");
}

TEST(CsvErrors, QuoteAndLineBreakSeparatorsRefused) {
    for (char d : {'"', '\r', '\n'}) {
        CsvOptions o;
        o.delimiter = d;
        EXPECT_EQ(read_error("a\n", o), "sep / delimiter must not be the quote character, CR or LF");
        // The path does not exist, yet the error is about the separator: the options have to be
        // checked before the file is opened.
        auto f = read_csv_file("/nonexistent/file.csv", o);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().text, "sep / delimiter must not be the quote character, CR or LF");
    }
}

// Gives each test its own file in the system's temporary directory. The running test's name is
// part of the path, so tests of this fixture do not overwrite one another's file.
class CsvFile : public ::testing::Test {
protected:
    std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                  ("sarnel_csv_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                   "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
    // Removing a file that does not exist is no error, so tests that write nothing need no special
    // care.
    void TearDown() override { std::filesystem::remove(path_); }
    // Binary mode keeps CR and LF as given on every platform. The stream is a temporary, closed at
    // the end of the statement, so the bytes are in the file before the test reads it.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
};

TEST_F(CsvFile, ReadsTheFile) {
    write("a,b\n1,x\n2,y\n");
    auto f = read_csv_file(path_.string(), {});
    ASSERT_TRUE(f) << f.error().text;
    EXPECT_EQ(f->names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(f->columns()[0].equals(Column::from_i64({1, 2})));
}

TEST_F(CsvFile, MissingFileNamesThePath) {
    // Nothing is written at this path, so opening it fails; the message must carry the path and
    // the system's reason.
    auto f = read_csv_file(path_.string() + ".missing", {});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, CoreError::Value);
    EXPECT_EQ(f.error().text, "cannot open CSV " + path_.string() + ".missing: No such file or directory");
}

TEST_F(CsvFile, DirectoryIsAReadFailure) {
    // A directory can be opened for reading on Linux and fails only at the first read. The message
    // therefore has the prefix of the header and not the one for a file that cannot be opened.
    auto f = read_csv_file(path_.parent_path().string(), {});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text, "bad CSV header: Is a directory");
}

// The column storage grows from an estimate made on the first record; long later records must
// still be read whole.
TEST_F(CsvFile, RecordsLongerThanTheFirstReadWhole) {
    std::string text = "a,b\n1,x\n";
    // The first record's text is one byte long and the later ones 5000, so an estimate made from
    // the first is far too small.
    std::string long_cell(5000, 'z');
    for (int i = 0; i < 200; ++i) text += std::to_string(i) + "," + long_cell + "\n";
    write(text);
    auto f = read_csv_file(path_.string(), {});
    ASSERT_TRUE(f) << f.error().text;
    EXPECT_EQ(f->height(), 201U);
    const auto* s = f->columns()[1].as<StrData>();
    ASSERT_NE(s, nullptr);
    // Row 0 is the short record, so row 200 is the last of the 200 long ones.
    EXPECT_EQ(s->strings.row(200), long_cell);
}

// Large files take the large-buffer path for the file's bytes and a text column's bytes, whose
// text cells then outgrow the first record's estimate several times over.
TEST_F(CsvFile, LargeFileReadsAsItsText) {
    std::string text = "t,x,s\n2024-01-01 00:00:00,1.5,a\n";
    for (int i = 0; i < 300000; ++i) {
        // The text cells run from 0 to 96 bytes, so empty, missing ones recur throughout the file.
        text += "2024-01-01 00:00:" + std::to_string(i % 60) + "," + std::to_string(i) + ".25," +
                std::string(static_cast<std::size_t>(i % 97), 'q') + "\n";
    }
    write(text);
    auto from_file = read_csv_file(path_.string(), {});
    ASSERT_TRUE(from_file) << from_file.error().text;
    const Frame from_text = read(text);
    EXPECT_EQ(from_file->height(), 300001U);
    EXPECT_TRUE(from_file->equals(from_text));
    const auto* s = from_file->columns()[2].as<StrData>();
    ASSERT_NE(s, nullptr);
    // The extra first record shifts the rows by one: row 300000 was written for i = 299999, whose
    // remainder by 97 is 75, so 75 letters are expected.
    EXPECT_EQ(s->strings.row(300000), std::string(299999 % 97, 'q'));
}

// Bytes this process has read through system calls so far; nothing where the system does not say.
std::optional<std::uint64_t> bytes_read() {
    // Each line of this file is a key with its colon and a number, which is why the key is
    // compared as "rchar:". Where the file does not exist the loop body does not run and nothing
    // is returned.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return std::nullopt;
}

// A column whose type changes after its first row gathers its texts in one more pass over the
// file: a file that one window holds is read once, a larger one twice, and read as its text.
TEST_F(CsvFile, ColumnTypedLateReadsTheFileTwiceAtMost) {
    if (!bytes_read()) GTEST_SKIP() << "the system does not count the bytes read";
    // Row late_at gets a text in its first field. A value equal to the number of rows is never
    // reached, which gives a file without a change.
    auto records = [](std::size_t rows, std::size_t late_at) {
        std::string text = "i,f,s\n";
        for (std::size_t r = 0; r < rows; ++r) {
            text += (r == late_at ? std::string("x") : std::to_string(r)) + "," + std::to_string(r % 9) + ".5,t" +
                    std::to_string(r % 13) + "\n";
        }
        return text;
    };
    // The reads member is the number of passes expected over the file, used below as a factor on
    // its size.
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t reads;
    };
    const Case cases[] = {
        {"one_window", records(1000, 700), 1},
        {"many_windows", records(100000, 70000), 2},
        {"many_windows_change_in_the_second_row", records(100000, 1), 2},
        {"many_windows_typed_at_the_first_row", records(100000, 0), 1},
        {"many_windows_no_change", records(100000, 100000), 1},
    };
    for (const auto& c : cases) {
        write(c.text);
        // The count is taken after the file is written and again right after it is read, so
        // nothing else the test does falls between the two.
        const std::uint64_t before = *bytes_read();
        auto from_file = read_csv_file(path_.string(), {});
        const std::uint64_t got = *bytes_read() - before;
        ASSERT_TRUE(from_file) << from_file.error().text;
        EXPECT_TRUE(from_file->equals(read(c.text))) << c.name;
        // The lower bound shows that the whole file was read that many times. The upper one leaves
        // 4096 bytes for reading the counter itself, far less than another pass over even the
        // smallest file here.
        EXPECT_GE(got, c.reads * c.text.size()) << c.name;
        EXPECT_LE(got, c.reads * c.text.size() + 4096) << c.name;
    }
}

// A file is read a window at a time. Whatever falls on a window's end (a CR before its LF, a
// quoted field with line breaks, a UTF-8 character, blank lines, the end of a record, a field
// longer than a window, a later record's error) it reads as its text read whole does.
TEST_F(CsvFile, WindowsOfTheFileReadAsItsText) {
    // 256 KiB, or 262144 bytes. The cases are placed by this number, so it has to agree with the
    // reader's window: with another size they would still pass but no longer meet a window's end.
    constexpr std::size_t kWindow = std::size_t{256} << 10;
    // Records up to byte `offset`, the last one padded to end there exactly.
    auto filler_to = [](std::size_t offset) {
        // The loop stops within 40 bytes of the offset. Its records are at most 15 bytes long, so
        // at least 26 remain for the last one. That one has 9 fixed bytes, six before the padding
        // and three after, which is why 9 is subtracted, and the difference cannot wrap.
        std::string text = "a,b,c,d\n";
        for (int i = 0; text.size() + 40 < offset; ++i) text += std::to_string(i % 1000) + "," + std::to_string(i % 7) + ".25,abc,x\n";
        text += "1,2.5," + std::string(offset - text.size() - 9, 'p') + ",y\n";
        return text;
    };
    // The same records with the second one's first field a text.
    auto second_row_x = [](std::string text) {
        // The first search finds the end of the header and the second the end of the first row;
        // the byte after that is the first digit of the second row.
        const std::size_t at = text.find('\n', text.find('\n') + 1) + 1;
        text[at] = 'x';
        return text;
    };
    std::string tail;
    for (int i = 0; i < 20; ++i) tail += "5,6.5,t" + std::to_string(i) + ",u\r\n";
    struct Case {
        const char* name;
        std::string text;
    };
    // The record ends in a bare CR. Its length is subtracted from the window's, so the CR is the
    // window's last byte and the LF added in the case opens the next one.
    const std::string cr_lf = "7,1.5,q,z\r";
    // Starting nine bytes before the end, the window takes 8,2.5,"ab and stops inside the quotes,
    // just before the CR of the field's own line break.
    const std::string quoted = "8,2.5,\"ab\r\ncd\"\"e,f\",w\n";
    // Nine bytes again: the window ends after the byte C3, and the A9 that completes the character
    // comes with the next.
    const std::string accented = "9,3.5,xx\xC3\xA9yy,w\n";
    // Each case puts one kind of break at or past a window's end. The offsets follow from the
    // records: in the last-field case ten bytes take in 4,5.5,e,ff and leave four letters for the
    // next window. Other cases place an error or a type change in a later window, and a few keep
    // the whole file within one window for comparison.
    std::vector<Case> cases = {
        {"cr_then_lf_in_the_next_window", filler_to(kWindow - cr_lf.size()) + cr_lf + "\n" + tail},
        {"record_ending_at_the_window_end", filler_to(kWindow) + tail},
        {"quoted_field_across_the_end", filler_to(kWindow - 9) + quoted + tail},
        {"character_across_the_end", filler_to(kWindow - 9) + accented + tail},
        {"blank_lines_across_the_end", filler_to(kWindow - 1) + "\n\r\n\r\r\n" + tail},
        {"blank_cr_then_lf_in_the_next_window", filler_to(kWindow - 1) + "\r\n" + tail},
        {"last_field_across_the_end", filler_to(kWindow - 10) + "4,5.5,e,ffffff\n" + tail},
        {"field_longer_than_a_window", filler_to(1000) + "3,4.5," + std::string(3 * kWindow, 'L') + ",v\n" + tail},
        {"count_error_in_a_later_window", filler_to(kWindow + 77) + "1,2\n" + tail},
        {"bad_utf8_in_a_later_window", filler_to(2 * kWindow + 5) + "1,2.5,\xFF,x\n" + tail},
        {"type_change_in_a_later_window", filler_to(kWindow + 300) + "x,2.5,c,d\n" + tail},
        {"type_change_in_a_file_of_one_window", filler_to(1000) + "x,2.5,c,d\n" + tail},
        {"type_change_in_a_file_of_one_whole_window", filler_to(kWindow - 10) + "x,2.5,c,d\n"},
        {"type_change_in_the_second_row_of_many_windows", second_row_x(filler_to(3 * kWindow)) + tail},
        {"no_line_end_at_the_file_end", filler_to(kWindow + 3) + "4,5.5,e,f"},
    };
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {  // records of every shape and line end
        std::mt19937_64 rng(seed);
        std::string text = "i,f,s,m\n";
        static const char* kEnds[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
        // Three windows of records give each generated file several window ends, which fall
        // wherever the random lengths put them.
        while (text.size() < 3 * kWindow) {
            text += std::to_string(rng() % 100000) + "," + std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100) + ",";
            const std::size_t len = rng() % 3 == 0 ? rng() % 300 : rng() % 12;
            std::string cell;
            for (std::size_t k = 0; k < len; ++k) cell += "ab,\"\r\n \xC3\xA9z"[rng() % 11];
            // A cell with a comma, quote or line break has to be quoted to stay one field, with
            // its own quotes doubled. One in five of the others is quoted too, so quotes that are
            // not needed also occur.
            if (cell.find_first_of(",\"\r\n") != std::string::npos || rng() % 5 == 0) {
                std::string q = "\"";
                for (const char c : cell) q += c == '"' ? std::string("\"\"") : std::string(1, c);
                cell = q + "\"";
            }
            if (cell.size() >= 2 && static_cast<unsigned char>(cell.back()) == 0xC3) cell.pop_back();
            // The record ends are drawn from LF, CR LF, a bare CR and doubled ends that add a
            // blank line, so the kinds are mixed within one file.
            text += cell + "," + (rng() % 9 == 0 ? std::string("NA") : std::to_string(rng() % 50)) + kEnds[rng() % 5];
        }
        cases.push_back({"generated", text});
        // Its quoted texts, line breaks inside them, gathered again across the windows for a
        // column that reads as a number in its first row.
        cases.push_back({"generated_texts_typed_late", "i,f,s,m\n1,2.5,7,3\n" + text.substr(8)});
    }
    // The same files ending in a record of the wrong field count: its error names its line and
    // byte, so line ends split by a window's end must be counted once.
    for (std::size_t k = 0, n = cases.size(); k < n; ++k) cases.push_back({cases[k].name, cases[k].text + "\n1,2\n"});
    for (const auto& c : cases) {
        write(c.text);
        auto from_file = read_csv_file(path_.string(), {});
        auto from_text = read_csv_text(c.text, {});
        // Both readings must succeed or both fail. Stopping here otherwise keeps the lines below
        // from using a result that one side does not have.
        ASSERT_EQ(static_cast<bool>(from_file), static_cast<bool>(from_text)) << c.name;
        if (!from_text) {
            // For a failing case the full messages are compared, so the record, line and byte
            // counted across windows must equal those counted over the whole text.
            EXPECT_EQ(from_file.error().text, from_text.error().text) << c.name;
            continue;
        }
        EXPECT_EQ(from_file->height(), from_text->height()) << c.name;
        EXPECT_TRUE(from_file->equals(*from_text)) << c.name;
        for (std::size_t j = 0; j < from_text->width(); ++j) {
            const auto* want = from_text->columns()[j].as<StrData>();
            const auto* got = from_file->columns()[j].as<StrData>();
            // A column must be text in both frames or in neither, so after this check the file's
            // pointer is valid whenever the expected one is.
            ASSERT_EQ(want == nullptr, got == nullptr) << c.name;
            if (want != nullptr) {
                // The stored texts are compared directly as well, in addition to the equality of
                // the frames, and a failure names the column.
                EXPECT_EQ(got->strings.to_strings(), want->strings.to_strings()) << c.name << " " << j;
            }
        }
    }
}

}  // namespace
}  // namespace sarnel::io
