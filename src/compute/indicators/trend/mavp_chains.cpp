#include "compute/indicators/trend/mavp_chains.h"

#include "core/util/cpu.h"

namespace sarnel::exec {

namespace {

using chains::Span;

// f(formula) with the chain of an exponential type (EMA, DEMA, TEMA, T3); nothing for the other types.
template <class F>
auto with_chain(MaType code, F&& f) -> decltype(f(chains::EmaChain{})) {
    switch (code) {
        case 1: return f(chains::EmaChain{});
        case 3: return f(cascade::Dema{});
        case 4: return f(cascade::Tema{});
        case 8: return f(cascade::T3(0.7));
        default: return std::nullopt;
    }
}

}  // namespace

// The chains of every period in one pass.
std::optional<FirstPass> mavp_chain_first(Span values, Span periods, std::uint64_t p_min, std::uint64_t p_max,
                                          MaType code, std::size_t settled, bool seeds) {
    return with_chain(code, [&](const auto& formula) -> std::optional<FirstPass> {
#ifdef SARNEL_WIDE_LANES
        // Eight lanes to a vector where the processor has AVX-512, for the chains of two stages or more,
        // whose rows are bound by the count of operations. The EMA alone is bound by its step's latency,
        // which the narrower vectors' subtraction keeps shorter.
        if constexpr (std::decay_t<decltype(formula)>::K > 1)
            if (util::has_x86_64_v4())
                return chains::first_wide(values, periods, p_min, p_max, code, settled, seeds, formula);
#endif
        return chains::first_narrow(values, periods, p_min, p_max, code, settled, seeds, formula);
    });
}

std::optional<IndicatorState> mavp_chain_seed(Span values, std::uint64_t p_min, std::uint64_t p_max, MaType code) {
    return with_chain(code, [&](const auto& formula) -> std::optional<IndicatorState> {
#ifdef SARNEL_WIDE_LANES
        if constexpr (std::decay_t<decltype(formula)>::K > 1)
            if (util::has_x86_64_v4()) return chains::seed_wide(values, p_min, p_max, code, formula);
#endif
        return chains::seed_narrow(values, p_min, p_max, code, formula);
    });
}

}  // namespace sarnel::exec
