/*
 * Binds the shared directional templates to the DM and DI lines as plain functions. Batch,
 * first-pass and seed calls go through run, which sums the opening bars and then smooths; resume
 * and peek instead unpack a saved state and step on from it. A state must go back to the line and
 * period it came from, since only its length is checked. di_ratio stands apart and uses none of
 * this.
 */
#include "compute/indicators/directional_run.h"

namespace sarnel::directional {

using namespace detail;

// kNoClose is empty, and the DM kinds leave the close out of the common length; counted in, it
// would cut that length to 0. With n = 14 the first DM is at row 13, the first DI at row 14.
SARNEL_LANES_LOOP std::vector<double> plus_dm(Span h, Span l, std::uint64_t n) { return batch<Kind::PlusDm>(h, l, kNoClose, n); }
SARNEL_LANES_LOOP std::vector<double> minus_dm(Span h, Span l, std::uint64_t n) { return batch<Kind::MinusDm>(h, l, kNoClose, n); }
SARNEL_LANES_LOOP std::vector<double> plus_di(Span h, Span l, Span c, std::uint64_t n) { return batch<Kind::PlusDi>(h, l, c, n); }
SARNEL_LANES_LOOP std::vector<double> minus_di(Span h, Span l, Span c, std::uint64_t n) { return batch<Kind::MinusDi>(h, l, c, n); }

// The state is kept only if the settled rows alone suffice: with n = 14 a DM needs 14 of them, a
// DI 15. With fewer, the values still come back, but without a state.
SARNEL_LANES_LOOP FirstPass plus_dm_first(Span h, Span l, std::uint64_t n, std::uint64_t settled) {
    return first<Kind::PlusDm>(h, l, kNoClose, n, settled);
}
SARNEL_LANES_LOOP FirstPass minus_dm_first(Span h, Span l, std::uint64_t n, std::uint64_t settled) {
    return first<Kind::MinusDm>(h, l, kNoClose, n, settled);
}
SARNEL_LANES_LOOP FirstPass plus_di_first(Span h, Span l, Span c, std::uint64_t n, std::uint64_t settled) {
    return first<Kind::PlusDi>(h, l, c, n, settled);
}
SARNEL_LANES_LOOP FirstPass minus_di_first(Span h, Span l, Span c, std::uint64_t n, std::uint64_t settled) {
    return first<Kind::MinusDi>(h, l, c, n, settled);
}

SARNEL_LANES_LOOP std::optional<IndicatorState> plus_dm_seed(Span h, Span l, std::uint64_t n) {
    return seed<Kind::PlusDm>(h, l, kNoClose, n);
}
SARNEL_LANES_LOOP std::optional<IndicatorState> minus_dm_seed(Span h, Span l, std::uint64_t n) {
    return seed<Kind::MinusDm>(h, l, kNoClose, n);
}
SARNEL_LANES_LOOP std::optional<IndicatorState> plus_di_seed(Span h, Span l, Span c, std::uint64_t n) {
    return seed<Kind::PlusDi>(h, l, c, n);
}
SARNEL_LANES_LOOP std::optional<IndicatorState> minus_di_seed(Span h, Span l, Span c, std::uint64_t n) {
    return seed<Kind::MinusDi>(h, l, c, n);
}

// A start at or past the last input row gives no values and hands the state back unchanged.
std::optional<Resumed> plus_dm_resume(Span h, Span l, std::uint64_t n, std::uint64_t start, Span state) {
    return resume<Kind::PlusDm>(h, l, kNoClose, n, start, state);
}
std::optional<Resumed> minus_dm_resume(Span h, Span l, std::uint64_t n, std::uint64_t start, Span state) {
    return resume<Kind::MinusDm>(h, l, kNoClose, n, start, state);
}
std::optional<Resumed> plus_di_resume(Span h, Span l, Span c, std::uint64_t n, std::uint64_t start, Span state) {
    return resume<Kind::PlusDi>(h, l, c, n, start, state);
}
std::optional<Resumed> minus_di_resume(Span h, Span l, Span c, std::uint64_t n, std::uint64_t start, Span state) {
    return resume<Kind::MinusDi>(h, l, c, n, start, state);
}

std::optional<double> plus_dm_peek(Span h, Span l, std::uint64_t n, std::uint64_t row, Span state) {
    return peek<Kind::PlusDm>(h, l, kNoClose, n, row, state);
}
std::optional<double> minus_dm_peek(Span h, Span l, std::uint64_t n, std::uint64_t row, Span state) {
    return peek<Kind::MinusDm>(h, l, kNoClose, n, row, state);
}
std::optional<double> plus_di_peek(Span h, Span l, Span c, std::uint64_t n, std::uint64_t row, Span state) {
    return peek<Kind::PlusDi>(h, l, c, n, row, state);
}
std::optional<double> minus_di_peek(Span h, Span l, Span c, std::uint64_t n, std::uint64_t row, Span state) {
    return peek<Kind::MinusDi>(h, l, c, n, row, state);
}

std::vector<double> di_ratio(Span numerator, Span denominator, std::uint64_t start) {
    const std::size_t len = std::min(numerator.size(), denominator.size());
    std::vector<double> out = nan_vector(numerator.size());
    // start is capped while still 64 bits wide, so a huge one can't wrap when narrowed and just
    // skips the loop. Rows past the shorter input stay NaN.
    for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(start, len)); i < len; ++i)
        out[i] = std::abs(denominator[i]) < 1e-14 ? 0.0 : (100.0 * numerator[i]) / denominator[i];
    return out;
}

}  // namespace sarnel::directional
