// Patterns of three to five bars, and the hikkake setups with their later confirmation.
// Signals: 100 bullish, -100 bearish, 0 none; NaN for the lookback bars.
#pragma once

#include <vector>

#include "compute/indicators/candles/registry.h"

namespace sarnel::candles {

std::vector<double> pattern_hikkake(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_3linestrike(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_breakaway(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_ladderbottom(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_concealbabyswall(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_risefall3methods(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_xsidegap3methods(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_hikkakemod(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_mathold(Prices open, Prices high, Prices low, Prices close,
                                    double penetration);

}  // namespace sarnel::candles
