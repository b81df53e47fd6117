// Volume indicators: on-balance volume, the accumulation/distribution line, its oscillator and the
// intraday intensity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compute/state.h"
#include "compute/typed_input.h"

namespace sarnel::volume {

// State layouts, describing the row after which they were taken.
inline constexpr std::size_t kObvStateLen = 2;    // [obv, close]
inline constexpr std::size_t kAdStateLen = 1;     // [ad]
inline constexpr std::size_t kAdoscStateLen = 3;  // [ad, fast ema, slow ema]

std::vector<double> obv(std::span<const double> close, std::span<const double> volume);
// The batch values and, from the same pass, the seed form's state over the first `settled` rows.
FirstPass obv_first(std::span<const double> close, std::span<const double> volume, std::uint64_t settled);
// The same over columns read as they are stored.
std::optional<FirstPass> obv_first_stored(const kernels::InputSpan& close, const kernels::InputSpan& volume,
                                          std::uint64_t settled);
std::optional<std::vector<double>> obv_seed(std::span<const double> close, std::span<const double> volume);
std::optional<Resumed> obv_resume(std::span<const double> close, std::span<const double> volume,
                                  std::size_t start, std::span<const double> state);
std::optional<double> obv_peek(std::span<const double> close, std::span<const double> volume, std::size_t row,
                               std::span<const double> state);

std::vector<double> ad(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                       std::span<const double> volume);
FirstPass ad_first(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                   std::span<const double> volume, std::uint64_t settled);
// The same over columns read as they are stored: prices of one kind, float64 or the volume's.
std::optional<FirstPass> ad_first_stored(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                         const kernels::InputSpan& close, const kernels::InputSpan& volume,
                                         std::uint64_t settled);
std::optional<std::vector<double>> ad_seed(std::span<const double> high, std::span<const double> low,
                                           std::span<const double> close, std::span<const double> volume);
std::optional<Resumed> ad_resume(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<const double> volume,
                                 std::size_t start, std::span<const double> state);
std::optional<double> ad_peek(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<const double> volume, std::size_t row,
                              std::span<const double> state);

std::vector<double> adosc(std::span<const double> high, std::span<const double> low,
                          std::span<const double> close, std::span<const double> volume, std::uint64_t fast,
                          std::uint64_t slow);
FirstPass adosc_first(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                      std::span<const double> volume, std::uint64_t fast, std::uint64_t slow, std::uint64_t settled);
// The same over columns read as they are stored: prices of one kind, float64 or the volume's.
std::optional<FirstPass> adosc_first_stored(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                            const kernels::InputSpan& close, const kernels::InputSpan& volume,
                                            std::uint64_t fast, std::uint64_t slow, std::uint64_t settled);
std::optional<std::vector<double>> adosc_seed(std::span<const double> high, std::span<const double> low,
                                              std::span<const double> close, std::span<const double> volume,
                                              std::uint64_t fast, std::uint64_t slow);
// Rows before the batch form's first value come back NaN while the state still advances, so a
// resumed tail equals a full computation.
std::optional<Resumed> adosc_resume(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<const double> volume,
                                    std::uint64_t fast, std::uint64_t slow, std::size_t start,
                                    std::span<const double> state);

std::vector<double> iii(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::span<const double> volume);

}  // namespace sarnel::volume
