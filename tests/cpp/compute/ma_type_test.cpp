#include "compute/indicators/trend/ma_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compute/indicators/hilbert/hilbert.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/indicators/trend/ma.h"
#include "compute/kernels.h"
#include "core/error.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;

TEST(MaByType, EachCodeIsItsAverage) {
    const auto x = testing::random_walk(200, 1);
    const std::uint64_t n = 7;
    const std::vector<double> want[] = {
        kernels::rolling_mean(x, n), ma::ema(x, n),       ma::wma(x, n),
        cascade::dema(x, n),         cascade::tema(x, n), cascade::trima(x, n),
        kama::kama(x, n),            hilbert::mama(x, 0.5, 0.05, 0), cascade::t3(x, n, 0.7),
    };
    for (exec::MaType code = 0; code < exec::kMaTypeCount; ++code)
        EXPECT_TRUE(bit_equal(exec::ma_by_type(x, n, code), want[code])) << code;
}

TEST(MaByType, LookbackIsTheFirstValueRow) {
    const auto x = testing::random_walk(200, 2);
    for (std::uint64_t n : {1u, 2u, 5u, 9u}) {
        for (exec::MaType code = 0; code < exec::kMaTypeCount; ++code) {
            const auto v = exec::ma_by_type(x, n, code);
            std::size_t first = 0;
            while (first < v.size() && std::isnan(v[first])) ++first;
            EXPECT_EQ(first, exec::ma_type_lookback(n, code)) << "n=" << n << " code=" << code;
        }
    }
    EXPECT_EQ(exec::ma_type_lookback(0, 0), 0u);
    EXPECT_EQ(exec::ma_type_lookback(0, 8), 0u);
    EXPECT_EQ(exec::ma_type_lookback(0, 6), 0u);
    EXPECT_EQ(exec::ma_type_lookback(~std::uint64_t{0}, 8), ~std::uint64_t{0});  // saturates
}

TEST(MaByType, CodeAboveEightIsAnInternalError) {
    const std::vector<double> x = {1, 2, 3};
    EXPECT_THROW(exec::ma_by_type(x, 2, 9), InternalError);
    try {
        exec::ma_type_lookback(2, 12);
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "internal error: entered unreachable code: matype 12 is rejected by the spec bound");
    }
}

// Series an average meets: prices, a derived line with missing leading rows, missing values inside,
// infinities passing through.
std::vector<std::vector<double>> stage_inputs() {
    std::vector<std::vector<double>> out;
    out.push_back(testing::random_walk(260, 3));
    auto lead = testing::random_walk(260, 4);
    for (std::size_t i = 0; i < 13; ++i) lead[i] = testing::NaN;
    out.push_back(lead);
    out.push_back(testing::random_walk(260, 5, 37));
    auto inf = testing::random_walk(260, 6);
    inf[120] = testing::Inf;
    inf[121] = -testing::Inf;
    out.push_back(inf);
    return out;
}

// Every type, seeded over the first rows and then fed the rest in pieces of one, seven or all rows,
// gives the full computation's values bit for bit.
TEST(MaStage, PiecesEqualTheFullComputation) {
    const auto inputs = stage_inputs();
    std::size_t seeded = 0;
    for (std::size_t in = 0; in < inputs.size(); ++in) {
        const auto& x = inputs[in];
        for (exec::MaType code = 0; code < exec::kMaTypeCount; ++code) {
            for (std::uint64_t n : {1u, 3u, 9u}) {
                const exec::MaStage st{n, code};
                const auto want = exec::ma_by_type(x, n, code);
                for (std::size_t first : {40u, 70u, 200u}) {
                    for (std::size_t piece : {1u, 7u, 260u}) {
                        auto state = exec::ma_stage_seed(std::span(x).first(first), st);
                        // A recursive type may have no seed yet (warm-up rows missing or cut by a
                        // NaN); a bounded one always continues from its kept rows.
                        if (!state) {
                            EXPECT_TRUE(exec::ma_type_recursive(code)) << in << " code " << code << " n " << n;
                            continue;
                        }
                        ++seeded;
                        std::vector<double> got;
                        for (std::size_t at = first; at < x.size() && state; at += piece) {
                            const std::size_t end = std::min(x.size(), at + piece);
                            auto r = exec::ma_stage_resume(std::span(x).subspan(at, end - at), st, *state);
                            ASSERT_TRUE(r.has_value()) << in << " code " << code << " n " << n << " at " << at;
                            got.insert(got.end(), r->values.begin(), r->values.end());
                            state = std::move(r->state);
                        }
                        EXPECT_TRUE(bit_equal(got, std::span(want).subspan(first)))
                            << "input " << in << " code " << code << " n " << n << " from " << first << " pieces " << piece;
                    }
                }
            }
        }
    }
    EXPECT_GT(seeded, 300u);
}

TEST(MaStage, StatesThatDoNotFitAreRefused) {
    const auto x = testing::random_walk(100, 7);
    for (exec::MaType code : {0u, 1u, 7u}) {
        const exec::MaStage st{5, code};
        auto s = *exec::ma_stage_seed(std::span(x).first(60), st);
        EXPECT_FALSE(exec::ma_stage_resume(x, st, std::span(s).first(1)));
        s[1] = 1e9;  // more kept rows than the state holds
        EXPECT_FALSE(exec::ma_stage_resume(x, st, s));
        s[1] = 0.5;
        EXPECT_FALSE(exec::ma_stage_resume(x, st, s));
    }
    // A recursive type needs its seed: too short a history gives none.
    EXPECT_FALSE(exec::ma_stage_seed(std::span(x).first(3), exec::MaStage{5, 1}));
}

// MAMA starts at the first valid row like every other type, so an average of a derived line (a %K
// line, another average) has values.
TEST(MaByType, MamaStartsAtTheFirstValidRow) {
    auto x = testing::random_walk(120, 8);
    for (std::size_t i = 0; i < 5; ++i) x[i] = testing::NaN;
    const auto got = exec::ma_by_type(x, 3, 7);
    const auto suffix = hilbert::mama(std::span(x).subspan(5), 0.5, 0.05, 0);
    EXPECT_TRUE(testing::all_nan(std::span(got).first(5)));
    EXPECT_TRUE(bit_equal(std::span(got).subspan(5), suffix));
    EXPECT_FALSE(testing::all_nan(got));
}

// macdext's continuation: the line, the signal and the histogram over every pair of types.
TEST(MacdextForms, ContinueEveryTypeBitForBit) {
    const auto x = testing::random_walk(240, 9, 53);
    for (exec::MaType t = 0; t < exec::kMaTypeCount; ++t) {
        const exec::MaStage fast{4, t}, slow{9, (t + 3) % exec::kMaTypeCount}, signal{3, (t + 5) % exec::kMaTypeCount};
        std::vector<double> line = exec::ma_by_type(x, fast.n, fast.code);
        const auto sl = exec::ma_by_type(x, slow.n, slow.code);
        for (std::size_t i = 0; i < line.size(); ++i) line[i] = line[i] - sl[i];
        std::vector<double> sig = exec::ma_by_type(line, signal.n, signal.code), hist(line.size());
        for (std::size_t i = 0; i < line.size(); ++i) hist[i] = line[i] - sig[i];
        const std::vector<double>* want[] = {&line, &sig, &hist};
        for (int output = 0; output < 3; ++output) {
            const auto sg = output == 0 ? std::nullopt : std::optional<exec::MaStage>(signal);
            auto state = exec::macdext_seed(std::span(x).first(150), fast, slow, sg);
            ASSERT_TRUE(state.has_value()) << t;
            std::vector<double> got;
            for (std::size_t at = 150; at < x.size(); at += 11) {
                const std::size_t end = std::min(x.size(), at + 11);
                auto r = exec::macdext_resume(std::span(x).first(end), fast, slow, sg, output, at, *state);
                ASSERT_TRUE(r.has_value()) << t << " at " << at;
                got.insert(got.end(), r->values.begin(), r->values.end());
                state = std::move(r->state);
            }
            EXPECT_TRUE(bit_equal(got, std::span(*want[output]).subspan(150))) << "type " << t << " output " << output;
        }
    }
}

// A line made missing for good before its signal seeds (a missing value reaches a seeded fast or slow
// average): the signal never seeds, its state says so, and the continuation writes NaN as the batch
// does, from a seed and from a first read alike.
TEST(MacdextForms, ASignalOverALineMissingForGoodContinuesMissing) {
    auto x = testing::random_walk(200, 9, 59);
    x[14] = testing::NaN;
    for (exec::MaType t = 0; t < exec::kMaTypeCount; ++t) {
        const exec::MaStage fast{3, t}, slow{5, t}, signal{12, t};
        const auto want = exec::macdext_first(x, fast, slow, signal, 1, x.size()).take_values();
        const auto seed = exec::macdext_seed(std::span(x).first(120), fast, slow, signal);
        const auto first = exec::macdext_first(std::span(x).first(120), fast, slow, signal, 1, 120);
        ASSERT_TRUE(seed.has_value()) << t;
        ASSERT_TRUE(first.state.has_value()) << t;
        EXPECT_TRUE(bit_equal(*seed, *first.state)) << t;
        const auto r = exec::macdext_resume(x, fast, slow, signal, 1, 120, *seed);
        ASSERT_TRUE(r.has_value()) << t;
        EXPECT_TRUE(bit_equal(r->values, std::span(want).subspan(120))) << "type " << t;
        if (exec::ma_type_recursive(t)) {
            EXPECT_TRUE(testing::all_nan(want)) << t;
        }
    }
}

// macdext's signal and histogram over three exponential averages, which run as one recursion where
// the averages stay finite, against the averages taken apart by their definition: the values and the
// first read's state bit for bit, over finite walks, missing and non-finite values early and late
// (where the averages are taken apart again), periods in either order and lengths around the seeds.
TEST(MacdextForms, ExponentialSignalAndHistogramAreTheAveragesTakenApart) {
    struct Case {
        const char* name;
        std::size_t len;
        std::size_t bad_row;  // len: none
        double bad;
    };
    const Case cases[] = {
        {"finite", 3000, 3000, 0.0},         {"short", 40, 40, 0.0},
        {"before the seeds", 3000, 2, testing::NaN}, {"before the line", 3000, 20, testing::NaN},
        {"late missing", 3000, 2900, testing::NaN}, {"last missing", 3000, 2999, testing::NaN},
        {"late infinity", 3000, 2500, testing::Inf}, {"last infinity", 3000, 2999, -testing::Inf},
        {"huge", 3000, 1000, 1e308},
    };
    const std::uint64_t periods[][3] = {{12, 26, 9}, {26, 12, 9}, {3, 5, 12}, {2, 2, 1}, {30, 4, 40}};
    for (const Case& k : cases) {
        auto x = testing::random_walk(k.len, 61);
        if (k.bad_row < k.len) x[k.bad_row] = k.bad;
        for (const auto& p : periods) {
            const exec::MaStage fast{p[0], 1}, slow{p[1], 1}, signal{p[2], 1};
            std::vector<double> line = exec::ma_by_type(x, fast.n, 1);
            const auto sl = exec::ma_by_type(x, slow.n, 1);
            for (std::size_t i = 0; i < line.size(); ++i) line[i] = line[i] - sl[i];
            std::vector<double> sig = exec::ma_by_type(line, signal.n, 1), hist(line.size());
            for (std::size_t i = 0; i < line.size(); ++i) hist[i] = line[i] - sig[i];
            for (const std::size_t settled : {k.len, k.len / 2, std::size_t{30}, std::size_t{0}}) {
                const auto seed = exec::macdext_seed(std::span(x).first(settled), fast, slow, signal);
                for (const int output : {1, 2}) {
                    const auto got = exec::macdext_first(x, fast, slow, signal, output, settled);
                    const std::string at = std::string(k.name) + " " + std::to_string(p[0]) + "," +
                                           std::to_string(p[1]) + "," + std::to_string(p[2]) + " settled " +
                                           std::to_string(settled) + " output " + std::to_string(output);
                    EXPECT_TRUE(bit_equal(got.rows(), output == 1 ? sig : hist)) << at;
                    ASSERT_EQ(got.state.has_value(), seed.has_value()) << at;
                    if (seed) {
                        EXPECT_TRUE(bit_equal(*got.state, *seed)) << at;
                    }
                }
            }
        }
    }
}

// The variable-period average straight from its definition: row i takes the average of its clamped
// period over the values from where that average's first value lands on the longest period's first row.
std::vector<double> mavp_by_rows(std::span<const double> x, std::span<const double> periods, std::uint64_t lo,
                                 std::uint64_t hi, exec::MaType t) {
    std::vector<double> out(x.size(), testing::NaN);
    const std::uint64_t first = exec::ma_type_lookback(hi, t);
    for (std::size_t i = first; i < x.size(); ++i) {
        const std::uint64_t p = exec::mavp_period(periods[i], lo, hi);
        const std::size_t start = first - exec::ma_type_lookback(p, t);
        out[i] = exec::ma_by_type(x.subspan(start), p, t)[i - start];
    }
    return out;
}

// Periods of every row: one period throughout, a few periods mixed, and clamped values (NaN, below the
// minimum, above the maximum).
std::vector<std::vector<double>> mavp_periods(std::size_t len) {
    std::vector<double> one(len, 4.0), mixed(len), clamped(len);
    for (std::size_t i = 0; i < len; ++i) {
        mixed[i] = static_cast<double>(2 + (i * 7) % 5) + 0.5;
        const double edge[] = {testing::NaN, -3.0, 1e300, testing::Inf, -testing::Inf, -0.0, 5.999, 1.999, 2.0, 6.0};
        clamped[i] = edge[i % 10];
    }
    return {one, mixed, clamped};
}

TEST(Mavp, EveryPeriodPatternAndTypeEqualsTheRowByRowDefinition) {
    const auto x = testing::random_walk(150, 10, 41);
    for (const auto& periods : mavp_periods(x.size())) {
        for (exec::MaType t = 0; t < exec::kMaTypeCount; ++t) {
            const auto want = mavp_by_rows(x, periods, 2, 6, t);
            EXPECT_TRUE(bit_equal(exec::mavp(x, periods, 2, 6, t), want)) << "type " << t;
            const FirstPass f = exec::mavp_first(x, periods, 2, 6, t, x.size() - 1);
            EXPECT_TRUE(bit_equal(f.rows(), want)) << "type " << t;
            const auto seed = exec::mavp_seed(std::span(x).first(x.size() - 1), std::span(periods).first(x.size() - 1), 2, 6, t);
            ASSERT_EQ(f.state.has_value(), seed.has_value()) << "type " << t;
            if (seed) {
                EXPECT_TRUE(bit_equal(*f.state, *seed)) << "type " << t;
            }
        }
    }
}

// Long inputs with wide period ranges: the averages start many rows in (written after their NaN rows in
// place), restart segments run side by side, and a first read settles before rows whose period no
// settled row took; values equal the definition and the state equals the seed of the settled rows.
TEST(Mavp, LongInputsAndFirstReadsSettledPartWay) {
    const std::size_t len = 3000;
    std::vector<std::vector<double>> inputs = {testing::random_walk(len, 12), testing::random_walk(len, 13, 97)};
    std::vector<double> seven(len, 7.0), late(len, 9.0), mixed(len);
    for (std::size_t i = 2000; i < len; ++i) late[i] = 23.0;
    for (std::size_t i = 0; i < len; ++i) mixed[i] = static_cast<double>(2 + (i * 13) % 29);
    for (const auto& x : inputs) {
        for (const auto* periods : {&seven, &late, &mixed}) {
            for (exec::MaType t : {0, 1, 2, 5, 6, 8}) {
                const auto want = mavp_by_rows(x, *periods, 2, 30, t);
                EXPECT_TRUE(bit_equal(exec::mavp(x, *periods, 2, 30, t), want)) << "type " << t;
                for (std::size_t settled : {std::size_t{100}, std::size_t{1999}, len - 1, len}) {
                    const FirstPass f = exec::mavp_first(x, *periods, 2, 30, t, settled);
                    EXPECT_TRUE(bit_equal(f.rows(), want)) << "type " << t << " settled " << settled;
                    const auto seed = exec::mavp_seed(std::span(x).first(settled), std::span(*periods).first(settled), 2, 30, t);
                    ASSERT_EQ(f.state.has_value(), seed.has_value()) << "type " << t << " settled " << settled;
                    if (seed) {
                        EXPECT_TRUE(bit_equal(*f.state, *seed)) << "type " << t << " settled " << settled;
                    }
                }
            }
        }
    }
}

// Simple averages of many periods at once: period ranges from 1 up and wider than a vector, inputs of
// every kind (values past the range where all sums stay finite, infinities, NaN holes, a zero run),
// each equal to the definition, batch and first read.
TEST(Mavp, SimpleAveragesOfManyPeriodsEqualTheDefinition) {
    const std::size_t len = 1500;
    std::vector<std::vector<double>> inputs = {testing::random_walk(len, 14), testing::random_walk(len, 15, 61)};
    inputs.push_back(inputs[0]);
    inputs.back()[700] = 2e300;
    inputs.push_back(inputs[0]);
    inputs.back()[900] = testing::Inf;
    inputs.push_back(inputs[0]);
    std::fill(inputs.back().begin() + 300, inputs.back().begin() + 400, 0.0);
    for (auto& v : inputs[0]) v *= 1e298;  // large, still inside the range
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{1, 4}, {2, 30}, {5, 36}, {3, 3}, {10, 300}};
    for (const auto& x : inputs) {
        for (const auto& [lo, hi] : ranges) {
            std::vector<double> periods(len);
            for (std::size_t i = 0; i < len; ++i) periods[i] = static_cast<double>(lo + (i * 7 + i / 13) % (hi - lo + 2));
            const auto want = mavp_by_rows(x, periods, lo, hi, 0);
            EXPECT_TRUE(bit_equal(exec::mavp(x, periods, lo, hi, 0), want)) << lo << " " << hi;
            const FirstPass f = exec::mavp_first(x, periods, lo, hi, 0, 1000);
            EXPECT_TRUE(bit_equal(f.rows(), want)) << lo << " " << hi;
            const auto seed = exec::mavp_seed(std::span(x).first(1000), std::span(periods).first(1000), lo, hi, 0);
            ASSERT_EQ(f.state.has_value(), seed.has_value()) << lo << " " << hi;
            if (seed) {
                EXPECT_TRUE(bit_equal(*f.state, *seed)) << lo << " " << hi;
            }
        }
    }
}

// The state of the variable-period average made period by period: each period's own stage over the
// settled rows from where its first value lands on the longest period's first row.
std::optional<IndicatorState> mavp_state_by_periods(std::span<const double> x, std::uint64_t lo, std::uint64_t hi,
                                                    exec::MaType t, std::size_t settled) {
    IndicatorState out;
    const std::uint64_t first = exec::ma_type_lookback(hi, t);
    if (first >= settled) return std::nullopt;
    for (std::uint64_t p = lo; p <= hi; ++p) {
        const std::size_t start = first - exec::ma_type_lookback(p, t);
        const auto stage = exec::ma_stage_seed(x.subspan(start, settled - start), exec::MaStage{p, t});
        if (!stage) return std::nullopt;
        exec::append_part(out, *stage);
    }
    return out;
}

// Exponential averages and their chains (EMA, DEMA, TEMA, T3) and the adaptive average of every period of
// the range in one pass: ranges from 1 up, wider than a vector and wider than a pass holds; inputs whose
// averages seed on different rows (leading NaN rows, NaN holes before the seeds), that overflow, or hold
// a NaN or infinity later (taken one period at a time); flat stretches and stretches that swing back and
// forth (the adaptive average's floor and ceiling), huge and tiny values; one period for every row, or
// periods that change; first reads settled before, at and after the seeds. Values equal the definition,
// and the state (first read and seed form) each period's own stage.
TEST(Mavp, RecursiveAveragesOfEveryPeriodEqualThePeriodByPeriodForms) {
    const std::size_t len = 700;
    std::vector<std::vector<double>> inputs = {testing::random_walk(len, 16), testing::random_walk(len, 17, 53)};
    inputs.push_back(inputs[0]);
    std::fill(inputs.back().begin(), inputs.back().begin() + 40, testing::NaN);
    inputs.back()[45] = inputs.back()[52] = testing::NaN;
    inputs.push_back(inputs[0]);
    inputs.back()[300] = 1.7e308;
    inputs.back()[301] = -1.7e308;
    inputs.push_back(inputs[0]);
    inputs.back()[500] = testing::Inf;
    inputs.push_back(inputs[0]);
    inputs.back()[650] = testing::NaN;
    inputs.push_back(inputs[0]);
    std::fill(inputs.back().begin() + 100, inputs.back().begin() + 200, 42.0);
    for (std::size_t i = 300; i < 420; ++i) inputs.back()[i] = i % 2 ? 42.0 : 42.01;
    inputs.push_back(inputs.back());
    for (double& v : inputs.back()) v *= 1e298;
    inputs.push_back(inputs[1]);
    for (double& v : inputs.back()) v *= 1e-300;
    const std::pair<std::uint64_t, std::uint64_t> ranges[] = {{1, 4}, {2, 30}, {5, 36}, {3, 3}, {2, 70}, {1, 1}};
    for (exec::MaType t : {1, 3, 4, 6, 8}) {
        for (const auto& x : inputs) {
            for (const auto& [lo, hi] : ranges) {
                std::vector<double> one(len, static_cast<double>((lo + hi) / 2)), mixed(len);
                for (std::size_t i = 0; i < len; ++i)
                    mixed[i] = static_cast<double>(lo + (i * 7 + i / 13) % (hi - lo + 2));
                const std::size_t first = exec::ma_type_lookback(hi, t);
                for (const auto* periods : {&one, &mixed}) {
                    const auto want = mavp_by_rows(x, *periods, lo, hi, t);
                    for (std::size_t settled : {first + 1, first + 30, std::size_t{600}, len}) {
                        const std::string what = "type " + std::to_string(t) + " " + std::to_string(lo) + ".." +
                                                 std::to_string(hi) + " settled " + std::to_string(settled);
                        const FirstPass f = exec::mavp_first(x, *periods, lo, hi, t, settled);
                        EXPECT_TRUE(bit_equal(f.rows(), want)) << what;
                        const auto by_periods = mavp_state_by_periods(x, lo, hi, t, std::min(settled, len));
                        const auto seed = exec::mavp_seed(std::span(x).first(std::min(settled, len)),
                                                          std::span(*periods).first(std::min(settled, len)), lo, hi, t);
                        ASSERT_EQ(f.state.has_value(), by_periods.has_value()) << what;
                        ASSERT_EQ(seed.has_value(), by_periods.has_value()) << what;
                        if (by_periods) {
                            EXPECT_TRUE(bit_equal(*f.state, *by_periods)) << what;
                            EXPECT_TRUE(bit_equal(*seed, *by_periods)) << what;
                        }
                    }
                }
            }
        }
    }
}

// A continuation in pieces equals the batch for every type, also where a row takes a period no earlier
// row took: every period's average is kept from the first read on.
TEST(Mavp, ContinuesEveryPeriodTakenYetOrNot) {
    const auto x = testing::random_walk(200, 11);
    std::vector<double> periods(x.size());
    for (std::size_t i = 0; i < periods.size(); ++i) periods[i] = i % 2 ? 3.0 : 5.0;
    for (exec::MaType t = 0; t < exec::kMaTypeCount; ++t) {
        const auto want = exec::mavp(x, periods, 2, 6, t);
        auto state = exec::mavp_seed(std::span(x).first(120), std::span(periods).first(120), 2, 6, t);
        ASSERT_TRUE(state.has_value()) << t;
        std::vector<double> got;
        for (std::size_t at = 120; at < x.size(); at += 9) {
            const std::size_t end = std::min(x.size(), at + 9);
            auto r = exec::mavp_resume(std::span(x).first(end), std::span(periods).first(end), 2, 6, t, at, *state);
            ASSERT_TRUE(r.has_value()) << t << " at " << at;
            got.insert(got.end(), r->values.begin(), r->values.end());
            state = std::move(r->state);
        }
        EXPECT_TRUE(bit_equal(got, std::span(want).subspan(120))) << "type " << t;
        std::vector<double> other = periods;
        other[150] = 4.0;
        other[170] = 2.0;
        other[171] = 6.0;
        const auto seed = exec::mavp_seed(std::span(x).first(150), std::span(other).first(150), 2, 6, t);
        ASSERT_TRUE(seed.has_value()) << t;
        const auto r = exec::mavp_resume(x, other, 2, 6, t, 150, *seed);
        ASSERT_TRUE(r.has_value()) << t;
        const auto batch = exec::mavp(x, other, 2, 6, t);
        EXPECT_TRUE(bit_equal(r->values, std::span(batch).subspan(150))) << "type " << t;
    }
}

}  // namespace
}  // namespace sarnel
