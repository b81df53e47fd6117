// The states of the exponential averages of two stages or more of every period of mavp, eight lanes to
// a vector on processors with AVX-512.
#include "compute/indicators/trend/mavp_chains.h"

namespace sarnel::exec::chains {

#ifdef SARNEL_WIDE_LANES

SARNEL_WIDE_LANES
std::optional<IndicatorState> seed_wide(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                        const cascade::Dema& formula) {
    return chain_seed<Wide>(values, p_min, p_max, code, formula);
}

SARNEL_WIDE_LANES
std::optional<IndicatorState> seed_wide(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                        const cascade::Tema& formula) {
    return chain_seed<Wide>(values, p_min, p_max, code, formula);
}

SARNEL_WIDE_LANES
std::optional<IndicatorState> seed_wide(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                        const cascade::T3& formula) {
    return chain_seed<Wide>(values, p_min, p_max, code, formula);
}

#endif

}  // namespace sarnel::exec::chains
