/*
 * Measures bars and turns the mean size of earlier bars into the limit a pattern compares with.
 */
#include "compute/indicators/candles/settings.h"

#include <cmath>

namespace sarnel::candles {

double candle_range(CandleRange range_type, Prices open, Prices high, Prices low, Prices close,
                    std::size_t i) {
    switch (range_type) {
        case CandleRange::RealBody:
            return std::fabs(close[i] - open[i]);
        case CandleRange::HighLow:
            return high[i] - low[i];
        case CandleRange::Shadows:
            return (high[i] - std::fmax(open[i], close[i])) + (std::fmin(open[i], close[i]) - low[i]);
    }
    return std::nan("");
}

double upper_shadow(Prices open, Prices high, Prices close, std::size_t i) {
    return high[i] - std::fmax(open[i], close[i]);
}

double CandleSetting::average(const CandleSetting& s, Prices open, Prices high, Prices low,
                              Prices close, std::size_t i) {
    // Stays 0 when fewer than avg_period bars precede i; the test of i also keeps i - avg_period
    // from wrapping.
    double x = 0.0;
    if (s.avg_period == 0) {
        x = candle_range(s.range_type, open, high, low, close, i);
    } else if (i >= s.avg_period) {
        double sum = 0.0;
        for (std::size_t k = i - s.avg_period; k < i; ++k)
            sum += candle_range(s.range_type, open, high, low, close, k);
        x = sum / static_cast<double>(s.avg_period);
    }
    // Shadows adds both shadows of a bar, so halving gives the size of one: a mean of 3.0 with
    // factor 1.0 gives 1.5.
    return x * s.factor / (s.range_type == CandleRange::Shadows ? 2.0 : 1.0);
}

}  // namespace sarnel::candles
