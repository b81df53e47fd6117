/*
 * Pins down the tokenizer's splitting rules with small hand-written texts and their exact results.
 * The tests go through split_all, which calls next until it reports an error or the end and copies
 * out fields, positions and the error text. Two parameterized suites hold tables of cases, one for
 * the records a text gives and one for the full wording of errors. The remaining tests check
 * positions, multi-byte text and delimiters that clash with the quoting and line-end syntax.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/csv_tokenizer.h"

namespace sarnel::io {
namespace {

using Records = std::vector<std::vector<std::string>>;

// records and positions run in parallel, one entry of each per record. After an error they keep
// what was read before it.
struct Split {
    Records records;
    std::vector<CsvPosition> positions;
    std::string error;  // empty when every record was read
};

Split split_all(std::string_view text, char delimiter = ',') {
    Split out;
    CsvTokenizer tokenizer(text, delimiter);
    CsvRecord record;
    // The bound turns a tokenizer that never ends into a test failure instead of a hang. The call
    // that reports the end counts too, so a text may hold at most 999 records.
    for (int guard = 0; guard < 1000; ++guard) {
        auto got = tokenizer.next(record);
        if (!got) {
            out.error = got.error().text;
            return out;
        }
        if (!*got) return out;
        out.records.emplace_back(record.fields.begin(), record.fields.end());
        out.positions.push_back(record.position);
    }
    ADD_FAILURE() << "tokenizer did not reach the end";
    return out;
}

struct SplitCase {
    const char* name;
    // A std::string rather than a C string, so that a text can hold a NUL byte.
    std::string text;
    char delimiter;
    Records expected;
};

class TokenizerSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TokenizerSplits, IntoTheseRecords) {
    const auto& c = GetParam();
    const Split got = split_all(c.text, c.delimiter);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.records, c.expected);
}

using namespace std::string_literals;

// In doubled_quote_then_trailing_text the first quote opens, the next two give one quote
// character, the fourth closes and b is appended, which makes a"b. The NUL case needs the s
// suffix, as a plain literal would be cut at the NUL. Literals are split after \xBF because a
// following a or b would be read as another hex digit. The last argument names each test, so case
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerSplits,
    ::testing::Values(
        SplitCase{"plain", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}},
        SplitCase{"no_final_line_end", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
        SplitCase{"cr_line_ends", "a,b\r1,2\r", ',', {{"a", "b"}, {"1", "2"}}},
        SplitCase{"crlf_line_ends", "a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
        SplitCase{"mixed_line_ends", "a\r\nb\rc\nd", ',', {{"a"}, {"b"}, {"c"}, {"d"}}},
        SplitCase{"empty_lines_give_no_record", "\n\na\r\n\r\n\rb\n\n", ',', {{"a"}, {"b"}}},
        SplitCase{"empty_fields_kept", ",\n,x\n", ',', {{"", ""}, {"", "x"}}},
        SplitCase{"trailing_delimiter_is_an_empty_field", "a,\n", ',', {{"a", ""}}},
        SplitCase{"spaces_are_not_trimmed", " a , b \n", ',', {{" a ", " b "}}},
        SplitCase{"space_only_line_is_a_record", "  \n", ',', {{"  "}}},
        SplitCase{"quoted_delimiter", "\"a,b\",c\n", ',', {{"a,b", "c"}}},
        SplitCase{"quoted_line_breaks", "\"a\nb\",\"c\r\nd\"\n", ',', {{"a\nb", "c\r\nd"}}},
        SplitCase{"doubled_quotes", "\"a\"\"b\",\"\"\"\"\n", ',', {{"a\"b", "\""}}},
        SplitCase{"quoted_empty_field", "\"\",x\n", ',', {{"", "x"}}},
        SplitCase{"quoted_empty_line_is_a_record", "\"\"\n", ',', {{""}}},
        SplitCase{"quote_inside_unquoted_field_is_data", "a\"b,c\n", ',', {{"a\"b", "c"}}},
        SplitCase{"text_after_closing_quote_is_kept", "\"ab\"cd,e\n", ',', {{"abcd", "e"}}},
        SplitCase{"doubled_quote_then_trailing_text", "\"a\"\"\"b,e\n", ',', {{"a\"b", "e"}}},
        SplitCase{"unterminated_quote_runs_to_the_end", "x,\"ab\ncd", ',', {{"x", "ab\ncd"}}},
        SplitCase{"bom_skipped", "\xEF\xBB\xBF" "a,b\n", ',', {{"a", "b"}}},
        SplitCase{"bom_only_in_front", "a\n\xEF\xBB\xBF" "b\n", ',', {{"a"}, {"\xEF\xBB\xBF" "b"}}},
        SplitCase{"tab_delimiter", "a\tb,c\n", '\t', {{"a", "b,c"}}},
        SplitCase{"semicolon_delimiter", "\"a;b\";c\n", ';', {{"a;b", "c"}}},
        SplitCase{"nul_delimiter", "a\0b\n"s, '\0', {{"a", "b"}}},
        SplitCase{"empty_input", "", ',', {}},
        SplitCase{"bom_only", "\xEF\xBB\xBF", ',', {}},
        SplitCase{"blank_lines_only", "\r\n\n\r", ',', {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizerPositions, CountLinesInsideQuotesAndSkippedLines) {
    const std::string text = "h1,h2\n\n\"a\nb\",c\r\nd,e\n";
    const Split got = split_all(text);
    ASSERT_EQ(got.error, "");
    // Fatal, so that a wrong count does not lead to reading positions out of range.
    ASSERT_EQ(got.positions.size(), 3U);
    EXPECT_EQ(got.positions[0], (CsvPosition{0, 1, 0}));
    EXPECT_EQ(got.positions[1], (CsvPosition{1, 3, 7}));
    EXPECT_EQ(got.positions[2], (CsvPosition{2, 5, 16}));
}

TEST(TokenizerPositions, ByteOffsetsCountTheByteOrderMark) {
    const Split got = split_all("\xEF\xBB\xBF" "a\nb\n");
    // The mark takes bytes 0 to 2, so a is at byte 3 and b, after the line end at 4, at byte 5.
    ASSERT_EQ(got.positions.size(), 2U);
    EXPECT_EQ(got.positions[0], (CsvPosition{0, 1, 3}));
    EXPECT_EQ(got.positions[1], (CsvPosition{1, 2, 5}));
}

struct ErrorCase {
    const char* name;
    std::string text;
    std::string message;
};

class TokenizerRefuses : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TokenizerRefuses, WithThisMessage) {
    const auto& c = GetParam();
    EXPECT_EQ(split_all(c.text).error, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerRefuses,
    ::testing::Values(
        ErrorCase{"long_record", "a,b,c\n1,2,3\n4,5,6,7\n",
                  "CSV error: record 2 (line: 3, byte: 12): found record with 4 fields, but the previous record has 3 fields"},
        ErrorCase{"short_record", "a,b\n1\n",
                  "CSV error: record 1 (line: 2, byte: 4): found record with 1 fields, but the previous record has 2 fields"},
        ErrorCase{"count_after_quoted_line_breaks", "a,b\n\"x\ny\",1\n\n2\n",
                  "CSV error: record 2 (line: 5, byte: 13): found record with 1 fields, but the previous record has 2 fields"},
        ErrorCase{"invalid_utf8_first_record", "ok,a\xFF" "b\n",
                  "CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: invalid UTF-8 in field 1 near byte "
                  "index 1"},
        ErrorCase{"invalid_utf8_quoted", "a,b\n1,\"\xC3\xA9\xC3\"\n",
                  "CSV parse error: record 1 (line 2, field: 1, byte: 4): invalid utf-8: invalid UTF-8 in field 1 near byte "
                  "index 2"},
        ErrorCase{"surrogate_is_invalid", "\xED\xA0\x80\n",
                  "CSV parse error: record 0 (line 1, field: 0, byte: 0): invalid utf-8: invalid UTF-8 in field 0 near byte "
                  "index 0"},
        ErrorCase{"overlong_is_invalid", "x\n\xC0\xAF\n",
                  "CSV parse error: record 1 (line 2, field: 0, byte: 2): invalid utf-8: invalid UTF-8 in field 0 near byte "
                  "index 0"},
        ErrorCase{"count_checked_before_utf8", "a,b\n\xFF\n",
                  "CSV error: record 1 (line: 2, byte: 4): found record with 1 fields, but the previous record has 2 fields"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizerUtf8, AcceptsMultiByteText) {
    const Split got = split_all("\xC3\xA9,\xE6\x97\xA5,\xF0\x9F\x98\x80\n");
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.records, (Records{{"\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"}}));
}

// Separators the reader refuses must still never make the tokenizer loop or read out of bounds.
TEST(TokenizerDegenerateDelimiters, AlwaysReachTheEnd) {
    for (char d : {'"', '\r', '\n'}) {
        // The results are dropped because no particular split is promised here. What can fail is
        // the call limit in split_all, and an error is as good an ending as the end of the text.
        for (const char* text : {"a\"b\"\"c\n", "\"\"\"", "a\rb\r\nc\n", "\n\n\"\n\"", "\""}) {
            (void)split_all(text, d);
        }
    }
}

}  // namespace
}  // namespace sarnel::io
