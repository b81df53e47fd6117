// The one-pass first reads of the running extended indicators: the values of the batch form and the
// state the seed form gives over the settled rows, bit for bit, NaN payloads and signs included.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>

#include "compute/indicators/group_a.h"
#include "compute/indicators/group_b.h"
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

struct OnePass {
    const char* name;
    std::function<FirstPass(const Ohlcv&, std::size_t)> first;
    std::function<V(const Ohlcv&)> batch;
    std::function<std::optional<IndicatorState>(const Ohlcv&)> seed;
};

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
                    if (want) EXPECT_TRUE(bit_equal(*got.state, *want)) << what;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sarnel
