/*
 * Checks the HTML table rendered from a frame, as exact text where the frame is tiny and by
 * searching for fragments where it is larger. The cases share one constant for the fixed opening
 * of the output and then look at escaping, at the cut above sixty rows and at a frame with nothing
 * in it.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "../core/frame_builders.h"
#include "io/format/html.h"

namespace sarnel::format {
namespace {

using testing_frames::kNaN;
using testing_frames::make;

// Ends just after the blank corner cell, so a test goes on with the column headings, or with the
// end of the row if there are none.
constexpr std::string_view kHead =
    "<div>\n<style scoped>\n    .dataframe tbody tr th:only-of-type {\n        vertical-align: middle;\n    }\n\n"
    "    .dataframe tbody tr th {\n        vertical-align: top;\n    }\n\n    .dataframe thead th {\n"
    "        text-align: right;\n    }\n</style>\n<table border=\"1\" class=\"dataframe\">\n  <thead>\n"
    "    <tr style=\"text-align: right;\">\n      <th></th>\n";

TEST(FrameHtml, OneIntCellHasNoSignSpace) {
    const Frame f = make({"a"}, {Column::from_i64({5})});
    // Guards the constant itself: an accidental edit to the expected opening shows up here as a
    // wrong length.
    EXPECT_EQ(kHead.size(), 334u);
    EXPECT_EQ(render_html(f), std::string(kHead) +
                                  "      <th>a</th>\n    </tr>\n  </thead>\n  <tbody>\n    <tr>\n      <th>0</th>\n"
                                  "      <td>5</td>\n    </tr>\n  </tbody>\n</table>\n</div>");
}

TEST(FrameHtml, EscapesNamesLabelsAndCells) {
    Index index = Index::strings({"x<y", "z"});
    index.name = "i&j";
    const Frame f = make({"a<b", "c"}, {Column::from_strings({"\"q\" & r", "s"}), Column::from_f64({-1.5, kNaN})},
                         std::move(index));
    const std::string html = render_html(f);
    EXPECT_NE(html.find("      <th>a&lt;b</th>\n"), std::string::npos);
    // A named index adds a second heading row: the name, then one empty cell for each of the two
    // columns.
    EXPECT_NE(html.find("    <tr>\n      <th>i&amp;j</th>\n      <th></th>\n      <th></th>\n    </tr>\n"), std::string::npos);
    EXPECT_NE(html.find("      <th>x&lt;y</th>\n      <td>&quot;q&quot; &amp; r</td>\n      <td>-1.5</td>\n"),
              std::string::npos);
    // The NaN cell is shown as <NA>, and that marker goes through the same escaping as user text.
    EXPECT_NE(html.find("      <td>&lt;NA&gt;</td>\n"), std::string::npos);
}

TEST(FrameHtml, TruncatesAboveSixtyRows) {
    for (int rows : {60, 61}) {
        std::vector<std::int64_t> v(rows);
        std::iota(v.begin(), v.end(), 0);
        const Frame f = make({"a"}, {Column::from_i64(v)});
        const std::string html = render_html(f);
        std::size_t body_rows = 0;
        // The heading row carries a style attribute and so does not match this pattern. With an
        // unnamed index there is no second heading row, and the count covers body rows alone.
        for (std::size_t p = html.find("    <tr>\n"); p != std::string::npos; p = html.find("    <tr>\n", p + 1)) ++body_rows;
        if (rows == 60) {
            EXPECT_EQ(body_rows, 60u);
            EXPECT_EQ(html.find("<p>"), std::string::npos);
        } else {
            // Five rows from the start, the row of dots and five from the end.
            EXPECT_EQ(body_rows, 11u);
            EXPECT_NE(html.find("      <th>...</th>\n      <td>...</td>\n"), std::string::npos);
            // The two escaped bytes are the UTF-8 multiplication sign. The space after them
            // matters, since a hex escape swallows any hex digits that follow it.
            EXPECT_NE(html.find("<p>61 rows \xC3\x97 1 columns</p>\n</div>"), std::string::npos);
        }
    }
}

TEST(FrameHtml, FrameWithoutColumnsOrRows) {
    const Frame empty;
    EXPECT_EQ(render_html(empty), std::string(kHead) + "    </tr>\n  </thead>\n  <tbody>\n  </tbody>\n</table>\n</div>");
}

}  // namespace
}  // namespace sarnel::format
