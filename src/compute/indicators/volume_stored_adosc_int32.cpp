// ADOSC's first passes over columns read as stored, the pairs of readers of int32 volume, with float64
// prices or int32 prices.
#include "compute/indicators/volume_stored_adosc.h"

namespace sarnel::volume::detail {

using F64 = const double*;
using I32 = kernels::Widened<std::int32_t>;

template FirstPass adosc_stored_pass<F64, I32>(F64, F64, F64, I32, std::size_t, std::size_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t);
template FirstPass adosc_stored_pass<I32, I32>(I32, I32, I32, I32, std::size_t, std::size_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t);

}  // namespace sarnel::volume::detail
