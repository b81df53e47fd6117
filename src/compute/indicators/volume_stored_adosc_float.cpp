// ADOSC's first passes over columns read as stored, the pairs of readers of float64 or float32 volume, with
// float64 prices or prices of its own kind.
#include "compute/indicators/volume_stored_adosc.h"

namespace sarnel::volume::detail {

using F64 = const double*;
using F32 = kernels::Widened<float>;

template FirstPass adosc_stored_pass<F64, F64>(F64, F64, F64, F64, std::size_t, std::size_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t);
template FirstPass adosc_stored_pass<F64, F32>(F64, F64, F64, F32, std::size_t, std::size_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t);
template FirstPass adosc_stored_pass<F32, F32>(F32, F32, F32, F32, std::size_t, std::size_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t);

}  // namespace sarnel::volume::detail
