#include "compute/indicators/candles/three_bar.h"

#include <cmath>

#include "compute/indicators/candles/bars.h"

namespace sarnel::candles {

using detail::Bars;
using detail::BodyTrail;
using detail::Range5Total;
using detail::Range5Trail;
using detail::RangeTrail;
using detail::scaled;
using detail::ShadowTrail;
using detail::warm_up;

// Bars 1, 2 and 3 of a pattern evaluated at bar i are i-2, i-1 and i. A trail of window sums is
// started at bar L-2 and read at the three bars: trail.back(2), back(1) and back(0).

namespace {

constexpr std::size_t kLookback = 12;

// The four star patterns: a long first body, a small middle body gapping away from it, and a
// third bar closing well into the first body. `bullish` picks morning over evening; the middle
// body must not exceed BODY_DOJI when `doji_middle` is set, BODY_SHORT otherwise.
std::vector<double> star(const Bars& b, bool bullish, bool doji_middle, double penetration) {
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTrail<3>::start(b, L - 2);
    auto range = RangeTrail<3>::start(b, L - 2);
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        const double middle_limit =
            doji_middle ? scaled(BODY_DOJI, range.mean_back(1)) : scaled(BODY_SHORT, body.mean_back(1));
        bool holds = (b.body(k1) > scaled(BODY_LONG, body.mean_back(2))) & (b.body(k2) <= middle_limit) &
                (b.body(i) > scaled(BODY_SHORT, body.mean_back(0)));
        if (bullish) {
            holds = holds & b.black(k1) & (b.bottom(k1) > b.top(k2)) & b.white(i) &
                    (b.c[i] > b.c[k1] + b.body(k1) * penetration);
        } else {
            holds = holds & b.white(k1) & (b.bottom(k2) > b.top(k1)) & b.black(i) &
                    (b.c[i] < b.c[k1] - b.body(k1) * penetration);
        }
        out.put(holds ? (bullish ? 100.0 : -100.0) : 0.0);
        body.move(b, i);
        range.move(b, i);
    }
    return out;
}

}  // namespace

std::vector<double> pattern_morningstar(Prices open, Prices high, Prices low, Prices close,
                                        double penetration) {
    return star(Bars(open, high, low, close), true, false, penetration);
}

std::vector<double> pattern_eveningstar(Prices open, Prices high, Prices low, Prices close,
                                        double penetration) {
    return star(Bars(open, high, low, close), false, false, penetration);
}

std::vector<double> pattern_morningdojistar(Prices open, Prices high, Prices low, Prices close,
                                            double penetration) {
    return star(Bars(open, high, low, close), true, true, penetration);
}

std::vector<double> pattern_eveningdojistar(Prices open, Prices high, Prices low, Prices close,
                                            double penetration) {
    return star(Bars(open, high, low, close), false, true, penetration);
}

std::vector<double> pattern_abandonedbaby(Prices open, Prices high, Prices low, Prices close,
                                          double penetration) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTrail<3>::start(b, L - 2);
    auto range = RangeTrail<3>::start(b, L - 2);
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        double signal = 0.0;
        if (b.body(k1) > scaled(BODY_LONG, body.mean_back(2)) && b.body(k2) <= scaled(BODY_DOJI, range.mean_back(1)) &&
            b.body(i) > scaled(BODY_SHORT, body.mean_back(0))) {
            // The doji's whole range gaps away from both neighbours' ranges.
            if (b.black(k1)) {
                if (b.white(i) && b.c[i] > b.c[k1] + b.body(k1) * penetration && b.h[k2] < b.l[k1] &&
                    b.h[k2] < b.l[i])
                    signal = 100.0;
            } else if (b.black(i) && b.c[i] < b.c[k1] - b.body(k1) * penetration &&
                       b.l[k2] > b.h[k1] && b.l[k2] > b.h[i]) {
                signal = -100.0;
            }
        }
        out.put(signal);
        body.move(b, i);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_tristar(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto range = RangeTrail<3>::start(b, L - 2);
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        // One average, of bar 1, for all three bodies; a body here is top - bottom, so a NaN open
        // or close gives 0 rather than NaN.
        const double doji = range.back(2) * 0.01;
        double signal = 0.0;
        if (b.top(k1) - b.bottom(k1) <= doji && b.top(k2) - b.bottom(k2) <= doji &&
            b.top(i) - b.bottom(i) <= doji) {
            if (b.bottom(k2) > b.top(k1) && b.top(k2) > b.top(i)) signal = -100.0;
            else if (b.top(k2) < b.bottom(k1) && b.bottom(k2) < b.bottom(i)) signal = 100.0;
        }
        out.put(signal);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_3inside(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTrail<3>::start(b, L - 2);
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        double signal = 0.0;
        if (b.body(k1) > scaled(BODY_LONG, body.mean_back(2)) && b.body(k2) <= scaled(BODY_SHORT, body.mean_back(1)) &&
            b.top(k1) > b.top(k2) && b.bottom(k2) > b.bottom(k1)) {
            if (b.black(k1) && b.white(i) && b.c[i] > b.o[k1]) signal = 100.0;
            else if (b.white(k1) && b.black(i) && b.c[i] < b.o[k1]) signal = -100.0;
        }
        out.put(signal);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_3outside(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 3;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        double signal = 0.0;
        if (b.white(k2) && b.black(k1) && c[k2] > o[k1] && o[k2] < c[k1] && c[i] > c[k2])
            signal = 100.0;
        else if (b.black(k2) && b.white(k1) && o[k2] > c[k1] && c[k2] < o[k1] && c[i] < c[k2])
            signal = -100.0;
        out.put(signal);
    }
    return out;
}

std::vector<double> pattern_3whitesoldiers(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto range = RangeTrail<3>::start(b, L - 2);
    auto range5 = Range5Trail<3>::start(b, L - 2);
    auto body = BodyTrail<3>::start(b, L - 2);
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        out.put(b.white(k1) & (b.upper(k1) < scaled(SHADOW_VERY_SHORT, range.mean_back(2))) & b.white(k2) &
                (b.upper(k2) < scaled(SHADOW_VERY_SHORT, range.mean_back(1))) & b.white(i) & (o[k2] > o[k1]) &
                (c[k2] > c[k1]) & (c[i] > c[k2]) & (b.upper(i) < scaled(SHADOW_VERY_SHORT, range.mean_back(0))) &
                (o[k2] <= c[k1] + scaled(NEAR, range5.mean_back(2))) & (o[i] > o[k2]) &
                (o[i] <= c[k2] + scaled(NEAR, range5.mean_back(1))) &
                (b.body(k2) > b.body(k1) - scaled(FAR, range5.mean_back(2))) &
                (b.body(i) > b.body(k2) - scaled(FAR, range5.mean_back(1))) &
                (b.body(i) > scaled(BODY_SHORT, body.mean_back(0))) ? 100.0 : 0.0);
        range.move(b, i);
        range5.move(b, i);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_3blackcrows(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 13;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    const double* o = b.o;
    const double* c = b.c;
    auto range = RangeTrail<3>::start(b, L - 2);
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k0 = i - 3, k1 = i - 2, k2 = i - 1;
        out.put(b.white(k0) && b.black(k1) &&
                         b.lower(k1) < scaled(SHADOW_VERY_SHORT, range.mean_back(2)) && b.black(k2) &&
                         b.lower(k2) < scaled(SHADOW_VERY_SHORT, range.mean_back(1)) && b.black(i) &&
                         o[i] > c[k2] && o[k2] > o[i] && o[k2] > c[k1] && o[k1] > o[k2] &&
                         b.lower(i) < scaled(SHADOW_VERY_SHORT, range.mean_back(0)) && c[k1] < b.h[k0] &&
                         c[k2] < c[k1] && c[i] < c[k2]
                     ? -100.0
                     : 0.0);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_2crows(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTrail<3>::start(b, L - 2);
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        out.put(b.white(k1) & b.black(k2) & b.black(i) & (b.body(k1) > body.back(2) * 0.1) &
                (b.top(k1) < b.bottom(k2)) & (o[i] < o[k2]) & (c[k2] < o[i]) & (o[k1] < c[i]) & (c[i] < c[k1]) ?
                -100.0 : 0.0);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_upsidegap2crows(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTrail<3>::start(b, L - 2);
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        out.put(b.white(k1) & (b.body(k1) > scaled(BODY_LONG, body.mean_back(2))) & b.black(k2) &
                (b.body(k2) <= scaled(BODY_SHORT, body.mean_back(1))) & (b.bottom(k2) > b.top(k1)) & b.black(i) &
                (c[i] < c[k2]) & (o[k2] < o[i]) & (c[k1] < c[i]) ? -100.0 : 0.0);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_advanceblock(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto range5 = Range5Trail<3>::start(b, L - 2);
    auto body = BodyTrail<3>::start(b, L - 2);
    auto shadows = ShadowTrail<3>::start(b, L - 2);
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        const double body1 = b.body(k1), body2 = b.body(k2), body3 = b.body(i);
        // The advance weakens in one of four ways, tried in this order.
        const bool weakening =
            (body2 < body1 - scaled(FAR, range5.mean_back(2)) && body3 < body2 + scaled(NEAR, range5.mean_back(1))) ||
            body3 < body2 - scaled(FAR, range5.mean_back(1)) ||
            (body3 < body2 && body2 < body1 &&
             (b.upper(i) > scaled(SHADOW_SHORT, shadows.mean_back(0)) ||
              b.upper(k2) > scaled(SHADOW_SHORT, shadows.mean_back(1)))) ||
            (body3 < body2 && b.upper(i) > SHADOW_LONG.factor * body3);
        out.put(b.white(i) && b.white(k2) && b.white(k1) && c[i] > c[k2] && c[k2] > c[k1] &&
                         o[k2] > o[k1] && o[i] > o[k2] && o[k2] <= c[k1] + scaled(NEAR, range5.mean_back(2)) &&
                         o[i] <= c[k2] + scaled(NEAR, range5.mean_back(1)) &&
                         body1 > scaled(BODY_LONG, body.mean_back(2)) && weakening &&
                         b.upper(k1) < scaled(SHADOW_SHORT, shadows.mean_back(2))
                     ? -100.0
                     : 0.0);
        range5.move(b, i);
        body.move(b, i);
        shadows.move(b, i);
    }
    return out;
}

std::vector<double> pattern_stalledpattern(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    const double* o = b.o;
    const double* c = b.c;
    auto body = BodyTrail<3>::start(b, L - 2);
    auto range = RangeTrail<3>::start(b, L - 2);
    auto range5 = Range5Trail<3>::start(b, L - 2);
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        out.put(b.white(k1) & b.white(k2) & (c[k2] > c[k1]) & (c[i] > c[k2]) & b.white(i) &
                (b.body(k1) > scaled(BODY_LONG, body.mean_back(2))) & (b.body(k2) > scaled(BODY_LONG, body.mean_back(1))) &
                (o[k2] > o[k1]) & (b.upper(k2) < scaled(SHADOW_VERY_SHORT, range.mean_back(1))) &
                (o[k2] <= c[k1] + scaled(NEAR, range5.mean_back(2))) & (b.body(i) < scaled(BODY_SHORT, body.mean_back(0))) &
                (o[i] >= c[k2] - b.body(i) - scaled(NEAR, range5.mean_back(1))) ? -100.0 : 0.0);
        body.move(b, i);
        range.move(b, i);
        range5.move(b, i);
    }
    return out;
}

std::vector<double> pattern_identical3crows(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto range = RangeTrail<3>::start(b, L - 2);
    auto range5 = Range5Trail<3>::start(b, L - 2);
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        const double eq1 = scaled(EQUAL, range5.mean_back(2)), eq2 = scaled(EQUAL, range5.mean_back(1));
        out.put(b.black(k1) & (b.lower(k1) < scaled(SHADOW_VERY_SHORT, range.mean_back(2))) & b.black(k2) &
                (b.lower(k2) < scaled(SHADOW_VERY_SHORT, range.mean_back(1))) & b.black(i) & (o[i] <= c[k2] + eq2) &
                (b.lower(i) < scaled(SHADOW_VERY_SHORT, range.mean_back(0))) & (c[k2] < c[k1]) & (c[i] < c[k2]) &
                (o[k2] <= c[k1] + eq1) & (o[k2] >= c[k1] - eq1) & (o[i] >= c[k2] - eq2) ? -100.0 : 0.0);
        range.move(b, i);
        range5.move(b, i);
    }
    return out;
}

std::vector<double> pattern_sticksandwich(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 7;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto range5 = Range5Trail<3>::start(b, L - 2);
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        const double eq1 = scaled(EQUAL, range5.mean_back(2));
        out.put(b.black(k1) & b.white(k2) & b.black(i) & (c[k1] < b.l[k2]) & (c[i] <= c[k1] + eq1) &
                (c[i] >= c[k1] - eq1) ? 100.0 : 0.0);
        range5.move(b, i);
    }
    return out;
}

std::vector<double> pattern_unique3river(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTrail<3>::start(b, L - 2);
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        out.put(b.black(k1) & (b.body(k1) > scaled(BODY_LONG, body.mean_back(2))) & b.black(k2) & (c[k2] > c[k1]) &
                (o[k2] <= o[k1]) & (b.l[k2] < b.l[k1]) & (b.body(i) < scaled(BODY_SHORT, body.mean_back(0))) &
                b.white(i) & (o[i] > b.l[k2]) ? 100.0 : 0.0);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_gapsidesidewhite(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 7;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto range5 = Range5Trail<3>::start(b, L - 2);
    const double* o = b.o;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        double sign = 0.0;
        // The down form is tried only when bar 2 does not gap up.
        if (b.bottom(k2) > b.top(k1)) {
            if (b.bottom(i) > b.top(k1)) sign = 1.0;
        } else if (b.top(k2) < b.bottom(k1) && b.top(i) < b.bottom(k1)) {
            sign = -1.0;
        }
        const double near2 = scaled(NEAR, range5.mean_back(1)), eq2 = scaled(EQUAL, range5.mean_back(1));
        out.put((sign != 0.0) & b.white(k2) & b.white(i) & (b.body(i) >= b.body(k2) - near2) &
                (b.body(i) <= b.body(k2) + near2) & (o[i] >= o[k2] - eq2) & (o[i] <= o[k2] + eq2) ?
                sign * 100.0 : 0.0);
        range5.move(b, i);
    }
    return out;
}

std::vector<double> pattern_tasukigap(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 7;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto near2 = Range5Total::start(b, L - 1);  // NEAR at bar 2, started over bars 1 to 5
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        double signal = 0.0;
        const bool up = b.white(k2) && b.black(i) && o[i] < c[k2] && b.top(k1) < b.bottom(k2) &&
                        o[k2] < o[i] && c[i] < o[k2] && c[i] > b.top(k1);
        const bool down = !up && b.black(k2) && b.white(i) && c[i] > o[k2] && o[i] > c[k2] &&
                          o[k2] > o[i] && b.bottom(k1) > b.top(k2) && c[i] < b.bottom(k1);
        if ((up || down) && std::fabs(b.body(k2) - b.body(i)) < near2.at() * 0.04)
            signal = b.white(k2) ? 100.0 : -100.0;
        out.put(signal);
        near2.move(b, i - 1);
    }
    return out;
}

std::vector<double> pattern_3starsinsouth(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    const double* o = b.o;
    const double* c = b.c;
    const double* h = b.h;
    const double* l = b.l;
    auto body = BodyTrail<3>::start(b, L - 2);
    auto range = RangeTrail<3>::start(b, L - 2);
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        out.put(b.black(k1) && b.black(k2) && b.black(i) &&
                         b.body(k1) > scaled(BODY_LONG, body.mean_back(2)) &&
                         b.lower(k1) > SHADOW_LONG.factor * b.body(k1) && o[k2] > c[k1] &&
                         b.body(k1) > b.body(k2) && o[k2] <= h[k1] && c[k1] > l[k2] && l[k2] >= l[k1] &&
                         b.lower(k2) > scaled(SHADOW_VERY_SHORT, range.mean_back(1)) &&
                         b.body(i) < scaled(BODY_SHORT, body.mean_back(0)) &&
                         b.lower(i) < scaled(SHADOW_VERY_SHORT, range.mean_back(0)) && l[i] > l[k2] &&
                         b.upper(i) < scaled(SHADOW_VERY_SHORT, range.mean_back(0)) && h[k2] > h[i]
                     ? 100.0
                     : 0.0);
        body.move(b, i);
        range.move(b, i);
    }
    return out;
}

}  // namespace sarnel::candles
