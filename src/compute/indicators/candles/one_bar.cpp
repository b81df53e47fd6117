#include "compute/indicators/candles/one_bar.h"

#include "compute/indicators/candles/bars.h"

namespace sarnel::candles {

using detail::Bars;
using detail::BodyTotal;
using detail::Range5Total;
using detail::RangeTotal;
using detail::scaled;
using detail::ShadowTotal;
using detail::warm_up;

namespace {

constexpr std::size_t kLookback = 10;       // ten-bar averages of the bars before bar i
constexpr std::size_t kLookbackPrev = 11;   // patterns that also read bar i-1

double by_colour(const Bars& b, std::size_t i) { return b.white(i) ? 100.0 : -100.0; }

}  // namespace

std::vector<double> pattern_doji(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto range = RangeTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        out.put(b.body(i) <= scaled(BODY_DOJI, range.mean()) ? 100.0 : 0.0);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_marubozu(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto body = BodyTotal::start(b, kLookback);
    auto range = RangeTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double very_short = scaled(SHADOW_VERY_SHORT, range.mean());
        out.put((b.body(i) > scaled(BODY_LONG, body.mean())) & (b.upper(i) < very_short) & (b.lower(i) < very_short) ?
                by_colour(b, i) : 0.0);
        body.move(b, i);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_closingmarubozu(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto body = BodyTotal::start(b, kLookback);
    auto range = RangeTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double very_short = scaled(SHADOW_VERY_SHORT, range.mean());
        double signal = 0.0;
        if (b.body(i) > scaled(BODY_LONG, body.mean())) {
            // The shadow on the closing side must be (nearly) absent.
            if (b.white(i)) signal = b.upper(i) < very_short ? 100.0 : 0.0;
            else signal = b.lower(i) < very_short ? -100.0 : 0.0;
        }
        out.put(signal);
        body.move(b, i);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_longline(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto body = BodyTotal::start(b, kLookback);
    auto shadows = ShadowTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double short_shadow = scaled(SHADOW_SHORT, shadows.mean());
        out.put((b.body(i) > scaled(BODY_LONG, body.mean())) & (b.upper(i) < short_shadow) &
                (b.lower(i) < short_shadow) ? by_colour(b, i) : 0.0);
        body.move(b, i);
        shadows.move(b, i);
    }
    return out;
}

std::vector<double> pattern_shortline(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto body = BodyTotal::start(b, kLookback);
    auto shadows = ShadowTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double short_shadow = scaled(SHADOW_SHORT, shadows.mean());
        out.put((b.body(i) < scaled(BODY_SHORT, body.mean())) & (b.upper(i) < short_shadow) &
                (b.lower(i) < short_shadow) ? by_colour(b, i) : 0.0);
        body.move(b, i);
        shadows.move(b, i);
    }
    return out;
}

std::vector<double> pattern_highwave(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto body = BodyTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double very_long = SHADOW_VERY_LONG.factor * b.body(i);
        out.put((b.body(i) < scaled(BODY_SHORT, body.mean())) & (b.upper(i) > very_long) & (b.lower(i) > very_long) ?
                by_colour(b, i) : 0.0);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_spinningtop(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto body = BodyTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double long_shadow = SHADOW_LONG.factor * b.body(i);
        out.put((b.body(i) < scaled(BODY_SHORT, body.mean())) & (b.upper(i) > long_shadow) &
                         (b.lower(i) > long_shadow)
                     ? by_colour(b, i)
                     : 0.0);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_dragonflydoji(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto range = RangeTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double very_short = scaled(SHADOW_VERY_SHORT, range.mean());
        out.put(b.body(i) <= scaled(BODY_DOJI, range.mean()) && b.upper(i) < very_short &&
                         b.lower(i) > very_short
                     ? 100.0
                     : 0.0);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_gravestonedoji(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto range = RangeTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double very_short = scaled(SHADOW_VERY_SHORT, range.mean());
        out.put(b.body(i) <= scaled(BODY_DOJI, range.mean()) && b.lower(i) < very_short &&
                         b.upper(i) > very_short
                     ? 100.0
                     : 0.0);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_longleggeddoji(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto range = RangeTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double long_shadow = SHADOW_LONG.factor * b.body(i);
        out.put(b.body(i) <= scaled(BODY_DOJI, range.mean()) &&
                         (b.lower(i) > long_shadow || b.upper(i) > long_shadow)
                     ? 100.0
                     : 0.0);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_rickshawman(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto range = RangeTotal::start(b, kLookback);
    auto near = Range5Total::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double long_shadow = SHADOW_LONG.factor * b.body(i);
        const double mid = b.l[i] + b.range(i) * 0.5;
        const double near_avg = scaled(NEAR, near.mean());
        out.put(b.body(i) <= scaled(BODY_DOJI, range.mean()) && b.lower(i) > long_shadow &&
                         b.upper(i) > long_shadow && b.bottom(i) <= mid + near_avg &&
                         b.top(i) >= mid - near_avg
                     ? 100.0
                     : 0.0);
        range.move(b, i);
        near.move(b, i);
    }
    return out;
}

std::vector<double> pattern_belthold(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto body = BodyTotal::start(b, kLookback);
    auto range = RangeTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double very_short = scaled(SHADOW_VERY_SHORT, range.mean());
        const bool long_body = b.body(i) > scaled(BODY_LONG, body.mean());
        // A white bar opens on its low, a black one on its high.
        if (b.white(i)) out.put(b.lower(i) < very_short && long_body ? 100.0 : 0.0);
        else out.put(long_body && b.upper(i) < very_short ? -100.0 : 0.0);
        body.move(b, i);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_hammer(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookbackPrev;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTotal::start(b, L);
    auto range = RangeTotal::start(b, L);
    auto near_prev = Range5Total::start(b, L - 1);  // NEAR at bar i-1
    for (std::size_t i = L; i < b.n; ++i) {
        out.put((b.body(i) < scaled(BODY_SHORT, body.mean())) & (b.upper(i) < scaled(SHADOW_VERY_SHORT, range.mean())) &
                (b.lower(i) > SHADOW_LONG.factor * b.body(i)) &
                (b.bottom(i) <= b.l[i - 1] + scaled(NEAR, near_prev.mean())) ? 100.0 : 0.0);
        body.move(b, i);
        range.move(b, i);
        near_prev.move(b, i - 1);
    }
    return out;
}

std::vector<double> pattern_hangingman(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookbackPrev;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTotal::start(b, L);
    auto range = RangeTotal::start(b, L);
    auto near_prev = Range5Total::start(b, L - 1);
    // The averages here are products of the total and one constant.
    for (std::size_t i = L; i < b.n; ++i) {
        out.put((b.body(i) < body.at() * 0.1) & (b.lower(i) > SHADOW_LONG.factor * b.body(i)) &
                (b.upper(i) < range.at() * 0.01) & (b.bottom(i) >= b.h[i - 1] + near_prev.at() * (-0.04)) ?
                -100.0 : 0.0);
        body.move(b, i);
        range.move(b, i);
        near_prev.move(b, i - 1);
    }
    return out;
}

std::vector<double> pattern_invertedhammer(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookbackPrev;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTotal::start(b, L);
    auto range = RangeTotal::start(b, L);
    for (std::size_t i = L; i < b.n; ++i) {
        out.put((b.body(i) < scaled(BODY_SHORT, body.mean())) & (b.upper(i) > SHADOW_LONG.factor * b.body(i)) &
                (b.lower(i) < scaled(SHADOW_VERY_SHORT, range.mean())) & (b.top(i) < b.bottom(i - 1)) ? 100.0 : 0.0);
        body.move(b, i);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_shootingstar(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookbackPrev;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTotal::start(b, L);
    auto range = RangeTotal::start(b, L);
    for (std::size_t i = L; i < b.n; ++i) {
        out.put((b.body(i) < scaled(BODY_SHORT, body.mean())) & (b.upper(i) > SHADOW_LONG.factor * b.body(i)) &
                (b.lower(i) < scaled(SHADOW_VERY_SHORT, range.mean())) & (b.bottom(i) > b.top(i - 1)) ? -100.0 : 0.0);
        body.move(b, i);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_takuri(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    auto out = warm_up(b.n, kLookback);
    if (b.n <= kLookback) return out;
    auto range = RangeTotal::start(b, kLookback);
    for (std::size_t i = kLookback; i < b.n; ++i) {
        const double very_short = scaled(SHADOW_VERY_SHORT, range.mean());
        out.put(b.body(i) <= scaled(BODY_DOJI, range.mean()) && b.upper(i) < very_short &&
                         b.lower(i) > SHADOW_VERY_LONG.factor * b.body(i)
                     ? 100.0
                     : 0.0);
        range.move(b, i);
    }
    return out;
}

}  // namespace sarnel::candles
