/*
 * Scans price series for shapes made by two neighbouring bars and returns a vector of signals,
 * signed for direction. A pattern function wraps the prices in a Bars, declares any averages it
 * needs, and hands by_lanes a lookback, a step to fill those averages, a pre-test and the full
 * test for bar j. Where a real pre-test is given, the full test repeats its conditions, so the two
 * must be changed together. Averages read at j - 1 are declared with <1>. Tests are joined with &
 * and |, so each operand is evaluated whatever the others give.
 */
#include "compute/indicators/candles/two_bar.h"

#include "compute/indicators/candles/bars.h"
#include "compute/indicators/candles/lanes.h"

namespace sarnel::candles {

using detail::Bars;
using detail::BodyMeans;
using detail::by_lanes;
using detail::fill_each;
using detail::kEveryBar;
using detail::kNoAverages;
using detail::kOC;
using detail::kOHC;
using detail::kOHLC;
using detail::kOLC;
using detail::Range5Means;
using detail::RangeMeans;
using detail::scaled;
using Index = Bars::Index;

// Bar 1 of a pattern evaluated at bar i is i-1: its averages are read one bar back (j - 1).

namespace {

// Ten-bar averages at the first bar (i-1) cover bars i-11..i-2.
constexpr std::size_t kLookback = 11;

}  // namespace

// The black bar must close inside the first body and deeper than penetration, a fraction of that
// body. With a first bar from 10 to 20 and penetration 0.5 the limit is 20 - 0.5 * 10 = 15, so a
// close of 14 gives -100 and a close of 16 gives 0. At 1 or more the limit falls to the first open
// or lower, and the two tests on the close exclude each other.
std::vector<double> pattern_darkcloudcover(Prices open, Prices high, Prices low, Prices close,
                                           double penetration) {
    const Bars b(open, high, low, close);
    BodyMeans<1> body;
    // A black bar opening above the high of a white one.
    const auto gap = [](const auto& x, Index j) SARNEL_LANES {
        return x.white(j - 1) & x.black(j) & (x.open(j) > x.high(j - 1));
    };
    // Both series arguments are kOHC because neither the pre-test nor the full test reads the low.
    return by_lanes<kOHC, kOHC>(b, kLookback, fill_each(b, body), gap, [&](const auto& x, Index j) SARNEL_LANES {
        return x.pick(x.white(j - 1) & (x.body(j - 1) > scaled(BODY_LONG, x.at(body.mean(), j - 1))) & x.black(j) &
                          (x.open(j) > x.high(j - 1)) & (x.close(j) > x.open(j - 1)) &
                          (x.close(j) < x.close(j - 1) - penetration * x.body(j - 1)),
                      -100.0, 0.0);
    });
}

// Compares bodies only and needs no averages, so a lookback of 2 is enough. The sign comes from
// the second bar's colour, the size from whether the bodies share an end. After a black bar from
// 12 to 10, a white one from 9 to 13 gives 100 and one from 10 to 13 gives 80.
std::vector<double> pattern_engulfing(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    return by_lanes<kOC>(b, 2, kNoAverages, kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto o = x.open(j), c = x.close(j), o1 = x.open(j - 1), c1 = x.close(j - 1);
        // In each pair one comparison is strict and the other is not, so a single shared end
        // passes but two do not: a white 10 to 12 after a black 12 to 10 gives 0.
        const auto engulfs = (x.white(j) & x.black(j - 1) & (((o < c1) & (c >= o1)) | ((o <= c1) & (c > o1)))) |
                             (x.black(j) & x.white(j - 1) & (((o >= c1) & (c < o1)) | ((o > c1) & (c <= o1))));
        // A shared body end makes the weaker form.
        const auto shared = (o1 == c) | (o == c1);
        return x.pick(engulfs, x.pick(shared, x.by_colour(j, 80.0), x.by_colour(j, 100.0)), 0.0);
    });
}

namespace {

// harami and haramicross differ only in how small the second body must be (and so in the series
// they read, S).
template <class SecondMeans, detail::Series S>
std::vector<double> harami_like(const Bars& b, const CandleSetting& second_setting) {
    BodyMeans<1> body;
    SecondMeans second;
    return by_lanes<S>(b, kLookback, fill_each(b, body, second), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        // The first body is measured against the average at its own bar, the second against the
        // average at bar j, which already includes the first bar.
        const auto holds = (x.body(j - 1) > scaled(BODY_LONG, x.at(body.mean(), j - 1))) &
                           (x.body(j) <= scaled(second_setting, x.at(second.mean(), j)));
        const auto top = x.top(j), top1 = x.top(j - 1), bottom = x.bottom(j), bottom1 = x.bottom(j - 1);
        // The strict test has to come first: whatever passes it also passes the looser one, so the
        // other order would never give 100. The sign is opposite to the first bar's colour. After
        // a long white bar from 10 to 20, a small body from 12 to 13 gives -100, and one from 19
        // to 20, sharing the top, gives -80.
        return x.pick(holds & (top < top1) & (bottom > bottom1), x.by_colour(j - 1, -100.0),
                      x.pick(holds & (top <= top1) & (bottom >= bottom1), x.by_colour(j - 1, -80.0), 0.0));
    });
}

}  // namespace

std::vector<double> pattern_harami(Prices open, Prices high, Prices low, Prices close) {
    return harami_like<BodyMeans<>, kOC>(Bars(open, high, low, close), BODY_SHORT);
}

std::vector<double> pattern_haramicross(Prices open, Prices high, Prices low, Prices close) {
    // The second body is held against an average of ranges here, so highs and lows are needed too,
    // hence kOHLC where harami gets by with kOC.
    return harami_like<RangeMeans<>, kOHLC>(Bars(open, high, low, close), BODY_DOJI);
}

namespace {

// A white bar opening below the low of a black one: the start of piercing and of the neck patterns.
constexpr auto kOpensBelowBlack = [](const auto& x, Index j) SARNEL_LANES {
    return x.black(j - 1) & x.white(j) & (x.open(j) < x.low(j - 1));
};

}  // namespace

// The white bar must close above the middle of the black body yet below its open. For a black bar
// from 20 to 10 that means above 15 and below 20. pattern_thrusting takes closes up to and
// including 15, so one bar cannot signal both.
std::vector<double> pattern_piercing(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<1> body;
    return by_lanes<kOLC, kOLC>(b, kLookback, fill_each(b, body), kOpensBelowBlack,
                                [&](const auto& x, Index j) SARNEL_LANES {
        return x.pick(x.black(j - 1) & (x.body(j - 1) > scaled(BODY_LONG, x.at(body.mean(), j - 1))) & x.white(j) &
                          (x.body(j) > scaled(BODY_LONG, x.at(body.mean(), j))) & (x.open(j) < x.low(j - 1)) &
                          (x.close(j) < x.open(j - 1)) & (x.close(j) > x.close(j - 1) + x.body(j - 1) * 0.5),
                      100.0, 0.0);
    });
}

// The gap is measured between bodies, so shadows may still overlap. The signal goes against the
// first bar: after a long white body from 10 to 20, a tiny body with its bottom at 21 gives -100.
std::vector<double> pattern_dojistar(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<1> body;
    RangeMeans<> range;
    // The second body gaps away from the first in the first one's direction.
    const auto gapped = [](const auto& x, Index j) SARNEL_LANES {
        return (x.white(j - 1) & (x.bottom(j) > x.top(j - 1))) | (x.black(j - 1) & (x.top(j) < x.bottom(j - 1)));
    };
    return by_lanes(b, kLookback, fill_each(b, body, range), gapped, [&](const auto& x, Index j) SARNEL_LANES {
        return x.pick((x.body(j - 1) > scaled(BODY_LONG, x.at(body.mean(), j - 1))) &
                          (x.body(j) <= scaled(BODY_DOJI, x.at(range.mean(), j))) & gapped(x, j),
                      x.by_colour(j - 1, -100.0), 0.0);
    });
}

// Both ends must lie strictly inside, so a shared open or close gives 0. A long black body from 20
// to 10 followed by a short black one from 15 to 14 gives 100.
std::vector<double> pattern_homingpigeon(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<1> body;
    // Two black bodies, the second inside the first.
    const auto inside = [](const auto& x, Index j) SARNEL_LANES {
        return x.black(j - 1) & x.black(j) & (x.open(j) < x.open(j - 1)) & (x.close(j) > x.close(j - 1));
    };
    return by_lanes<kOC>(b, kLookback, fill_each(b, body), inside, [&](const auto& x, Index j) SARNEL_LANES {
        return x.pick(inside(x, j) & (x.body(j - 1) > scaled(BODY_LONG, x.at(body.mean(), j - 1))) &
                          (x.body(j) <= scaled(BODY_SHORT, x.at(body.mean(), j))),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_matchinglow(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    Range5Means<1> equal;
    // The lookback is 6, not kLookback: the five-bar average at bar i-1 covers bars i-6..i-2.
    return by_lanes(b, 6, fill_each(b, equal), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto eq = scaled(EQUAL, x.at(equal.mean(), j - 1));
        // Closes are compared, not lows, and both limits are inclusive. With closes near 10 and eq
        // at 0.1, the second may lie from 9.9 to 10.1. If eq is 0, equal closes still match, which
        // strict comparisons would rule out.
        return x.pick(x.black(j - 1) & x.black(j) & (x.close(j) >= x.close(j - 1) - eq) &
                          (x.close(j) <= x.close(j - 1) + eq),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_inneck(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<1> body;
    Range5Means<1> equal;
    // The averages here are products of the total and one constant.
    return by_lanes<kOHLC, kOLC>(b, kLookback, fill_each(b, body, equal), kOpensBelowBlack,
                                 [&](const auto& x, Index j) SARNEL_LANES {
        // 0.1 turns the ten-bar total into a mean, and 0.01 of the five-bar total is 0.05 of its
        // mean. A total of 20 after a close of 10 allows closes from 10 to 10.2. Rewriting these
        // through mean() may change the last bit of a limit and flip a borderline bar.
        return x.pick(x.black(j - 1) & (x.body(j - 1) > x.at(body.sum(), j - 1) * 0.1) & x.white(j) &
                          (x.open(j) < x.low(j - 1)) & (x.close(j) >= x.close(j - 1)) &
                          (x.close(j) <= x.close(j - 1) + x.at(equal.sum(), j - 1) * 0.01),
                      -100.0, 0.0);
    });
}

std::vector<double> pattern_onneck(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<1> body;
    Range5Means<1> equal;
    return by_lanes<kOHLC, kOLC>(b, kLookback, fill_each(b, body, equal), kOpensBelowBlack,
                                 [&](const auto& x, Index j) SARNEL_LANES {
        const auto eq = scaled(EQUAL, x.at(equal.mean(), j - 1));
        // The close is held against the first bar's low, not its close as in inneck and thrusting,
        // and may miss it by eq on either side.
        return x.pick(x.black(j - 1) & (x.body(j - 1) > scaled(BODY_LONG, x.at(body.mean(), j - 1))) & x.white(j) &
                          (x.open(j) < x.low(j - 1)) & (x.close(j) <= x.low(j - 1) + eq) &
                          (x.close(j) >= x.low(j - 1) - eq),
                      -100.0, 0.0);
    });
}

std::vector<double> pattern_thrusting(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<1> body;
    Range5Means<1> equal;
    return by_lanes<kOHLC, kOLC>(b, kLookback, fill_each(b, body, equal), kOpensBelowBlack,
                                 [&](const auto& x, Index j) SARNEL_LANES {
        // The close must clear the first close by more than the tolerance but not pass the middle
        // of the first body. With a black bar from 20 to 10 and a tolerance of 0.2, a close of 13
        // gives -100, while 10.1 is too low and 16 too high.
        return x.pick(x.black(j - 1) & (x.body(j - 1) > scaled(BODY_LONG, x.at(body.mean(), j - 1))) & x.white(j) &
                          (x.open(j) < x.low(j - 1)) &
                          (x.close(j) > x.close(j - 1) + scaled(EQUAL, x.at(equal.mean(), j - 1))) &
                          (x.close(j) <= x.close(j - 1) + x.body(j - 1) * 0.5),
                      -100.0, 0.0);
    });
}

namespace {

// Two bars of opposite colours, the second's range gapping away from the first's against the first
// one's colour: what kicking and kickingbylength need before their averages.
constexpr auto kOppositeGap = [](const auto& x, Index j) SARNEL_LANES {
    // Whole ranges must be apart, shadows included: a black bar with its high at 10 needs a white
    // bar with its low above 10.
    return (x.white(j - 1) != x.white(j)) &
           ((x.white(j - 1) & (x.low(j - 1) > x.high(j))) | (x.black(j - 1) & (x.high(j - 1) < x.low(j))));
};

// The tests kicking and kickingbylength share: two opposite marubozu with a gap between them.
template <class Lanes>
SARNEL_LANES inline auto kicks(const Lanes& x, Index j, const BodyMeans<1>& body, const RangeMeans<1>& range) {
    const auto very_short1 = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j - 1));
    const auto very_short = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j));
    // Shadow tests are strict, so when the limit is 0 even a bar without shadows fails.
    return (x.body(j - 1) > scaled(BODY_LONG, x.at(body.mean(), j - 1))) & (x.upper(j - 1) < very_short1) &
           (x.lower(j - 1) < very_short1) & (x.body(j) > scaled(BODY_LONG, x.at(body.mean(), j))) &
           (x.upper(j) < very_short) & (x.lower(j) < very_short) & kOppositeGap(x, j);
}

}  // namespace

std::vector<double> pattern_kicking(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<1> body;
    RangeMeans<1> range;
    return by_lanes<kOHLC, kOHLC>(b, kLookback, fill_each(b, body, range), kOppositeGap,
                                  [&](const auto& x, Index j) SARNEL_LANES {
        // The second bar's colour gives the sign, which is also the direction of the gap: black,
        // then white above it, gives 100.
        return x.pick(kicks(x, j, body, range), x.by_colour(j, 100.0), 0.0);
    });
}

std::vector<double> pattern_kickingbylength(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<1> body;
    RangeMeans<1> range;
    return by_lanes<kOHLC, kOHLC>(b, kLookback, fill_each(b, body, range), kOppositeGap,
                                  [&](const auto& x, Index j) SARNEL_LANES {
        // The longer body decides; equal bodies leave it to the first bar.
        const auto longer = x.pick(x.body(j) > x.body(j - 1), x.by_colour(j, 100.0), x.by_colour(j - 1, 100.0));
        return x.pick(kicks(x, j, body, range), longer, 0.0);
    });
}

// Two bars of opposite colours start from nearly the same open, and the second, which must be
// long, sets the sign. Only that second bar is tested for size, so body and range are read at j
// alone.
std::vector<double> pattern_separatinglines(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    Range5Means<1> equal;
    BodyMeans<> body;
    RangeMeans<> range;
    return by_lanes(b, kLookback, fill_each(b, equal, body, range), kEveryBar,
                    [&](const auto& x, Index j) SARNEL_LANES {
        const auto eq = scaled(EQUAL, x.at(equal.mean(), j - 1));
        const auto very_short = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j));
        // The opening shadow (lower for white, upper for black) must be (nearly) absent.
        const auto opening_shadow = x.pick(x.white(j), x.lower(j), x.upper(j));
        // The shadow limit is strict while the limits on the open are inclusive, so opens that are
        // exactly equal pass even when eq is 0.
        return x.pick((x.white(j - 1) != x.white(j)) & (x.open(j) >= x.open(j - 1) - eq) &
                          (x.open(j) <= x.open(j - 1) + eq) & (x.body(j) > scaled(BODY_LONG, x.at(body.mean(), j))) &
                          (opening_shadow < very_short),
                      x.by_colour(j, 100.0), 0.0);
    });
}

// Here the closes must meet, where separatinglines matches the opens, and both bodies must be
// long. No gap test is needed: with opposite colours and matching closes, the second bar has to
// open far from the first close. A black bar from 20 to 10 and a white one from 1 to 10 give 100
// if both count as long.
std::vector<double> pattern_counterattack(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    Range5Means<1> equal;
    BodyMeans<1> body;
    return by_lanes(b, kLookback, fill_each(b, equal, body), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto eq = scaled(EQUAL, x.at(equal.mean(), j - 1));
        return x.pick((x.white(j - 1) != x.white(j)) & (x.body(j - 1) > scaled(BODY_LONG, x.at(body.mean(), j - 1))) &
                          (x.body(j) > scaled(BODY_LONG, x.at(body.mean(), j))) & (x.close(j) <= x.close(j - 1) + eq) &
                          (x.close(j) >= x.close(j - 1) - eq),
                      x.by_colour(j, 100.0), 0.0);
    });
}

}  // namespace sarnel::candles
