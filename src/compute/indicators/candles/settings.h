// What every candle pattern shares: the bar sizes, the named size criteria and their averages.
#pragma once

#include <cstddef>

#include "compute/indicators/candles/registry.h"

namespace sarnel::candles {

// The size of a bar that a setting measures.
enum class CandleRange : unsigned char {
    RealBody = 0,  // abs(close - open)
    HighLow = 1,   // high - low
    Shadows = 2,   // upper plus lower shadow
};

struct CandleSetting {
    std::size_t avg_period;  // bars before the current one that are averaged; 0: the bar's own size
    double factor;
    CandleRange range_type;

    // The setting's average at bar i, its window summed anew (oldest bar first).
    static double average(const CandleSetting& setting, Prices open, Prices high, Prices low,
                          Prices close, std::size_t i);
};

// Settings with equal numbers keep separate names because they serve different roles.
inline constexpr CandleSetting BODY_LONG{10, 1.0, CandleRange::RealBody};
inline constexpr CandleSetting BODY_SHORT{10, 1.0, CandleRange::RealBody};
inline constexpr CandleSetting BODY_DOJI{10, 0.1, CandleRange::HighLow};
inline constexpr CandleSetting SHADOW_LONG{0, 1.0, CandleRange::RealBody};
inline constexpr CandleSetting SHADOW_VERY_LONG{0, 2.0, CandleRange::RealBody};
inline constexpr CandleSetting SHADOW_SHORT{10, 1.0, CandleRange::Shadows};
inline constexpr CandleSetting SHADOW_VERY_SHORT{10, 0.1, CandleRange::HighLow};
inline constexpr CandleSetting NEAR{5, 0.2, CandleRange::HighLow};
inline constexpr CandleSetting FAR{5, 0.6, CandleRange::HighLow};
inline constexpr CandleSetting EQUAL{5, 0.05, CandleRange::HighLow};

// The size of bar i by `range_type`; max and min of open and close pass over a NaN operand.
double candle_range(CandleRange range_type, Prices open, Prices high, Prices low, Prices close,
                    std::size_t i);

// high[i] - max(open[i], close[i]).
double upper_shadow(Prices open, Prices high, Prices close, std::size_t i);

}  // namespace sarnel::candles
