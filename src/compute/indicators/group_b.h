// Extended indicators of group B: supertrend and the Keltner channel, the swing and accumulation
// lines (asi, wad), price levels (pivot points, CDP, MIKE, Ichimoku), the oscillators of group B
// (relative vigor, stochastic momentum, TTM squeeze, vortex, Coppock, DKX) and the volume ratios
// (VR, WVAD, BRAR) with the window sum they share.
//
// supertrend, keltner_band, asi and wad continue from a saved state (layouts below, each describing
// the indicator after its last final row); seed, resume and peek repeat the batch arithmetic. Every
// resume and peek refuses (absent result) a state of the wrong length, row 0 and a row past the data.
//
// Note the input order of the Keltner functions: close first, then high and low.
//
// A result is as long as its first input (the `chikou` line: as long as close); inputs are read only
// over the rows all of them hold, the rest of the result stays NaN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/indicators/group_util.h"
#include "compute/state.h"

namespace sarnel::group_b {

inline constexpr std::size_t kSupertrendStateLen = 5;  // [direction, upper, lower, close, atr]
inline constexpr std::size_t kKeltnerStateLen = 2;     // [ema of close, atr]
inline constexpr std::size_t kAsiStateLen = 3;         // [index, close, open]
inline constexpr std::size_t kWadStateLen = 2;         // [line, close]

// ---- supertrend: `direction` true gives the trend (+1 up, -1 down), false the line ----
// A period of 0 gives all NaN and no seed.
std::vector<double> supertrend(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::uint64_t p, double m, bool direction);
std::optional<IndicatorState> supertrend_seed(std::span<const double> high, std::span<const double> low,
                                              std::span<const double> close, std::uint64_t p, double m);
// The values with the seed's state over the first `settled` rows, the average true range run once.
FirstPass supertrend_first(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                           std::uint64_t p, double m, bool direction, std::size_t settled);
std::optional<Resumed> supertrend_resume(std::span<const double> high, std::span<const double> low,
                                         std::span<const double> close, std::uint64_t p, double m, bool direction,
                                         std::size_t r, std::span<const double> state);
std::optional<double> supertrend_peek(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close, std::uint64_t p, double m, bool direction,
                                      std::size_t i, std::span<const double> state);

// ---- Keltner channel: EMA(close, e) +/- m x ATR(a); `upper` picks the band ----
std::vector<double> keltner_band(std::span<const double> close, std::span<const double> high,
                                 std::span<const double> low, std::uint64_t e, std::uint64_t a, double m, bool upper);
std::optional<IndicatorState> keltner_seed(std::span<const double> close, std::span<const double> high,
                                           std::span<const double> low, std::uint64_t e, std::uint64_t a);
// The values with the seed's state over the first `settled` rows, the EMA and the ATR run once each.
FirstPass keltner_first(std::span<const double> close, std::span<const double> high, std::span<const double> low,
                        std::uint64_t e, std::uint64_t a, double m, bool upper, std::size_t settled);
std::optional<Resumed> keltner_resume(std::span<const double> close, std::span<const double> high,
                                      std::span<const double> low, std::uint64_t e, std::uint64_t a, double m,
                                      bool upper, std::size_t r, std::span<const double> state);
std::optional<double> keltner_peek(std::span<const double> close, std::span<const double> high,
                                   std::span<const double> low, std::uint64_t e, std::uint64_t a, double m,
                                   bool upper, std::size_t i, std::span<const double> state);
// The channel width 2m x ATR / EMA; NaN where the EMA is exactly 0. Continued from the Keltner state.
std::vector<double> kcw(std::span<const double> close, std::span<const double> high, std::span<const double> low,
                        std::uint64_t e, std::uint64_t a, double m);
FirstPass kcw_first(std::span<const double> close, std::span<const double> high, std::span<const double> low,
                    std::uint64_t e, std::uint64_t a, double m, std::size_t settled);
std::optional<Resumed> kcw_resume(std::span<const double> close, std::span<const double> high,
                                  std::span<const double> low, std::uint64_t e, std::uint64_t a, double m,
                                  std::size_t r, std::span<const double> state);

// ---- accumulative swing index with limit move t, and the Williams A/D line ----
std::vector<double> asi(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, double t);
FirstPass asi_first(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                    std::span<const double> close, double t, std::size_t settled);
std::optional<IndicatorState> asi_seed(std::span<const double> open, std::span<const double> high,
                                       std::span<const double> low, std::span<const double> close, double t);
std::optional<Resumed> asi_resume(std::span<const double> open, std::span<const double> high,
                                  std::span<const double> low, std::span<const double> close, double t,
                                  std::size_t r, std::span<const double> state);
std::vector<double> wad(std::span<const double> high, std::span<const double> low, std::span<const double> close);
FirstPass wad_first(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                    std::size_t settled);
std::optional<IndicatorState> wad_seed(std::span<const double> high, std::span<const double> low,
                                       std::span<const double> close);
std::optional<Resumed> wad_resume(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::size_t r, std::span<const double> state);
std::optional<double> wad_peek(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::size_t i, std::span<const double> state);

// ---- levels; a selector beyond the table gives level 0 ----
// 0 pivot, 1 r1, 2 s1, 3 r2, 4 s2, 5 r3, 6 s3 (from the previous bar)
std::vector<double> pivot_points(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::uint8_t selector);
// 0 cdp, 1 ah, 2 nh, 3 nl, 4 al (from the previous bar)
std::vector<double> cdp(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::uint8_t selector);
// 0 weakr, 1 midr, 2 strongr, 3 weaks, 4 mids, 5 strongs
std::vector<double> mike(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                         std::uint64_t n, std::uint8_t selector);
// 0 tenkan, 1 kijun, 2 senkou_a, 3 senkou_b, 4 chikou (close unshifted)
std::vector<double> ichimoku(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
                             std::uint8_t selector);
// (highest high over n + lowest low over n) x 0.5
std::vector<double> ichimoku_midline(std::span<const double> high, std::span<const double> low, std::uint64_t n);
// Row t holds x[t - n]; rows before n hold NaN.
std::vector<double> lag(std::span<const double> x, std::uint64_t n);

// ---- oscillators ----
// `origin` of the window-sum indicators here and below: the absolute number of the inputs' first row,
// which places the restart rows of their sums.
std::vector<double> relative_vigor(std::span<const double> open, std::span<const double> high,
                                   std::span<const double> low, std::span<const double> close, std::uint64_t n,
                                   std::uint64_t origin = 0);
std::vector<double> relative_vigor_signal(std::span<const double> open, std::span<const double> high,
                                          std::span<const double> low, std::span<const double> close,
                                          std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> stoch_momentum(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::uint64_t n, std::uint64_t m);
std::vector<double> stoch_momentum_signal(std::span<const double> high, std::span<const double> low,
                                          std::span<const double> close, std::uint64_t n, std::uint64_t m,
                                          std::uint64_t s);
// State: [the two EMAs of the distance from the midpoint, the two EMAs of the range] and, for the
// signal (s > 0), its EMA; every EMA seeded. A line a NaN left missing for good has the missing-for-good
// state instead, and continues as NaN. The window's extremes are read from the rows before.
std::optional<IndicatorState> stoch_momentum_seed(std::span<const double> high, std::span<const double> low,
                                                  std::span<const double> close, std::uint64_t n, std::uint64_t m,
                                                  std::uint64_t s);
// The values with the seed's state over the first `settled` rows, every average run once.
FirstPass stoch_momentum_first(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::uint64_t n, std::uint64_t m, std::uint64_t s,
                               std::size_t settled);
std::optional<Resumed> stoch_momentum_resume(std::span<const double> high, std::span<const double> low,
                                             std::span<const double> close, std::uint64_t n, std::uint64_t m,
                                             std::uint64_t s, std::size_t r, std::span<const double> state);
namespace detail {
// stoch_momentum_first taking frames of `long_rows` rows and more a row at a time past their first rows,
// where stoch_momentum_first itself does so from the length on where its columns together outgrow the
// blocks the allocator keeps: the same values and state.
FirstPass stoch_momentum_first_long_from(std::span<const double> high, std::span<const double> low,
                                         std::span<const double> close, std::uint64_t n, std::uint64_t m,
                                         std::uint64_t s, std::size_t settled, std::size_t long_rows);
}  // namespace detail
std::vector<double> ttm_squeeze(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::uint64_t n, std::uint64_t origin = 0);
// 1 where the Bollinger band (kb) lies strictly inside the Keltner band (kk, simple mean true range).
std::vector<double> ttm_squeeze_on(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::uint64_t n, double kb, double kk,
                                   std::uint64_t origin = 0);
std::vector<double> vortex(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                           std::uint64_t n, bool plus, std::uint64_t origin = 0);
// vortex into memory nothing filled first (a vector zeroes the rows it grows by).
Buffer<double> vortex_fresh(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                            std::uint64_t n, bool plus, std::uint64_t origin = 0);
std::vector<double> coppock(std::span<const double> x, std::uint64_t w, std::uint64_t r1, std::uint64_t r2,
                            std::uint64_t origin = 0);
// (x[t] / x[t-k] - 1) x 100 for each row t of the range, NaN where t < k.
std::vector<double> coppock_roc(std::span<const double> x, std::uint64_t k, RowRange rows);
std::vector<double> dkx(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::uint64_t origin = 0);
std::vector<double> dkx_ma(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::uint64_t n, std::uint64_t origin = 0);

// ---- volume ratios ----
// The n-row sum, formed as the rolling mean times n (a row with a NaN in its window is NaN), each
// window's mean from its own rows. window_mean is that mean, for a caller that multiplies by n in a
// pass of its own.
std::vector<double> window_sum(std::span<const double> x, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> window_mean(std::span<const double> x, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> vr(std::span<const double> close, std::span<const double> volume, std::uint64_t n,
                       std::uint64_t origin = 0);
std::vector<double> wvad(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<const double> volume, std::uint64_t n,
                         std::uint64_t origin = 0);
std::vector<double> brar_ar(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                            std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> brar_br(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                            std::uint64_t n, std::uint64_t origin = 0);

}  // namespace sarnel::group_b
