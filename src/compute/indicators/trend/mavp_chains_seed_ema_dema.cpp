// The states of the EMA and DEMA of every period of mavp, four lanes to a vector.
#include "compute/indicators/trend/mavp_chains.h"

namespace sarnel::exec::chains {

SARNEL_LANES_LOOP
std::optional<IndicatorState> seed_narrow(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                          const EmaChain& formula) {
    return chain_seed<seg::V>(values, p_min, p_max, code, formula);
}

SARNEL_LANES_LOOP
std::optional<IndicatorState> seed_narrow(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                          const cascade::Dema& formula) {
    return chain_seed<seg::V>(values, p_min, p_max, code, formula);
}

}  // namespace sarnel::exec::chains
