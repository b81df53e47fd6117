#include "compute/indicators/statistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "compute/indicators/bands.h"
#include "compute/indicators/math_ops.h"
#include "compute/kernels.h"
#include "continuation.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::all_nan;
using testing::bit_equal;
using testing::NaN;
using V = std::vector<double>;

TEST(RollingStatistics, PeriodZeroOrLongerThanInputIsAllNaN) {
    const V x = {1, 2, 3};
    for (std::uint64_t n : {0ull, 4ull, ~0ull}) {
        EXPECT_TRUE(all_nan(statistic::var(x, n)));
        EXPECT_TRUE(all_nan(statistic::stddev(x, n, 2.0)));
        EXPECT_TRUE(all_nan(statistic::linearreg(x, n)));
        EXPECT_TRUE(all_nan(statistic::tsf(x, n)));
        EXPECT_TRUE(all_nan(statistic::correl(x, x, n)));
        EXPECT_TRUE(all_nan(math_ops::sum(x, n)));
        EXPECT_TRUE(all_nan(math_ops::maxindex(x, n)));
        EXPECT_FALSE(math_ops::maxindex_seed(x, n));
    }
    EXPECT_TRUE(all_nan(statistic::beta(x, x, 3)));  // beta needs n + 1 rows
    EXPECT_TRUE(statistic::var(V{}, 2).empty());
}

TEST(RollingStatistics, EqualValuesGiveZeroDeviationNotNaN) {
    // Rounding leaves the variance of equal values slightly off zero, either way; a non-positive
    // variance gives a deviation of exactly 0.
    for (double c : {0.1, 0.3, 1.7, 3.0}) {
        const V x(40, c);
        const auto var = statistic::var(x, 7), sd = statistic::stddev(x, 7, 2.0);
        for (std::size_t i = 6; i < 40; ++i) {
            if (var[i] <= 0.0) {
                EXPECT_EQ(sd[i], 0.0);
            } else {
                EXPECT_EQ(sd[i], 2.0 * std::sqrt(var[i]));
            }
        }
    }
    EXPECT_EQ(statistic::stddev(V(10, 3.0), 4, 1.0)[9], 0.0);
    for (double v : statistic::var(V{3, 3, 3, 3}, 1)) EXPECT_EQ(v, 0.0);
}

// The deviation is the variance mapped row by row (two rows at a time): a NaN keeps its own bits, a
// variance not above zero (-0.0 too) gives +0.0, whatever the factor. Long inputs too, which the
// deviation finishes a stretch at a time, with bad values in some groups of side-by-side segments.
TEST(RollingStatistics, DeviationIsTheMappedVarianceBitForBit) {
    for (std::size_t len : {301u, 4099u}) {
        auto x = testing::random_walk(len, 6);
        for (std::size_t at = 0; at + 300 <= len; at += 1500) {
            x[at + 40] = NaN;
            x[at + 41] = -NaN;
            x[at + 150] = testing::Inf;
            for (std::size_t i = at + 200; i < at + 230; ++i) x[i] = i < at + 215 ? 0.0 : -0.0;
        }
        for (std::uint64_t n : {1u, 2u, 5u, 20u, 33u}) {
            const auto var = statistic::var(x, n);
            for (double k : {1.0, -2.0, 0.0, testing::Inf, NaN}) {
                V want = var;
                for (double& v : want)
                    if (!std::isnan(v)) v = v > 0.0 ? k * std::sqrt(v) : 0.0;
                EXPECT_TRUE(bit_equal(statistic::stddev(x, n, k), want)) << len << " " << n << " " << k;
            }
        }
    }
}

TEST(RollingStatistics, NaNBlanksOnlyTheWindowsHoldingIt) {
    auto x = testing::random_walk(50, 4);
    auto y = testing::random_walk(50, 5);
    x[20] = NaN;
    // Beta's returns at rows 20 and 21 both read the NaN close, so six of its windows hold one.
    struct Got {
        const char* name;
        V v;
        std::size_t blanked;
    };
    const Got got[] = {
        {"var", statistic::var(x, 5), 5},         {"slope", statistic::linearreg_slope(x, 5), 5},
        {"sum", math_ops::sum(x, 5), 5},          {"correl", statistic::correl(x, y, 5), 5},
        {"beta", statistic::beta(x, y, 5), 6},
    };
    for (const auto& g : got) {
        EXPECT_FALSE(std::isnan(g.v[19])) << g.name;
        for (std::size_t i = 20; i < 50; ++i) EXPECT_EQ(std::isnan(g.v[i]), i < 20 + g.blanked) << g.name << " " << i;
    }
}

TEST(LeastSquares, StraightLineAndConstant) {
    V line, flat(30, 4.0);
    for (int t = 0; t < 30; ++t) line.push_back(2.0 + 0.5 * t);
    const auto [slope, intercept] = statistic::least_squares(line, 6);
    const auto lr = statistic::linearreg(line, 6), ts = statistic::tsf(line, 6);
    for (std::size_t t = 5; t < 30; ++t) {
        EXPECT_NEAR(slope[t], 0.5, 1e-12);
        EXPECT_NEAR(intercept[t], 2.0 + 0.5 * (t - 5.0), 1e-10);
        EXPECT_NEAR(lr[t], line[t], 1e-10);
        EXPECT_NEAR(ts[t], line[t] + 0.5, 1e-10);
    }
    EXPECT_TRUE(std::isnan(slope[4]));
    for (double a : statistic::linearreg_angle(flat, 5)) {
        if (!std::isnan(a)) {
            EXPECT_EQ(a, 0.0);
        }
    }
    for (double s : statistic::linearreg_slope(flat, 5)) {
        if (!std::isnan(s)) {
            EXPECT_EQ(s, 0.0);
        }
    }
    EXPECT_TRUE(all_nan(statistic::linearreg_slope(line, 1)));  // n = 1: D = 0
    EXPECT_NEAR(statistic::linearreg_angle(line, 6)[10], std::atan(0.5) * 57.29577951308232, 1e-12);
}

TEST(LeastSquares, MatchesDirectFitOnRandomData) {
    const auto y = testing::random_walk(200, 8);
    const std::uint64_t n = 14;
    const auto slope = statistic::linearreg_slope(y, n);
    for (std::size_t t = n - 1; t < y.size(); ++t) {
        double mx = (n - 1) / 2.0, my = 0;
        for (std::size_t k = 0; k < n; ++k) my += y[t - n + 1 + k];
        my /= n;
        double num = 0, den = 0;
        for (std::size_t k = 0; k < n; ++k) {
            num += (k - mx) * (y[t - n + 1 + k] - my);
            den += (k - mx) * (k - mx);
        }
        EXPECT_NEAR(slope[t], num / den, 1e-9) << t;
    }
}

TEST(Correlation, SelfIsOneAndTinyVariationIsZero) {
    const auto x = testing::random_walk(100, 2);
    const auto c = statistic::correl(x, x, 10);
    for (std::size_t i = 9; i < 100; ++i) EXPECT_NEAR(c[i], 1.0, 1e-9);
    V tiny;
    for (int i = 0; i < 20; ++i) tiny.push_back(1e-8 * (i % 3));
    for (double v : statistic::correl(tiny, tiny, 5)) {
        if (!std::isnan(v)) {
            EXPECT_EQ(v, 0.0);
        }
    }
    for (double v : statistic::correl(x, x, 1)) {
        if (!std::isnan(v)) {
            EXPECT_EQ(v, 0.0);
        }
    }
}

TEST(Beta, ZeroPriceReturnCountsZeroAndUnitPeriodIsZero) {
    const V x = {1, 0, 2, 3, 4, 5}, y = {2, 1, 3, 4, 6, 7};
    const auto b = statistic::beta(x, y, 2);
    for (std::size_t i = 2; i < 6; ++i) EXPECT_TRUE(std::isfinite(b[i])) << i;
    EXPECT_TRUE(std::isnan(b[1]));
    const auto one = statistic::beta(testing::random_walk(30, 1), testing::random_walk(30, 2), 1);
    for (std::size_t i = 1; i < 30; ++i) EXPECT_EQ(one[i], 0.0);
}

TEST(Beta, MatchesDirectRegressionOfReturns) {
    const auto x = testing::random_walk(150, 3), y = testing::random_walk(150, 4);
    const std::uint64_t n = 5;
    const auto b = statistic::beta(x, y, n);
    for (std::size_t t = n; t < x.size(); ++t) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t k = t - n + 1; k <= t; ++k) {
            const double rx = (x[k] - x[k - 1]) / x[k - 1], ry = (y[k] - y[k - 1]) / y[k - 1];
            sx += rx, sy += ry, sxx += rx * rx, sxy += rx * ry;
        }
        EXPECT_NEAR(b[t], (n * sxy - sx * sy) / (n * sxx - sx * sx), 1e-6) << t;
    }
}

// ---- prices far from zero ----
//
// Prices kept as integers in small units: near an offset up to 1e9, moving by 0.01. Every line agrees
// with the two-pass result over its own window (in long double: the window's mean first, then sums of
// deviations from it) to 1e-9 relative, whatever the offset, over random walks, flat stretches, a
// single jump and a steady trend. Sums of x and x^2 cancel to their rounding there (a variance of
// thousands, a deviation of 0.0, a correlation of 0.0).

// The kinds of price path: a walk of 0.01 steps, the same held flat for stretches of 120 rows, a walk
// with one jump of 1000 units in it, and a trend of 0.01 a row.
V offset_prices(std::size_t len, double offset, int kind, std::uint32_t seed) {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL * (seed + 1);
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<int>(state % 3) - 1;
    };
    V x(len);
    long units = 0;  // hundredths above the offset
    for (std::size_t i = 0; i < len; ++i) {
        const int step = next();
        if (kind == 0 || kind == 2) units += step;
        if (kind == 1 && (i / 120) % 2 == 0) units += step;
        if (kind == 2 && i == len / 2) units += 100000;
        if (kind == 3) units += 1;
        x[i] = offset + static_cast<double>(units) * 0.01;
    }
    return x;
}

struct Window {
    std::vector<long double> v;
    long double mean() const {
        long double s = 0;
        for (long double e : v) s += e;
        return s / static_cast<long double>(v.size());
    }
};

Window window_of(const V& x, std::size_t t, std::size_t n) {
    Window w;
    for (std::size_t k = t + 1 - n; k <= t; ++k) w.v.push_back(x[k]);
    return w;
}

// |got - want| <= 1e-9 max(|want|, scale): the scale is what a value near zero is measured against.
::testing::AssertionResult agrees(double got, long double want, long double scale = 0) {
    const long double tol = 1e-9L * std::max(std::fabs(want), scale);
    if (std::fabs(static_cast<long double>(got) - want) <= tol) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " vs " << static_cast<double>(want);
}

TEST(FarFromZero, VarianceDeviationAndBandsAgreeWithTheTwoPassResult) {
    for (double offset : {0.0, 1e3, 1e6, 1e9}) {
        for (int kind : {0, 1, 2, 3}) {
            const V x = offset_prices(2500, offset, kind, 1);
            for (std::uint64_t n : {5u, 20u, 200u}) {
                const auto var = statistic::var(x, n), sd = statistic::stddev(x, n, 1.0);
                const auto band = bands::boll_upper(x, n, 2.0), mid = bands::middle_band(x, n);
                const auto ms = kernels::rolling_mean_std(x, n);
                for (std::size_t t = n - 1; t < x.size(); t += 7) {
                    const Window w = window_of(x, t, n);
                    const long double m = w.mean();
                    long double ss = 0;
                    for (long double e : w.v) ss += (e - m) * (e - m);
                    const long double v = ss / static_cast<long double>(n), d = std::sqrt(v);
                    const std::string what = "offset " + std::to_string(offset) + " kind " + std::to_string(kind) +
                                             " n " + std::to_string(n) + " row " + std::to_string(t);
                    EXPECT_TRUE(agrees(var[t], v)) << what;
                    EXPECT_TRUE(agrees(sd[t], d)) << what;
                    EXPECT_TRUE(agrees(ms.std[t], d)) << what;
                    // The band's distance from the middle: each is rounded at the prices' magnitude.
                    const double at = std::fabs(static_cast<double>(m));
                    const long double ulps = 4.0L * (std::nextafter(at, 2 * at + 1) - at) / 1e-9L;
                    EXPECT_TRUE(agrees(band[t] - mid[t], 2 * d, ulps)) << what;
                    EXPECT_TRUE(agrees(mid[t], m)) << what;
                }
            }
        }
    }
}

TEST(FarFromZero, CorrelationAndBetaAgreeWithTheTwoPassResult) {
    for (double offset : {0.0, 1e3, 1e6, 1e9}) {
        for (int kind : {0, 2, 3}) {
            const V x = offset_prices(2000, offset, kind, 2);
            // A second path that follows the first loosely: its own steps on top of x's.
            V y = offset_prices(2000, 0.0, 0, 3);
            for (std::size_t i = 0; i < y.size(); ++i) y[i] += x[i];
            for (std::uint64_t n : {2u, 5u, 30u}) {
                const auto r = statistic::correl(x, y, n);
                for (std::size_t t = n - 1; t < x.size(); t += 5) {
                    const Window a = window_of(x, t, n), b = window_of(y, t, n);
                    const long double ma = a.mean(), mb = b.mean();
                    long double sab = 0, saa = 0, sbb = 0;
                    for (std::size_t k = 0; k < n; ++k) {
                        sab += (a.v[k] - ma) * (b.v[k] - mb);
                        saa += (a.v[k] - ma) * (a.v[k] - ma);
                        sbb += (b.v[k] - mb) * (b.v[k] - mb);
                    }
                    // The written guard: spreads whose product is below 1e-14 give 0.0.
                    const long double want = saa * sbb < 1e-14L ? 0.0L : sab / std::sqrt(saa * sbb);
                    EXPECT_TRUE(agrees(r[t], want, 1.0L))
                        << "correl offset " << offset << " kind " << kind << " n " << n << " row " << t;
                }
            }
            const auto bt = statistic::beta(x, y, 5);
            for (std::size_t t = 5; t < x.size(); t += 5) {
                std::vector<long double> rx, ry;
                // A return after a price within 1e-14 of zero counts 0.0.
                const auto ret = [](const V& v, std::size_t k) {
                    return std::fabs(v[k - 1]) < 1e-14 ? 0.0L : (static_cast<long double>(v[k]) - v[k - 1]) / v[k - 1];
                };
                for (std::size_t k = t - 4; k <= t; ++k) {
                    rx.push_back(ret(x, k));
                    ry.push_back(ret(y, k));
                }
                long double mx = 0, my = 0;
                for (std::size_t k = 0; k < 5; ++k) mx += rx[k], my += ry[k];
                mx /= 5, my /= 5;
                long double sxy = 0, sxx = 0, syy = 0;
                for (std::size_t k = 0; k < 5; ++k) {
                    sxy += (rx[k] - mx) * (ry[k] - my);
                    sxx += (rx[k] - mx) * (rx[k] - mx);
                    syy += (ry[k] - my) * (ry[k] - my);
                }
                // The written guard: n times the returns' squared deviations below 1e-14 gives 0.0 (at
                // offsets from 1e6 on, returns of 1e-8 all fall under it); none right at the guard.
                if (std::fabs(5 * sxx / 1e-14L - 1) < 1e-3L) continue;
                const long double want = 5 * sxx < 1e-14L ? 0.0L : sxy / sxx;
                EXPECT_TRUE(agrees(bt[t], want, sxx > 0 ? std::sqrt(syy / sxx) : 0.0L))
                    << "beta offset " << offset << " kind " << kind << " row " << t;
            }
        }
    }
}

TEST(FarFromZero, LeastSquaresLinesAgreeWithTheTwoPassFit) {
    for (double offset : {0.0, 1e3, 1e6, 1e9}) {
        for (int kind : {0, 1, 2, 3}) {
            const V y = offset_prices(2000, offset, kind, 4);
            for (std::uint64_t n : {3u, 14u, 40u}) {
                const auto [slope, intercept] = statistic::least_squares(y, n);
                const auto lanes_slope = statistic::linearreg_slope(y, n);
                const auto lr = statistic::linearreg(y, n), ts = statistic::tsf(y, n);
                const auto angle = statistic::linearreg_angle(y, n);
                for (std::size_t t = n - 1; t < y.size(); t += 3) {
                    const Window w = window_of(y, t, n);
                    const long double my = w.mean(), mi = (static_cast<long double>(n) - 1) / 2;
                    long double sij = 0, sii = 0, syy = 0;
                    for (std::size_t k = 0; k < n; ++k) {
                        sij += (k - mi) * (w.v[k] - my);
                        sii += (k - mi) * (k - mi);
                        syy += (w.v[k] - my) * (w.v[k] - my);
                    }
                    const long double m = sij / sii, b = my - m * mi;
                    // A slope near zero is measured against the spread of the window over its span.
                    const long double scale = std::sqrt(syy / sii) + 1e-12L;
                    const std::string what = "offset " + std::to_string(offset) + " kind " + std::to_string(kind) +
                                             " n " + std::to_string(n) + " row " + std::to_string(t);
                    EXPECT_TRUE(agrees(slope[t], m, scale)) << what;
                    EXPECT_TRUE(agrees(lanes_slope[t], m, scale)) << what;
                    EXPECT_TRUE(agrees(intercept[t], b, scale)) << what;
                    EXPECT_TRUE(agrees(lr[t], b + m * (n - 1), scale)) << what;
                    EXPECT_TRUE(agrees(ts[t], b + m * n, scale)) << what;
                    EXPECT_TRUE(agrees(angle[t], std::atan(m) * 57.29577951308232L, scale * 57.3L)) << what;
                }
            }
        }
    }
}

// Rounding can carry the correlation of two windows that move together (or against each other) past
// 1: it is held in [-1, 1], a NaN kept as it is.
TEST(Correlation, HeldBetweenMinusOneAndOne) {
    V x = testing::random_walk(4000, 11), y(x.size()), z(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        y[i] = 3.0 * x[i] + 7.0;
        z[i] = 100.0 - 0.5 * x[i];
    }
    x[700] = NaN;
    for (std::uint64_t n : {2u, 3u, 10u, 30u}) {
        for (const V* other : {&y, &z}) {
            const auto r = statistic::correl(x, *other, n);
            const auto rows = statistic::detail::correl_rows(x, *other, n);
            EXPECT_TRUE(bit_equal(r, rows)) << n;
            for (std::size_t t = n - 1; t < x.size(); ++t) {
                if (t >= 700 && t < 700 + n) {
                    EXPECT_TRUE(std::isnan(r[t])) << n << " " << t;
                    continue;
                }
                EXPECT_LE(std::fabs(r[t]), 1.0) << n << " " << t;
                // 0.0 where the written guard takes a window that hardly moves.
                if (r[t] != 0.0) {
                    EXPECT_NEAR(r[t], other == &y ? 1.0 : -1.0, 1e-9) << n << " " << t;
                }
            }
        }
    }
}

TEST(IndexExtremes, WorkedExamples) {
    EXPECT_TRUE(bit_equal(math_ops::maxindex(V{1, 3, 3, 2}, 2), V{NaN, 1, 2, 2}));
    EXPECT_TRUE(bit_equal(math_ops::maxindex(V{3, 3, 1}, 3), V{NaN, NaN, 0}));
    EXPECT_TRUE(bit_equal(math_ops::minindex(V{3, 1, 1, 2}, 2), V{NaN, 1, 2, 2}));
    // A rescan that starts on a NaN row keeps it until it leaves.
    EXPECT_TRUE(bit_equal(math_ops::maxindex(V{5, NaN, 1, 2, 0}, 2), V{NaN, 0, 1, 3, 3}));
    EXPECT_TRUE(bit_equal(math_ops::sum(V{1, 2, 3, 4}, 2), V{NaN, 3, 5, 7}));
}

TEST(IndexExtremes, MatchDirectScanOnData) {
    auto x = testing::random_walk(300, 6);
    for (auto& v : x) v = std::round(v);
    for (std::uint64_t n : {1u, 2u, 7u, 30u}) {
        const auto mx = math_ops::maxindex(x, n), mn = math_ops::minindex(x, n);
        for (std::size_t t = n - 1; t < x.size(); ++t) {
            std::size_t w = t - (n - 1);
            EXPECT_EQ(x[static_cast<std::size_t>(mx[t])], *std::max_element(x.begin() + w, x.begin() + t + 1));
            EXPECT_EQ(x[static_cast<std::size_t>(mn[t])], *std::min_element(x.begin() + w, x.begin() + t + 1));
        }
    }
}

// The position of the extreme as the tracker defines it, one value at a time: a new row takes over
// when it is not beyond by the other side (the newest of equal ones), and when the extreme leaves,
// the window is scanned from its first row, a later row taking over only when strictly beyond (the
// first of equal ones; a NaN first row is kept). Rescans that read four values at a time give the
// same rows over ties, zeros of both signs, infinities and NaNs at every place of a window.
TEST(IndexExtremes, RescanFourAtATimeEqualsTheScanOneByOne) {
    const auto reference = [](const V& x, std::size_t n, bool greater) {
        const auto beats = [&](double v, double c) { return greater ? v > c : v < c; };
        const auto takes = [&](double v, double c) { return greater ? v >= c : v <= c; };
        V out(x.size(), NaN);
        if (n == 0 || n > x.size()) return out;
        std::size_t p = 0;
        double c = NaN;
        const auto rescan = [&](std::size_t w, std::size_t t) {
            c = x[w];
            p = w;
            for (std::size_t k = w + 1; k <= t; ++k)
                if (beats(x[k], c)) c = x[k], p = k;
        };
        rescan(0, n - 1);
        out[n - 1] = static_cast<double>(p);
        for (std::size_t t = n; t < x.size(); ++t) {
            if (p < t - (n - 1)) rescan(t - (n - 1), t);
            else if (takes(x[t], c)) c = x[t], p = t;
            out[t] = static_cast<double>(p);
        }
        return out;
    };
    V ties = testing::random_walk(600, 12);
    for (std::size_t i = 0; i < ties.size(); ++i) {
        ties[i] = std::round(ties[i] / 3.0);
        if (ties[i] == 0.0 && i % 2 == 1) ties[i] = -0.0;
    }
    ties[100] = ties[101] = std::numeric_limits<double>::infinity();
    ties[300] = -std::numeric_limits<double>::infinity();
    V nans = ties;
    for (std::size_t i : {3u, 40u, 41u, 90u, 95u, 150u, 151u, 152u, 153u, 260u, 262u, 399u, 401u, 598u}) nans[i] = NaN;
    for (const V& x : {ties, nans, testing::random_walk(600, 13)}) {
        for (std::uint64_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 13u, 30u, 33u, 64u}) {
            EXPECT_TRUE(bit_equal(math_ops::maxindex(x, n), reference(x, n, true))) << n;
            EXPECT_TRUE(bit_equal(math_ops::minindex(x, n), reference(x, n, false))) << n;
        }
    }
}

TEST(IndexExtremes, ResumeRefusalsAndNormalisedState) {
    const V x = {1, 5, 2, 3};
    const V st = {7.0, 5.0};
    EXPECT_FALSE(math_ops::maxindex_resume(x, 0, 2, 0, st));
    EXPECT_FALSE(math_ops::maxindex_resume(x, 2, 5, 0, st));
    EXPECT_FALSE(math_ops::maxindex_resume(x, 4, 2, 0, st));  // start below n - 1
    EXPECT_FALSE(math_ops::maxindex_resume(x, 2, 2, 0, V{1.0}));
    // start = length: no values, the index normalised against row_origin.
    const auto r = math_ops::maxindex_resume(x, 2, 4, 10, st);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->values.empty());
    EXPECT_TRUE(bit_equal(r->state, V{10.0, 5.0}));
    // Saved indexes stay absolute across a dropped front: row_origin 10 and saved index 11.
    const auto r2 = math_ops::maxindex_resume(x, 2, 2, 10, V{11.0, 5.0});
    ASSERT_TRUE(r2);
    EXPECT_TRUE(bit_equal(r2->values, V{11, 13}));
    // NaN and huge saved indexes saturate instead of wrapping.
    EXPECT_TRUE(math_ops::maxindex_resume(x, 2, 2, 0, V{NaN, 5.0}));
    EXPECT_TRUE(math_ops::maxindex_resume(x, 2, 2, 0, V{1e300, 5.0}));
    // start = n - 1 compares x[start] with the carried extreme, no rescan.
    const auto r3 = math_ops::maxindex_resume(x, 2, 1, 0, V{0.0, 9.0});
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->values[0], 0.0);
}

// A front cut that keeps only the window of the first resumed row drops the saved extreme when it lay
// before: the resumed row rescans its window, as the batch does where the extreme leaves it.
TEST(IndexExtremes, ResumeAfterACutThatDroppedTheSavedExtreme) {
    auto x = testing::random_walk(80, 8);
    for (auto& v : x) v = std::round(v);
    for (std::uint64_t n : {2u, 3u, 7u}) {
        for (bool is_max : {true, false}) {
            const auto batch = is_max ? math_ops::maxindex(x, n) : math_ops::minindex(x, n);
            for (std::size_t k = n; k + 1 < x.size(); ++k) {
                const auto head = std::span(x).first(k);
                const auto seed = is_max ? math_ops::maxindex_seed(head, n) : math_ops::minindex_seed(head, n);
                ASSERT_TRUE(seed.has_value());
                // Rows k - (n - 1) on are kept: the first resumed row is row n - 1 of them.
                const std::size_t origin = k - (n - 1);
                const auto kept = std::span(x).subspan(origin);
                const auto r = is_max ? math_ops::maxindex_resume(kept, n, n - 1, origin, *seed)
                                      : math_ops::minindex_resume(kept, n, n - 1, origin, *seed);
                ASSERT_TRUE(r.has_value());
                EXPECT_TRUE(bit_equal(r->values, std::span(batch).subspan(k))) << n << " " << k << " " << is_max;
            }
        }
    }
}

TEST(IndexExtremes, SeedResumeEqualBatch) {
    for (const auto& x : testing::property_inputs()) {
        for (std::uint64_t n : {1u, 2u, 5u, 30u}) {
            for (bool is_max : {true, false}) {
                testing::Forms f{
                    [&] { return is_max ? math_ops::maxindex(x, n) : math_ops::minindex(x, n); },
                    [&](std::size_t k) {
                        auto p = std::span(x).first(k);
                        return is_max ? math_ops::maxindex_seed(p, n) : math_ops::minindex_seed(p, n);
                    },
                    [&](std::size_t k, std::span<const double> s) {
                        return is_max ? math_ops::maxindex_resume(x, n, k, 0, s)
                                      : math_ops::minindex_resume(x, n, k, 0, s);
                    },
                    nullptr};
                EXPECT_GT(testing::check_continuation(f, x.size(), "index"), 3u);
            }
        }
    }
}

}  // namespace
}  // namespace sarnel
