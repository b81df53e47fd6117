// True range, its Wilder average (ATR) and the ATR as a percentage of the close (NATR). `atr` and
// `natr` continue from the one-value state [atr]; `tr` has no state.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "compute/kernels.h"
#include "compute/segment_lanes.h"
#include "compute/state.h"

namespace sarnel::volatility {

// True range of row i >= 1: the larger of h - l, |h - prev close| and |l - prev close|, where a NaN
// operand gives way to the other (NaN only when all three are NaN). One row (double), or four rows
// (lanes::F64x4) with the same result in each lane.
inline double true_range(double h, double l, double prev_close) noexcept {
    return kernels::max_ignore_nan(kernels::max_ignore_nan(h - l, std::abs(h - prev_close)), std::abs(l - prev_close));
}

// The four-row form selects the same operand with max instructions alone (a > b ? a : b, which gives
// the second operand when either is NaN) instead of a compare and a blend per pair: the two distances
// are +0 or more, or NaN, and a NaN one made -inf loses to every value; h - l, as the first operand,
// gives way to the other when NaN. Only where no operand is a number, or h - l is -inf and both
// distances NaN, does that come to -inf, and h - l is the answer there. `floor` is
// true_range_floor(), which a loop takes once before its rows.
inline kernels::lanes::F64x4 true_range_floor() noexcept {
    double lowest = -std::numeric_limits<double>::infinity();
#if defined(__GNUC__) && defined(__x86_64__)
    // Hidden from the optimiser: compared with a known constant, a > b ? a : b is built as a compare and
    // a blend rather than one max instruction.
    asm("" : "+x"(lowest));
#endif
    return kernels::lanes::splat(lowest);
}
inline kernels::lanes::F64x4 true_range(kernels::lanes::F64x4 h, kernels::lanes::F64x4 l,
                                        kernels::lanes::F64x4 prev_close, kernels::lanes::F64x4 floor) noexcept {
    namespace lanes = kernels::lanes;
    const auto larger = [](lanes::F64x4 a, lanes::F64x4 b) { return a > b ? a : b; };
    const lanes::F64x4 range = h - l;
    const lanes::F64x4 r = larger(larger(range, larger(lanes::abs(h - prev_close), floor)),
                                  larger(lanes::abs(l - prev_close), floor));
    return lanes::select(r == floor, range, r);
}
inline kernels::lanes::F64x4 true_range(kernels::lanes::F64x4 h, kernels::lanes::F64x4 l,
                                        kernels::lanes::F64x4 prev_close) noexcept {
    return true_range(h, l, prev_close, true_range_floor());
}

std::vector<double> tr(std::span<const double> h, std::span<const double> l, std::span<const double> c);
// The same over columns read as they are stored, all three of one kind; nothing for a mix of kinds.
std::optional<std::vector<double>> tr_stored(const kernels::InputSpan& h, const kernels::InputSpan& l,
                                             const kernels::InputSpan& c);
std::vector<double> atr(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                        std::uint64_t n);
std::vector<double> natr(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                         std::uint64_t n);

// The batch values and, from the same pass, atr_seed's state over the first `settled` rows (NATR
// continues from the ATR's state).
FirstPass atr_first(std::span<const double> h, std::span<const double> l, std::span<const double> c, std::uint64_t n,
                    std::uint64_t settled);
FirstPass natr_first(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                     std::uint64_t n, std::uint64_t settled);
// The same over columns read as they are stored; nothing unless the three are of one kind.
std::optional<FirstPass> atr_first_stored(const kernels::InputSpan& h, const kernels::InputSpan& l,
                                          const kernels::InputSpan& c, std::uint64_t n, std::uint64_t settled);
std::optional<FirstPass> natr_first_stored(const kernels::InputSpan& h, const kernels::InputSpan& l,
                                           const kernels::InputSpan& c, std::uint64_t n, std::uint64_t settled);

std::optional<IndicatorState> atr_seed(std::span<const double> h, std::span<const double> l,
                                       std::span<const double> c, std::uint64_t n);
// Rows r .. L-1 from the state of row r-1; absent when r = 0 or the state is not one value.
std::optional<Resumed> atr_resume(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                  std::uint64_t n, std::uint64_t r, std::span<const double> state);
// The same rows as NATR values; the state stays the ATR's.
std::optional<Resumed> natr_resume(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                   std::uint64_t n, std::uint64_t r, std::span<const double> state);
// The ATR of row r (0 < r < L) from the state of row r-1; the state is not changed.
std::optional<double> atr_peek(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                               std::uint64_t n, std::uint64_t r, std::span<const double> state);
// NATR of row r: (atr / close) * 100 with the ATR of atr_peek.
std::optional<double> natr_peek(std::span<const double> h, std::span<const double> l, std::span<const double> c,
                                std::uint64_t n, std::uint64_t r, std::span<const double> state);

}  // namespace sarnel::volatility
