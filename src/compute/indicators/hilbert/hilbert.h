// The Hilbert-transform family: dominant-cycle period and phase, phasor components, sine wave,
// instantaneous trendline, trend-versus-cycle mode, and the MESA adaptive moving average.
//
// Batch forms give a vector of the input's length, NaN before their first value row (32 for the
// period, phasor and MAMA; 63 for the others). Seed forms give the state after the last row (absent
// below 13 rows). Resume forms continue from `start` with the state after row start - 1.
//
// The engine picks odd or even buffers by the parity of the absolute row, so every resume form takes
// `row_origin`, the count of rows cut from the front of the sequence since the state's rows were
// numbered: row i of `p` is absolute row row_origin + i. Resumed rows whose absolute number lies
// below the batch form's first value row are NaN (the state still advances). A resume refuses
// (absent) a state whose length is not its layout's, a state holding a ring position or Hilbert
// index this system never writes, a start row of 12 or less, and a start too close to the front of
// `p` for the rows the step reads back (3 rows; 50 for the trendline and trend mode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/indicators/hilbert/engine.h"

namespace sarnel::hilbert {

// State layout lengths (the first 54 slots are always the saved engine).
inline constexpr std::size_t kEngineLayout = 54;
inline constexpr std::size_t kPhaseLayout = 106;
inline constexpr std::size_t kTrendlineLayout = 57;
inline constexpr std::size_t kTrendModeLayout = 111;
inline constexpr std::size_t kMamaLayout = 57;

// First rows that get a value in the batch forms.
inline constexpr std::size_t kCycleFirstRow = 32;  // ht_dcperiod, ht_phasor, mama
inline constexpr std::size_t kPhaseFirstRow = 63;  // ht_dcphase, ht_sine, ht_trendline, ht_trendmode

struct SineLines {
    std::vector<double> sine;
    std::vector<double> lead_sine;
};

std::vector<double> ht_dcperiod(std::span<const double> p);
// selector 0: in-phase I1; non-zero: quadrature Q1.
std::vector<double> ht_phasor(std::span<const double> p, std::uint8_t selector);
std::vector<double> ht_dcphase(std::span<const double> p);
SineLines ht_sine(std::span<const double> p);
std::vector<double> ht_trendline(std::span<const double> p);
std::vector<double> ht_trendmode(std::span<const double> p);
// selector 0: mama; non-zero: fama.
std::vector<double> mama(std::span<const double> p, double fast, double slow, std::uint8_t selector);

// First reads: the batch values and, from the same pass, the seed form's state over rows
// 0 .. settled - 1 (absent as that seed is).
FirstPass ht_dcperiod_first(std::span<const double> p, std::size_t settled);
FirstPass ht_phasor_first(std::span<const double> p, std::uint8_t selector, std::size_t settled);
FirstPass ht_dcphase_first(std::span<const double> p, std::size_t settled);
// selector 0: sine; non-zero: lead sine.
FirstPass ht_sine_first(std::span<const double> p, std::uint8_t selector, std::size_t settled);
FirstPass ht_trendline_first(std::span<const double> p, std::size_t settled);
FirstPass ht_trendmode_first(std::span<const double> p, std::size_t settled);
FirstPass mama_first(std::span<const double> p, double fast, double slow, std::uint8_t selector, std::size_t settled);

std::optional<IndicatorState> ht_dcperiod_seed(std::span<const double> p);
std::optional<IndicatorState> ht_dcphase_seed(std::span<const double> p);
std::optional<IndicatorState> ht_trendline_seed(std::span<const double> p);
std::optional<IndicatorState> ht_trendmode_seed(std::span<const double> p);
std::optional<IndicatorState> mama_seed(std::span<const double> p, double fast, double slow);

std::optional<Resumed> ht_dcperiod_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                          std::span<const double> state);
std::optional<Resumed> ht_phasor_resume(std::span<const double> p, std::uint8_t selector, std::size_t start,
                                        std::uint64_t row_origin, std::span<const double> state);
std::optional<Resumed> ht_dcphase_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                         std::span<const double> state);
// selector 0: sine; non-zero: lead sine.
std::optional<Resumed> ht_sine_resume(std::span<const double> p, std::uint8_t selector, std::size_t start,
                                      std::uint64_t row_origin, std::span<const double> state);
std::optional<Resumed> ht_trendline_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                           std::span<const double> state);
std::optional<Resumed> ht_trendmode_resume(std::span<const double> p, std::size_t start, std::uint64_t row_origin,
                                           std::span<const double> state);
std::optional<Resumed> mama_resume(std::span<const double> p, double fast, double slow, std::uint8_t selector,
                                   std::size_t start, std::uint64_t row_origin, std::span<const double> state);

}  // namespace sarnel::hilbert
