// Momentum oscillators: Aroon, balance of power, CCI, intraday momentum, money flow, the momentum and
// rate-of-change family, TRIX, Williams %R and the ultimate oscillator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compute/simd.h"
#include "compute/state.h"
#include "compute/typed_input.h"

namespace sarnel::momentum {

// The momentum family's value of a row from its value v and its base b = x[i - n], over one row or
// two side by side; a zero base gives 0.0 (a NaN base is not zero).
inline constexpr auto mom_of = [](auto v, auto b) { return v - b; };
inline constexpr auto roc_of = [](auto v, auto b) { return simd::zero_where(b == 0.0, (v / b - 1.0) * 100.0); };
inline constexpr auto rocp_of = [](auto v, auto b) { return simd::zero_where(b == 0.0, v / b - 1.0); };
inline constexpr auto rocr_of = [](auto v, auto b) { return simd::zero_where(b == 0.0, v / b); };
inline constexpr auto rocr100_of = [](auto v, auto b) { return simd::zero_where(b == 0.0, (v / b) * 100.0); };

// Balance of power of one bar, or of four side by side (the lanes share a division).
inline constexpr auto bop_of = [](auto o, auto h, auto l, auto c) {
    using T = decltype(h - l);
    const T range = h - l;
    const T q = (c - o) / range;
    return range < 1e-14 ? T{} : q;
};

// [stage 1, stage 2, stage 3] of the triple EMA after the row the state describes.
inline constexpr std::size_t kTrixStateLen = 3;

std::vector<double> aroon_up(std::span<const double> high, std::uint64_t n);
std::vector<double> aroon_down(std::span<const double> low, std::uint64_t n);
std::vector<double> aroonosc(std::span<const double> high, std::span<const double> low, std::uint64_t n);
std::vector<double> bop(std::span<const double> open, std::span<const double> high, std::span<const double> low,
                        std::span<const double> close);
// The same over columns read as they are stored, all of one kind; nothing for a mix of kinds.
std::optional<std::vector<double>> bop_stored(const kernels::InputSpan& open, const kernels::InputSpan& high,
                                              const kernels::InputSpan& low, const kernels::InputSpan& close);
// The same values in a buffer nothing wrote before them (kernels::row_wise_fresh): a first read's column.
std::optional<Buffer<double>> bop_fresh(const kernels::InputSpan& open, const kernels::InputSpan& high,
                                        const kernels::InputSpan& low, const kernels::InputSpan& close);
// `origin` of the window-sum oscillators (cci, imi, mfi, ultosc): the absolute number of the input's first
// row, which places the restart rows of their sums.
std::vector<double> cci(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::uint64_t n, std::uint64_t origin = 0);
// The same over columns read as they are stored, all of one kind; nothing for a mix of kinds.
std::optional<std::vector<double>> cci_stored(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                              const kernels::InputSpan& close, std::uint64_t n,
                                              std::uint64_t origin = 0);
std::vector<double> imi(std::span<const double> open, std::span<const double> close, std::uint64_t n,
                        std::uint64_t origin = 0);
std::vector<double> mfi(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::span<const double> volume, std::uint64_t n, std::uint64_t origin = 0);
// The same over columns read as they are stored: prices of one kind, float64 or the volume's.
std::optional<std::vector<double>> mfi_stored(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                              const kernels::InputSpan& close, const kernels::InputSpan& volume,
                                              std::uint64_t n, std::uint64_t origin = 0);
// The same values in a buffer nothing wrote before them: a first read's column.
std::optional<Buffer<double>> mfi_fresh(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                        const kernels::InputSpan& close, const kernels::InputSpan& volume,
                                        std::uint64_t n, std::uint64_t origin = 0);

std::vector<double> mom(std::span<const double> x, std::uint64_t n);
std::vector<double> roc(std::span<const double> x, std::uint64_t n);
std::vector<double> rocp(std::span<const double> x, std::uint64_t n);
std::vector<double> rocr(std::span<const double> x, std::uint64_t n);
std::vector<double> rocr100(std::span<const double> x, std::uint64_t n);
// The same over a column read as it is stored, each row written once into fresh memory.
Buffer<double> mom_stored(const kernels::InputSpan& x, std::uint64_t n);
Buffer<double> roc_stored(const kernels::InputSpan& x, std::uint64_t n);
Buffer<double> rocp_stored(const kernels::InputSpan& x, std::uint64_t n);
Buffer<double> rocr_stored(const kernels::InputSpan& x, std::uint64_t n);
Buffer<double> rocr100_stored(const kernels::InputSpan& x, std::uint64_t n);

// The seed form of TRIX is the triple-EMA seed of the cascaded averages.
std::vector<double> trix(std::span<const double> x, std::uint64_t n);
// The values with the three stages after row `settled` - 1 (absent when not seeded by then), in one pass.
// With `fresh`, the values are in FirstPass::fresh (memory nothing filled first).
FirstPass trix_first(std::span<const double> x, std::uint64_t n, std::size_t settled, bool fresh = false);
std::optional<Resumed> trix_resume(std::span<const double> x, std::uint64_t n, std::size_t start,
                                   std::span<const double> state);
std::optional<double> trix_peek(std::span<const double> x, std::uint64_t n, std::size_t row,
                                std::span<const double> state);

std::vector<double> willr(std::span<const double> high, std::span<const double> low,
                          std::span<const double> close, std::uint64_t n);
// The same by the block method over columns read as they are stored, all of one kind; nothing for a mix
// of kinds or where the block method cannot give the values (the caller then converts the columns).
std::optional<std::vector<double>> willr_stored(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                                const kernels::InputSpan& close, std::uint64_t n);
// Weights 4, 2 and 1 for p1, p2 and p3, in argument order.
std::vector<double> ultosc(std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
                           std::uint64_t origin = 0);

// The two paths behind willr, exposed so tests can hold them equal.
namespace detail {
// The window extremes by rescans (every input).
std::vector<double> willr_rescan(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::uint64_t n);
// The extremes by the block method; absent when a high or low is NaN or zero, or no row has a value.
std::optional<std::vector<double>> willr_blocks(std::span<const double> high, std::span<const double> low,
                                                std::span<const double> close, std::uint64_t n);
// Every row one at a time: the reference the side-by-side segments of imi and ultosc equal.
std::vector<double> imi_rows(std::span<const double> open, std::span<const double> close, std::uint64_t n,
                             std::uint64_t origin = 0);
std::vector<double> ultosc_rows(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
                                std::uint64_t origin = 0);
// The MFI's sums from a ring of the last n flows, one row at a time, at every period: the reference its
// stretches of rows (row by row and side by side) equal.
std::vector<double> mfi_ring(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<const double> volume, std::uint64_t n,
                             std::uint64_t origin = 0);
}  // namespace detail

}  // namespace sarnel::momentum
