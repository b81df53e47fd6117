// The states of the TEMA and T3 of every period of mavp, four lanes to a vector.
#include "compute/indicators/trend/mavp_chains.h"

namespace sarnel::exec::chains {

SARNEL_LANES_LOOP
std::optional<IndicatorState> seed_narrow(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                          const cascade::Tema& formula) {
    return chain_seed<seg::V>(values, p_min, p_max, code, formula);
}

SARNEL_LANES_LOOP
std::optional<IndicatorState> seed_narrow(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                          const cascade::T3& formula) {
    return chain_seed<seg::V>(values, p_min, p_max, code, formula);
}

}  // namespace sarnel::exec::chains
