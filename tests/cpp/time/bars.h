// Bar frames for the cumulation and fold tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/tz.h"

namespace sarnel::testing_bars {

// Timestamps are nanoseconds since the epoch, so one minute is 60 * 10^9.
inline constexpr std::int64_t MINUTE = 60'000'000'000;

struct Ohlcv {
    std::vector<std::int64_t> ts;
    std::vector<double> open, high, low, close, volume;

    void push(std::int64_t t, double o, double h, double l, double c, double v) {
        ts.push_back(t);
        open.push_back(o);
        high.push_back(h);
        low.push_back(l);
        close.push_back(c);
        volume.push_back(v);
    }
    std::size_t size() const { return ts.size(); }

    // Half-open row range [begin, end). An end past the data is clamped, so a caller stepping in
    // chunks may overshoot, but begin is not clamped and must not exceed size().
    Frame frame(TzSpec zone, std::size_t begin = 0, std::size_t end = SIZE_MAX) const {
        end = std::min(end, ts.size());
        auto part = [&](const std::vector<double>& v) {
            return Column::from_f64(std::vector<double>(v.begin() + begin, v.begin() + end));
        };
        return Frame::create({"open", "high", "low", "close", "volume"},
                             {part(open), part(high), part(low), part(close), part(volume)},
                             Index::datetime(std::vector<std::int64_t>(ts.begin() + begin, ts.begin() + end), zone))
            .value();
    }
};

// A random walk of 1-minute bars from `start`, with an occasional re-sent bar (same timestamp, new
// values), gaps of missing minutes and, when asked, NaN cells.
inline Ohlcv random_minutes(std::uint64_t seed, std::int64_t start, std::size_t n, bool nans = false) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Ohlcv b;
    double price = 100.0;
    std::int64_t t = start;
    for (std::size_t i = 0; i < n; ++i) {
        const double o = price;
        const double c = o + (u(rng) - 0.5);
        double h = std::max(o, c) + u(rng) * 0.3, l = std::min(o, c) - u(rng) * 0.3;
        double v = std::floor(u(rng) * 1000.0);
        // The extra draws happen only when nans is set, so one seed gives different walks with and
        // without NaN cells.
        if (nans && u(rng) < 0.05) h = NAN;
        if (nans && u(rng) < 0.05) v = NAN;
        b.push(t, o, h, l, c, v);
        // The walk goes on from the first send's close; the revision's c + 0.05 does not feed the
        // next open.
        price = c;
        const double r = u(rng);
        // The re-send counts toward n, hence the extra ++i. The i + 1 < n guard keeps the last bar
        // from being doubled, so the result has exactly n bars.
        if (r < 0.08 && i + 1 < n) {
            // The same minute sent again, revised.
            b.push(t, o, h + 0.1, l - 0.1, c + 0.05, v + 7.0);
            ++i;
        }
        t += r > 0.95 ? 7 * MINUTE : MINUTE;
    }
    return b;
}

}  // namespace sarnel::testing_bars
