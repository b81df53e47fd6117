// The number texts of a CSV cell: every float text reads as the correctly rounded double
// (std::from_chars on the unsigned body, sign applied after), whichever path reads it.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "io/csv_reader.h"

namespace sarnel::io {
namespace {

// Only the first text is folded, so the second must already be in lower case: a capital letter in
// it would match nothing. Comparing the sizes first keeps the index inside both views.
bool equals_nocase(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, and a byte above 0x7F is
        // negative where char is signed, hence the cast.
        if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
    }
    return true;
}

// The reading rules spelled out with the standard reader only.
std::optional<double> oracle(std::string_view text) {
    // The sign comes off by hand because std::from_chars refuses a leading '+'. Just one is taken:
    // "--1" leaves "-1", whose first byte is neither a digit nor a point, so it is refused below.
    bool neg = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        neg = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    const double inf = std::numeric_limits<double>::infinity();
    // The words are matched before std::from_chars sees the text, since that function has its own
    // spellings for them, "nan(1)" included. The check of the first byte further down then lets
    // only digits and a point through to it.
    if (equals_nocase(text, "inf") || equals_nocase(text, "infinity")) return neg ? -inf : inf;
    // The sign of a NaN is dropped here, so "-nan" and "nan" give the same value; the callers ask
    // only whether the result is a NaN.
    if (equals_nocase(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (!(text[0] == '.' || (text[0] >= '0' && text[0] <= '9'))) return std::nullopt;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // A prefix that reads as a number is not enough. In "1e" the reader stops before the 'e' with
    // the value 1, and in "1.2.3" at the second point; both are no number.
    if (ptr != text.data() + text.size()) return std::nullopt;
    // std::from_chars leaves v unchanged for overflow and underflow alike, so the error alone does
    // not tell which happened. std::strtod does: "1e309" gives infinity there, while "1e-400"
    // gives a value near zero and so becomes 0.0.
    if (ec == std::errc::result_out_of_range) {  // past the range either way: infinity or zero
        // std::strtod needs a terminating NUL, which a string_view does not promise.
        const std::string copy(text);
        const bool huge = std::abs(std::strtod(copy.c_str(), nullptr)) == std::numeric_limits<double>::infinity();
        const double v_out = huge ? inf : 0.0;
        return neg ? -v_out : v_out;
    }
    if (ec != std::errc{}) return std::nullopt;
    // Negating after the read keeps the sign of zero: "-0.0" reads as 0.0 and leaves as -0.0.
    return neg ? -v : v;
}

// Strips plain spaces only, not tabs, which is enough for the padded cells in the lists below. The
// result is a view into the caller's text and must not outlive it.
std::string_view util_trim(std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    return t;
}

// Checks first that both readers agree on whether the text is a number, then that they agree on
// its value. A failed ASSERT_EQ leaves this helper only, so the loops calling it go on to their
// next text.
void expect_reads_like_oracle(const std::string& text) {
    double got = 0;
    const bool ok = parse_float_text(text, got);
    const std::optional<double> want = oracle(text);
    ASSERT_EQ(ok, want.has_value()) << '"' << text << '"';
    if (!ok) return;
    // NaNs differ in sign and payload bits, so they are compared by kind and not by bits.
    if (std::isnan(*want)) {
        EXPECT_TRUE(std::isnan(got)) << text;
    } else {
        // Comparing bits tells -0.0 from 0.0, which == takes as equal, and catches a result that
        // is off by one unit in the last place.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(*want)) << '"' << text << '"';
    }
}

TEST(FloatText, TrickyTextsReadAsTheStandardReaderDoes) {
    // The list gathers edges of the format and of the double type. 9007199254740993 is 2^53 + 1,
    // halfway between two doubles, and must round to the even one, 9007199254740992.
    // 1.7976931348623157e308 is the largest finite double and 4.9e-324 the smallest above zero.
    // '/' and ':' are the bytes next to '0' and '9', which a careless digit test would let in.
    const char* texts[] = {
        "1/2", "1:2", "12.4/", "/1.2", "1.2:", "12345.7/", "1.", "12345678", "1234567.", ".1234567", "123.4567",
        "1234.5678", "12345678.9", "0.1", "-0.0", "+0.0", "0", "-0", "00.000", "1e308", "1.7976931348623157e308", "4.9e-324", "5e-324",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "9007199254740992", "9007199254740993",
        "9007199254740993.0", "900719925474099.3", "90071992547409.93", "12345678901234567890", "1234567890123456789",
        "0.12345678901234567890", "1.0000000000000002", "100.01", "99.99", "100.1", "1e22", "1e23", "0.000000000000000000001",
        "0.0000000000000000000001", "0.00000000000000000000001", "1234567.0000000000000001", "+5", ".5", "5.", "-.5",
        "-5.", "000123.4500", "1E5", "1e+5", "1e-5", "1.5E-3", "inf", "-INF", "+Infinity", "nan", "NaN", "-nan",
        "1_0", "", "+", "-", ".", "+.", "e5", "1e", "1e+", "1.2.3", " 1", "1 ", "0x10", "nan(1)", "1,5", "1d",
        "infinit", "--1", "+-1", "..5", "5..", "1e5.5", "0.30000000000000004", "123456789012345678",
        "1844674407370955161.5", "18446744073709551616", "0.9999999999999999999", "3.14159265358979323846",
    };
    for (const char* t : texts) expect_reads_like_oracle(t);
}

TEST(FloatText, OutOfRangeTextsBecomeInfinityOrZeroWithTheirSign) {
    struct Case {
        const char* text;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The exponent alone does not decide the result: "0.00e999" is zero however large its
    // exponent, and "0.0001e-330" is 1e-334, too small for any double but zero.
    const Case cases[] = {{"1e309", inf}, {"-1e309", -inf}, {"1e-400", 0.0}, {"-1e-400", -0.0},
                          {"0.0001e-330", 0.0}, {"123456e400", inf}, {"0.00e999", 0.0}};
    for (const auto& c : cases) {
        // No case expects 1, so a parser that returned true without storing a value would fail the
        // comparison.
        double got = 1;
        ASSERT_TRUE(parse_float_text(c.text, got)) << c.text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.value)) << c.text;
    }
}

TEST(FloatText, GeneratedDecimalsReadAsTheStandardReaderDoes) {
    // The fixed seed repeats the same sequence of texts on each run with the same standard
    // library, so a failure can be reproduced.
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> digit(0, 9);
    for (int round = 0; round < 200000; ++round) {
        std::string t;
        const int sign = std::uniform_int_distribution<int>(0, 5)(rng);
        if (sign == 0) t += '-';
        if (sign == 1) t += '+';
        // One round in four may have up to 24 integer digits and another up to 26 decimals, more
        // than a 64-bit integer can hold; the other rounds stay short.
        const int int_digits = std::uniform_int_distribution<int>(0, round % 4 == 0 ? 24 : 6)(rng);
        const int decimals = std::uniform_int_distribution<int>(0, round % 4 == 1 ? 26 : 4)(rng);
        // Decimals need a point; without them one text in four still gets one, as in "12.". With
        // no digits at all the text can be empty, a lone sign or a lone point, which both readers
        // must refuse.
        const bool point = decimals > 0 || std::uniform_int_distribution<int>(0, 3)(rng) == 0;
        for (int i = 0; i < int_digits; ++i) t += static_cast<char>('0' + digit(rng));
        if (point) t += '.';
        for (int i = 0; i < decimals; ++i) t += static_cast<char>('0' + digit(rng));
        if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
            t += "e";
            t += std::to_string(std::uniform_int_distribution<int>(-30, 30)(rng));
        }
        // The text must not be empty here, as size() - 1 would wrap around. The stray bytes are
        // eight, so the index 0 to 7 stays short of the literal's closing NUL.
        if (round % 10 == 9 && !t.empty()) {  // one stray byte, some just outside the digits
            t[std::uniform_int_distribution<std::size_t>(0, t.size() - 1)(rng)] =
                "/:.e+-a "[std::uniform_int_distribution<int>(0, 7)(rng)];
        }
        expect_reads_like_oracle(t);
    }
}

// A float column reads its short plain decimals several at a time where the processor allows:
// cells of every short form, with other number texts and missing cells at every place among
// them, read as the standard reader reads each.
TEST(FloatText, ColumnCellsReadAsTheStandardReaderDoesAtAnyPlace) {
    std::mt19937_64 rng(17);
    std::uniform_int_distribution<int> digit(0, 9);
    const std::vector<std::string> others = {" 1.5", "1e5", ".5", "5.", "-0", "-0.0", "+0", "+7", "123456789", "12345678",
                                             "1.2345678", "-1.2345678", "00000.01", "1234567.8", "0.0000001", "NaN", "",
                                             "inf", "-.5", "+.25", "9", "-9", "100.25 ", "1.", "-1.", "+1.5e-3"};
    // The first cell is a float, so the column holds a float before any integer text such as "-0"
    // turns up, and the sign of that zero has to survive.
    std::vector<std::string> texts = {"0.5"};
    for (int i = 0; i < 60000; ++i) {
        if (std::uniform_int_distribution<int>(0, 11)(rng) == 0) {
            texts.push_back(others[std::uniform_int_distribution<std::size_t>(0, others.size() - 1)(rng)]);
            continue;
        }
        std::string t;
        const int sign = std::uniform_int_distribution<int>(0, 5)(rng);
        if (sign == 0) t += '-';
        if (sign == 1) t += '+';
        // The length counts the point but not the sign. With length 4 and the point at 1 a cell
        // looks like "3.25"; a point at 0 or at the last place gives forms such as ".25" and
        // "25.".
        const int len = std::uniform_int_distribution<int>(1, 8)(rng);
        const int point = std::uniform_int_distribution<int>(-1, len - 1)(rng);  // -1: no point
        for (int k = 0; k < len; ++k) t += k == point ? '.' : static_cast<char>('0' + digit(rng));
        // A lone point, signed or not, is no number and would turn the whole column into text, so
        // a digit takes its place.
        if (t.back() == '.' && len == 1) t = "7";
        texts.push_back(t);
    }
    std::string csv;
    for (const auto& t : texts) csv += t + ",1\n";  // a second field: an empty cell is no empty line
    CsvOptions options;
    options.has_header = false;
    auto frame = read_csv_text(csv, options);
    ASSERT_TRUE(frame) << frame.error().text;
    const std::vector<double> got = frame->columns()[0].to_f64_values();
    ASSERT_EQ(got.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Empty and "NaN" cells count as missing in a column and come out as NaN, whereas the
        // oracle would refuse the empty one. The other cells are trimmed first, because a column
        // ignores padding that the oracle does not accept.
        const std::optional<double> want = texts[i].empty() || texts[i] == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                                                                                 : oracle(util_trim(texts[i]));
        ASSERT_TRUE(want.has_value()) << texts[i];
        if (std::isnan(*want)) {
            EXPECT_TRUE(std::isnan(got[i])) << i << ": " << texts[i];
        } else {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(*want)) << i << ": " << texts[i];
        }
    }
}

// Integers: an optional sign, then only digits, within int64.
std::optional<std::int64_t> integer_oracle(std::string_view text) {
    // The text is rebuilt with its minus but without a plus, which std::from_chars refuses.
    // Parsing minus and digits together lets "-9223372036854775808" through; its digits alone
    // would already be past int64.
    std::string signed_text;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        if (text[0] == '-') signed_text = "-";
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Checking the digits here refuses a second sign: "+-1" leaves "-1", which std::from_chars
    // would otherwise read as a number.
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    signed_text += text;
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
    // A value outside int64 is refused rather than clamped. Leading zeros do not count towards the
    // range.
    if (ec != std::errc{} || ptr != signed_text.data() + signed_text.size()) return std::nullopt;
    return v;
}

// The integer counterpart of the float check: agreement on acceptance comes first, and the values
// are compared only when both readers took the text.
void expect_integer_like_oracle(const std::string& text) {
    std::int64_t got = 0;
    const bool ok = parse_integer_text(text, got);
    const std::optional<std::int64_t> want = integer_oracle(text);
    ASSERT_EQ(ok, want.has_value()) << '"' << text << '"';
    if (ok) {
        EXPECT_EQ(got, *want) << '"' << text << '"';
    }
}

// An integer column reads its short integers several at a time where the processor allows: signs,
// signed zeros, other integer texts and missing cells at every place among them read as the
// standard reader reads each, as integers, and as floats (signed zeros keeping their sign) once a
// float cell ends the column.
TEST(IntegerText, ColumnCellsReadAsTheStandardReaderDoesAtAnyPlace) {
    std::mt19937_64 rng(23);
    const std::vector<std::string> others = {"-0", "+0", "-00", "0", " 7", "123456789", "-123456789", "99999999", "", "NA",
                                             "+12", "-12345678", "9223372036854775807", "00000001"};
    // An integer in the first row makes the column start out as integers.
    std::vector<std::string> texts = {"1"};
    for (int i = 0; i < 60000; ++i) {
        if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
            texts.push_back(others[std::uniform_int_distribution<std::size_t>(0, others.size() - 1)(rng)]);
            continue;
        }
        std::string t = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? "-" : "";
        // Eight digits at most keep each generated value well inside int64; the longer integers
        // come from the fixed list.
        const int len = std::uniform_int_distribution<int>(1, 8)(rng);
        for (int k = 0; k < len; ++k) t += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng));
        texts.push_back(t);
    }
    // The same cells are read twice, and the second time a closing 0.5 makes the whole column
    // float, so integers already taken must come out as the right doubles.
    for (const bool ends_in_float : {false, true}) {
        std::string csv;
        for (const auto& t : texts) csv += t + ",1\n";  // a second field: an empty cell is no empty line
        if (ends_in_float) csv += "0.5,1\n";
        CsvOptions options;
        options.has_header = false;
        auto frame = read_csv_text(csv, options);
        ASSERT_TRUE(frame) << frame.error().text;
        const Column& column = frame->columns()[0];
        const std::vector<double> as_float = column.to_f64_values();
        ASSERT_EQ(as_float.size(), texts.size() + (ends_in_float ? 1 : 0));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string_view t = util_trim(texts[i]);
            if (t.empty() || t == "NA") {
                EXPECT_TRUE(std::isnan(as_float[i])) << i;
                continue;
            }
            const std::optional<std::int64_t> want = integer_oracle(t);
            ASSERT_TRUE(want.has_value()) << texts[i];
            if (ends_in_float) {
                // An integer zero has no sign, so the expected -0.0 is put back from the text:
                // "-00" reads as 0 and is expected as -0.0. Large values round in the cast:
                // 9223372036854775807 becomes 9223372036854775808.0.
                const double expect = t[0] == '-' && *want == 0 ? -0.0 : static_cast<double>(*want);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(as_float[i]), std::bit_cast<std::uint64_t>(expect)) << i << ": " << texts[i];
            } else {
                EXPECT_EQ(column.value_f64_at(i), static_cast<double>(*want)) << i << ": " << texts[i];
            }
        }
        // The missing cells must not change the type: only the closing float cell does.
        EXPECT_EQ(column.dtype(), ends_in_float ? DType::Float64 : DType::Int64);
    }
}

TEST(IntegerText, TrickyTextsReadAsTheStandardReaderDoes) {
    // Both int64 limits are listed with the first value past each. The long run of zeros ending in
    // 9 has more digits than int64 can need and still reads as 9, so length alone must not refuse
    // a text.
    const char* texts[] = {"0", "-0", "+0", "7", "-7", "+7", "007", "12345678", "123456789", "99999999", "-99999999",
                           "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
                           "00000000000000000000009", "", "+", "-", "+-1", "1.0", "1e3", " 1", "1 ", "1_0", "0x10",
                           "1a", "a1", "1/2", "1:2", "12345:78", "1234567/", "/1234567", "12.45678"};
    for (const char* t : texts) expect_integer_like_oracle(t);
}

TEST(IntegerText, GeneratedTextsReadAsTheStandardReaderDoes) {
    std::mt19937_64 rng(6);
    // '/' and ':' sit just below and above the digits.
    const std::string alphabet = "0123456789012345678901234567890123456789+-./: e";
    for (int round = 0; round < 200000; ++round) {
        std::string t;
        const int sign = std::uniform_int_distribution<int>(0, 5)(rng);
        if (sign == 0) t += '-';
        if (sign == 1) t += '+';
        // Every third round may reach 21 digits, past the nineteen of the largest int64, so some
        // texts overflow.
        const int len = std::uniform_int_distribution<int>(0, round % 3 == 0 ? 21 : 9)(rng);
        const bool clean = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
        for (int i = 0; i < len; ++i) {
            // The first ten characters of the alphabet are the digits, so index 0 to 9 gives
            // digits only. The full range adds seven other bytes to forty digits, about one stray
            // byte in seven.
            const auto k = std::uniform_int_distribution<std::size_t>(0, clean ? 9 : alphabet.size() - 1)(rng);
            t += alphabet[k];
        }
        expect_integer_like_oracle(t);
    }
}

}  // namespace
}  // namespace sarnel::io
