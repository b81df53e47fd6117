// The first read of a directive computes its values and its resume state in one pass where the kernel
// allows it: both must equal, bit for bit, a full evaluation followed by a separate seed (over every
// row, or over the finished rows when the last row is a forming bar).
#include <gtest/gtest.h>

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

enum class Faults { None, LeadingNaN, MidNaN, Infinity, AllNaN };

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
    {"ema:1", true}, {"ema:2", true}, {"ema:20", true}, {"smma:7", true},
    {"keltner:5", false}, {"rsi:14", false}, {"wma:5", false},
};
// clang-format on

constexpr std::size_t kLengths[] = {0, 1, 2, 3, 5, 19, 20, 21, 31, 61, 200, 40'000};
constexpr Faults kFaults[] = {Faults::None, Faults::LeadingNaN, Faults::MidNaN, Faults::Infinity, Faults::AllNaN};

class FirstRead : public ::testing::TestWithParam<Case> {};

TEST_P(FirstRead, OnePassEqualsEvaluationThenSeed) {
    auto root = parser::parse_cached(GetParam().text);
    ASSERT_TRUE(root.has_value()) << GetParam().text;
    for (const std::size_t rows : kLengths) {
        for (const Faults faults : kFaults) {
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
