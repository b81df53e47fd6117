// The moving-average type switch: a `MaType` code 0..8 picks the average several commands take as an
// argument (ma, apo, ppo, mavp, macdext). The binder bounds the code, so a code above 8 is a broken
// invariant, not a user's mistake.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sarnel::exec {

// 0 SMA, 1 EMA, 2 WMA, 3 DEMA, 4 TEMA, 5 TRIMA, 6 KAMA, 7 MAMA (limits 0.5 and 0.05; n unused), 8 T3 (v = 0.7).
using MaType = std::uint64_t;
inline constexpr MaType kMaTypeCount = 9;

std::vector<double> ma_by_type(std::span<const double> values, std::uint64_t n, MaType code);
// Rows before the first value of `ma_by_type` on NaN-free input (n - 1 taken as 0 when n is 0).
std::uint64_t ma_type_lookback(std::uint64_t n, MaType code);

}  // namespace sarnel::exec
