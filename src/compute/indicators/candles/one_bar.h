// Patterns decided by the shape of one bar against the average size of the bars before it.
// Signals: 100 bullish, -100 bearish, 0 none; NaN for the lookback bars.
#pragma once

#include <vector>

#include "compute/indicators/candles/registry.h"

namespace sarnel::candles {

// Declares the pattern functions that judge one bar, all with the PlainFn signature so that
// registry.cpp can keep them as bare function pointers in its constexpr table. They take no
// penetration factor, which is why each is entered there through plain(). The lookback is not part
// of a signature: it stands beside the pointer in that table, so a change to how far back a
// function reads has to be carried over there by hand.
std::vector<double> pattern_doji(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_marubozu(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_closingmarubozu(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_longline(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_shortline(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_highwave(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_spinningtop(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_dragonflydoji(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_gravestonedoji(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_longleggeddoji(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_rickshawman(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_belthold(Prices open, Prices high, Prices low, Prices close);
// The registry gives this function and the next three a lookback of 11 bars, against 10 for the
// others here.
std::vector<double> pattern_hammer(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_hangingman(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_invertedhammer(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_shootingstar(Prices open, Prices high, Prices low, Prices close);
std::vector<double> pattern_takuri(Prices open, Prices high, Prices low, Prices close);

}  // namespace sarnel::candles
