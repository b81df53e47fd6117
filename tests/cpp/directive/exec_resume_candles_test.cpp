// Cached candle pattern columns continued from their state: every tail equals the rows of a full
// evaluation, and the state after it equals a seed over the same rows, whatever the first read's
// length and the sizes of the appended runs; states that cannot describe the rows before the
// first new one are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "compute/indicators/candles/registry.h"
#include "directive/cache.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/resume.h"
#include "exec_fixture.h"

namespace sarnel {
namespace {

using exec::testing::ohlcv_frame;

// Compares tails and states alike. The length goes first, so a state of another size fails before
// an element is read.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
}

// Copies the half-open range from..to; the caller keeps from <= to <= v.size().
std::vector<double> slice(const std::vector<double>& v, std::size_t from, std::size_t to) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The bars of ohlcv_frame with a NaN bar, a NaN high and an infinite low among them.
Frame holed_bars(std::size_t rows) {
    const Frame f = ohlcv_frame(rows, 7);
    std::vector<std::vector<double>> cols;
    for (const char* n : {"open", "high", "low", "close"}) cols.push_back((*f.column_by_name(n))->to_f64_values());
    // Over 260 rows the NaN bars fall at 30, 71, 112 and so on to 235. The NaN high follows nine
    // rows later (39) and the infinite low seventeen rows later (47), and the two bounds checks
    // matter when the frame ends inside such a group.
    for (std::size_t i = 30; i < rows; i += 41) {
        for (auto& c : cols) c[i] = NAN;
        if (i + 9 < rows) cols[1][i + 9] = NAN;
        if (i + 17 < rows) cols[2][i + 17] = -INFINITY;
    }
    return exec::testing::frame_of({"open", "high", "low", "close"},
                                   {Column::from_f64(cols[0]), Column::from_f64(cols[1]), Column::from_f64(cols[2]),
                                    Column::from_f64(cols[3])});
}

std::vector<std::string> directives() {
    std::vector<std::string> out;
    for (const auto& p : candles::all_patterns()) {
        out.push_back("style." + std::string(p.name));
        // A pattern that takes a penetration is listed twice, at its default and at 0.7, so the
        // argument is also carried through a continuation.
        if (p.pattern.func.takes_penetration()) out.push_back("style." + std::string(p.name) + ":0.7");
    }
    return out;
}

// The parameter is the directive text, one test per entry of directives().
class CandleContinuation : public ::testing::TestWithParam<std::string> {};

TEST_P(CandleContinuation, TailsAndStatesEqualAFullEvaluationAndASeed) {
    const Frame all = holed_bars(260);
    auto tree = parser::parse_cached(GetParam());
    ASSERT_TRUE(tree.has_value());
    const BoundDirective& root = **tree;
    const std::vector<double> whole = (*exec::evaluate(all, root)).to_f64_values();
    // The first read covers no rows at all, then 3 and 14 rows, which end before the first hole at
    // 30, then 60 rows, which already contain a whole group of holes.
    for (std::size_t first : {std::size_t{0}, std::size_t{3}, std::size_t{14}, std::size_t{60}}) {
        auto state = exec_resume::seed_state(all.slice_rows_plain(0, first), root);
        ASSERT_TRUE(state.has_value()) << "first read over " << first << " rows";
        std::size_t at = first, step = 0;
        const std::size_t steps[] = {1, 7, 13, 2, 1, 30};
        while (at < all.height()) {
            // The six sizes repeat, and min clips the last run to the frame. From 60 the runs end
            // at 61, 68, 81, 83, 84 and 114, so the run of 30 takes in the NaN bar at 112.
            const std::size_t to = std::min(all.height(), at + steps[step++ % 6]);
            const Frame f = all.slice_rows_plain(0, to);
            // The frame already holds the new rows; `at` is the first row the state does not
            // cover. The tail holds rows at..to only, hence the slice of `whole` in the check.
            auto t = resume::resume_tail(f, root, *state, at, 0);
            ASSERT_TRUE(t.has_value()) << "rows " << at << " to " << to;
            ASSERT_TRUE(same(t->values.to_f64_values(), slice(whole, at, to))) << "rows " << at << " to " << to;
            ASSERT_TRUE(same(t->state, *exec_resume::seed_state(f, root))) << "state after row " << to - 1;
            // The next run continues from the state just returned, not from a fresh seed, so an
            // error in one step would carry into the later ones. The move comes after the last use
            // of t->state.
            state = std::move(t->state);
            at = to;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPattern, CandleContinuation, ::testing::ValuesIn(directives()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // style.doji:0.7 becomes style_doji_0_7. The cast keeps a negative
                             // char out of isalnum, where it is undefined.
                             std::string s;
                             for (char ch : info.param) s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return s;
                         });

TEST(CandleContinuation, StatesThatCannotDescribeTheRowsBeforeStartAreRefused) {
    const Frame f = ohlcv_frame(40);
    auto tree = parser::parse_cached("style.doji");  // lookback 10
    ASSERT_TRUE(tree.has_value());
    const BoundDirective& root = **tree;
    // Four values for each of the ten lookback rows; the values themselves do not matter here,
    // only how many there are.
    const std::vector<double> kept(4 * 10, 1.0);
    EXPECT_TRUE(resume::resume_tail(f, root, kept, 30, 0).has_value());
    // Fewer rows than the lookback can only be every row before start.
    EXPECT_FALSE(resume::resume_tail(f, root, std::vector<double>(4 * 6, 1.0), 30, 0).has_value());
    EXPECT_TRUE(resume::resume_tail(f, root, std::vector<double>(4 * 6, 1.0), 6, 0).has_value());
    // Eleven rows are one more than the lookback keeps.
    EXPECT_FALSE(resume::resume_tail(f, root, std::vector<double>(4 * 11, 1.0), 30, 0).has_value());
    // 41 values do not divide into rows of four.
    EXPECT_FALSE(resume::resume_tail(f, root, std::vector<double>(4 * 10 + 1, 1.0), 30, 0).has_value());
    // The size is right, but start 41 lies past the end of a frame of 40 rows.
    EXPECT_FALSE(resume::resume_tail(f, root, kept, 41, 0).has_value());
}

}  // namespace
}  // namespace sarnel
