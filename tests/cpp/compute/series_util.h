// Shared helpers of the compute tests: seeded random series and bit-exact comparisons.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace sarnel::testing {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double Inf = std::numeric_limits<double>::infinity();

// A random walk around 100 with seeded noise; `nan_every` > 0 blanks about one row in that many.
inline std::vector<double> random_walk(std::size_t len, std::uint32_t seed, std::size_t nan_every = 0) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> step(0.0, 1.0);
    std::uniform_int_distribution<std::size_t> pick(0, nan_every ? nan_every - 1 : 0);
    std::vector<double> x(len);
    double v = 100.0;
    for (auto& e : x) {
        v += step(gen);
        e = v;
        if (nan_every && pick(gen) == 0) e = NaN;
    }
    return x;
}

struct Bars {
    std::vector<double> high, low, close;
};

// Consistent OHLC-like bars (high >= close >= low); `nan_every` blanks whole bars.
inline Bars random_bars(std::size_t len, std::uint32_t seed, std::size_t nan_every = 0) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> step(0.0, 1.0);
    std::uniform_real_distribution<double> spread(0.0, 2.0);
    std::uniform_int_distribution<std::size_t> pick(0, nan_every ? nan_every - 1 : 0);
    Bars b;
    double v = 100.0;
    for (std::size_t i = 0; i < len; ++i) {
        v += step(gen);
        double h = v + spread(gen), l = v - spread(gen), c = v;
        if (nan_every && pick(gen) == 0) h = l = c = NaN;
        b.high.push_back(h);
        b.low.push_back(l);
        b.close.push_back(c);
    }
    return b;
}

// Bars whose cells are, about one in `every` each, a NaN with its own sign and payload, an infinity of
// either sign, a signed zero or a huge value; with whole zero ranges (high == low) between. For checks
// of every output bit, NaN payloads included.
inline Bars adversarial_bars(std::size_t len, std::uint32_t seed, std::size_t every = 7) {
    Bars b = random_bars(len, seed);
    std::mt19937_64 gen(seed ^ 0x5eedu);
    std::uniform_int_distribution<std::size_t> pick(0, every - 1), kind(0, 6);
    std::uniform_int_distribution<std::uint64_t> payload(1, (std::uint64_t{1} << 51) - 1);
    for (std::vector<double>* col : {&b.high, &b.low, &b.close}) {
        for (double& v : *col) {
            if (pick(gen) != 0) continue;
            switch (kind(gen)) {
                case 0: v = std::bit_cast<double>((gen() & (std::uint64_t{1} << 63)) | 0x7FF8'0000'0000'0000u | payload(gen)); break;
                case 1: v = std::bit_cast<double>(0xFFF8'0000'0000'0000u | payload(gen)); break;
                case 2: v = Inf; break;
                case 3: v = -Inf; break;
                case 4: v = 0.0; break;
                case 5: v = -0.0; break;
                default: v = 1e308; break;
            }
        }
    }
    for (std::size_t i = len / 3; i < len / 3 + len / 20; ++i) b.low[i] = b.high[i];
    return b;
}

// Every bit equal, NaN payloads and signs included.
inline ::testing::AssertionResult raw_equal(std::span<const double> got, std::span<const double> want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "length " << got.size() << " != " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want[i]))
            return ::testing::AssertionFailure() << "row " << i << ": " << std::hex
                                                 << std::bit_cast<std::uint64_t>(got[i]) << " != "
                                                 << std::bit_cast<std::uint64_t>(want[i]);
    return ::testing::AssertionSuccess();
}

// Same value, bit for bit; every NaN equals every NaN.
inline bool same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Every row is NaN (true for an empty series).
inline bool all_nan(std::span<const double> v) {
    for (double e : v) {
        if (!std::isnan(e)) return false;
    }
    return true;
}

inline ::testing::AssertionResult bit_equal(std::span<const double> got, std::span<const double> want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "length " << got.size() << " != " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!same_bits(got[i], want[i]))
            return ::testing::AssertionFailure()
                   << "row " << i << ": " << std::hexfloat << got[i] << " != " << want[i];
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult near_equal(std::span<const double> got, std::span<const double> want,
                                             double rel = 1e-9) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "length " << got.size() << " != " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(got[i]) || std::isnan(want[i])) {
            if (std::isnan(got[i]) != std::isnan(want[i]))
                return ::testing::AssertionFailure() << "row " << i << ": " << got[i] << " vs " << want[i];
            continue;
        }
        if (got[i] == want[i]) continue;
        if (std::abs(got[i] - want[i]) > rel * std::max(1.0, std::abs(want[i])))
            return ::testing::AssertionFailure() << "row " << i << ": " << got[i] << " vs " << want[i];
    }
    return ::testing::AssertionSuccess();
}

inline std::vector<double> tail(const std::vector<double>& v, std::size_t from) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.end()};
}
inline std::vector<double> head(const std::vector<double>& v, std::size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Inputs for the property tests: with and without NaNs, including leading NaNs.
inline std::vector<std::vector<double>> property_inputs(std::size_t len = 300) {
    std::vector<std::vector<double>> out;
    out.push_back(random_walk(len, 1));
    out.push_back(random_walk(len, 2));
    auto lead = random_walk(len, 3);
    for (std::size_t i = 0; i < 7 && i < len; ++i) lead[i] = NaN;
    out.push_back(lead);
    out.push_back(random_walk(len, 4, 40));
    auto late = random_walk(len, 5);
    late[len * 2 / 3] = NaN;
    out.push_back(late);
    return out;
}

inline constexpr std::size_t kSplits[] = {0, 1, 2, 5, 13, 29, 30, 31, 60, 150, 299, 300};

}  // namespace sarnel::testing
