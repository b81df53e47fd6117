// The first reads of the EMA and DEMA of every period of mavp, four lanes to a vector.
#include "compute/indicators/trend/mavp_chains.h"

namespace sarnel::exec::chains {

SARNEL_LANES_LOOP
std::optional<FirstPass> first_narrow(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                      std::size_t settled, bool seeds, const EmaChain& formula) {
    return chain_first<seg::V>(values, periods, p_min, p_max, code, settled, seeds, formula);
}

SARNEL_LANES_LOOP
std::optional<FirstPass> first_narrow(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max, MaType code,
                                      std::size_t settled, bool seeds, const cascade::Dema& formula) {
    return chain_first<seg::V>(values, periods, p_min, p_max, code, settled, seeds, formula);
}

}  // namespace sarnel::exec::chains
