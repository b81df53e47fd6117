/*
 * Runs the first passes of OBV, AD and ADOSC over columns read as stored. Each function takes the
 * lengths up front, has a kernels helper turn the inputs into typed readers, and hands both to a
 * pass built for those reader types.
 */
#include "compute/indicators/volume.h"

#include "compute/indicators/volume_lines.h"

namespace sarnel::volume {

using namespace detail;

namespace {

// Rows of the four inputs (close's length) and the rows all four hold.
struct StoredRows {
    std::size_t rows, len;
};
StoredRows stored_rows(const kernels::InputSpan& h, const kernels::InputSpan& l, const kernels::InputSpan& c,
                       const kernels::InputSpan& v) {
    // The order matters: the shared row count goes first and close's own length second, and a swap
    // would still compile, as both are size_t.
    return {kernels::common_input_len(h, l, c, v), kernels::input_len(c)};
}

}  // namespace

SARNEL_LANES_LOOP std::optional<FirstPass> obv_first_stored(const kernels::InputSpan& close,
                                                          const kernels::InputSpan& volume, std::uint64_t settled) {
    const std::size_t len = kernels::input_len(close);
    const std::size_t rows = kernels::common_input_len(close, volume);
    return kernels::with_reader(close, [&](auto c, std::size_t) {
        // Both readers' own lengths are ignored, since rows and len above already describe the
        // pair.
        return kernels::with_reader(volume, [&](auto v, std::size_t) { return obv_pass(c, v, rows, len, settled); });
    });
}

SARNEL_LANES_LOOP std::optional<FirstPass> ad_first_stored(const kernels::InputSpan& high,
                                                           const kernels::InputSpan& low,
                                                           const kernels::InputSpan& close,
                                                           const kernels::InputSpan& volume, std::uint64_t settled) {
    const StoredRows n = stored_rows(high, low, close, volume);
    return kernels::with_price_volume_readers(
        [&](auto h, auto l, auto c, auto v) { return ad_pass(h, l, c, v, n.rows, n.len, settled); }, high, low, close,
        volume);
}

std::optional<FirstPass> adosc_first_stored(const kernels::InputSpan& high, const kernels::InputSpan& low,
                                            const kernels::InputSpan& close, const kernels::InputSpan& volume,
                                            std::uint64_t fast, std::uint64_t slow, std::uint64_t settled) {
    const StoredRows n = stored_rows(high, low, close, volume);
    return kernels::with_price_volume_readers(
        [&](auto h, auto l, auto c, auto v) {
            // Only declared here; the volume_stored_adosc_*.cpp files instantiate it for float64
            // prices with each volume kind, or prices of volume's own kind. A new pair needs its
            // instantiation there, or linking fails.
            return adosc_stored_pass(h, l, c, v, n.rows, n.len, fast, slow, settled);
        },
        high, low, close, volume);
}

}  // namespace sarnel::volume
