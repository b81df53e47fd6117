// The oscillators of two averages: one pass gives, bit for bit, what the two averages computed apart
// combine to row by row, and the state the two averages' own one-pass forms give.
#include "compute/indicators/trend/ma_oscillator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "compute/kernels.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::Inf;
using testing::NaN;
using V = std::vector<double>;

// The reference: both averages as ma_by_type gives them, then combined row by row.
V combined(const V& x, std::uint64_t fast, std::uint64_t slow, exec::MaType code, bool percent) {
    V out = exec::ma_by_type(x, fast, code);
    const V s = exec::ma_by_type(x, slow, code);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = out[i] - s[i];
        if (percent) out[i] = (out[i] / s[i]) * 100.0;
    }
    return out;
}

V rows_of(const FirstPass& p) { return V(p.rows().begin(), p.rows().end()); }

// Inputs the fast paths must give way on or carry through: leading NaNs, a NaN between the two seeds
// (the faster average carries it before the slower one exists), NaNs with payloads and signs,
// infinities, flat stretches, huge and tiny values.
struct Input {
    const char* name;
    V x;
};

std::vector<Input> inputs(std::size_t len) {
    std::vector<Input> out;
    out.push_back({"walk", testing::random_walk(len, 1)});
    V v = testing::random_walk(len, 2);
    for (std::size_t i = 0; i < std::min<std::size_t>(len, 9); ++i) v[i] = NaN;
    out.push_back({"leading nan", v});
    v = testing::random_walk(len, 3);
    if (len > 20) v[15] = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'0BADu});
    out.push_back({"nan between the seeds", v});
    v = testing::random_walk(len, 4);
    for (std::size_t i = len / 2; i < len; i += 97) v[i] = std::bit_cast<double>(std::uint64_t{0x7FF8'DEAD'BEEF'0001u});
    out.push_back({"nan payloads late", v});
    v = testing::random_walk(len, 5);
    if (len > 40) v[len / 3] = Inf, v[len / 3 + 30] = -Inf;
    out.push_back({"infinities", v});
    v = testing::random_walk(len, 6);
    for (std::size_t i = len / 4; i < len / 2; ++i) v[i] = i % 3 ? 1e300 : 1e-300;
    for (std::size_t i = len / 2; i < len / 2 + len / 8; ++i) v[i] = 7.25;
    out.push_back({"huge, tiny and flat", v});
    v = V(len, 0.0);
    for (std::size_t i = 1; i < len; i += 2) v[i] = -0.0;
    out.push_back({"signed zeros", v});
    // Back and forth by a cent: the adaptive average's smoothing stays near its floor.
    v = testing::random_walk(len, 7);
    for (std::size_t i = len / 4; i < len; ++i) v[i] = 100.0 + 0.01 * static_cast<double>(i % 2);
    out.push_back({"swinging", v});
    return out;
}

struct Periods {
    std::uint64_t fast, slow;
};
constexpr Periods kPeriods[] = {{12, 26}, {26, 12}, {5, 5}, {1, 2}, {3, 40}, {40, 3}, {1, 1}, {9, 200}};

TEST(MaOscillator, EqualsTheTwoAveragesCombinedRowByRow) {
    for (std::size_t len : {0u, 1u, 11u, 30u, 300u, 2053u, 3460u, 6800u, 40000u}) {
        for (const Input& in : inputs(len)) {
            for (const Periods& p : kPeriods) {
                for (exec::MaType code = 0; code < exec::kMaTypeCount; ++code) {
                    // The one-pass types at length (with a slow period of 26 the triple averages' segments
                    // start to pay near 3450 rows, the double averages' near 6800).
                    if (len >= 3460 && code != 0 && code != 1 && code != 3 && code != 4 && code != 6) continue;
                    for (bool percent : {false, true}) {
                        const auto got = exec::ma_oscillator(in.x, p.fast, p.slow, code, percent, len);
                        EXPECT_TRUE(bit_equal(rows_of(got), combined(in.x, p.fast, p.slow, code, percent)))
                            << in.name << " len=" << len << " " << p.fast << "," << p.slow << " type " << code
                            << " percent=" << percent;
                    }
                }
            }
        }
    }
}

// The state of a recursive type: both averages' states after the settled rows, behind the first one's
// length, as their own one-pass forms give them.
TEST(MaOscillator, StateIsBothAveragesStates) {
    for (std::size_t len : {40u, 700u, 40000u}) {
        const V x = testing::random_walk(len, 8);
        for (const Periods& p : kPeriods) {
            for (exec::MaType code : {1u, 3u, 4u, 6u, 8u}) {
                for (std::uint64_t settled : {std::uint64_t{0}, std::uint64_t{len / 2}, std::uint64_t{len - 1},
                                              std::uint64_t{len}}) {
                    const auto got = exec::ma_oscillator(x, p.fast, p.slow, code, false, settled);
                    const auto a = exec::ma_type_first(x, p.fast, code, settled);
                    const auto b = exec::ma_type_first(x, p.slow, code, settled);
                    const std::string what = std::to_string(p.fast) + "," + std::to_string(p.slow) + " type " +
                                             std::to_string(code) + " settled " + std::to_string(settled);
                    ASSERT_EQ(got.state.has_value(), a.state && b.state) << what;
                    if (!got.state) continue;
                    V want{static_cast<double>(a.state->size())};
                    want.insert(want.end(), a.state->begin(), a.state->end());
                    want.insert(want.end(), b.state->begin(), b.state->end());
                    EXPECT_TRUE(bit_equal(*got.state, want)) << what;
                }
            }
        }
    }
}

// The simple averages' pass: segments side by side or one row at a time, the same values and the
// same refusal.
TEST(MaOscillator, SimpleAverageSegmentsEqualTheRowByRowLoop) {
    for (std::size_t len : {40u, 700u, 2053u, 9000u}) {
        for (const Input& in : inputs(len)) {
            for (const Periods& p : kPeriods) {
                for (bool percent : {false, true}) {
                    const auto lanes = exec::ma_oscillator(in.x, p.fast, p.slow, 0, percent, len);
                    const auto rows = exec::detail::mean_pair_rows(in.x, p.fast, p.slow, percent);
                    if (!rows) continue;  // given way: the averages apart, checked above
                    EXPECT_TRUE(bit_equal(rows_of(lanes), *rows))
                        << in.name << " len=" << len << " " << p.fast << "," << p.slow << " percent=" << percent;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sarnel
