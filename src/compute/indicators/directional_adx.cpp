/*
 * Binds the same templates to DX, ADX and ADXR, and exposes the smoothed sums through dm_tr_state.
 * The lines build on one another: the sums give DX, the mean of the first n DX starts the ADX,
 * which is then smoothed, and ADXR averages an ADX with the one n - 1 rows before it.
 */
#include "compute/indicators/directional_run.h"

namespace sarnel::directional {

using namespace detail;

// With n = 14 the first values fall at rows 14 (DX), 27 (ADX) and 40 (ADXR), so ADXR needs at
// least 41 rows.
SARNEL_LANES_LOOP std::vector<double> dx(Span h, Span l, Span c, std::uint64_t n) { return batch<Kind::Dx>(h, l, c, n); }
SARNEL_LANES_LOOP std::vector<double> adx(Span h, Span l, Span c, std::uint64_t n) { return batch<Kind::Adx>(h, l, c, n); }
SARNEL_LANES_LOOP std::vector<double> adxr(Span h, Span l, Span c, std::uint64_t n) { return batch<Kind::Adxr>(h, l, c, n); }

SARNEL_LANES_LOOP FirstPass dx_first(Span h, Span l, Span c, std::uint64_t n, std::uint64_t settled) {
    return first<Kind::Dx>(h, l, c, n, settled);
}
SARNEL_LANES_LOOP FirstPass adx_first(Span h, Span l, Span c, std::uint64_t n, std::uint64_t settled) {
    return first<Kind::Adx>(h, l, c, n, settled);
}
SARNEL_LANES_LOOP FirstPass adxr_first(Span h, Span l, Span c, std::uint64_t n, std::uint64_t settled) {
    return first<Kind::Adxr>(h, l, c, n, settled);
}

SARNEL_LANES_LOOP std::optional<IndicatorState> dx_seed(Span h, Span l, Span c, std::uint64_t n) { return seed<Kind::Dx>(h, l, c, n); }
SARNEL_LANES_LOOP std::optional<IndicatorState> adx_seed(Span h, Span l, Span c, std::uint64_t n) { return seed<Kind::Adx>(h, l, c, n); }
// No values are asked for, yet run still fills a buffer of its own with the ADX, because this
// state ends with the last n of them.
SARNEL_LANES_LOOP std::optional<IndicatorState> adxr_seed(Span h, Span l, Span c, std::uint64_t n) {
    return seed<Kind::Adxr>(h, l, c, n);
}

std::optional<Resumed> dx_resume(Span h, Span l, Span c, std::uint64_t n, std::uint64_t start, Span state) {
    return resume<Kind::Dx>(h, l, c, n, start, state);
}
std::optional<Resumed> adx_resume(Span h, Span l, Span c, std::uint64_t n, std::uint64_t start, Span state) {
    return resume<Kind::Adx>(h, l, c, n, start, state);
}
std::optional<Resumed> adxr_resume(Span h, Span l, Span c, std::uint64_t n, std::uint64_t start, Span state) {
    return resume<Kind::Adxr>(h, l, c, n, start, state);
}

std::optional<double> dx_peek(Span h, Span l, Span c, std::uint64_t n, std::uint64_t row, Span state) {
    return peek<Kind::Dx>(h, l, c, n, row, state);
}
std::optional<double> adx_peek(Span h, Span l, Span c, std::uint64_t n, std::uint64_t row, Span state) {
    return peek<Kind::Adx>(h, l, c, n, row, state);
}
// With n = 3 and row 8 the state holds the ADX of rows 5, 6 and 7; the new ADX is averaged with
// row 6, the second oldest.
std::optional<double> adxr_peek(Span h, Span l, Span c, std::uint64_t n, std::uint64_t row, Span state) {
    return peek<Kind::Adxr>(h, l, c, n, row, state);
}

// Runs as DX because that kind carries all three sums and no average. It needs a row beyond the
// opening sums, so n = 14 takes at least 15 rows.
SARNEL_LANES_LOOP std::optional<std::array<double, 3>> dm_tr_state(Span h, Span l, Span c, std::uint64_t n) {
    const Inputs in(h, l, c, true);
    std::optional<Final> fin;
    if (!run<Kind::Dx>(in, n, nullptr, in.len, &fin) || !fin) return std::nullopt;
    return std::array<double, 3>{fin->s.p, fin->s.m, fin->s.t};
}

}  // namespace sarnel::directional
