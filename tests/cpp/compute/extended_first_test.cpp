// The one-pass first reads of the running extended indicators: the values of the batch form and the
// state the seed form gives over the settled rows, bit for bit, NaN payloads and signs included.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>

#include "compute/indicators/group_a.h"
#include "compute/indicators/group_b.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/kernels.h"
#include "extended_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::Ohlcv;
using V = std::vector<double>;
using Span = std::span<const double>;

Ohlcv head(const Ohlcv& b, std::size_t k) {
    auto cut = [k](const V& v) { return V(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(k, v.size()))); };
    return {cut(b.open), cut(b.high), cut(b.low), cut(b.close), cut(b.volume)};
}

// Bars whose every column carries NaNs of their own sign and payload, infinities, signed zeros and huge
// values, so that where two NaNs meet, which one comes out shows.
Ohlcv hostile(std::size_t len, std::uint32_t seed) {
    const auto a = testing::adversarial_bars(len, seed);
    Ohlcv b = testing::random_ohlcv(len, seed);
    b.high = a.high;
    b.low = a.low;
    b.close = a.close;
    for (std::size_t i = 5; i < len; i += 37) b.open[i] = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'0A00u} + i);
    for (std::size_t i = 9; i < len; i += 23) b.volume[i] = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0B00u} + i);
    for (std::size_t i = 13; i < len; i += 41) b.volume[i] = b.volume[i - 1];
    return b;
}

// b with a NaN close (of its own payload) at row 5000 where it reaches that far: a running index that
// stays a number for thousands of rows, then turns NaN inside one of the first read's blocks.
Ohlcv late_nan(Ohlcv b) {
    if (b.close.size() > 5000) b.close[5000] = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0D00u});
    return b;
}

// b with NaN highs and lows (each of its own payload) at and beside the edges of the lanes (four rows)
// and blocks (64 rows) of a first read, among them the rows before a block's first, and a NaN close late.
Ohlcv edge_nans(Ohlcv b) {
    const std::size_t rows[] = {2, 3, 4, 63, 64, 65, 66, 127, 128, 129, 4095, 4096};
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        if (rows[k] >= b.close.size()) continue;
        (k % 2 == 0 ? b.high : b.low)[rows[k]] = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0E00u} + k);
    }
    if (b.close.size() > 6000) b.close[6000] = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'0E80u});
    return b;
}

struct OnePass {
    const char* name;
    std::function<FirstPass(const Ohlcv&, std::size_t)> first;
    std::function<V(const Ohlcv&)> batch;
    std::function<std::optional<IndicatorState>(const Ohlcv&)> seed;
};

// nvi (or pvi) over late_nan's bars.
OnePass volume_index_late_nan(const char* name, bool nvi) {
    return {name,
            [nvi](const Ohlcv& b, std::size_t s) {
                const Ohlcv c = late_nan(b);
                return group_a::nvi_pvi_first(c.close, c.volume, nvi, s);
            },
            [nvi](const Ohlcv& b) {
                const Ohlcv c = late_nan(b);
                return group_a::nvi_pvi(c.close, c.volume, nvi);
            },
            [nvi](const Ohlcv& b) {
                const Ohlcv c = late_nan(b);
                return group_a::nvi_pvi_seed(c.close, c.volume, nvi);
            }};
}

const OnePass kOnePass[] = {
    {"pvt", [](const Ohlcv& b, std::size_t s) { return group_a::pvt_first(b.close, b.volume, s); },
     [](const Ohlcv& b) { return group_a::pvt(b.close, b.volume); },
     [](const Ohlcv& b) { return group_a::pvt_seed(b.close, b.volume); }},
    {"nvi", [](const Ohlcv& b, std::size_t s) { return group_a::nvi_pvi_first(b.close, b.volume, true, s); },
     [](const Ohlcv& b) { return group_a::nvi_pvi(b.close, b.volume, true); },
     [](const Ohlcv& b) { return group_a::nvi_pvi_seed(b.close, b.volume, true); }},
    {"pvi", [](const Ohlcv& b, std::size_t s) { return group_a::nvi_pvi_first(b.close, b.volume, false, s); },
     [](const Ohlcv& b) { return group_a::nvi_pvi(b.close, b.volume, false); },
     [](const Ohlcv& b) { return group_a::nvi_pvi_seed(b.close, b.volume, false); }},
    volume_index_late_nan("nvi late NaN", true),
    volume_index_late_nan("pvi late NaN", false),
    {"efi", [](const Ohlcv& b, std::size_t s) { return group_a::efi_first(b.close, b.volume, 13, s); },
     // The average over a column of forces, which the one pass reads as it makes them.
     [](const Ohlcv& b) { return kernels::ema(group_a::raw_force(b.close, b.volume), 13, kernels::ema_alpha(13)); },
     [](const Ohlcv& b) { return group_a::efi_seed(b.close, b.volume, 13); }},
    {"tsi", [](const Ohlcv& b, std::size_t s) { return group_a::tsi_first(b.close, 25, 13, s); },
     [](const Ohlcv& b) { return group_a::tsi(b.close, 25, 13); },
     [](const Ohlcv& b) { return group_a::tsi_seed(b.close, 25, 13); }},
    {"tsi short", [](const Ohlcv& b, std::size_t s) { return group_a::tsi_first(b.close, 2, 3, s); },
     [](const Ohlcv& b) { return group_a::tsi(b.close, 2, 3); },
     [](const Ohlcv& b) { return group_a::tsi_seed(b.close, 2, 3); }},
    {"crsi", [](const Ohlcv& b, std::size_t s) { return group_a::crsi_first(b.close, 3, 2, 100, s); },
     [](const Ohlcv& b) { return group_a::crsi(b.close, 3, 2, 100); },
     [](const Ohlcv& b) { return group_a::crsi_seed(b.close, 3, 2, 100); }},
    {"crsi short", [](const Ohlcv& b, std::size_t s) { return group_a::crsi_first(b.close, 14, 2, 5, s); },
     [](const Ohlcv& b) { return group_a::crsi(b.close, 14, 2, 5); },
     [](const Ohlcv& b) { return group_a::crsi_seed(b.close, 14, 2, 5); }},
    {"wad", [](const Ohlcv& b, std::size_t s) { return group_b::wad_first(b.high, b.low, b.close, s); },
     [](const Ohlcv& b) { return group_b::wad(b.high, b.low, b.close); },
     [](const Ohlcv& b) { return group_b::wad_seed(b.high, b.low, b.close); }},
    {"wad NaN at block edges",
     [](const Ohlcv& b, std::size_t s) {
         const Ohlcv c = edge_nans(b);
         return group_b::wad_first(c.high, c.low, c.close, s);
     },
     [](const Ohlcv& b) {
         const Ohlcv c = edge_nans(b);
         return group_b::wad(c.high, c.low, c.close);
     },
     [](const Ohlcv& b) {
         const Ohlcv c = edge_nans(b);
         return group_b::wad_seed(c.high, c.low, c.close);
     }},
    {"asi", [](const Ohlcv& b, std::size_t s) { return group_b::asi_first(b.open, b.high, b.low, b.close, 3.0, s); },
     [](const Ohlcv& b) { return group_b::asi(b.open, b.high, b.low, b.close, 3.0); },
     [](const Ohlcv& b) { return group_b::asi_seed(b.open, b.high, b.low, b.close, 3.0); }},
    {"mass_index", [](const Ohlcv& b, std::size_t s) { return group_a::mass_index_first(b.high, b.low, 25, s); },
     [](const Ohlcv& b) { return group_a::mass_index(b.high, b.low, 25); },
     [](const Ohlcv& b) { return group_a::mass_index_seed(b.high, b.low, 25); }},
    {"mass_index short", [](const Ohlcv& b, std::size_t s) { return group_a::mass_index_first(b.high, b.low, 1, s); },
     [](const Ohlcv& b) { return group_a::mass_index(b.high, b.low, 1); },
     [](const Ohlcv& b) { return group_a::mass_index_seed(b.high, b.low, 1); }},
    {"efi short", [](const Ohlcv& b, std::size_t s) { return group_a::efi_first(b.close, b.volume, 1, s); },
     [](const Ohlcv& b) { return kernels::ema(group_a::raw_force(b.close, b.volume), 1, kernels::ema_alpha(1)); },
     [](const Ohlcv& b) { return group_a::efi_seed(b.close, b.volume, 1); }},
    {"keltner upper",
     [](const Ohlcv& b, std::size_t s) { return group_b::keltner_first(b.close, b.high, b.low, 20, 10, 2.0, true, s); },
     [](const Ohlcv& b) { return group_b::keltner_band(b.close, b.high, b.low, 20, 10, 2.0, true); },
     [](const Ohlcv& b) { return group_b::keltner_seed(b.close, b.high, b.low, 20, 10); }},
    {"keltner lower",
     [](const Ohlcv& b, std::size_t s) { return group_b::keltner_first(b.close, b.high, b.low, 3, 14, -1.5, false, s); },
     [](const Ohlcv& b) { return group_b::keltner_band(b.close, b.high, b.low, 3, 14, -1.5, false); },
     [](const Ohlcv& b) { return group_b::keltner_seed(b.close, b.high, b.low, 3, 14); }},
    {"kcw", [](const Ohlcv& b, std::size_t s) { return group_b::kcw_first(b.close, b.high, b.low, 20, 10, 2.0, s); },
     [](const Ohlcv& b) { return group_b::kcw(b.close, b.high, b.low, 20, 10, 2.0); },
     [](const Ohlcv& b) { return group_b::keltner_seed(b.close, b.high, b.low, 20, 10); }},
    {"kcw short", [](const Ohlcv& b, std::size_t s) { return group_b::kcw_first(b.close, b.high, b.low, 1, 1, 0.5, s); },
     [](const Ohlcv& b) { return group_b::kcw(b.close, b.high, b.low, 1, 1, 0.5); },
     [](const Ohlcv& b) { return group_b::keltner_seed(b.close, b.high, b.low, 1, 1); }},
    {"stoch_momentum",
     [](const Ohlcv& b, std::size_t s) { return group_b::stoch_momentum_first(b.high, b.low, b.close, 10, 3, 0, s); },
     [](const Ohlcv& b) { return group_b::stoch_momentum(b.high, b.low, b.close, 10, 3); },
     [](const Ohlcv& b) { return group_b::stoch_momentum_seed(b.high, b.low, b.close, 10, 3, 0); }},
    {"stoch_momentum signal",
     [](const Ohlcv& b, std::size_t s) { return group_b::stoch_momentum_first(b.high, b.low, b.close, 5, 2, 4, s); },
     [](const Ohlcv& b) { return group_b::stoch_momentum_signal(b.high, b.low, b.close, 5, 2, 4); },
     [](const Ohlcv& b) { return group_b::stoch_momentum_seed(b.high, b.low, b.close, 5, 2, 4); }},
    {"stoch_momentum short",
     [](const Ohlcv& b, std::size_t s) { return group_b::stoch_momentum_first(b.high, b.low, b.close, 1, 1, 1, s); },
     [](const Ohlcv& b) { return group_b::stoch_momentum_signal(b.high, b.low, b.close, 1, 1, 1); },
     [](const Ohlcv& b) { return group_b::stoch_momentum_seed(b.high, b.low, b.close, 1, 1, 1); }},
    {"supertrend",
     [](const Ohlcv& b, std::size_t s) { return group_b::supertrend_first(b.high, b.low, b.close, 10, 3.0, false, s); },
     [](const Ohlcv& b) { return group_b::supertrend(b.high, b.low, b.close, 10, 3.0, false); },
     [](const Ohlcv& b) { return group_b::supertrend_seed(b.high, b.low, b.close, 10, 3.0); }},
    {"supertrend direction",
     [](const Ohlcv& b, std::size_t s) { return group_b::supertrend_first(b.high, b.low, b.close, 1, 1.5, true, s); },
     [](const Ohlcv& b) { return group_b::supertrend(b.high, b.low, b.close, 1, 1.5, true); },
     [](const Ohlcv& b) { return group_b::supertrend_seed(b.high, b.low, b.close, 1, 1.5); }},
};

TEST(ExtendedFirstPass, ValuesAreTheBatchAndTheStateTheSeedOverTheSettledRows) {
    for (const OnePass& f : kOnePass) {
        for (std::size_t len : {0u, 1u, 2u, 30u, 700u, 9000u}) {
            for (int kind : {0, 1}) {
                const Ohlcv b = kind == 0 ? testing::random_ohlcv(len, 4) : hostile(len, 5);
                for (std::size_t settled : {len, len > 0 ? len - 1 : 0, len / 2, std::size_t{0}, std::size_t{1}}) {
                    const std::string what =
                        std::string(f.name) + " len " + std::to_string(len) + " kind " + std::to_string(kind) +
                        " settled " + std::to_string(settled);
                    const FirstPass got = f.first(b, settled);
                    EXPECT_TRUE(bit_equal(got.rows(), f.batch(b))) << what;
                    const auto want = f.seed(head(b, settled));
                    ASSERT_EQ(got.state.has_value(), want.has_value()) << what;
                    if (want) {
                        EXPECT_TRUE(bit_equal(*got.state, *want)) << what;
                    }
                }
            }
        }
    }
}

// The stochastic momentum index composed the long way: both extremes as columns, the distance and the
// range from them, each average over a whole column of the one before, the quotient over the columns.
V stoch_momentum_composed(const Ohlcv& b, std::uint64_t n, std::uint64_t m, std::uint64_t s) {
    V dist = oscillators::hhv(b.high, n), range = kernels::rolling_min(b.low, n);
    for (std::size_t t = 0; t < dist.size(); ++t) {
        const double hh = dist[t], ll = range[t];
        dist[t] = b.close[t] - (hh + ll) * 0.5;
        range[t] = hh - ll;
    }
    const double alpha = kernels::ema_alpha(m);
    const V d = kernels::ema(kernels::ema(dist, m, alpha), m, alpha);
    const V g = kernels::ema(kernels::ema(range, m, alpha), m, alpha);
    V line(d.size());
    for (std::size_t t = 0; t < line.size(); ++t) line[t] = d[t] / (0.5 * g[t]) * 100.0;
    return s > 0 ? kernels::ema(line, s, kernels::ema_alpha(s)) : line;
}

// The first read takes the window's extremes a stretch at a time and forms each row's distance, range
// and line as they come (where no high or low is NaN); a NaN close, long and one-row windows, a window
// as long as the rows, and NaN highs and lows (the columns' path) give the composed line's bits.
TEST(ExtendedFirstPass, StochasticMomentumAsItComesIsTheComposedLine) {
    struct Case {
        std::size_t len;
        std::uint64_t n, m, s;
    };
    const Case cases[] = {{5000, 10, 3, 0}, {5000, 10, 3, 3}, {3000, 1, 2, 0}, {3000, 7, 1, 1},
                          {3000, 40, 5, 2}, {10, 10, 3, 0},   {12, 10, 2, 2},  {9, 10, 3, 0}};
    for (const Case& c : cases) {
        for (int kind : {0, 1, 2}) {
            Ohlcv b = testing::random_ohlcv(c.len, 11, kind == 2 ? 97 : 0);
            // A NaN close (of its own payload) under highs and lows that hold none.
            if (kind == 1) {
                for (std::size_t i = 3; i < c.len; i += 211)
                    b.close[i] = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0C00u} + i);
            }
            const std::string what = "len " + std::to_string(c.len) + " n " + std::to_string(c.n) + " m " +
                                     std::to_string(c.m) + " s " + std::to_string(c.s) + " kind " + std::to_string(kind);
            const FirstPass got = group_b::stoch_momentum_first(b.high, b.low, b.close, c.n, c.m, c.s, c.len);
            EXPECT_TRUE(bit_equal(got.rows(), stoch_momentum_composed(b, c.n, c.m, c.s))) << what;
        }
    }
}

// Long frames (taken as long from 2^15 rows on here): the first rows as the columns' pass gives them,
// the rest a row at a time from the state there as each window's extremes come. The composed line's
// bits and the seed's state over any settled rows, with NaN closes of their own payloads after the
// first rows, windows up to and past those rows, frames that start with more NaN rows than that (the
// averages not seeded by then), NaN highs and lows, and inputs of unequal lengths; and one frame long
// enough for the first read itself to take it so.
TEST(ExtendedFirstPass, StochasticMomentumOfLongFramesIsTheComposedLine) {
    {
        Ohlcv b = testing::random_ohlcv(2'100'000, 17);
        b.close[1'500'000] = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0E00u});
        const FirstPass got = group_b::stoch_momentum_first(b.high, b.low, b.close, 10, 3, 3, b.close.size() - 1);
        EXPECT_TRUE(bit_equal(got.rows(), stoch_momentum_composed(b, 10, 3, 3)));
        const Ohlcv h = head(b, b.close.size() - 1);
        const auto seed = group_b::stoch_momentum_seed(h.high, h.low, h.close, 10, 3, 3);
        ASSERT_TRUE(seed.has_value() && got.state.has_value());
        EXPECT_TRUE(bit_equal(*got.state, *seed));
    }
    struct Case {
        std::size_t len;
        std::uint64_t n, m, s;
    };
    const Case cases[] = {{40000, 10, 3, 3}, {40000, 10, 3, 0}, {33000, 300, 40, 2}, {32768, 4096, 2, 2},
                          {32768, 4097, 2, 2}, {36000, 1, 1, 1}};
    for (const Case& c : cases) {
        for (int kind : {0, 1, 2, 3, 4}) {
            Ohlcv b = testing::random_ohlcv(c.len, 13);
            if (kind == 1) {
                for (std::size_t i = 4090; i < c.len; i += 3001)
                    b.close[i] = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0C00u} + i);
            }
            if (kind == 2) {
                for (std::size_t i = 0; i < 6000; ++i) b.high[i] = b.low[i] = b.close[i] = testing::NaN;
            }
            if (kind == 3) b.low[20000] = testing::NaN;
            if (kind == 4) b.high.resize(c.len + 5, 1.0), b.close.resize(c.len - 3);
            const std::size_t rows = std::min({b.high.size(), b.low.size(), b.close.size()});
            for (std::size_t settled : {c.len, c.len - 1, std::size_t{4096}, std::size_t{4095}, std::size_t{0}}) {
                const std::string what = "len " + std::to_string(c.len) + " n " + std::to_string(c.n) + " m " +
                                         std::to_string(c.m) + " s " + std::to_string(c.s) + " kind " +
                                         std::to_string(kind) + " settled " + std::to_string(settled);
                const FirstPass got =
                    group_b::detail::stoch_momentum_first_long_from(b.high, b.low, b.close, c.n, c.m, c.s, settled,
                                                                    std::size_t{1} << 15);
                Ohlcv cut = head(b, rows);
                V want = stoch_momentum_composed(cut, c.n, c.m, c.s);
                want.resize(b.high.size(), testing::NaN);
                EXPECT_TRUE(bit_equal(got.rows(), want)) << what;
                const std::size_t upto = std::min(settled, rows);
                if (upto == 0) continue;
                const Ohlcv h = head(b, upto);
                const auto seed = group_b::stoch_momentum_seed(h.high, h.low, h.close, c.n, c.m, c.s);
                ASSERT_EQ(got.state.has_value(), seed.has_value()) << what;
                if (seed) {
                    EXPECT_TRUE(bit_equal(*got.state, *seed)) << what;
                }
            }
        }
    }
}

// The mass index's first read takes its ranges as its averages read them and writes the window sums
// over its ratios: bit for bit the batch values and the seed's state, for windows shorter and longer
// than their restart period and of one, over ranges missing for longer than its averages' seeding
// takes (the ranges' column then), ranges of zero for thousands of rows, ranges below zero, and a
// missing range late in a long frame (the ratios taken again for the window sums). The windows put the
// row that begins a block's fresh sum at every place in a vector of four rows.
TEST(ExtendedFirstPass, MassIndexOverRangesThatStartLateVanishOrTurnNegative) {
    for (std::uint64_t n : {1u, 3u, 4u, 5u, 6u, 7u, 9u, 17u, 18u, 25u, 29u, 30u, 31u, 32u, 33u, 200u}) {
        // Up to several stretches of its pass, a NaN range in a late one.
        for (std::size_t len : {16u, 17u, 18u, 40u, 100u, 5000u, 9000u, 10007u, 120000u}) {
            for (int kind : {0, 1, 2, 3, 4}) {
                Ohlcv b = testing::random_ohlcv(len, 11);
                if (kind == 1)
                    for (std::size_t t = 0; t < std::min<std::size_t>(len, 100); ++t) b.high[t] = testing::NaN;
                if (kind == 2)
                    for (std::size_t t = len / 4; t < len * 3 / 4; ++t) b.high[t] = b.low[t];
                if (kind == 3)
                    for (std::size_t t = len / 3; t < len / 2; ++t) std::swap(b.high[t], b.low[t]);
                if (kind == 4) b.high[len * 4 / 5] = testing::NaN;
                const std::string what =
                    "n " + std::to_string(n) + " len " + std::to_string(len) + " kind " + std::to_string(kind);
                const FirstPass got = group_a::mass_index_first(b.high, b.low, n, len);
                EXPECT_TRUE(bit_equal(got.rows(), group_a::mass_index(b.high, b.low, n))) << what;
                const auto want = group_a::mass_index_seed(b.high, b.low, n);
                ASSERT_EQ(got.state.has_value(), want.has_value()) << what;
                if (want) {
                    EXPECT_TRUE(bit_equal(*got.state, *want)) << what;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sarnel
