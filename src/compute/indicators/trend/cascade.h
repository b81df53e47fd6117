// Averages built from chains of EMAs (all stages with alpha 2/(n+1)): dema (2 stages), tema (3) and
// Tillson's t3 (6, combined by a volume factor), continued from the stage values [e1, ..., ek]; and the
// triangular average trima, recomputed in full.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compute/kernels.h"
#include "compute/recurrence.h"
#include "compute/state.h"

namespace sarnel::cascade {

template <std::size_t K>
using Stages = std::array<double, K>;

// The value of each chain from its stages, for one row (double) or several side by side (vectors: the
// same operations lane by lane). Segments run side by side on long inputs: enough to hide a row's
// latency, few enough that every segment's stages stay in registers. (t3 runs its segments in vector
// lanes.)
struct Dema {
    static constexpr std::size_t K = 2;
    static constexpr std::size_t Segments = kernels::recurrence::kSegments;
    template <class T>
    T operator()(const std::array<T, 2>& e) const noexcept {
        return 2.0 * e[0] - e[1];
    }
};
struct Tema {
    static constexpr std::size_t K = 3;
    static constexpr std::size_t Segments = 4;
    template <class T>
    T operator()(const std::array<T, 3>& e) const noexcept {
        return (3.0 * e[0] - 3.0 * e[1]) + e[2];
    }
};
struct T3 {
    static constexpr std::size_t K = 6;
    double c1, c2, c3, c4;
    explicit T3(double v)
        : c1((v * v) * (-v)),
          c2(3.0 * ((v * v) - c1)),
          c3((v * v) * (-6.0) - 3.0 * (v - c1)),
          c4(3.0 * (v * v) + ((3.0 * v + 1.0) - c1)) {}
    template <class T>
    T operator()(const std::array<T, 6>& e) const noexcept {
        return c4 * e[2] + (c3 * e[3] + (c2 * e[4] + c1 * e[5]));
    }
};

namespace detail {
// warm_up where no stage meets a NaN before it seeds, a stage at a time: stage j seeds on the mean of
// its first n inputs (summed in order) and steps through the rest, its values the next stage's inputs,
// so the last one seeds on row K(n - 1). Nothing where a stage would meet a NaN first (warm_up then
// skips it), or the rows are too few.
template <std::size_t K>
bool warm_up_numbers(std::span<const double> x, std::uint64_t n, double alpha, Stages<K>& out) {
    if (n == 0 || n > x.size()) return false;
    const std::size_t w = static_cast<std::size_t>(n), rows = K * (w - 1) + 1;
    if (rows > x.size() || rows > 4096) return false;
    std::array<double, 4096> buf;
    std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(rows), buf.begin());
    std::size_t len = rows;
    for (std::size_t j = 0; j < K; ++j) {
        double sum = 0.0;
        for (std::size_t i = 0; i < w; ++i) {
            if (buf[i] != buf[i]) return false;
            sum += buf[i];
        }
        double value = sum / static_cast<double>(n);
        buf[0] = value;
        for (std::size_t i = w; i < len; ++i) {
            value = kernels::ema_step(value, buf[i], alpha);
            buf[i - w + 1] = value;
        }
        out[j] = value;
        len -= w - 1;
    }
    return true;
}
}  // namespace detail

// The warm-up of a chain: every stage keeps its seeding checks until the last one is seeded, so no
// stage is ever stepped from an unseeded start. Gives the stages after the row that seeds the last
// stage and returns the next row, or nothing when the chain is not seeded by the end.
template <std::size_t K>
std::optional<std::size_t> warm_up(std::span<const double> x, std::uint64_t n, double alpha, Stages<K>& out) {
    if (detail::warm_up_numbers<K>(x, n, alpha, out)) return K * (static_cast<std::size_t>(n) - 1) + 1;
    std::array<kernels::EmaStage, K> st{};
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = x[i];
        for (auto& s : st) v = s.push(v, n, alpha);
        if (st[K - 1].seeded) {
            for (std::size_t j = 0; j < K; ++j) out[j] = st[j].value;
            return i + 1;
        }
    }
    return std::nullopt;
}

std::vector<double> dema(std::span<const double> values, std::uint64_t n);
std::vector<double> tema(std::span<const double> values, std::uint64_t n);
std::vector<double> t3(std::span<const double> values, std::uint64_t n, double v);
// origin: the absolute number of the input's first row, which places the restart rows of the sums.
std::vector<double> trima(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
// The same written once into memory nothing filled first, for a column to take.
Buffer<double> trima_fresh(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
// A first read's rows: trima_fresh up to kTrimaFreshRows rows, trima beyond.
inline constexpr std::size_t kTrimaFreshRows = std::size_t{1} << 18;
FirstPass trima_first(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
// trima of `fast` less trima of `slow` on every row, or with `percent` that difference over trima of
// `slow` x 100, as the two averages apart combine row by row (their first reads' rows, NaN where
// either has no value), in trima_first's form.
FirstPass trima_pair_first(std::span<const double> values, std::uint64_t fast, std::uint64_t slow, bool percent,
                           std::uint64_t origin = 0);
namespace detail {
// Every row one at a time: the reference the side-by-side segments of trima equal.
std::vector<double> trima_rows(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
// trima with every sum over a window that holds a NaN or an infinity formed afresh, O(n) a row: the
// reference the sums taken from the window's NaNs and infinities equal.
std::vector<double> trima_fresh_in_gaps(std::span<const double> values, std::uint64_t n, std::uint64_t origin = 0);
}  // namespace detail

// The values with the stages after row `settled` - 1 (absent when not all seeded by then), in one pass.
// kernels::ema of kernels::ema of values, both with period n, and the two stages as dema_first's
// state, in one pass; with `fresh`, the values in FirstPass::fresh (memory nothing filled first).
FirstPass ema_of_ema_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled,
                           bool fresh = false);
// ema_of_ema_first whose row i holds the second stage / (0.5 * den[i]) * 100 (NaN before it seeds),
// each row's quotient taken as its stage comes rather than over a column of the stages afterwards;
// the values in FirstPass::fresh. den holds at least the rows of values.
FirstPass ema_of_ema_over_half_first(std::span<const double> values, std::span<const double> den, std::uint64_t n,
                                     std::uint64_t settled);
// With `fresh`, dema_first's values are in FirstPass::fresh (memory nothing filled first).
FirstPass dema_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled, bool fresh = false);
// With `fresh`, tema_first's values are in FirstPass::fresh (memory nothing filled first).
FirstPass tema_first(std::span<const double> values, std::uint64_t n, std::uint64_t settled, bool fresh = false);
// dema(values, fast) - dema(values, slow) row by row, or with `percent` ((fast - slow) / slow) x 100, in
// one pass, with both chains' stages after row `settled` - 1 (the fast one's, then the slow one's; absent
// unless both are seeded by then); the values in FirstPass::fresh. Nothing where either chain never gives
// a value: the caller then takes the two apart.
std::optional<FirstPass> dema_pair_first(std::span<const double> values, std::uint64_t fast, std::uint64_t slow,
                                         bool percent, std::uint64_t settled);
// The same for tema.
std::optional<FirstPass> tema_pair_first(std::span<const double> values, std::uint64_t fast, std::uint64_t slow,
                                         bool percent, std::uint64_t settled);
// With `fresh`, as tema_first.
FirstPass t3_first(std::span<const double> values, std::uint64_t n, double v, std::uint64_t settled,
                   bool fresh = false);

// States describe the last input row; absent when the chain is not fully seeded by then.
std::optional<IndicatorState> dema_seed(std::span<const double> values, std::uint64_t n);
std::optional<IndicatorState> tema_seed(std::span<const double> values, std::uint64_t n);
std::optional<IndicatorState> t3_seed(std::span<const double> values, std::uint64_t n);

// Rows r .. L-1 from the state of row r-1; absent for a state of the wrong length or r > L.
std::optional<Resumed> dema_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state);
std::optional<Resumed> tema_resume(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                   std::span<const double> state);
std::optional<Resumed> t3_resume(std::span<const double> values, std::uint64_t n, double v, std::uint64_t r,
                                 std::span<const double> state);

// The value of row r from the state of row r-1 (r = 0 accepted); the state is not changed.
std::optional<double> dema_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state);
std::optional<double> tema_peek(std::span<const double> values, std::uint64_t n, std::uint64_t r,
                                std::span<const double> state);
std::optional<double> t3_peek(std::span<const double> values, std::uint64_t n, double v, std::uint64_t r,
                              std::span<const double> state);

}  // namespace sarnel::cascade
