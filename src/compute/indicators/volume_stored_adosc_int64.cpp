// ADOSC's first passes over columns read as stored, the pairs of readers of int64 volume, with float64
// prices or int64 prices.
#include "compute/indicators/volume_stored_adosc.h"

namespace sarnel::volume::detail {

using F64 = const double*;
using I64 = kernels::Widened<std::int64_t>;

template FirstPass adosc_stored_pass<F64, I64>(F64, F64, F64, I64, std::size_t, std::size_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t);
template FirstPass adosc_stored_pass<I64, I64>(I64, I64, I64, I64, std::size_t, std::size_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t);

}  // namespace sarnel::volume::detail
