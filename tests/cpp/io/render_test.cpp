/*
 * Compares the plain-text form of frames, series and single rows with literal expected strings, so
 * that every blank counts. Small builders make the inputs, and the cases go through the repr
 * functions for the default look or through the render functions to set options. Column widths,
 * shared decimals, the cut of long data and the closing lines are all visible in the strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "io/format/render.h"

namespace sarnel::format {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Frame make(NameList names, std::vector<Column> cols, std::optional<Index> index = std::nullopt) {
    auto f = Frame::create(std::move(names), std::move(cols), std::move(index));
    // ADD_FAILURE records the error without returning, which a helper with a return value needs.
    // The caller then goes on with an empty frame and its comparisons fail too.
    if (!f) ADD_FAILURE() << f.error().message();
    return f ? std::move(*f) : Frame();
}

std::vector<double> iota_f64(int n) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), 0.0);
    return v;
}

// Lists the column positions in order, which selects the whole frame in render_frame.
std::vector<std::uint64_t> positions(const Frame& f) {
    std::vector<std::uint64_t> p(f.width());
    std::iota(p.begin(), p.end(), 0);
    return p;
}

Column names_column() {
    ValidityBitmap b = ValidityBitmap::all_set(3);
    // The bit has to be cleared before the bitmap is moved into its shared form. The third cell
    // then counts as missing, and the empty string stored under it is not shown.
    b.clear(2);
    return Column::from_strings({"a", "bb", ""}, ValidityBitmap::into_shared(std::move(b)));
}

TEST(FrameText, WorkedExampleThreeRows) {
    const Frame f = make({"open", "name"}, {Column::from_f64({1.0, 2.5, 3.25}), names_column()});
    // A float column uses one number of decimals throughout: 3.25 needs two, so 1.0 is written as
    // 1.00. The missing name appears as <NA> and sets the width of its column.
    EXPECT_EQ(frame_repr(f), "   open  name\n0  1.00     a\n1  2.50    bb\n2  3.25  <NA>");
}

TEST(FrameText, WorkedExampleHundredRowsTruncated) {
    const Frame f = make({"x"}, {Column::from_f64(iota_f64(100))});
    const std::string text = frame_repr(f);
    const std::string expected_head = "       x\n0    0.0\n1    1.0\n2    2.0\n3    3.0\n4    4.0\n..   ...\n95  95.0\n";
    EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
    EXPECT_TRUE(text.ends_with("\n99  99.0\n\n[100 rows x 1 columns]")) << text;
}

TEST(FrameText, SixtyRowsWholeSixtyOneTruncated) {
    const Frame sixty = make({"x"}, {Column::from_f64(iota_f64(60))});
    const std::string whole = frame_repr(sixty);
    // A heading and 60 rows make 61 lines, and the text has no newline at its end.
    EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 60);
    EXPECT_EQ(whole.find("rows x"), std::string::npos);
    const Frame sixty_one = make({"x"}, {Column::from_f64(iota_f64(61))});
    const std::string cut = frame_repr(sixty_one);
    // One newline after the heading, one after each of the 11 body lines (5 rows, dots, 5 rows),
    // and one for the blank line before the footer.
    EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), 1 + 11 + 1);
    EXPECT_TRUE(cut.ends_with("[61 rows x 1 columns]"));
}

TEST(FrameText, EmptyFrames) {
    const Frame no_rows = make({"a", "b"}, {Column::from_f64({}), Column::from_f64({})});
    EXPECT_EQ(frame_repr(no_rows), "Empty DataFrame\nColumns: [a, b]\nIndex: []");
    const Frame rows = make({"a"}, {Column::from_f64({1, 2, 3})});
    // Choosing no columns gives the empty form even though the frame has rows, and their labels
    // are still listed.
    EXPECT_EQ(render_frame(rows, {}, RenderOptions{}), "Empty DataFrame\nColumns: []\nIndex: [0, 1, 2]");
}

TEST(FrameText, Options) {
    Index idx = Index::strings({"r1", "r2"});
    idx.name = "key";
    const Frame f = make({"a", "b"}, {Column::from_i64({1, -22}), Column::from_strings({"x", "yy"})}, idx);
    const auto all = positions(f);
    RenderOptions o;
    o.show_dimensions = ShowDimensions::Never;
    // The index name takes a line of its own under the heading. A positive number leaves the place
    // of the sign blank, so 1 lines up with -22.
    EXPECT_EQ(render_frame(f, all, o), "      a   b\nkey        \nr1    1   x\nr2  -22  yy");
    o.header = false;
    // Dropping the heading drops the index name line with it.
    EXPECT_EQ(render_frame(f, all, o), "r1    1   x\nr2  -22  yy");
    o.header = true;
    o.index = false;
    EXPECT_EQ(render_frame(f, all, o), "  a   b\n  1   x\n-22  yy");
    o.index = true;
    o.show_dimensions = ShowDimensions::Always;
    // Positions may repeat and come in any order; column b is shown twice here, around a.
    const std::uint64_t b_a_b[] = {1, 0, 1};
    // ShowDimensions::Always adds the footer although no row was cut. It counts the columns shown,
    // 2 in the frame's own terms.
    EXPECT_EQ(render_frame(f, b_a_b, o),
              "      b   a   b\nkey            \nr1    x   1   x\nr2   yy -22  yy\n\n[2 rows x 2 columns]");
}

TEST(FrameText, DatetimeHeaderHasNoSignColumn) {
    const std::int64_t day = 86'400'000'000'000;
    const Frame f = make({"t"}, {Column::from_datetime_ns({19724 * day})});
    // Day 19724 after 1970-01-01 is 2024-01-02, and a midnight value shows its date without a
    // time. One blank separates it from the index, where a number would have a second one for its
    // sign.
    EXPECT_EQ(frame_repr(f), "           t\n0 2024-01-02");
}

TEST(FrameText, WidthsCountCharacters) {
    // The name is one character stored as two UTF-8 bytes. Padding by bytes would shift the
    // heading one place to the left of the digit.
    const Frame f = make({"\xC3\xA9"}, {Column::from_i64({1})});
    EXPECT_EQ(frame_repr(f), "   \xC3\xA9\n0  1");
}

TEST(FrameText, OverlappingHeadAndTailShowEveryRow) {
    const Frame f = make({"x"}, {Column::from_f64({1, 2})});
    RenderOptions o;
    // One row from each end already covers both rows, so there are no dots and no row appears
    // twice; 7 below asks for more rows than there are.
    o.truncate = 1;
    EXPECT_EQ(render_frame(f, positions(f), o), "     x\n0  1.0\n1  2.0");
    o.truncate = 7;
    EXPECT_EQ(render_frame(f, positions(f), o), "     x\n0  1.0\n1  2.0");
}

const std::optional<std::string> kNoName;

TEST(SeriesText, WorkedExamples) {
    const std::optional<std::string> close = "close";
    const Column c = Column::from_f64({1.5, 2.25});
    const Index r2 = Index::range(2);
    EXPECT_EQ(series_repr({c, close, r2}), "0    1.50\n1    2.25\nName: close, dtype: float64");

    const Column hundred = Column::from_f64(iota_f64(100));
    const Index r100 = Index::range(100);
    const std::string text = series_repr({hundred, kNoName, r100});
    // The line of dots is padded to the full width of its neighbours, ten characters here, hence
    // the blank at its end. The Length part comes with the cut.
    EXPECT_EQ(text,
              "0      0.0\n1      1.0\n2      2.0\n3      3.0\n4      4.0\n      ... \n95    95.0\n96    96.0\n97    97.0\n"
              "98    98.0\n99    99.0\nLength: 100, dtype: float64");
}

TEST(SeriesText, Markers) {
    std::vector<std::string> letters(100, "a");
    const Index r100 = Index::range(100);
    const Column s = Column::from_strings(letters);
    const std::string strs = series_repr({s, kNoName, r100});
    // Narrow values get two dots instead of three. They end where the values end: 2 for the index,
    // 4 for the gap and 1 for the letter put them in columns 6 and 7.
    EXPECT_NE(strs.find("\n     ..\n"), std::string::npos) << strs;
    std::vector<std::int64_t> ints(100);
    std::iota(ints.begin(), ints.end(), 0);
    const Column i = Column::from_i64(ints);
    const std::string text = series_repr({i, kNoName, r100});
    EXPECT_NE(text.find("\n      ..\n"), std::string::npos) << text;
}

TEST(SeriesText, EmptySeries) {
    const Column c = Column::from_f32({});
    const Index r0 = Index::range(0);
    EXPECT_EQ(series_repr({c, kNoName, r0}), "Series([], dtype: float32)");
    const std::optional<std::string> x = "x";
    // The last argument turns the footer off for a series with rows, yet an empty series still
    // states its name and dtype.
    EXPECT_EQ(render_series({c, x, r0}, "<NA>", std::nullopt, std::nullopt, false), "Series([], Name: x, dtype: float32)");
}

TEST(SeriesText, IndexNameOnTopAndToStringWithoutFooter) {
    Index idx = Index::int64({10, 20});
    idx.name = "id";
    const Column c = Column::from_i64({1, 2});
    const std::optional<std::string> v = "v";
    EXPECT_EQ(series_repr({c, v, idx}), "id\n10    1\n20    2\nName: v, dtype: int64");
    EXPECT_EQ(render_series({c, v, idx}, "<NA>", std::nullopt, std::nullopt, false), "id\n10    1\n20    2");
    Index empty_name = Index::range(2);
    // An empty name is still a name and takes a line, so the text starts with a newline; an index
    // with no name would add none.
    empty_name.name = "";
    EXPECT_EQ(render_series({c, v, empty_name}, "<NA>", std::nullopt, std::nullopt, false), "\n0    1\n1    2");
}

TEST(SeriesText, TruncationCounts) {
    const Column ten = Column::from_f64(iota_f64(10));
    const Index r10 = Index::range(10);
    // The limit counts rows at each end, so 2 keeps four of the ten.
    EXPECT_EQ(render_series({ten, kNoName, r10}, "<NA>", std::nullopt, 2, false),
              "0    0.0\n1    1.0\n    ... \n8    8.0\n9    9.0");
    const Column two = Column::from_f64({1, 2});
    const Index r2 = Index::range(2);
    EXPECT_EQ(render_series({two, kNoName, r2}, "<NA>", std::nullopt, 1, false), "0    1.0\n1    2.0");
    const Column one = Column::from_f64({1});
    const Index r1 = Index::range(1);
    // The single row is both the first and the last, and it is printed once, with no Length in the
    // footer.
    EXPECT_EQ(render_series({one, kNoName, r1}, "<NA>", std::nullopt, 1, true), "0    1.0\ndtype: float64");
}

TEST(RowText, SharedPrecisionWhenAllFloat) {
    const Frame row = make({"open", "close"}, {Column::from_f64({1.5}), Column::from_f64({2.25})}, Index::strings({"r"}));
    EXPECT_EQ(render_row(row, true), "open     1.50\nclose    2.25\nName: r");
    EXPECT_EQ(render_row(row, false), "open     1.50\nclose    2.25");
    const Frame ones = make({"a", "b"}, {Column::from_f64({1.0}), Column::from_f64({2.25})});
    // When the whole row is float, its cells share decimals across columns: 2.25 makes 1.0 print
    // as 1.00.
    EXPECT_EQ(render_row(ones, false), "a    1.00\nb    2.25");
    const Frame nan = make({"a", "b"}, {Column::from_f64({kNaN}), Column::from_f64({-2.5})});
    // The NaN cell has no influence on the decimals, and the minus sign uses the blank kept for
    // it, which leaves three blanks before -2.5 instead of four.
    EXPECT_EQ(render_row(nan, false), "a   <NA>\nb   -2.5");
}

TEST(RowText, MixedKindsUseEachColumnsOwnText) {
    const std::int64_t day = 86'400'000'000'000;
    const Frame row = make({"f", "i", "t"},
                           {Column::from_f64({1.0}), Column::from_i64({7}), Column::from_datetime_ns({19724 * day})},
                           Index::datetime({19724 * day}, TzSpec::naive()));
    // With mixed kinds the float keeps its own single decimal. The date cell drops its midnight
    // time, while the row's label in the Name line keeps it.
    EXPECT_EQ(render_row(row, true), "f          1.0\ni            7\nt   2024-01-02\nName: 2024-01-02 00:00:00");
}

}  // namespace
}  // namespace sarnel::format
