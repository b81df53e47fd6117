#include "compute/indicators/trend/ma_type.h"

#include <array>
#include <string>

#include "compute/indicators/hilbert/hilbert.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/indicators/trend/ma.h"
#include "compute/kernels.h"
#include "compute/state.h"
#include "core/error.h"

namespace sarnel::exec {

namespace {

using Average = std::vector<double> (*)(std::span<const double>, std::uint64_t);

constexpr std::array<Average, kMaTypeCount> kAverages = {
    [](std::span<const double> x, std::uint64_t n) { return kernels::rolling_mean(x, n); },
    [](std::span<const double> x, std::uint64_t n) { return kernels::ema(x, n, kernels::ema_alpha(n)); },
    [](std::span<const double> x, std::uint64_t n) { return ma::wma(x, n); },
    [](std::span<const double> x, std::uint64_t n) { return cascade::dema(x, n); },
    [](std::span<const double> x, std::uint64_t n) { return cascade::tema(x, n); },
    [](std::span<const double> x, std::uint64_t n) { return cascade::trima(x, n); },
    [](std::span<const double> x, std::uint64_t n) { return kama::kama(x, n); },
    [](std::span<const double> x, std::uint64_t) { return hilbert::mama(x, 0.5, 0.05, 0); },
    [](std::span<const double> x, std::uint64_t n) { return cascade::t3(x, n, 0.7); },
};

// Lookback as (multiple of n - 1, constant): code 6 is n, code 7 is 32 whatever n.
struct Lookback {
    std::uint64_t per_period;
    std::uint64_t constant;
    bool plain_n;
};
constexpr std::array<Lookback, kMaTypeCount> kLookbacks = {{
    {1, 0, false}, {1, 0, false}, {1, 0, false}, {2, 0, false}, {3, 0, false},
    {1, 0, false}, {0, 0, true},  {0, 32, false}, {6, 0, false},
}};

[[noreturn]] void unreachable(MaType code) {
    internal_error("internal error: entered unreachable code: matype " + std::to_string(code) +
                   " is rejected by the spec bound");
}

}  // namespace

std::vector<double> ma_by_type(std::span<const double> values, std::uint64_t n, MaType code) {
    if (code >= kMaTypeCount) unreachable(code);
    return kAverages[code](values, n);
}

std::uint64_t ma_type_lookback(std::uint64_t n, MaType code) {
    if (code >= kMaTypeCount) unreachable(code);
    const auto& l = kLookbacks[code];
    if (l.plain_n) return n;
    return sat_add(sat_mul(l.per_period, sat_sub(n, 1)), l.constant);
}

}  // namespace sarnel::exec
