/*
 * Checks column casts between dtypes, the reading of text and epoch numbers as datetimes, and
 * float-to-text output against a stored table. Columns come from short builders such as f64, i64,
 * strs and dts, go through cast() or one of the cast:: functions, and the result is compared as
 * show() text, as raw nanoseconds or as an error message. One value table drives the dtype pairs,
 * while separate tests look at what the text cannot show, such as storage shared with the source.
 * The tests keep no state between them, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "column_builders.h"
#include "core/column/cast_datetime.h"
#include "core/util/quote.h"

namespace sarnel {
namespace {

using namespace testing_columns;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Turns a UTC date and time into nanoseconds since 1970-01-01, the unit datetime columns store.
// Days and time of day are summed in seconds and scaled once at the end: utc_ns(2024, 1, 2, 1, 30)
// is 19724 days plus 5400 seconds, which is 1704159000 seconds, times 1'000'000'000. The fields
// are not range-checked.
std::int64_t utc_ns(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return (tz::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1'000'000'000;
}

// One row of the cast table. Success and failure share the field want, so a case states which of
// the two it expects through the text itself.
struct CastCase {
    const char* name;
    Column column;
    DType target;
    std::string want;  // show() of the result, or the error message
};

// Empty on purpose: it just carries the parameter. GoogleTest registers the table under
// Table/Cast, so the plain TEST(Cast, ...) cases below can use the same suite name with another
// fixture class.
class Cast : public ::testing::TestWithParam<CastCase> {};

// Casts the column of one case and compares the outcome as text. A cast that succeeds where an
// error was expected, or the reverse, shows up as a text mismatch, so no separate success check is
// needed.
TEST_P(Cast, FollowsThePairRule) {
    const CastCase& c = GetParam();
    auto r = c.column.cast(c.target);
    EXPECT_EQ(r ? show(*r) : r.error().text, c.want);
    if (r) {
        EXPECT_EQ(r->dtype(), c.target);
        // Every new bitmap passes through into_shared: none that is all set.
        if (const SharedBitmap* b = r->validity(); b && *b) {
            // A bitmap with as many set bits as rows would mark no row missing, and such a column
            // must have a null handle instead. At least one clear bit is therefore required here.
            EXPECT_LT((*b)->count_set(), (*b)->len);
        }
    }
}

// Float to int64 truncates and saturates, so 1e300 becomes the int64 maximum, while float to int32
// refuses 2.5 and 2147483648. Text goes to int32 through int64 for the whole column first:
// {"3000000000", "x"} reports "x" as not an int64, although the row before it is already too big
// for int32. Likewise text to float32 reports float64 in its message. Blank text becomes missing,
// and NaN becomes missing in casts to bool, text and float32 but is an error for int64. The
// closing lambda makes test names from the field name, so names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, Cast,
    ::testing::Values(
        CastCase{"f64_truncates", f64({1.9, -1.9}), DType::Int64, "int64[1, -1]"},
        CastCase{"f64_saturates", f64({1e300, -1e300}), DType::Int64,
                 "int64[9223372036854775807, -9223372036854775808]"},
        CastCase{"f64_nan_to_int64", f64({1.5, kNaN}), DType::Int64,
                 "cannot convert non-finite value (NaN) to int64 (NaN / inf); fill or drop it first"},
        CastCase{"f64_inf_to_int64", f64({kInf}), DType::Int64,
                 "cannot convert non-finite value (inf) to int64 (NaN / inf); fill or drop it first"},
        CastCase{"f32_value_named_as_f32", f32({-std::numeric_limits<float>::infinity()}), DType::Int64,
                 "cannot convert non-finite value (-inf) to int64 (NaN / inf); fill or drop it first"},
        CastCase{"f64_fraction_to_int32", f64({2.0, 2.5}), DType::Int32,
                 "cannot convert 2.5 to int32 (non-finite / non-integral / out of range)"},
        CastCase{"f64_big_to_int32", f64({2147483648.0}), DType::Int32,
                 "cannot convert 2147483648 to int32 (non-finite / non-integral / out of range)"},
        CastCase{"f64_min_to_int32", f64({-2147483648.0}), DType::Int32, "int32[-2147483648]"},
        CastCase{"f64_to_bool", f64({0.0, -0.0, kNaN, 3.0}), DType::Bool, "bool[false, false, NA, true]"},
        CastCase{"f64_to_f32", f64({0.1, 1e300, kNaN}), DType::Float32, "float32[0.1, inf, NA]"},
        CastCase{"i64_to_f64", i64({1, std::nullopt, 3}), DType::Float64, "float64[1, NA, 3]"},
        CastCase{"i64_to_str", i64({1, std::nullopt, -3}), DType::Str, "str[\"1\", NA, \"-3\"]"},
        CastCase{"i64_to_bool", i64({1, std::nullopt, 3, 0}), DType::Bool, "bool[true, NA, true, false]"},
        CastCase{"i64_to_int32_range", i64({3000000000}), DType::Int32,
                 "cannot convert 3000000000 to int32 (out of range)"},
        CastCase{"i64_missing_to_int32", i64({std::nullopt}), DType::Int32, "int32[NA]"},
        CastCase{"bool_to_int32", bools({true, std::nullopt}), DType::Int32, "int32[1, NA]"},
        CastCase{"bool_to_str", bools({true, std::nullopt, false}), DType::Str, "str[\"True\", NA, \"False\"]"},
        CastCase{"bool_to_f32", bools({true, std::nullopt}), DType::Float32, "float32[1, NA]"},
        CastCase{"i32_to_int64", i32({-5, std::nullopt}), DType::Int64, "int64[-5, NA]"},
        CastCase{"f64_to_str", f64({1.0, 0.1, 1e20, -0.0, kNaN, 1e-7}), DType::Str,
                 "str[\"1\", \"0.1\", \"100000000000000000000\", \"-0\", NA, \"0.0000001\"]"},
        CastCase{"f32_to_str", f32({0.1f, 2.5f}), DType::Str, "str[\"0.1\", \"2.5\"]"},
        CastCase{"str_to_int64", strs({" 42 ", "", "  ", std::nullopt, "+7", "-0", "007"}), DType::Int64,
                 "int64[42, NA, NA, NA, 7, 0, 7]"},
        CastCase{"str_float_text_to_int64", strs({"1.0"}), DType::Int64,
                 "cannot convert string \"1.0\" to int64 (astype)"},
        CastCase{"str_float_text_to_int32", strs({"1.0"}), DType::Int32,
                 "cannot convert string \"1.0\" to int64 (astype)"},
        CastCase{"str_int_forms_refused", strs({"1e3"}), DType::Int64, "cannot convert string \"1e3\" to int64 (astype)"},
        CastCase{"str_sign_alone", strs({"-"}), DType::Int64, "cannot convert string \"-\" to int64 (astype)"},
        CastCase{"str_past_int64", strs({"9223372036854775808"}), DType::Int64,
                 "cannot convert string \"9223372036854775808\" to int64 (astype)"},
        CastCase{"str_int64_min", strs({"-9223372036854775808"}), DType::Int64, "int64[-9223372036854775808]"},
        CastCase{"str_big_to_int32", strs({"3000000000"}), DType::Int32,
                 "cannot convert string \"3000000000\" to int32 (astype)"},
        CastCase{"str_bad_after_big_int32", strs({"3000000000", "x"}), DType::Int32,
                 "cannot convert string \"x\" to int64 (astype)"},
        CastCase{"str_to_f64", strs({" 1e3", "NaN", "-inf", ".5", "5.", "+Infinity", "1e400", "-1e-400", "1E+2"}),
                 DType::Float64, "float64[1000, NA, -inf, 0.5, 5, inf, inf, -0, 100]"},
        CastCase{"str_comma", strs({"1,5"}), DType::Float64, "cannot convert string \"1,5\" to float64 (astype)"},
        CastCase{"str_hex_refused", strs({"0x10"}), DType::Float64, "cannot convert string \"0x10\" to float64 (astype)"},
        CastCase{"str_inner_space", strs({"1 5"}), DType::Float64, "cannot convert string \"1 5\" to float64 (astype)"},
        CastCase{"str_lone_point", strs({"."}), DType::Float64, "cannot convert string \".\" to float64 (astype)"},
        CastCase{"str_bad_exponent", strs({"1e"}), DType::Float64, "cannot convert string \"1e\" to float64 (astype)"},
        CastCase{"str_to_f32_message_names_f64", strs({"q\"\n"}), DType::Float32,
                 "cannot convert string \"q\\\"\\n\" to float64 (astype)"},
        CastCase{"str_to_f32", strs({"0.1", std::nullopt}), DType::Float32, "float32[0.1, NA]"},
        CastCase{"str_to_datetime", strs({"2024-01-02"}), DType::Datetime, "datetime64[ns][2024-01-02 00:00:00]"},
        CastCase{"str_to_bool", strs({"true"}), DType::Bool, "cannot cast a str column to bool"},
        CastCase{"int64_to_datetime", i64({1}), DType::Datetime, "cannot parse a int64 column as datetime"},
        CastCase{"f64_to_datetime", f64({1}), DType::Datetime, "cannot parse a float64 column as datetime"},
        CastCase{"dt_to_int64", dts({0, NAT}), DType::Int64, "int64[0, NA]"},
        CastCase{"dt_to_str", dts({0, NAT, -1}), DType::Str,
                 "str[\"1970-01-01 00:00:00\", NA, \"1969-12-31 23:59:59.999999999\"]"},
        CastCase{"dt_to_f64", dts({0}), DType::Float64,
                 "cannot cast a datetime column to float (lossy past 2^53 ns); use astype('int64') for the exact "
                 "epoch nanoseconds"},
        CastCase{"dt_to_f32", dts({0}), DType::Float32,
                 "cannot cast a datetime column to float (lossy past 2^53 ns); use astype('int64') for the exact "
                 "epoch nanoseconds"},
        CastCase{"dt_to_int32", dts({0}), DType::Int32,
                 "cannot cast a datetime column to int32 (epoch nanoseconds do not fit); use astype('int64') for "
                 "the exact epoch nanoseconds"},
        CastCase{"dt_to_bool", dts({0}), DType::Bool, "cannot cast a datetime64[ns] column to bool"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cast to the dtype a column already has must hand back the same storage instead of a copy. The
// list holds one column for each of the seven dtypes used in this suite.
TEST(Cast, ToTheOwnDtypeSharesBuffers) {
    const Column cols[] = {f64({1}), f32({1}), bools({true}), i64({1, std::nullopt}), i32({1}), strs({"a"}), dts({1})};
    for (const Column& c : cols) {
        auto r = c.cast(c.dtype());
        ASSERT_TRUE(r);
        // visit passes the data struct of the column's own kind, so one generic lambda serves all
        // seven columns and D names the struct to look for in the result.
        c.visit([&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            // as<D>() gives null for a column of another kind, so the dereference relies on the
            // cast having kept the kind.
            const D& e = *r->as<D>();
            // Text columns keep their characters in strings.bytes and have no values buffer, hence
            // the compile-time branch. A run-time if would not compile for the other structs.
            if constexpr (std::is_same_v<D, StrData>) EXPECT_TRUE(e.strings.bytes.shares_storage(d.strings.bytes));
            else EXPECT_TRUE(e.values.shares_storage(d.values));
        });
    }
}

// When a cast leaves the set of missing rows as it was, the result keeps the source's bitmap. The
// checks compare the SharedBitmap handles, not the rows. Each cast result is a temporary, but it
// lives until the end of the full expression in which EXPECT_EQ compares.
TEST(Cast, IntegerAndBoolWideningSharesTheSourceBitmap) {
    const Column b = bools({true, std::nullopt});
    EXPECT_EQ(*b.cast(DType::Int64)->validity(), *b.validity());
    const Column i = i64({1, std::nullopt});
    EXPECT_EQ(*i.cast(DType::Int32)->validity(), *i.validity());
    EXPECT_EQ(*i.cast(DType::Bool)->validity(), *i.validity());
}

// The zone argument applies to text without an offset of its own. With +08:00, the plain 09:30 row
// and the row that spells out +08:00 both land on 01:30 UTC, while absent, empty and blank rows
// become missing.
TEST(DatetimeColumns, TextRowsReadInTheZoneAndBlankRowsAreMissing) {
    const Column text = strs({std::nullopt, "", " ", "2024-01-02 09:30:00", "2024-01-02T09:30:00+08:00"});
    auto r = cast::to_datetime(text, tz::parse_zone("+08:00").value());
    ASSERT_TRUE(r);
    // Row 3 is also checked as a raw number, so the test does not rest on the formatting in show()
    // alone.
    EXPECT_EQ(r->as<DatetimeData>()->values.span()[3], utc_ns(2024, 1, 2, 1, 30));
    EXPECT_EQ(show(*r), "datetime64[ns][NA, NA, NA, 2024-01-02 01:30:00, 2024-01-02 01:30:00]");
    // One unreadable row fails the whole column, and the message quotes that row rather than the
    // good one before it.
    EXPECT_EQ(cast::to_datetime(strs({"2024-01-02", "soon"}), TzSpec::utc()).error().text,
              "could not parse datetime \"soon\"");
    // Clocks in New York jumped from 02:00 to 03:00 on that day, so 02:30 local time does not
    // exist and must be an error. The message quotes the text with its outer blanks.
    EXPECT_EQ(cast::to_datetime(strs({" 2021-03-14 02:30 "}), tz::parse_zone("America/New_York").value()).error().text,
              "could not parse datetime \" 2021-03-14 02:30 \"");
    EXPECT_EQ(cast::to_datetime(i64({1}), TzSpec::utc()).error().text, "cannot parse a int64 column as datetime");
    // A column that already holds datetimes is passed through with its storage shared. There is no
    // text to read, so the zone plays no part.
    const Column d = dts({5});
    EXPECT_TRUE(cast::to_datetime(d, TzSpec::utc())->as<DatetimeData>()->values.shares_storage(d.as<DatetimeData>()->values));
}

// Six exact spellings stand for a missing datetime. They do not count as bad text, so in {"NaT",
// "bogus"} the error names the second row.
TEST(DatetimeColumns, NatTextsAreMissingAndTheFirstBadTextIsNamed) {
    auto r = cast::to_datetime(strs({"NaT", "nat", "NAT", "nan", "NaN", "NAN", "2024-01-02"}), TzSpec::utc());
    ASSERT_TRUE(r);
    EXPECT_EQ(show(*r), "datetime64[ns][NA, NA, NA, NA, NA, NA, 2024-01-02 00:00:00]");
    EXPECT_EQ(cast::to_datetime(strs({"NaT", "bogus"}), TzSpec::utc()).error().text, "could not parse datetime \"bogus\"");
    // The match is exact in case and blanks: a space next to NaT or the mixed form Nat makes it
    // ordinary text, which then fails to parse.
    for (const char* text : {" NaT", "NaT ", "Nat", "NA", "None"})
        EXPECT_EQ(cast::to_datetime(strs({text}), TzSpec::utc()).error().text,
                  "could not parse datetime " + util::quoted(text))
            << text;
}

// read_fraction_ns returns how many digits it consumed and writes their value in nanoseconds.
// Digits past the ninth are consumed but dropped without rounding: "1234567891" gives 10 digits
// and 123'456'789 ns, and "000000001999z" gives 12 digits and 1 ns.
TEST(DatetimeColumns, FractionDigitsGiveNanosecondsFromTheFirstNine) {
    struct Case {
        std::string_view text;
        // at is the index where reading starts, just past the point in ".5". max_digits caps how
        // many digits may be consumed, and digits is the expected return value.
        std::size_t at, max_digits, digits;
        std::int64_t ns;
    };
    // Short fractions are scaled up to nine places, so "05" before an offset means 50'000'000 ns.
    // With a cap of 9, the 11 digits of "12345678912" are read up to the ninth; with a cap of 0
    // nothing is read.
    for (const Case& c : {Case{".5", 1, 99, 1, 500'000'000}, Case{"x", 0, 99, 0, 0}, Case{"", 0, 99, 0, 0},
                          Case{"123456789", 0, 99, 9, 123'456'789}, Case{"1234567891", 0, 99, 10, 123'456'789},
                          Case{"000000001999z", 0, 99, 12, 1}, Case{"12345678912", 0, 9, 9, 123'456'789},
                          Case{"05+01:00", 0, 99, 2, 50'000'000}, Case{"9", 0, 0, 0, 0}}) {
        // Starting from -1 shows that the function writes a zero even when it finds no digit.
        // Starting from 0 would hide an output that was left untouched.
        std::int64_t ns = -1;
        EXPECT_EQ(cast::read_fraction_ns(c.text, c.at, c.max_digits, ns), c.digits) << c.text;
        EXPECT_EQ(ns, c.ns) << c.text;
    }
}

// The unit string says what one count in the column means, and the result is in nanoseconds.
// Missing rows stay missing whatever the unit.
TEST(DatetimeColumns, EpochNumbersByUnit) {
    EXPECT_EQ(show(cast::epoch_to_datetime(i64({1, std::nullopt}), "s").value()),
              "datetime64[ns][1970-01-01 00:00:01, NA]");
    EXPECT_EQ(cast::epoch_to_datetime(i64({1}), "ms")->as<DatetimeData>()->values.span()[0], 1'000'000);
    // Ten billion seconds are 1e19 ns, above the int64 maximum of about 9.22e18, so the scaling
    // must be refused rather than wrap round. An unknown unit gives the same message.
    EXPECT_EQ(cast::epoch_to_datetime(i64({10'000'000'000}), "s").error().text,
              "could not convert epoch with unit \"s\": unknown unit or value out of nanosecond range");
    EXPECT_EQ(cast::epoch_to_datetime(i64({1}), "sec").error().text,
              "could not convert epoch with unit \"sec\": unknown unit or value out of nanosecond range");
    // With no present row there is nothing to convert, so even an unknown unit passes. The NaN
    // case below follows the same rule.
    EXPECT_EQ(show(cast::epoch_to_datetime(i64({std::nullopt, std::nullopt}), "sec").value()), "datetime64[ns][NA, NA]");
    // The fraction is cut before scaling: 1.7 s becomes 1 s, not 1'700'000'000 ns.
    EXPECT_EQ(cast::epoch_to_datetime(f64({1.7}), "s")->as<DatetimeData>()->values.span()[0], 1'000'000'000);
    EXPECT_EQ(show(cast::epoch_to_datetime(f64({kNaN}), "bogus").value()), "datetime64[ns][NA]");
    // Infinity is not a missing value as NaN is, so it makes the conversion fail.
    EXPECT_FALSE(cast::epoch_to_datetime(f64({-kInf}), "ns").has_value());
    EXPECT_FALSE(cast::epoch_to_datetime(f64({kInf}), "s").has_value());
    // Integer epochs must be int64: even int32 is refused, as are float32, bool, text and datetime
    // columns. The expected message is built from the dtype's own name.
    for (const Column& c : {f32({1}), bools({true}), i32({1}), strs({"1"}), dts({1})}) {
        std::string want = "cannot read a ";
        write_dtype_name(want, c.dtype());
        want += " column as an epoch timestamp (need int64 / float64)";
        EXPECT_EQ(cast::epoch_to_datetime(c, "s").error().text, want);
    }
}

// Each record of the data file holds a kind, the bit pattern in hex and the expected text. The
// values are collected first and cast as two whole columns, then the text is cast back to show
// that no digit was lost.
TEST(FloatTextOracle, CastToStrMatchesNumpyPositionalAndReadsBack) {
    // The path is built from __FILE__, so the data directory beside this source must be present
    // when the test runs.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / "float_text_oracle.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::vector<double> d;
    std::vector<float> f;
    std::vector<std::string> dtext, ftext;
    std::string kind, hex, text;
    // Reading stops at the end of the file or at the first incomplete record. A kind other than
    // "d" is taken as float32.
    while (in >> kind >> hex >> text) {
        // Bit patterns instead of decimal input keep the test's own parsing from rounding the
        // value under test.
        const std::uint64_t bits = std::stoull(hex, nullptr, 16);
        if (kind == "d") {
            d.push_back(std::bit_cast<double>(bits));
            dtext.push_back(text);
        } else {
            f.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
            ftext.push_back(text);
        }
    }
    // Without these lower bounds an empty or cut-off data file would leave the loops below with
    // little or nothing to compare, and the test would pass.
    ASSERT_GT(d.size(), 900u);
    ASSERT_GT(f.size(), 250u);
    const Column ds = f64(d).cast(DType::Str).value();
    const Column fs = f32(f).cast(DType::Str).value();
    for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(ds.as<StrData>()->strings.row(i), dtext[i]) << hex;
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(fs.as<StrData>()->strings.row(i), ftext[i]);
    // The text reads back to the same value through the str-to-float cast.
    const Column back_col = ds.cast(DType::Float64).value();
    // The span points into back_col, so the column is held in a named variable that outlives the
    // loop.
    const auto back = back_col.as<F64Data>()->values.span();
    // Comparing bits keeps -0 apart from 0, which an ordinary floating-point comparison would
    // treat as equal.
    for (std::size_t i = 0; i < d.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back[i]), std::bit_cast<std::uint64_t>(d[i])) << dtext[i];
    const Column back32_col = fs.cast(DType::Float32).value();
    const auto back32 = back32_col.as<F32Data>()->values.span();
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(back32[i], f[i]) << ftext[i];
}

}  // namespace
}  // namespace sarnel
