// The first read of a directive computes its values and its resume state in one pass where the kernel
// allows it: both must equal, bit for bit, a full evaluation followed by a separate seed (over every
// row, or over the finished rows when the last row is a forming bar).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/column.h"
#include "core/frame.h"
#include "directive/cache.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/expression.h"
#include "directive/exec_resume/refresh.h"
#include "directive/exec_resume/resume.h"
#include "exec_fixture.h"

namespace sarnel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

enum class Faults { None, LeadingNaN, MidNaN, Infinity, AllNaN, NaNPayloads };

// Random-walk bars with faults placed in every price column.
Frame faulty_bars(std::size_t rows, Faults faults) {
    const Frame base = exec::testing::ohlcv_frame(rows, 11);
    std::vector<std::string> names{"open", "high", "low", "close", "volume"};
    std::vector<Column> cols;
    for (const std::string& n : names) {
        std::vector<double> v = (*base.column_by_name(n))->to_f64_values();
        for (std::size_t i = 0; i < v.size(); ++i) {
            const bool price = n != "volume";
            switch (faults) {
                case Faults::None: break;
                case Faults::LeadingNaN:
                    if (price && i < 2 * v.size() / 5) v[i] = kNaN;
                    break;
                case Faults::MidNaN:
                    if (price && i == v.size() * 3 / 4) v[i] = kNaN;
                    break;
                case Faults::Infinity:
                    if (price && i == v.size() / 2) v[i] = n == "low" ? -kInf : kInf;
                    break;
                case Faults::AllNaN:
                    if (price) v[i] = kNaN;
                    break;
                case Faults::NaNPayloads:  // NaNs of several signs and payloads meeting in one recursion
                    if (n == "close" && (i == v.size() / 3 || i == v.size() * 3 / 4))
                        v[i] = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'0123});
                    if (n == "high" && i == v.size() / 2) v[i] = std::bit_cast<double>(std::uint64_t{0x7FF8'DEAD'BEEF'0001});
                    if (n == "low" && i == v.size() / 2 + 1) v[i] = std::bit_cast<double>(std::uint64_t{0xFFF0'0000'0000'0001});
                    if (n == "close" && i == v.size() / 2 + 2) v[i] = std::bit_cast<double>(std::uint64_t{0x7FF4'0000'0000'0007});
                    break;
            }
        }
        cols.push_back(Column::from_f64(std::move(v)));
    }
    return exec::testing::frame_of(std::move(names), std::move(cols));
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Equal bit for bit, or (`any_nan`) with every NaN equal to every other, whatever its sign and payload.
bool same_state(const std::optional<IndicatorState>& a, const std::optional<IndicatorState>& b, bool any_nan = false) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return any_nan ? exec::testing::same_values(*a, *b) : same_bits(*a, *b);
}

struct Case {
    const char* text;
    bool one_pass;  // the command's kernel gives its state in the same pass
};

// clang-format off
constexpr Case kCases[] = {
    {"ema:1", true}, {"ema:2", true}, {"ema:20", true}, {"smma:7", true}, {"keltner:5", true},
    {"dema:5", true}, {"dema:20", true}, {"tema:5", true}, {"tema:1", true}, {"t3:5", true}, {"t3:2,0.3", true},
    {"trix:15", true}, {"trix:1", true}, {"kama:1", true}, {"kama:10", true}, {"kama:30", true},
    {"macd", true}, {"macd.signal", true}, {"macd.histogram", true}, {"macd:26,12", true},
    {"macd.signal:3,10,4", true}, {"macd.histogram:10,3,1", true}, {"macdfix", true}, {"macdfix.signal", true},
    {"macdfix.histogram:4", true}, {"sar", true}, {"sar:0.1,0.5", true}, {"sarext", true},
    {"sarext:-5,0.01,0.02,0.03,0.3,0.01,0.04,0.25", true}, {"sarext:100,0.5", true},
    {"apo", false}, {"ppo:12,26,1", true}, {"apo:3,9,3", true}, {"ppo:5,12,8", true}, {"apo:4,10,6", true},
    {"apo:5,10,7", true},
    {"ma:20,1", true}, {"ma:20,3", true}, {"ma:20,4", true}, {"ma:5,6", true}, {"ma:5,8", true},
    {"ma:5,7", true}, {"ma:5,0", false},
    {"wma:5", false},
    // Commands built from an average and a window or a second average: each part from its own first pass.
    {"keltner.upper:5", true}, {"keltner.lower:3,2,1.5", true}, {"keltner.upper:1,1,-2", true}, {"kcw", true},
    {"kcw:1,1,2", true}, {"efi", true}, {"efi:1", true},
    {"stoch_momentum", true}, {"stoch_momentum:1,1", true}, {"stoch_momentum.signal", true},
    {"stoch_momentum.signal:5,2,1", true}, {"stoch_momentum.signal:1,3,4", true},
    // Averages of a derived line by every kind of type: each stage from its own first pass.
    {"stoch.k:5,3,1", true}, {"stoch.d:5,3,1,3,0", true}, {"stoch.d:5,3,0,3,7", true}, {"stoch.d:5,3,7,3,7", true},
    {"stochf.d:5,3,6", true}, {"stochf.d:9,4,8", true}, {"stochrsi.d:14,5,3,1", true}, {"stochrsi.d:9,4,3,0", true},
    {"stochrsi.d:6,3,2,7", true}, {"macdext:12,1,26,1", true}, {"macdext.signal:5,3,9,0,4,4", true},
    {"macdext.histogram:4,7,8,2,3,6", true}, {"macdext.histogram:12,1,26,1,9,1", true},
    {"macdext.signal:3,1,5,1,12,1", true}, {"macdext.histogram:26,1,12,1,1,1", true},
    // KDJ's lines from their one pass, their state from its rows.
    {"kdj.k", true}, {"kdj.d", true}, {"kdj.j", true}, {"kdj.k:1,1,0", true}, {"kdj.d:5,2,4,100", true},
    {"kdj.j:3,1,1,30", true},
    {"rsi:14", true}, {"rsi:1", true}, {"rsi:2", true}, {"cmo:14", true}, {"cmo:1", true}, {"atr:14", true},
    {"atr:1", true}, {"natr:14", true}, {"natr:1", true}, {"plus_dm:14", true}, {"minus_dm:14", true},
    {"plus_dm:1", true}, {"plus_di:14", true}, {"minus_di:14", true}, {"dx:14", true}, {"dx:1", true},
    {"adx:14", true}, {"adx:1", true}, {"adx:5", true}, {"adxr:14", true}, {"adxr:3", true}, {"adxr:1", true},
    {"obv", true}, {"ad", true}, {"adosc", true}, {"adosc:10,3", true}, {"adosc:1,1", true},
    {"mama", true}, {"mama.fama:0.3,0.1", true}, {"ht_dcperiod", true}, {"ht_phasor", true},
    {"ht_phasor.quadrature", true}, {"ht_dcphase", true}, {"ht_sine", true}, {"ht_sine.leadsine", true},
    {"ht_trendline", true}, {"ht_trendmode", true},
    // The stochastic RSI's %K line from one RSI pass; the index extremes from one tracking pass.
    {"stochrsi.k:14,5,3,0", true}, {"stochrsi.k:3,1,1,0", true}, {"stochrsi.k:5,12,3,0", true},
    {"stochrsi.d:14,5,3,0", true}, {"maxindex:30", true}, {"maxindex:1", true}, {"minindex:5", true},
    {"minmaxindex.max:20", true}, {"minmaxindex.min:2", true},
};
// clang-format on

struct Input {
    std::size_t rows;
    Faults faults;
};

// Every fault on lengths around the periods; long inputs (run as segments side by side) clean and with a
// late NaN.
std::vector<Input> inputs() {
    std::vector<Input> out;
    for (std::size_t rows : {0, 1, 2, 3, 5, 19, 20, 21, 31, 61, 200})
        for (Faults f : {Faults::None, Faults::LeadingNaN, Faults::MidNaN, Faults::Infinity, Faults::AllNaN,
                         Faults::NaNPayloads})
            out.push_back({rows, f});
    out.push_back({40'000, Faults::None});
    out.push_back({40'000, Faults::MidNaN});
    out.push_back({40'000, Faults::NaNPayloads});
    return out;
}

class FirstRead : public ::testing::TestWithParam<Case> {};

TEST_P(FirstRead, OnePassEqualsEvaluationThenSeed) {
    auto root = parser::parse_cached(GetParam().text);
    ASSERT_TRUE(root.has_value()) << GetParam().text;
    for (const auto [rows, faults] : inputs()) {
        const Frame f = faulty_bars(rows, faults);
        for (const bool forming : {false, true}) {
            SCOPED_TRACE(std::string(GetParam().text) + " rows " + std::to_string(rows) + " faults " +
                         std::to_string(static_cast<int>(faults)) + (forming ? " forming" : ""));
            const std::uint64_t settled = forming && rows > 0 ? rows - 1 : rows;
            EXPECT_EQ(exec_resume::first_pass(f, **root, settled).has_value(), GetParam().one_pass);
            auto read = frame::first_read(f, **root, forming);
            ASSERT_TRUE(read.has_value());
            auto full = exec::evaluate(f, **root);
            ASSERT_TRUE(full.has_value());
            ASSERT_EQ(read->values.kind(), full->kind());
            EXPECT_TRUE(same_bits(read->values.to_f64_values(), full->to_f64_values()));
            const std::optional<IndicatorState> seeded = frame::first_seed(f, **root, forming);
            // A seed over the finished rows reads them in place: the same as over a copy of them.
            EXPECT_TRUE(same_state(seeded, exec_resume::seed_state(f.slice_rows_plain(0, settled), **root)));
            if (!seeded && read->state) {
                // Too few numbers to seed: the input rows are kept as the record of one node.
                EXPECT_TRUE(read->state->empty());
                ASSERT_EQ(read->nodes.size(), 1u);
                EXPECT_FALSE(read->nodes.front().state.has_value());
                continue;
            }
            ASSERT_EQ(read->state.has_value(), seeded.has_value());
            if (seeded) {
                EXPECT_TRUE(same_bits(*read->state, *seeded));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, FirstRead, ::testing::ValuesIn(kCases));

// ---- expressions: every command node's record comes from the node's own one pass ----------------

// One command node of an expression, as a separate directive: `call` reads its written operands from
// the columns "x" and "y", which hold the values of the operand expressions over every row.
struct NodeRef {
    const char* call;
    const char* x = nullptr;
    const char* y = nullptr;
};

struct ExprCase {
    const char* text;
    std::vector<NodeRef> nodes;  // in tree order: pre-order, operands left to right
};

std::vector<ExprCase> expression_cases() {
    return {
        {"ema:50 > ema:200", {{"ema:50"}, {"ema:200"}}},
        {"rsi:14 < 30", {{"rsi:14"}}},
        {"30 > rsi:14", {{"rsi:14"}}},
        {"2 * atr:14", {{"atr:14"}}},
        {"kama:10 - 1", {{"kama:10"}}},
        {"macd.signal > macd", {{"macd.signal"}, {"macd"}}},
        {"ema:5 // ema:20", {{"ema:5"}, {"ema:20"}}},
        {"(rsi:14 > 50) & (close > ema:20)", {{"rsi:14"}, {"ema:20"}}},
        {"ma:20@(close - open)", {{"ma:20@x", "close - open"}}},
        {"ema:5@(ema:5)", {{"ema:5@x", "ema:5"}, {"ema:5"}}},
        {"ema:20@(1 - close)", {{"ema:20@x", "1 - close"}}},
        {"boll@(ema:5)", {{"boll@x", "ema:5"}, {"ema:5"}}},
        {"stochrsi.k@(ema:5)", {{"stochrsi.k@x", "ema:5"}, {"ema:5"}}},
        {"obv > ema:5@obv", {{"obv"}, {"ema:5@x", "obv"}, {"obv"}}},
        {"atr:14@(high*1),(low*1)", {{"atr:14@(x),(y)", "high*1", "low*1"}}},
        // A recursive command over a sparse line warms up over many rows, keeping its input rows.
        {"ema:3@(pivothigh:2,1@(high - low))",
         {{"ema:3@x", "pivothigh:2,1@(high - low)"}, {"pivothigh:2,1@x", "high - low"}}},
    };
}

bool same_records(const std::optional<std::vector<NodeState>>& a, const std::optional<std::vector<NodeState>>& b,
                  bool any_nan = false) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
        if (!same_state((*a)[i].state, (*b)[i].state, any_nan) || !same_bits((*a)[i].recent, (*b)[i].recent) ||
            !same_bits((*a)[i].warming, (*b)[i].warming) || (*a)[i].missing != (*b)[i].missing)
            return false;
    return true;
}

// The node's state after the first `settled` rows, seeded on its own, and its values over every row.
struct NodeOracle {
    std::optional<IndicatorState> state;
    std::vector<double> values;
};

NodeOracle node_oracle(const Frame& f, const NodeRef& node, std::uint64_t settled) {
    Frame with = f;
    for (const auto& [name, text] : {std::pair{"x", node.x}, std::pair{"y", node.y}}) {
        if (!text) continue;
        auto v = exec::testing::eval(f, text);
        EXPECT_TRUE(v.has_value()) << text;
        if (v) {
            EXPECT_TRUE(with.set_column(name, std::move(*v)).has_value());
        }
    }
    auto call = parser::parse_cached(node.call);
    EXPECT_TRUE(call.has_value()) << node.call;
    if (!call) return {};
    auto values = exec::evaluate(with, **call);
    EXPECT_TRUE(values.has_value()) << node.call;
    const Frame head = with.slice_rows_plain(0, settled);
    return {exec_resume::seed_state(head, **call), values ? values->to_f64_values() : std::vector<double>{}};
}

class ExpressionFirstRead : public ::testing::TestWithParam<ExprCase> {};

TEST_P(ExpressionFirstRead, RecordsEqualEachNodeSeededAlone) {
    const ExprCase& c = GetParam();
    auto root = parser::parse_cached(c.text);
    ASSERT_TRUE(root.has_value()) << c.text;
    for (const auto [rows, faults] : inputs()) {
        const Frame f = faulty_bars(rows, faults);
        for (const bool forming : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + " rows " + std::to_string(rows) + " faults " +
                         std::to_string(static_cast<int>(faults)) + (forming ? " forming" : ""));
            const std::uint64_t settled = forming && rows > 0 ? rows - 1 : rows;
            auto read = exec_resume::expression::first_read(f, **root, settled);
            ASSERT_TRUE(read.has_value());
            auto full = exec::evaluate(f, **root);
            ASSERT_TRUE(full.has_value());
            ASSERT_EQ(read->values.kind(), full->kind());
            EXPECT_TRUE(same_bits(read->values.to_f64_values(), full->to_f64_values()));
            ASSERT_EQ(exec_resume::expression::command_nodes(f, **root), c.nodes.size());
            if (!read->nodes) {
                // Only a node without a seed (too few rows) leaves the expression without records.
                bool unseeded = false;
                for (const NodeRef& n : c.nodes) unseeded |= !node_oracle(f, n, settled).state;
                EXPECT_TRUE(unseeded);
                continue;
            }
            ASSERT_EQ(read->nodes->size(), c.nodes.size());
            for (std::size_t i = 0; i < c.nodes.size(); ++i) {
                SCOPED_TRACE(c.nodes[i].call);
                const NodeOracle o = node_oracle(f, c.nodes[i], settled);
                const NodeState& got = (*read->nodes)[i];
                EXPECT_TRUE(same_state(got.state, o.state));
                // The recent values are the node's last values before the first unsettled row.
                ASSERT_LE(got.recent.size(), settled);
                const std::vector<double> want(o.values.begin() + static_cast<std::ptrdiff_t>(settled - got.recent.size()),
                                               o.values.begin() + static_cast<std::ptrdiff_t>(settled));
                EXPECT_TRUE(same_bits(got.recent, want));
            }
        }
    }
}

// A first read over the first rows, continued over the rest from its records, equals the first read
// of every row: the values of the new rows and the records after them, bit for bit.
TEST_P(ExpressionFirstRead, ContinuedRecordsEqualAFirstReadOfEveryRow) {
    const ExprCase& c = GetParam();
    auto root = parser::parse_cached(c.text);
    ASSERT_TRUE(root.has_value()) << c.text;
    for (const auto [rows, faults] : inputs()) {
        const Frame f = faulty_bars(rows, faults);
        for (const std::uint64_t first : {rows * 2 / 3, rows > 0 ? rows - 1 : 0}) {
            SCOPED_TRACE(std::string(c.text) + " rows " + std::to_string(rows) + " faults " +
                         std::to_string(static_cast<int>(faults)) + " from " + std::to_string(first));
            const Frame head = f.slice_rows_plain(0, first);
            auto seeded = exec_resume::expression::first_read(head, **root, first);
            ASSERT_TRUE(seeded.has_value());
            // The same records from the whole frame with the later rows left unsettled.
            auto unsettled = exec_resume::expression::first_read(f, **root, first);
            ASSERT_TRUE(unsettled.has_value());
            EXPECT_TRUE(same_records(seeded->nodes, unsettled->nodes));
            if (!seeded->nodes) continue;
            auto whole = exec_resume::expression::first_read(f, **root, rows);
            ASSERT_TRUE(whole.has_value());
            auto continued = exec_resume::expression::compose(f, **root, *seeded->nodes, first, 0);
            if (!continued) continue;  // a node that refuses to continue is recomputed instead
            // A continuation through an infinity may give a NaN of another sign than the batch pass
            // (KAMA does): both stand for a missing value, so NaNs compare equal here.
            const std::vector<double> all = whole->values.to_f64_values();
            EXPECT_TRUE(exec::testing::same_values(
                continued->values.to_f64_values(),
                std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end())));
            EXPECT_TRUE(same_records(std::optional(continued->nodes), whole->nodes, true));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Expressions, ExpressionFirstRead, ::testing::ValuesIn(expression_cases()));

// A bare name that is also a data column reads the column, not the command.
TEST(FirstReadName, DataColumnNamedLikeACommandIsReadAsItStands) {
    Frame f = exec::testing::ohlcv_frame(50);
    ASSERT_TRUE(f.set_column("ema", Column::from_f64(std::vector<double>(50, 3.5))).has_value());
    auto root = parser::parse_cached("ema");
    ASSERT_TRUE(root.has_value());
    EXPECT_FALSE(exec_resume::first_pass(f, **root, 50).has_value());
    auto read = frame::first_read(f, **root, false);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->values.to_f64_values(), std::vector<double>(50, 3.5));
}

}  // namespace
}  // namespace sarnel
