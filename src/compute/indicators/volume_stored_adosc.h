// The definition of adosc_stored_pass, for the files that build its pairs of readers.
#pragma once

#include "compute/indicators/volume_lines.h"

namespace sarnel::volume::detail {

template <class P, class Q>
SARNEL_LANES_LOOP FirstPass adosc_stored_pass(P h, P l, P c, Q v, std::size_t rows, std::size_t len,
                                              std::uint64_t fast, std::uint64_t slow, std::uint64_t settled) {
    return adosc_pass(h, l, c, v, rows, len, fast, slow, settled, true);
}

}  // namespace sarnel::volume::detail
