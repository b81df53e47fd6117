#include "compute/indicators/candles/two_bar.h"

#include "compute/indicators/candles/bars.h"

namespace sarnel::candles {

using detail::Bars;
using detail::BodyTotal;
using detail::Range5Total;
using detail::RangeTotal;
using detail::scaled;
using detail::warm_up;

namespace {

// Ten-bar averages at the first bar (i-1) cover bars i-11..i-2.
constexpr std::size_t kLookback = 11;

// The averages a two-bar pattern reads: at the first bar (`prev`) and at the second (`cur`).
// `move` steps both past bar i.
template <class T>
struct AtBoth {
    T prev;
    T cur;
    static AtBoth start(const Bars& b, std::size_t first) {
        return {T::start(b, first - 1), T::start(b, first)};
    }
    void move(const Bars& b, std::size_t i) {
        prev.move(b, i - 1);
        cur.move(b, i);
    }
};

}  // namespace

std::vector<double> pattern_darkcloudcover(Prices open, Prices high, Prices low, Prices close,
                                           double penetration) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body_prev = BodyTotal::start(b, L - 1);
    for (std::size_t i = L; i < b.n; ++i) {
        out.put((b.white(i - 1)) & (b.body(i - 1) > scaled(BODY_LONG, body_prev.mean())) & b.black(i) &
                (b.o[i] > b.h[i - 1]) & (b.c[i] > b.o[i - 1]) &
                (b.c[i] < b.c[i - 1] - penetration * b.body(i - 1)) ? -100.0 : 0.0);
        body_prev.move(b, i - 1);
    }
    return out;
}

std::vector<double> pattern_engulfing(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 2;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        bool engulfs = false;
        if (b.white(i)) {
            engulfs = b.black(i - 1) && ((o[i] < c[i - 1] && c[i] >= o[i - 1]) ||
                                         (o[i] <= c[i - 1] && c[i] > o[i - 1]));
        } else {
            engulfs = b.white(i - 1) && ((o[i] >= c[i - 1] && c[i] < o[i - 1]) ||
                                         (o[i] > c[i - 1] && c[i] <= o[i - 1]));
        }
        double signal = 0.0;
        if (engulfs) {
            // A shared body end makes the weaker form.
            const double strength = (o[i - 1] == c[i] || o[i] == c[i - 1]) ? 80.0 : 100.0;
            signal = b.colour(i) * strength;
        }
        out.put(signal);
    }
    return out;
}

namespace {

// harami and haramicross differ only in how small the second body must be.
template <class SecondTotal>
std::vector<double> harami_like(const Bars& b, const CandleSetting& second_setting) {
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body_prev = BodyTotal::start(b, L - 1);
    auto second = SecondTotal::start(b, L);
    for (std::size_t i = L; i < b.n; ++i) {
        double signal = 0.0;
        if (b.body(i - 1) > scaled(BODY_LONG, body_prev.mean()) && b.body(i) <= scaled(second_setting, second.mean())) {
            const double sign = -b.colour(i - 1);
            if (b.top(i) < b.top(i - 1) && b.bottom(i) > b.bottom(i - 1)) signal = sign * 100.0;
            else if (b.top(i) <= b.top(i - 1) && b.bottom(i) >= b.bottom(i - 1)) signal = sign * 80.0;
        }
        out.put(signal);
        body_prev.move(b, i - 1);
        second.move(b, i);
    }
    return out;
}

}  // namespace

std::vector<double> pattern_harami(Prices open, Prices high, Prices low, Prices close) {
    return harami_like<BodyTotal>(Bars(open, high, low, close), BODY_SHORT);
}

std::vector<double> pattern_haramicross(Prices open, Prices high, Prices low, Prices close) {
    return harami_like<RangeTotal>(Bars(open, high, low, close), BODY_DOJI);
}

std::vector<double> pattern_piercing(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = AtBoth<BodyTotal>::start(b, L);
    for (std::size_t i = L; i < b.n; ++i) {
        out.put((b.black(i - 1)) & (b.body(i - 1) > scaled(BODY_LONG, body.prev.mean())) & b.white(i) &
                (b.body(i) > scaled(BODY_LONG, body.cur.mean())) & (b.o[i] < b.l[i - 1]) & (b.c[i] < b.o[i - 1]) &
                (b.c[i] > b.c[i - 1] + b.body(i - 1) * 0.5) ? 100.0 : 0.0);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_dojistar(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body_prev = BodyTotal::start(b, L - 1);
    auto range = RangeTotal::start(b, L);
    for (std::size_t i = L; i < b.n; ++i) {
        const bool gapped = (b.white(i - 1) && b.bottom(i) > b.top(i - 1)) ||
                            (b.black(i - 1) && b.top(i) < b.bottom(i - 1));
        out.put((b.body(i - 1) > scaled(BODY_LONG, body_prev.mean())) & (b.body(i) <= scaled(BODY_DOJI, range.mean())) &
                gapped ? -b.colour(i - 1) * 100.0 : 0.0);
        body_prev.move(b, i - 1);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_homingpigeon(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = AtBoth<BodyTotal>::start(b, L);
    for (std::size_t i = L; i < b.n; ++i) {
        out.put((b.black(i - 1)) & b.black(i) & (b.body(i - 1) > scaled(BODY_LONG, body.prev.mean())) &
                (b.body(i) <= scaled(BODY_SHORT, body.cur.mean())) & (b.o[i] < b.o[i - 1]) & (b.c[i] > b.c[i - 1]) ?
                100.0 : 0.0);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_matchinglow(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 6;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto equal_prev = Range5Total::start(b, L - 1);
    for (std::size_t i = L; i < b.n; ++i) {
        const double eq = scaled(EQUAL, equal_prev.mean());
        out.put((b.black(i - 1)) & b.black(i) & (b.c[i] >= b.c[i - 1] - eq) & (b.c[i] <= b.c[i - 1] + eq) ?
                100.0 : 0.0);
        equal_prev.move(b, i - 1);
    }
    return out;
}

std::vector<double> pattern_inneck(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body_prev = BodyTotal::start(b, L - 1);
    auto equal_prev = Range5Total::start(b, L - 1);
    // The averages here are products of the total and one constant.
    for (std::size_t i = L; i < b.n; ++i) {
        out.put((b.black(i - 1)) & (b.body(i - 1) > body_prev.at() * 0.1) & b.white(i) & (b.o[i] < b.l[i - 1]) &
                (b.c[i] >= b.c[i - 1]) & (b.c[i] <= b.c[i - 1] + equal_prev.at() * 0.01) ? -100.0 : 0.0);
        body_prev.move(b, i - 1);
        equal_prev.move(b, i - 1);
    }
    return out;
}

std::vector<double> pattern_onneck(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body_prev = BodyTotal::start(b, L - 1);
    auto equal_prev = Range5Total::start(b, L - 1);
    for (std::size_t i = L; i < b.n; ++i) {
        const double eq = scaled(EQUAL, equal_prev.mean());
        out.put((b.black(i - 1)) & (b.body(i - 1) > scaled(BODY_LONG, body_prev.mean())) & b.white(i) &
                (b.o[i] < b.l[i - 1]) & (b.c[i] <= b.l[i - 1] + eq) & (b.c[i] >= b.l[i - 1] - eq) ?
                -100.0 : 0.0);
        body_prev.move(b, i - 1);
        equal_prev.move(b, i - 1);
    }
    return out;
}

std::vector<double> pattern_thrusting(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body_prev = BodyTotal::start(b, L - 1);
    auto equal_prev = Range5Total::start(b, L - 1);
    for (std::size_t i = L; i < b.n; ++i) {
        out.put((b.black(i - 1)) & (b.body(i - 1) > scaled(BODY_LONG, body_prev.mean())) & b.white(i) &
                (b.o[i] < b.l[i - 1]) & (b.c[i] > b.c[i - 1] + scaled(EQUAL, equal_prev.mean())) &
                (b.c[i] <= b.c[i - 1] + b.body(i - 1) * 0.5) ? -100.0 : 0.0);
        body_prev.move(b, i - 1);
        equal_prev.move(b, i - 1);
    }
    return out;
}

namespace {

// The tests kicking and kickingbylength share: two opposite marubozu with a gap between them.
struct KickingTotals {
    AtBoth<BodyTotal> body;
    AtBoth<RangeTotal> range;

    static KickingTotals start(const Bars& b, std::size_t first) {
        return {AtBoth<BodyTotal>::start(b, first), AtBoth<RangeTotal>::start(b, first)};
    }
    bool holds(const Bars& b, std::size_t i) const {
        const double very_short_prev = scaled(SHADOW_VERY_SHORT, range.prev.mean());
        const double very_short = scaled(SHADOW_VERY_SHORT, range.cur.mean());
        return b.colour(i - 1) == -b.colour(i) && b.body(i - 1) > scaled(BODY_LONG, body.prev.mean()) &&
               b.upper(i - 1) < very_short_prev && b.lower(i - 1) < very_short_prev &&
               b.body(i) > scaled(BODY_LONG, body.cur.mean()) && b.upper(i) < very_short &&
               b.lower(i) < very_short &&
               ((b.white(i - 1) && b.l[i - 1] > b.h[i]) || (b.black(i - 1) && b.h[i - 1] < b.l[i]));
    }
    void move(const Bars& b, std::size_t i) {
        body.move(b, i);
        range.move(b, i);
    }
};

}  // namespace

std::vector<double> pattern_kicking(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto totals = KickingTotals::start(b, L);
    for (std::size_t i = L; i < b.n; ++i) {
        out.put(totals.holds(b, i) ? b.colour(i) * 100.0 : 0.0);
        totals.move(b, i);
    }
    return out;
}

std::vector<double> pattern_kickingbylength(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto totals = KickingTotals::start(b, L);
    for (std::size_t i = L; i < b.n; ++i) {
        // The longer body decides; equal bodies leave it to the first bar.
        const std::size_t longer = b.body(i) > b.body(i - 1) ? i : i - 1;
        out.put(totals.holds(b, i) ? b.colour(longer) * 100.0 : 0.0);
        totals.move(b, i);
    }
    return out;
}

std::vector<double> pattern_separatinglines(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto equal_prev = Range5Total::start(b, L - 1);
    auto body = BodyTotal::start(b, L);
    auto range = RangeTotal::start(b, L);
    for (std::size_t i = L; i < b.n; ++i) {
        const double eq = scaled(EQUAL, equal_prev.mean());
        const double very_short = scaled(SHADOW_VERY_SHORT, range.mean());
        // The opening shadow (lower for white, upper for black) must be (nearly) absent.
        const double opening_shadow = b.white(i) ? b.lower(i) : b.upper(i);
        out.put((b.colour(i - 1) == -b.colour(i)) & (b.o[i] >= b.o[i - 1] - eq) & (b.o[i] <= b.o[i - 1] + eq) &
                (b.body(i) > scaled(BODY_LONG, body.mean())) & (opening_shadow < very_short) ?
                b.colour(i) * 100.0 : 0.0);
        equal_prev.move(b, i - 1);
        body.move(b, i);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_counterattack(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = kLookback;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto equal_prev = Range5Total::start(b, L - 1);
    auto body = AtBoth<BodyTotal>::start(b, L);
    for (std::size_t i = L; i < b.n; ++i) {
        const double eq = scaled(EQUAL, equal_prev.mean());
        out.put((b.colour(i - 1) == -b.colour(i)) & (b.body(i - 1) > scaled(BODY_LONG, body.prev.mean())) &
                (b.body(i) > scaled(BODY_LONG, body.cur.mean())) & (b.c[i] <= b.c[i - 1] + eq) &
                (b.c[i] >= b.c[i - 1] - eq) ? b.colour(i) * 100.0 : 0.0);
        equal_prev.move(b, i - 1);
        body.move(b, i);
    }
    return out;
}

}  // namespace sarnel::candles
