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
#include <vector>

#include "core/column.h"
#include "core/frame.h"
#include "directive/cache.h"
#include "directive/exec/evaluate.h"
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
    {"apo:5,10,7", false},
    {"ma:20,1", true}, {"ma:20,3", true}, {"ma:20,4", true}, {"ma:5,6", true}, {"ma:5,8", true},
    {"ma:5,7", false}, {"ma:5,0", false},
    {"keltner.upper:5", false}, {"wma:5", false},
    // Averages of a derived line by every kind of type: each stage from its own first pass.
    {"stoch.k:5,3,1", true}, {"stoch.d:5,3,1,3,0", true}, {"stoch.d:5,3,0,3,7", true}, {"stoch.d:5,3,7,3,7", true},
    {"stochf.d:5,3,6", true}, {"stochf.d:9,4,8", true}, {"stochrsi.d:14,5,3,1", true}, {"stochrsi.d:9,4,3,0", true},
    {"stochrsi.d:6,3,2,7", true}, {"macdext:12,1,26,1", true}, {"macdext.signal:5,3,9,0,4,4", true},
    {"macdext.histogram:4,7,8,2,3,6", true},
    {"rsi:14", true}, {"rsi:1", true}, {"rsi:2", true}, {"cmo:14", true}, {"cmo:1", true}, {"atr:14", true},
    {"atr:1", true}, {"natr:14", true}, {"natr:1", true}, {"plus_dm:14", true}, {"minus_dm:14", true},
    {"plus_dm:1", true}, {"plus_di:14", true}, {"minus_di:14", true}, {"dx:14", true}, {"dx:1", true},
    {"adx:14", true}, {"adx:1", true}, {"adx:5", true}, {"adxr:14", true}, {"adxr:3", true}, {"adxr:1", true},
    {"obv", true}, {"ad", true}, {"adosc", false},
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
            ASSERT_EQ(read->state.has_value(), seeded.has_value());
            if (seeded) {
                EXPECT_TRUE(same_bits(*read->state, *seeded));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, FirstRead, ::testing::ValuesIn(kCases));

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
