// Extended indicators of group A: the volume-flow family (force index, negative and positive volume
// indexes, price-volume trend, Chaikin money flow, ease of movement) and the momentum and range family
// (true strength index, mass index, know sure thing, psychological line, detrended price oscillator,
// choppiness index, Connors RSI).
//
// efi, nvi/pvi, pvt, tsi and mass_index continue from a saved state (layouts below, each describing
// the indicator after its last final row). Seed, resume and peek repeat the batch arithmetic, every
// exponential step one fused multiply-add, so a refreshed column equals the batch column. Every
// resume and peek refuses (absent result) a state of the wrong length, row 0 and a row past the data.
//
// A result is as long as its first input; inputs are read only over the rows all of them hold, the
// rest of the result stays NaN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/indicators/group_util.h"
#include "compute/state.h"

namespace sarnel::group_a {

inline constexpr std::size_t kEfiStateLen = 2;     // [force-index EMA, close]
inline constexpr std::size_t kNviPviStateLen = 3;  // [index, close, volume]
inline constexpr std::size_t kPvtStateLen = 2;     // [running total, close]
inline constexpr std::size_t kTsiStateLen = 5;     // [ema(m), ema(ema(m)), ema(|m|), ema(ema(|m|)), close]
// [ema(range), ema(ema(range)), ratio sum, the last n ratios oldest first, the restart phase of the
// next row (its row number modulo the ratio sum's restart period)]
inline std::uint64_t mass_index_state_len(std::uint64_t n) { return sat_add(n, 4); }

// Force index: the EMA over n of (close change) x volume.
std::vector<double> raw_force(std::span<const double> close, std::span<const double> volume);
std::vector<double> efi(std::span<const double> close, std::span<const double> volume, std::uint64_t n);
FirstPass efi_first(std::span<const double> close, std::span<const double> volume, std::uint64_t n, std::size_t settled);
std::optional<IndicatorState> efi_seed(std::span<const double> close, std::span<const double> volume,
                                       std::uint64_t n);
std::optional<Resumed> efi_resume(std::span<const double> close, std::span<const double> volume, std::uint64_t n,
                                  std::size_t start, std::span<const double> state);
std::optional<double> efi_peek(std::span<const double> close, std::span<const double> volume, std::uint64_t n,
                               std::size_t i, std::span<const double> state);

// Volume indexes from 1000; `nvi` true moves the index on bars whose volume fell, false on bars whose
// volume rose.
std::vector<double> nvi_pvi(std::span<const double> close, std::span<const double> volume, bool nvi);
// The values with the state after row settled - 1, in one pass.
FirstPass nvi_pvi_first(std::span<const double> close, std::span<const double> volume, bool nvi, std::size_t settled);
std::optional<IndicatorState> nvi_pvi_seed(std::span<const double> close, std::span<const double> volume, bool nvi);
std::optional<Resumed> nvi_pvi_resume(std::span<const double> close, std::span<const double> volume,
                                      std::size_t start, std::span<const double> state, bool nvi);
std::optional<double> nvi_peek(std::span<const double> close, std::span<const double> volume, std::size_t i,
                               std::span<const double> state);
std::optional<double> pvi_peek(std::span<const double> close, std::span<const double> volume, std::size_t i,
                               std::span<const double> state);

std::vector<double> pvt(std::span<const double> close, std::span<const double> volume);
FirstPass pvt_first(std::span<const double> close, std::span<const double> volume, std::size_t settled);
std::optional<IndicatorState> pvt_seed(std::span<const double> close, std::span<const double> volume);
std::optional<Resumed> pvt_resume(std::span<const double> close, std::span<const double> volume, std::size_t start,
                                  std::span<const double> state);
std::optional<double> pvt_peek(std::span<const double> close, std::span<const double> volume, std::size_t i,
                               std::span<const double> state);

// `origin` of the window-sum indicators (cmf, emv, kst, psy, dpo, chop): the absolute number of the
// inputs' first row, which places the restart rows of their sums.
std::vector<double> cmf(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::span<const double> volume, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> emv(std::span<const double> high, std::span<const double> low, std::span<const double> volume,
                        std::uint64_t n, std::uint64_t origin = 0);

std::vector<double> tsi(std::span<const double> close, std::uint64_t long_n, std::uint64_t short_n);
std::optional<IndicatorState> tsi_seed(std::span<const double> close, std::uint64_t long_n, std::uint64_t short_n);
// The values with the state after row settled - 1, in one pass.
FirstPass tsi_first(std::span<const double> close, std::uint64_t long_n, std::uint64_t short_n, std::size_t settled);
std::optional<Resumed> tsi_resume(std::span<const double> close, std::uint64_t long_n, std::uint64_t short_n,
                                  std::size_t start, std::span<const double> state);
std::optional<double> tsi_peek(std::span<const double> close, std::uint64_t long_n, std::uint64_t short_n,
                               std::size_t i, std::span<const double> state);

// The resumed sum is a running total of its own, so resumed values may differ from the batch (which
// forms the sum as the window mean times n) in the last bits.
std::vector<double> mass_index(std::span<const double> high, std::span<const double> low, std::uint64_t n);
std::optional<IndicatorState> mass_index_seed(std::span<const double> high, std::span<const double> low,
                                              std::uint64_t n);
// The values with the seed's state after row settled - 1, the averages computed once for both.
FirstPass mass_index_first(std::span<const double> high, std::span<const double> low, std::uint64_t n,
                           std::size_t settled);
std::optional<Resumed> mass_index_resume(std::span<const double> high, std::span<const double> low, std::uint64_t n,
                                         std::size_t start, std::span<const double> state);
std::optional<double> mass_index_peek(std::span<const double> high, std::span<const double> low, std::uint64_t n,
                                      std::size_t i, std::span<const double> state);

// The rate of change of x over p rows for each row of the range (NaN below p), in percent.
std::vector<double> kst_roc(RowRange rows, std::uint64_t p, std::span<const double> x);
std::vector<double> kst(std::span<const double> close, std::uint64_t origin = 0);
std::vector<double> psy(std::span<const double> close, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> dpo(std::span<const double> close, std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> chop(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                         std::uint64_t n, std::uint64_t origin = 0);
std::vector<double> crsi(std::span<const double> close, std::uint64_t rsi_n, std::uint64_t streak_n,
                         std::uint64_t rank_n);
// State: [the close RSI's average gain and loss, the streak RSI's average gain and loss, the last
// streak]. The percent rank reads the rows before from the input.
// Absent until the rank's k + 1 rows exist.
// The values with the state after row settled - 1, each RSI in one pass.
FirstPass crsi_first(std::span<const double> close, std::uint64_t rsi_n, std::uint64_t streak_n, std::uint64_t rank_n,
                     std::size_t settled);
std::optional<IndicatorState> crsi_seed(std::span<const double> close, std::uint64_t rsi_n, std::uint64_t streak_n,
                                        std::uint64_t rank_n);
std::optional<Resumed> crsi_resume(std::span<const double> close, std::uint64_t rsi_n, std::uint64_t streak_n,
                                   std::uint64_t rank_n, std::size_t start, std::span<const double> state);

// The paths behind crsi's percent rank (the public one picks by k), exposed so tests can hold them
// equal: for each row above k,
// the share (in percent) of the k values before it that lie strictly below it (0 for a NaN row).
namespace detail {
// kst by its four rates, four averages and their sum, each a vector of its own: the reference the
// one pass equals.
std::vector<double> kst_composed(std::span<const double> close, std::uint64_t origin = 0);
std::vector<double> percent_rank(std::span<const double> pct, std::uint64_t k);
std::vector<double> percent_rank_direct(std::span<const double> pct, std::uint64_t k);
std::vector<double> percent_rank_sorted(std::span<const double> pct, std::uint64_t k);
}  // namespace detail

}  // namespace sarnel::group_a
