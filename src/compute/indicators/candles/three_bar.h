// Patterns decided by three bars (3blackcrows also reads the bar before them), the stars among them.
// Signals: 100 bullish, -100 bearish, 0 none; NaN for the lookback bars.
#pragma once

#include <vector>

#include "compute/indicators/candles/registry.h"

namespace sarnel::candles {

// All four price arguments have the same type, so the compiler accepts them in any order; a
// swapped pair yields wrong signals and no error. The caller owns the returned vector. Since the
// lookback entries are NaN, a test such as signal != 0.0 is true for them, while signal > 0.0 and
// signal < 0.0 are both false, which makes the last two the ones to use when counting signals.
std::vector<double> pattern_tristar(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_3inside(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_3outside(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_3whitesoldiers(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_3blackcrows(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_2crows(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_upsidegap2crows(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_advanceblock(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_stalledpattern(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_identical3crows(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_sticksandwich(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_unique3river(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_gapsidesidewhite(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_tasukigap(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_3starsinsouth(Prices open, Prices high, Prices low, Prices close);
// penetration has no default here, so a caller must supply it. The extra double also gives this
// function and the four below it a different type from the patterns above: a pointer to a function
// of four price arguments cannot hold them, and code that runs patterns from one list has to treat
// them apart.
std::vector<double> pattern_morningstar(Prices open, Prices high, Prices low, Prices close,
                                        double penetration);
std::vector<double> pattern_eveningstar(Prices open, Prices high, Prices low, Prices close,
                                        double penetration);
std::vector<double> pattern_morningdojistar(Prices open, Prices high, Prices low, Prices close,
                                            double penetration);
std::vector<double> pattern_eveningdojistar(Prices open, Prices high, Prices low, Prices close,
                                            double penetration);
std::vector<double> pattern_abandonedbaby(Prices open, Prices high, Prices low, Prices close,
                                          double penetration);

}  // namespace sarnel::candles
