// The first reads of the exponential averages of two stages or more of every period of mavp, eight
// lanes to a vector on processors with AVX-512.
#include "compute/indicators/trend/mavp_chains.h"

namespace sarnel::exec::chains {

#ifdef SARNEL_WIDE_LANES

SARNEL_WIDE_LANES
std::optional<FirstPass> first_wide(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                    std::size_t settled, bool seeds, const cascade::Dema& formula) {
    return chain_first<Wide>(values, periods, p_min, p_max, code, settled, seeds, formula);
}

SARNEL_WIDE_LANES
std::optional<FirstPass> first_wide(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                    std::size_t settled, bool seeds, const cascade::Tema& formula) {
    return chain_first<Wide>(values, periods, p_min, p_max, code, settled, seeds, formula);
}

SARNEL_WIDE_LANES
std::optional<FirstPass> first_wide(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                    std::size_t settled, bool seeds, const cascade::T3& formula) {
    return chain_first<Wide>(values, periods, p_min, p_max, code, settled, seeds, formula);
}

#endif

}  // namespace sarnel::exec::chains
