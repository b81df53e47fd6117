/*
 * Exercises the order-based operations of a column: comparing two rows, sorting, finding the first
 * row of an extreme, running extremes and the first row of each distinct value. Sorting permutes a
 * vector of row numbers and leaves the column alone, so results are checked as positions. Literal
 * columns settle ties, signed zeros and missing rows. The last test then reads expected results
 * from a text file, seven lines to a case: it builds a column from the first line and checks the
 * operations against the other six, with small helpers turning tokens into columns, positions and
 * texts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>

#include "column_builders.h"
#include "core/column/order.h"

namespace sarnel {
namespace {

using namespace testing_columns;
using Positions = std::vector<std::uint64_t>;

// The starting permutation. Because it is ascending, a stable sort leaves tied rows in order of
// row number.
Positions identity(std::uint64_t n) {
    Positions p(n);
    std::iota(p.begin(), p.end(), 0);
    return p;
}

// Sorts one starting order with both algorithms. A disagreement is reported without ending the
// test, and the stable sort's answer is returned.
Positions sorted(const Column& c, bool ascending) {
    Positions p = identity(c.len()), q = p;
    order::sort_positions(p, c, ascending);
    order::insertion_sort_positions(q, c, ascending);
    EXPECT_EQ(p, q) << "insertion sort and the stable sort disagree";
    return p;
}

TEST(CompareAt, OneValueOrderPerKind) {
    // NaN ties with a number in both directions, so this comparison alone cannot put missing rows
    // last as the sort tests require.
    EXPECT_EQ(f64({1.0, kNaN}).compare_at(0, 1), 0);
    EXPECT_EQ(f64({1.0, kNaN}).compare_at(1, 0), 0);
    EXPECT_EQ(f64({-0.0, 0.0}).compare_at(0, 1), 0);
    EXPECT_EQ(f64({2.0, 1.0}).compare_at(0, 1), 1);
    const Column s = strs({"ab", "abc", "b", "Z", "a", "\xC3\xA9", "z"});
    EXPECT_EQ(s.compare_at(0, 1), -1);
    EXPECT_EQ(s.compare_at(2, 1), 1);
    EXPECT_EQ(s.compare_at(3, 4), -1);
    EXPECT_EQ(s.compare_at(5, 6), 1);
    EXPECT_EQ(bools({true, false}).compare_at(0, 1), 1);
    // NAT compares below -5 here, although sorting places it last.
    EXPECT_EQ(dts({NAT, -5}).compare_at(0, 1), -1);
    EXPECT_EQ(i32({-3, 2}).compare_at(0, 1), -1);
    // Row 1 does not exist in a one-row column.
    EXPECT_THROW((void)f64({1.0}).compare_at(0, 1), InternalError);
}

TEST(SortPositions, StableWithMissingRowsLastInBothDirections) {
    const Column v = f64({3, kNaN, 1, 3, 2});
    EXPECT_EQ(sorted(v, true), (Positions{2, 4, 0, 3, 1}));
    // Descending is not the ascending result reversed: the tied 3s stay in the order 0, 3 and the
    // NaN in row 1 stays last.
    EXPECT_EQ(sorted(v, false), (Positions{0, 3, 4, 2, 1}));
    EXPECT_EQ(sorted(bools({true, false, std::nullopt, true}), true), (Positions{1, 0, 3, 2}));
    EXPECT_EQ(sorted(strs({"b", "ab", "a"}), true), (Positions{2, 1, 0}));
    EXPECT_EQ(sorted(i64({std::nullopt, 5, std::nullopt, -1}), false), (Positions{1, 3, 0, 2}));
    EXPECT_EQ(sorted(dts({5, NAT, -5}), true), (Positions{2, 0, 1}));
    EXPECT_EQ(sorted(f64({}), true), Positions{});
    EXPECT_EQ(sorted(f64({kNaN}), false), Positions{0});
    // Position 3 is past the two rows and must be refused, not used to read the column.
    Positions bad = {0, 3};
    EXPECT_THROW(order::sort_positions(bad, f64({1, 2}), true), InternalError);
}

// True asks for the maximum. Missing rows are passed over but still counted, so the first 1.0 of
// the second column is row 2.
TEST(ArgExtreme, FirstOfTiedExtremesAndNoneWithoutValues) {
    EXPECT_EQ(i64({3, 7, 7, 1}).arg_extreme(true), 1u);
    EXPECT_EQ(f64({kNaN, 2.0, 1.0, 1.0}).arg_extreme(false), 2u);
    EXPECT_EQ(f64({kNaN, kNaN}).arg_extreme(true), std::nullopt);
    EXPECT_EQ(i32({}).arg_extreme(false), std::nullopt);
    EXPECT_EQ(strs({"b", std::nullopt, "c", "c"}).arg_extreme(true), 2u);
}

// Columns without missing cells take the extreme in four lanes and then look for its first row;
// the answer must be the first row of a plain left-to-right scan whatever lane a value lands in.
TEST(ArgExtreme, LanesAgreeWithTheFirstRowOfAScan) {
    const double inf = std::numeric_limits<double>::infinity();
    // Zeros of either sign tie, so row 0 wins here, and in the next line the -0.0 in row 1 wins
    // over the later zeros.
    EXPECT_EQ(f64({0.0, -0.0, -0.0, 0.0, -1.0}).arg_extreme(true), 0u);
    EXPECT_EQ(f64({1.0, -0.0, 2.0, 0.0, 0.0, -0.0}).arg_extreme(false), 1u);
    EXPECT_EQ(f64({kNaN, kNaN, 5.0, kNaN, inf, 1.0, inf, kNaN, inf}).arg_extreme(true), 4u);
    EXPECT_EQ(f64({kNaN, 3.0, -inf, kNaN, -inf}).arg_extreme(false), 2u);
    EXPECT_EQ(f32({2.0f, 1.0f, 7.0f, 7.0f, 7.0f, 0.5f, 7.0f}).arg_extreme(true), 2u);
    const std::int64_t lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
    // The limits of int64 are ordinary values: hi sits in rows 1 and 6, lo in rows 7 and 8, and
    // the lower row is the answer.
    EXPECT_EQ(i64({0, hi, 5, 6, 7, 8, hi, lo, lo}).arg_extreme(true), 1u);
    EXPECT_EQ(i64({0, hi, 5, 6, 7, 8, hi, lo, lo}).arg_extreme(false), 7u);
    EXPECT_EQ(i32({4, 4, 4, 4, 4, 4}).arg_extreme(false), 0u);
    EXPECT_EQ(bools({false, false, true, true}).arg_extreme(true), 2u);
    EXPECT_EQ(i64({std::nullopt, 2, 9, 9}).arg_extreme(true), 2u);
    // Lengths 1 to 11 with the extreme in every row put it in each of the four lanes and in the
    // rows left over; 11 rows are two groups of four and three more.
    for (std::size_t n = 1; n < 12; ++n) {
        for (std::size_t at = 0; at < n; ++at) {
            std::vector<double> v(n, 1.0);
            v[at] = 2.0;
            // A second maximum in the last row catches a search that returns a later tie.
            if (n > at + 1) v[n - 1] = 2.0;
            EXPECT_EQ(f64(v).arg_extreme(true), at) << n << " " << at;
            // Every other cell is 1.0 or 2.0, so 0.5 is the only minimum.
            v[at] = 0.5;
            EXPECT_EQ(f64(v).arg_extreme(false), at) << n << " " << at;
        }
    }
}

// A missing row stays missing but does not reset the running value: after 1, NA, 3, the 2 still
// yields 3.
TEST(CumExtreme, CarriesTheRunningValueAndKeepsMissingRows) {
    EXPECT_EQ(show(f64({1.0, kNaN, 3.0, 2.0}).cum_extreme(true)), "float64[1, NA, 3, 3]");
    EXPECT_EQ(show(i64({std::nullopt, 5, std::nullopt, 4}).cum_extreme(false)), "int64[NA, 5, NA, 4]");
    EXPECT_EQ(show(strs({"b", "a", "c", "bb"}).cum_extreme(true)), "str[\"b\", \"b\", \"c\", \"c\"]");
    EXPECT_EQ(show(f64({0.0, -0.0}).cum_extreme(true)), "float64[0, 0]");  // ties keep the earlier zero
    EXPECT_EQ(show(dts({NAT, 3, 1}).cum_extreme(false)), "datetime64[ns][NA, 1970-01-01 00:00:00.000000003, "
                                                         "1970-01-01 00:00:00.000000001]");
}

// Each group holds its first row and whether it stands for the missing rows; groups come in order
// of first row.
TEST(FirstOccurrences, OneGroupPerDistinctValueAndOneForMissingRows) {
    using G = std::vector<DistinctGroup>;
    // Both zeros share the group of row 0, and the NaNs in rows 2 and 4 form one group starting at
    // row 2.
    EXPECT_EQ(f64({0.0, -0.0, kNaN, 1.0, kNaN}).first_occurrences(), (G{{0, false}, {2, true}, {3, false}}));
    EXPECT_EQ(i32({5, std::nullopt, 5, std::nullopt, 6}).first_occurrences(), (G{{0, false}, {1, true}, {4, false}}));
    EXPECT_EQ(f64({}).first_occurrences(), G{});
    // An empty string is a value of its own, apart from a missing row.
    EXPECT_EQ(strs({"a", "", std::nullopt, "a", ""}).first_occurrences(), (G{{0, false}, {1, false}, {2, true}}));
    EXPECT_EQ(f32({1.5f, 1.5f, 2.0f}).first_occurrences(), (G{{0, false}, {2, false}}));
    EXPECT_EQ(dts({NAT, 1, 1, NAT}).first_occurrences(), (G{{0, true}, {1, false}}));
    EXPECT_EQ(bools({true, false, true}).first_occurrences(), (G{{0, false}, {1, false}}));
}

// ---- agreement with pandas on random data (data/gen_stats_order_oracle.py) ----

std::vector<std::string> tokens(const std::string& line) {
    std::istringstream ss(line);
    std::vector<std::string> out;
    std::string t;
    ss >> t;  // the line's tag
    while (ss >> t) out.push_back(t);
    return out;
}

// NA becomes NaN in a float64 column. The other kinds store a placeholder, 0 or an empty string,
// and clear the row's flag. A kind other than f64 or i64 is read as text.
Column column_from(const std::string& kind, const std::vector<std::string>& vals) {
    if (kind == "f64") {
        std::vector<double> v;
        for (const auto& t : vals) v.push_back(t == "NA" ? kNaN : std::stod(t));
        return f64(v);
    }
    if (kind == "i64") {
        std::vector<std::int64_t> v;
        std::vector<std::uint8_t> flags;
        for (const auto& t : vals) {
            v.push_back(t == "NA" ? 0 : std::stoll(t));
            flags.push_back(t == "NA" ? 0 : 1);
        }
        const std::uint64_t n = flags.size();
        return Column::from_i64_with_validity(v, ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, flags)));
    }
    std::vector<std::string> v;
    std::vector<std::uint8_t> flags;
    for (const auto& t : vals) {
        // Splitting on whitespace cannot produce an empty token, so the file writes an empty
        // string as a backslash and an e.
        std::string s = t == "\\e" ? "" : t;
        flags.push_back(t == "NA" ? 0 : 1);
        v.push_back(t == "NA" ? "" : s);
    }
    const std::uint64_t n = flags.size();
    return Column::from_strings(v, ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, flags)));
}

// Each token must be a number, since std::stoull throws on text such as NA.
Positions positions_from(const std::vector<std::string>& t) {
    Positions p;
    for (const auto& s : t) p.push_back(std::stoull(s));
    return p;
}

// Takes float64 and int64 columns only: whatever is not float64 is read as int64, so str columns
// must be kept away by the caller.
std::vector<std::string> texts_of(const Column& c) {
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < c.len(); ++i) {
        if (!c.is_valid(i)) {
            out.push_back("NA");
            continue;
        }
        if (const auto* d = c.as<F64Data>()) out.push_back(std::to_string(d->values.span()[i]));
        else out.push_back(std::to_string(c.as<I64Data>()->values.span()[i]));
    }
    return out;
}

// Sends the file's doubles through the same formatting as texts_of, so that 1.5 is "1.500000" on
// both sides. The int64 tokens need no change.
std::vector<std::string> normalised(const std::string& kind, const std::vector<std::string>& t) {
    if (kind != "f64") return t;
    std::vector<std::string> out;
    for (const auto& s : t) out.push_back(s == "NA" ? s : std::to_string(std::stod(s)));
    return out;
}

TEST(OrderOracle, AgreesWithPandasOnRandomDataWithMissingValues) {
    // The data is looked up beside this source file, through the path compiled into __FILE__.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / "order_oracle.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string v, a, d, e, u, cmax, cmin;
    int cases = 0;
    // The lines of a case are read in this fixed order: values, ascending, descending, extremes,
    // distinct groups, running maximum, running minimum. An incomplete last group ends the loop
    // without being counted.
    while (std::getline(in, v) && std::getline(in, a) && std::getline(in, d) && std::getline(in, e) &&
           std::getline(in, u) && std::getline(in, cmax) && std::getline(in, cmin)) {
        std::vector<std::string> vt = tokens(v);
        // With the tag gone, the first token is the kind and the rest are the rows.
        const std::string kind = vt.front();
        vt.erase(vt.begin());
        const Column c = column_from(kind, vt);
        const std::string what = "case " + std::to_string(cases) + " " + kind;
        EXPECT_EQ(sorted(c, true), positions_from(tokens(a))) << what;
        EXPECT_EQ(sorted(c, false), positions_from(tokens(d))) << what;
        // Three tokens: the row of the maximum, the row of the minimum and the number of distinct
        // present values.
        const auto et = tokens(e);
        auto text_of = [](std::optional<std::uint64_t> p) { return p ? std::to_string(*p) : std::string("NA"); };
        EXPECT_EQ(text_of(c.arg_extreme(true)), et[0]) << what;
        EXPECT_EQ(text_of(c.arg_extreme(false)), et[1]) << what;
        std::vector<std::string> groups;
        std::uint64_t present = 0;
        for (const DistinctGroup& g : c.first_occurrences()) {
            // The group of missing rows is written as minus its row plus one, which keeps row 0
            // distinguishable: a missing group first seen in row 0 is -1, in row 2 it is -3.
            groups.push_back(g.missing ? "-" + std::to_string(g.first_row + 1) : std::to_string(g.first_row));
            present += g.missing ? 0 : 1;
        }
        EXPECT_EQ(groups, tokens(u)) << what;
        EXPECT_EQ(std::to_string(present), et[2]) << what;
        // texts_of cannot read text columns, so their running extremes are not compared here.
        if (kind != "str") {
            EXPECT_EQ(texts_of(c.cum_extreme(true)), normalised(kind, tokens(cmax))) << what;
            EXPECT_EQ(texts_of(c.cum_extreme(false)), normalised(kind, tokens(cmin))) << what;
        }
        ++cases;
    }
    // An empty or shortened data file would otherwise pass after few or no checks.
    EXPECT_GE(cases, 100);
}

}  // namespace
}  // namespace sarnel
