// Patterns decided by a bar and the bar before it.
// Signals: 100 bullish, -100 bearish, 0 none; NaN for the lookback bars.
#pragma once

#include <vector>

#include "compute/indicators/candles/registry.h"

namespace sarnel::candles {

// Lookback bars hold NaN, which compares unequal to 0, so a test such as signal != 0 also passes
// on them: rule out NaN first, or compare with 100 and -100. The four columns share one type, so
// the compiler accepts them in the wrong order.
std::vector<double> pattern_engulfing(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_harami(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_haramicross(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_piercing(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_dojistar(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_homingpigeon(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_matchinglow(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_inneck(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_onneck(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_thrusting(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_kicking(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_kickingbylength(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_separatinglines(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_counterattack(Prices open, Prices high, Prices low, Prices close);
// The extra argument gives this function a different type from the others here, so it can't share
// a table of plain four-column function pointers with them. The declaration sets no default, so
// the caller must choose a value.
std::vector<double> pattern_darkcloudcover(Prices open, Prices high, Prices low, Prices close,
                                           double penetration);

}  // namespace sarnel::candles
