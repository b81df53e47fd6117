// Wilder's directional movement: +DM, -DM, +DI, -DI, DX, ADX and ADXR, each in batch, seed, resume and
// peek forms. State layouts (each describes the row after the last one consumed):
//   plus_dm [S+]; minus_dm [S-]; plus_di [S+, T]; minus_di [S-, T]; dx [S+, S-, T];
//   adx [S+, S-, T, ADX]; adxr [S+, S-, T, then the ADX of the last n rows, oldest first].
// The smoothed sums start as plain sums over bars 1..n-1 at row n-1, then s <- fma(1 - 1/n, s, term).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/state.h"

namespace sarnel::directional {

using Span = std::span<const double>;

std::vector<double> plus_dm(Span high, Span low, std::uint64_t n);
std::vector<double> minus_dm(Span high, Span low, std::uint64_t n);
std::vector<double> plus_di(Span high, Span low, Span close, std::uint64_t n);
std::vector<double> minus_di(Span high, Span low, Span close, std::uint64_t n);
std::vector<double> dx(Span high, Span low, Span close, std::uint64_t n);
std::vector<double> adx(Span high, Span low, Span close, std::uint64_t n);
std::vector<double> adxr(Span high, Span low, Span close, std::uint64_t n);

// The batch values and, from the same pass, the seed form's state over the first `settled` rows.
FirstPass plus_dm_first(Span high, Span low, std::uint64_t n, std::uint64_t settled);
FirstPass minus_dm_first(Span high, Span low, std::uint64_t n, std::uint64_t settled);
FirstPass plus_di_first(Span high, Span low, Span close, std::uint64_t n, std::uint64_t settled);
FirstPass minus_di_first(Span high, Span low, Span close, std::uint64_t n, std::uint64_t settled);
FirstPass dx_first(Span high, Span low, Span close, std::uint64_t n, std::uint64_t settled);
FirstPass adx_first(Span high, Span low, Span close, std::uint64_t n, std::uint64_t settled);
FirstPass adxr_first(Span high, Span low, Span close, std::uint64_t n, std::uint64_t settled);

std::optional<IndicatorState> plus_dm_seed(Span high, Span low, std::uint64_t n);
std::optional<IndicatorState> minus_dm_seed(Span high, Span low, std::uint64_t n);
std::optional<IndicatorState> plus_di_seed(Span high, Span low, Span close, std::uint64_t n);
std::optional<IndicatorState> minus_di_seed(Span high, Span low, Span close, std::uint64_t n);
std::optional<IndicatorState> dx_seed(Span high, Span low, Span close, std::uint64_t n);
std::optional<IndicatorState> adx_seed(Span high, Span low, Span close, std::uint64_t n);
std::optional<IndicatorState> adxr_seed(Span high, Span low, Span close, std::uint64_t n);

// Rows start .. L-1 from the state of row start-1; absent when start = 0, n = 0 or the state is not
// of its layout's length.
std::optional<Resumed> plus_dm_resume(Span high, Span low, std::uint64_t n, std::uint64_t start, Span state);
std::optional<Resumed> minus_dm_resume(Span high, Span low, std::uint64_t n, std::uint64_t start, Span state);
std::optional<Resumed> plus_di_resume(Span high, Span low, Span close, std::uint64_t n, std::uint64_t start,
                                      Span state);
std::optional<Resumed> minus_di_resume(Span high, Span low, Span close, std::uint64_t n, std::uint64_t start,
                                       Span state);
std::optional<Resumed> dx_resume(Span high, Span low, Span close, std::uint64_t n, std::uint64_t start, Span state);
std::optional<Resumed> adx_resume(Span high, Span low, Span close, std::uint64_t n, std::uint64_t start, Span state);
std::optional<Resumed> adxr_resume(Span high, Span low, Span close, std::uint64_t n, std::uint64_t start,
                                   Span state);

// The value of row r (0 < r < L) from the state of row r-1; the state is not changed.
std::optional<double> plus_dm_peek(Span high, Span low, std::uint64_t n, std::uint64_t row, Span state);
std::optional<double> minus_dm_peek(Span high, Span low, std::uint64_t n, std::uint64_t row, Span state);
std::optional<double> plus_di_peek(Span high, Span low, Span close, std::uint64_t n, std::uint64_t row, Span state);
std::optional<double> minus_di_peek(Span high, Span low, Span close, std::uint64_t n, std::uint64_t row, Span state);
std::optional<double> dx_peek(Span high, Span low, Span close, std::uint64_t n, std::uint64_t row, Span state);
std::optional<double> adx_peek(Span high, Span low, Span close, std::uint64_t n, std::uint64_t row, Span state);
std::optional<double> adxr_peek(Span high, Span low, Span close, std::uint64_t n, std::uint64_t row, Span state);

// NaN before `start` (everywhere when start >= length); from it (100 * num) / den, or 0.0 where
// |den| < 1e-14.
std::vector<double> di_ratio(Span numerator, Span denominator, std::uint64_t start);
// (S+, S-, T) after the last row; absent when n = 0 or n >= L.
std::optional<std::array<double, 3>> dm_tr_state(Span high, Span low, Span close, std::uint64_t n);

}  // namespace sarnel::directional
