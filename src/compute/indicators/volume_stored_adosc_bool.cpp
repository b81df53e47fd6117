// ADOSC's first passes over columns read as stored, the pairs of readers of bool volume, with float64
// prices or bool prices.
#include "compute/indicators/volume_stored_adosc.h"

namespace sarnel::volume::detail {

using F64 = const double*;
using Bool = kernels::Widened<std::uint8_t>;

template FirstPass adosc_stored_pass<F64, Bool>(F64, F64, F64, Bool, std::size_t, std::size_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t);
template FirstPass adosc_stored_pass<Bool, Bool>(Bool, Bool, Bool, Bool, std::size_t, std::size_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t);

}  // namespace sarnel::volume::detail
