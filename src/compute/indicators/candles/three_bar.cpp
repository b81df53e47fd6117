/*
 * Finds patterns of three consecutive bars and returns a column of signals for each. Every pattern
 * wraps the prices in Bars, names the averages it needs, and gives by_lanes a lookback, a step
 * that fills those averages, a first test and a final test that picks 100, -100 or 0. A first test
 * holds only conditions that the final test implies, so a bar failing it cannot carry a signal;
 * tightening one without the other breaks that. The tests join conditions with & and | and choose
 * with pick, so one lambda serves a block of bars, and no operand is skipped because an earlier
 * one failed.
 */
#include "compute/indicators/candles/three_bar.h"

#include "compute/indicators/candles/bars.h"
#include "compute/indicators/candles/lanes.h"

namespace sarnel::candles {

using detail::Bars;
using detail::BodyMeans;
using detail::by_lanes;
using detail::fill_each;
using detail::kEveryBar;
using detail::kHL;
using detail::kNoAverages;
using detail::kOC;
using detail::kOHLC;
using detail::kOLC;
using detail::Range5Means;
using detail::RangeMeans;
using detail::scaled;
using detail::ShadowMeans;
using Index = Bars::Index;

// Bars 1, 2 and 3 of a pattern evaluated at bar i are i-2, i-1 and i: in a block, j - 2, j - 1 and
// j, their averages read at the same offsets.

namespace {

// Ten bars of averaging plus the two bars back to bar 1: at j = 12, bar 1 is index 10 and its
// average covers bars 0 to 9. The registry repeats this number for each pattern that uses it.
constexpr std::size_t kLookback = 12;

// The four star patterns: a long first body, a small middle body gapping away from it, and a
// third bar closing well into the first body. `Bullish` picks morning over evening; the middle
// body must not exceed BODY_DOJI when `DojiMiddle` is set, BODY_SHORT otherwise.
template <bool Bullish, bool DojiMiddle>
std::vector<double> star(const Bars& b, double penetration) {
    // The number in these types bounds how far back from j an average may be read; bar 1 needs 2.
    BodyMeans<2> body;
    RangeMeans<2> range;
    const auto fill = [&](std::size_t first, Index from, Index to) {
        body.fill(b, first, from, to);
        // Range averages are filled for the doji forms alone, and middle_limit reads them under
        // the same condition. The two have to change together, or the limit would come from
        // averages nobody filled.
        if constexpr (DojiMiddle) range.fill(b, first, from, to);
    };
    // The first and third bars of opposite colours, the middle body gapping away from the first.
    const auto gap = [](const auto& x, Index j) SARNEL_LANES {
        // The gap is between bodies, so shadows may overlap. Nothing asks the third bar to gap
        // away from the middle one, unlike in pattern_abandonedbaby.
        if constexpr (Bullish) return x.black(j - 2) & (x.bottom(j - 2) > x.top(j - 1)) & x.white(j);
        else return x.white(j - 2) & (x.bottom(j - 1) > x.top(j - 2)) & x.black(j);
    };
    // The doji middle is measured against ranges; the other averages are of bodies.
    constexpr detail::Series kReads = DojiMiddle ? kOHLC : kOC;
    return by_lanes<kReads>(b, kLookback, fill, gap, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // An average covers the bars before the one it is read at, so the middle body does not
        // influence its own limit. With a mean range of 5.0 the doji limit is 0.5; with a mean
        // body of 2.0 the plain limit is 2.0.
        const auto middle_limit = DojiMiddle ? scaled(BODY_DOJI, x.at(range.mean(), k2))
                                             : scaled(BODY_SHORT, x.at(body.mean(), k2));
        const auto holds = (x.body(k1) > scaled(BODY_LONG, x.at(body.mean(), k1))) & (x.body(k2) <= middle_limit) &
                           (x.body(j) > scaled(BODY_SHORT, x.at(body.mean(), j)));
        // The penetration is a share of the first body, measured from its close. A first bar
        // falling from 20 to 10 with a factor of 0.3 needs a third close above 13; for the evening
        // form, a rise from 10 to 20 needs a close below 17.
        if constexpr (Bullish)
            return x.pick(holds & gap(x, j) & (x.close(j) > x.close(k1) + x.body(k1) * penetration), 100.0, 0.0);
        else
            return x.pick(holds & gap(x, j) & (x.close(j) < x.close(k1) - x.body(k1) * penetration), -100.0, 0.0);
    });
}

}  // namespace

// The direction is fixed by the template argument, so this column holds 100 or 0 after the
// lookback, and the evening forms -100 or 0.
std::vector<double> pattern_morningstar(Prices open, Prices high, Prices low, Prices close,
                                        double penetration) {
    return star<true, false>(Bars(open, high, low, close), penetration);
}

std::vector<double> pattern_eveningstar(Prices open, Prices high, Prices low, Prices close,
                                        double penetration) {
    return star<false, false>(Bars(open, high, low, close), penetration);
}

// Differs from pattern_morningstar only in the limit on the middle body, which is a tenth of the
// mean range instead of the mean body.
std::vector<double> pattern_morningdojistar(Prices open, Prices high, Prices low, Prices close,
                                            double penetration) {
    return star<true, true>(Bars(open, high, low, close), penetration);
}

std::vector<double> pattern_eveningdojistar(Prices open, Prices high, Prices low, Prices close,
                                            double penetration) {
    return star<false, true>(Bars(open, high, low, close), penetration);
}

// Covers both directions in one pass, so unlike the star functions it can return 100 and -100 in
// the same column.
std::vector<double> pattern_abandonedbaby(Prices open, Prices high, Prices low, Prices close,
                                          double penetration) {
    const Bars b(open, high, low, close);
    BodyMeans<2> body;
    RangeMeans<2> range;
    // The middle range gaps away from both neighbours' ranges, below or above.
    const auto gaps = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // Whole ranges are compared, so even a touching shadow spoils the gap. With a first low of
        // 10.0 and a third low of 9.8, the middle high has to be below 9.8.
        return ((x.high(k2) < x.low(k1)) & (x.high(k2) < x.low(j))) |
               ((x.low(k2) > x.high(k1)) & (x.low(k2) > x.high(j)));
    };
    // The second series list belongs to the first test, which looks at highs and lows only; the
    // final test needs all four.
    return by_lanes<kOHLC, kHL>(b, kLookback, fill_each(b, body, range), gaps,
                                [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // The size limits are the same in both directions; colours, penetration and the side of
        // the gap then tell up from down.
        const auto holds = (x.body(k1) > scaled(BODY_LONG, x.at(body.mean(), k1))) &
                           (x.body(k2) <= scaled(BODY_DOJI, x.at(range.mean(), k2))) &
                           (x.body(j) > scaled(BODY_SHORT, x.at(body.mean(), j)));
        // The doji's whole range gaps away from both neighbours' ranges.
        const auto up = x.black(k1) & x.white(j) & (x.close(j) > x.close(k1) + x.body(k1) * penetration) &
                        (x.high(k2) < x.low(k1)) & (x.high(k2) < x.low(j));
        // Mirrors the bullish case: the third close has to fall into the first body by the given
        // share, measured down from the first close.
        const auto down = x.white(k1) & x.black(j) & (x.close(j) < x.close(k1) - x.body(k1) * penetration) &
                          (x.low(k2) > x.high(k1)) & (x.low(k2) > x.high(j));
        return x.pick(holds & up, 100.0, x.pick(holds & down, -100.0, 0.0));
    });
}

// Takes three tiny bodies with the middle one standing apart. The limit multiplies the ten-bar
// total of ranges by 0.01, which is the mean times the 0.1 of BODY_DOJI: ten ranges of 2.0 add up
// to 20 and allow bodies up to 0.2. Going through the mean instead could round differently for a
// body exactly on the limit.
std::vector<double> pattern_tristar(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<2> range;
    // The middle body gaps away from the first, up or down.
    const auto gap = [](const auto& x, Index j) SARNEL_LANES {
        return (x.bottom(j - 1) > x.top(j - 2)) | (x.top(j - 1) < x.bottom(j - 2));
    };
    return by_lanes(b, kLookback, fill_each(b, range), gap, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // One average, of bar 1, for all three bodies; a body here is top - bottom, so a NaN open
        // or close gives 0 rather than NaN.
        const auto doji = x.at(range.sum(), k1) * 0.01;
        const auto top1 = x.top(k1), top2 = x.top(k2), top3 = x.top(j);
        const auto bottom1 = x.bottom(k1), bottom2 = x.bottom(k2), bottom3 = x.bottom(j);
        const auto small = (top1 - bottom1 <= doji) & (top2 - bottom2 <= doji) & (top3 - bottom3 <= doji);
        // The third body only has to turn back, not gap. With bodies at 10.0 to 10.1, 10.4 to 10.5
        // and 10.2 to 10.3, the middle bottom 10.4 is above 10.1 and its top 10.5 above 10.3,
        // which gives -100.
        return x.pick(small & (bottom2 > top1) & (top2 > top3), -100.0,
                      x.pick(small & (top2 < bottom1) & (bottom2 < bottom3), 100.0, 0.0));
    });
}

std::vector<double> pattern_3inside(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<2> body;
    // The second body inside the first, the third bar of the first one's opposite colour.
    const auto turns = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // Comparing the two colours for inequality lets both directions through at once; the final
        // test separates them.
        return (x.top(k1) > x.top(k2)) & (x.bottom(k2) > x.bottom(k1)) & (x.white(k1) != x.white(j));
    };
    return by_lanes<kOC>(b, kLookback, fill_each(b, body), turns, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // Both ends are compared strictly, so a second body that shares its top or bottom with the
        // first is not inside it.
        const auto inside = (x.body(k1) > scaled(BODY_LONG, x.at(body.mean(), k1))) &
                            (x.body(k2) <= scaled(BODY_SHORT, x.at(body.mean(), k2))) & (x.top(k1) > x.top(k2)) &
                            (x.bottom(k2) > x.bottom(k1));
        // The third close must pass the first open, which undoes the whole first body: after a
        // fall from 20 to 10 it has to be above 20.
        return x.pick(inside & x.black(k1) & x.white(j) & (x.close(j) > x.open(k1)), 100.0,
                      x.pick(inside & x.white(k1) & x.black(j) & (x.close(j) < x.open(k1)), -100.0, 0.0));
    });
}

// The second body must cover the first at both ends, and the third close must go further the same
// way. The third bar's colour is not tested.
std::vector<double> pattern_3outside(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    // No sizes are averaged and no first test is given. The lookback of 3 matches the registry,
    // although the test reads back only two bars.
    return by_lanes<kOC>(b, 3, kNoAverages, kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        const auto o1 = x.open(k1), c1 = x.close(k1), o2 = x.open(k2), c2 = x.close(k2), c3 = x.close(j);
        // A first bar from 12 down to 10 and a second from 9 up to 13 meet 13 > 12 and 9 < 10, so
        // any third close above 13 gives 100.
        return x.pick(x.white(k2) & x.black(k1) & (c2 > o1) & (o2 < c1) & (c3 > c2), 100.0,
                      x.pick(x.black(k2) & x.white(k1) & (o2 > c1) & (c2 < o1) & (c3 < c2), -100.0, 0.0));
    });
}

// Asks for steady progress: short upper shadows, each open near or inside the body before it, and
// no body much smaller than its predecessor.
std::vector<double> pattern_3whitesoldiers(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<2> range;
    Range5Means<2> range5;
    // Read at the last bar alone, so no reach backwards is asked for.
    BodyMeans<> body;
    // Three white bars, each opening and closing above the one before.
    const auto rising = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        return x.white(k1) & x.white(k2) & x.white(j) & (x.open(k2) > x.open(k1)) & (x.close(k2) > x.close(k1)) &
               (x.close(j) > x.close(k2)) & (x.open(j) > x.open(k2));
    };
    return by_lanes(b, kLookback, fill_each(b, range, range5, body), rising, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        const auto o1 = x.open(k1), c1 = x.close(k1), o2 = x.open(k2), c2 = x.close(k2), o3 = x.open(j),
                   c3 = x.close(j);
        // With a mean five-bar range of 2.0, NEAR is 0.4 and FAR is 1.2. After a first bar from 10
        // to 13, the second must open above 10 and at most at 13.4, and its body must exceed 1.8.
        // Each tolerance is taken at the earlier bar of the pair.
        return x.pick(x.white(k1) & (x.upper(k1) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k1))) & x.white(k2) &
                          (x.upper(k2) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k2))) & x.white(j) &
                          (o2 > o1) & (c2 > c1) & (c3 > c2) &
                          (x.upper(j) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j))) &
                          (o2 <= c1 + scaled(NEAR, x.at(range5.mean(), k1))) & (o3 > o2) &
                          (o3 <= c2 + scaled(NEAR, x.at(range5.mean(), k2))) &
                          (x.body(k2) > x.body(k1) - scaled(FAR, x.at(range5.mean(), k1))) &
                          (x.body(j) > x.body(k2) - scaled(FAR, x.at(range5.mean(), k2))) &
                          (x.body(j) > scaled(BODY_SHORT, x.at(body.mean(), j))),
                      100.0, 0.0);
    });
}

// Reads a fourth bar, the white one before the crows, whose high must lie above the first crow's
// close.
std::vector<double> pattern_3blackcrows(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<2> range;
    // A white bar, then three black ones, each of the last two opening above the close before it.
    const auto crows = [](const auto& x, Index j) SARNEL_LANES {
        return x.white(j - 3) & x.black(j - 2) & x.black(j - 1) & x.black(j) & (x.open(j) > x.close(j - 1)) &
               (x.open(j - 1) > x.close(j - 2));
    };
    // One bar more than kLookback, in step with the registry: at j = 13 the white bar is index 10
    // and the first crow's average covers bars 1 to 10.
    return by_lanes(b, 13, fill_each(b, range), crows, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k0 = j - 3, k1 = j - 2, k2 = j - 1;
        const auto o1 = x.open(k1), c1 = x.close(k1), o2 = x.open(k2), c2 = x.close(k2), o3 = x.open(j),
                   c3 = x.close(j);
        // Each later crow opens strictly inside the body before it and closes lower. Crows of 20.5
        // to 18, 19.5 to 16.5 and 18 to 15 qualify if the white bar's high is above 18 and the
        // lower shadows are very short.
        return x.pick(x.white(k0) & x.black(k1) & (x.lower(k1) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k1))) &
                          x.black(k2) & (x.lower(k2) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k2))) &
                          x.black(j) & (o3 > c2) & (o2 > o3) & (o2 > c1) & (o1 > o2) &
                          (x.lower(j) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j))) & (c1 < x.high(k0)) &
                          (c2 < c1) & (c3 < c2),
                      -100.0, 0.0);
    });
}

// The third bar opens inside the second body and closes inside the first, so it fills the gap
// between them.
std::vector<double> pattern_2crows(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<2> body;
    // A black body gapping up from a white one.
    const auto gap = [](const auto& x, Index j) SARNEL_LANES {
        return x.white(j - 2) & x.black(j - 1) & (x.top(j - 2) < x.bottom(j - 1));
    };
    return by_lanes<kOC>(b, kLookback, fill_each(b, body), gap, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        const auto o1 = x.open(k1), c1 = x.close(k1), o2 = x.open(k2), c2 = x.close(k2), o3 = x.open(j),
                   c3 = x.close(j);
        // The ten-bar total times 0.1 is the mean body, the BODY_LONG limit in a single
        // multiplication. Bars of 10 to 15, 18 to 16 and 17 to 13 give -100 when that mean is
        // below 5: 17 lies between 16 and 18, and 13 between 10 and 15.
        return x.pick(x.white(k1) & x.black(k2) & x.black(j) & (x.body(k1) > x.at(body.sum(), k1) * 0.1) &
                          (x.top(k1) < x.bottom(k2)) & (o3 < o2) & (c2 < o3) & (o1 < c3) & (c3 < c1),
                      -100.0, 0.0);
    });
}

// Unlike in pattern_2crows, the third bar closes above the first close, so the gap over the first
// body stays open.
std::vector<double> pattern_upsidegap2crows(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<2> body;
    // A black body gapping up from a white one.
    const auto gap = [](const auto& x, Index j) SARNEL_LANES {
        return x.white(j - 2) & x.black(j - 1) & (x.bottom(j - 1) > x.top(j - 2));
    };
    return by_lanes<kOC>(b, kLookback, fill_each(b, body), gap, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // The third body must cover the second at both ends. After 10 to 15 and 17 to 16, a third
        // bar from 18 to 15.5 fits, since 18 > 17, 15.5 < 16 and 15.5 > 15.
        return x.pick(x.white(k1) & (x.body(k1) > scaled(BODY_LONG, x.at(body.mean(), k1))) & x.black(k2) &
                          (x.body(k2) <= scaled(BODY_SHORT, x.at(body.mean(), k2))) & (x.bottom(k2) > x.top(k1)) &
                          x.black(j) & (x.close(j) < x.close(k2)) & (x.open(k2) < x.open(j)) &
                          (x.close(k1) < x.close(j)),
                      -100.0, 0.0);
    });
}

// Three rising white bars give a bearish signal here, because the final test also demands that the
// advance loses strength.
std::vector<double> pattern_advanceblock(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    Range5Means<2> range5;
    BodyMeans<2> body;
    ShadowMeans<2> shadows;
    // Three white bars, each opening and closing above the one before.
    const auto rising = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        return x.white(j) & x.white(k2) & x.white(k1) & (x.close(j) > x.close(k2)) & (x.close(k2) > x.close(k1)) &
               (x.open(k2) > x.open(k1)) & (x.open(j) > x.open(k2));
    };
    return by_lanes(b, kLookback, fill_each(b, range5, body, shadows), rising,
                    [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // With a mean five-bar range of 2.0, FAR is 1.2 and NEAR 0.4. Bodies of 5.0, 3.5 and 3.8
        // weaken in the first way, since 3.5 < 3.8 and 3.8 < 3.9; bodies of 5.0, 5.0 and 3.5 in
        // the second, since 3.5 < 3.8. The other two ways need shrinking bodies together with
        // upper shadows. The last of them measures the shadow against the bar's own body, as
        // SHADOW_LONG has period 0, and so reads no average.
        const auto body1 = x.body(k1), body2 = x.body(k2), body3 = x.body(j);
        const auto o1 = x.open(k1), c1 = x.close(k1), o2 = x.open(k2), c2 = x.close(k2), o3 = x.open(j),
                   c3 = x.close(j);
        // The advance weakens in one of four ways.
        const auto weakening =
            ((body2 < body1 - scaled(FAR, x.at(range5.mean(), k1))) &
             (body3 < body2 + scaled(NEAR, x.at(range5.mean(), k2)))) |
            (body3 < body2 - scaled(FAR, x.at(range5.mean(), k2))) |
            ((body3 < body2) & (body2 < body1) &
             ((x.upper(j) > scaled(SHADOW_SHORT, x.at(shadows.mean(), j))) |
              (x.upper(k2) > scaled(SHADOW_SHORT, x.at(shadows.mean(), k2))))) |
            ((body3 < body2) & (x.upper(j) > SHADOW_LONG.factor * body3));
        // The first bar must still look strong, with a long body and a short upper shadow, or
        // there would be no advance to weaken.
        return x.pick(x.white(j) & x.white(k2) & x.white(k1) & (c3 > c2) & (c2 > c1) & (o2 > o1) & (o3 > o2) &
                          (o2 <= c1 + scaled(NEAR, x.at(range5.mean(), k1))) &
                          (o3 <= c2 + scaled(NEAR, x.at(range5.mean(), k2))) &
                          (body1 > scaled(BODY_LONG, x.at(body.mean(), k1))) & weakening &
                          (x.upper(k1) < scaled(SHADOW_SHORT, x.at(shadows.mean(), k1))),
                      -100.0, 0.0);
    });
}

// Two long white bars followed by a small white one count as bearish.
std::vector<double> pattern_stalledpattern(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<2> body;
    // Only the second bar's upper shadow is held against this average, one bar back.
    RangeMeans<1> range;
    Range5Means<2> range5;
    // Three white bars, closing higher each, the second opening above the first.
    const auto rising = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        return x.white(k1) & x.white(k2) & x.white(j) & (x.close(k2) > x.close(k1)) & (x.close(j) > x.close(k2)) &
               (x.open(k2) > x.open(k1));
    };
    return by_lanes(b, kLookback, fill_each(b, body, range, range5), rising, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        const auto o1 = x.open(k1), c1 = x.close(k1), o2 = x.open(k2), c2 = x.close(k2), o3 = x.open(j),
                   c3 = x.close(j);
        // The third bar's average window includes the two long bars before it, which raises its
        // limit. Eight bodies of 1.0 and two of 4.0 give a mean of 1.6, so a body of 1.5 still
        // counts as small.
        return x.pick(x.white(k1) & x.white(k2) & (c2 > c1) & (c3 > c2) & x.white(j) &
                          (x.body(k1) > scaled(BODY_LONG, x.at(body.mean(), k1))) &
                          (x.body(k2) > scaled(BODY_LONG, x.at(body.mean(), k2))) & (o2 > o1) &
                          (x.upper(k2) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k2))) &
                          (o2 <= c1 + scaled(NEAR, x.at(range5.mean(), k1))) &
                          (x.body(j) < scaled(BODY_SHORT, x.at(body.mean(), j))) &
                          (o3 >= c2 - x.body(j) - scaled(NEAR, x.at(range5.mean(), k2))),
                      -100.0, 0.0);
    });
}

// Each crow after the first must open almost exactly at the close before it, where
// pattern_3blackcrows wants the open inside the previous body.
std::vector<double> pattern_identical3crows(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<2> range;
    Range5Means<2> range5;
    // Three black bars closing lower each.
    const auto falling = [](const auto& x, Index j) SARNEL_LANES {
        return x.black(j - 2) & x.black(j - 1) & x.black(j) & (x.close(j - 1) < x.close(j - 2)) &
               (x.close(j) < x.close(j - 1));
    };
    return by_lanes(b, kLookback, fill_each(b, range, range5), falling, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // Each tolerance comes from the bar whose close is being matched: a mean range of 2.0
        // gives 0.1, so after a close of 10.0 the next open may lie from 9.9 to 10.1.
        const auto eq1 = scaled(EQUAL, x.at(range5.mean(), k1)), eq2 = scaled(EQUAL, x.at(range5.mean(), k2));
        const auto c1 = x.close(k1), o2 = x.open(k2), c2 = x.close(k2), o3 = x.open(j), c3 = x.close(j);
        // The open is bounded on both sides, and the bounds themselves are accepted.
        return x.pick(x.black(k1) & (x.lower(k1) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k1))) & x.black(k2) &
                          (x.lower(k2) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k2))) & x.black(j) &
                          (o3 <= c2 + eq2) & (x.lower(j) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j))) &
                          (c2 < c1) & (c3 < c2) & (o2 <= c1 + eq1) & (o2 >= c1 - eq1) & (o3 >= c2 - eq2),
                      -100.0, 0.0);
    });
}

std::vector<double> pattern_sticksandwich(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    Range5Means<2> range5;
    // Black, white, black, the white bar wholly above the first close.
    const auto sandwich = [](const auto& x, Index j) SARNEL_LANES {
        return x.black(j - 2) & x.white(j - 1) & x.black(j) & (x.close(j - 2) < x.low(j - 1));
    };
    // Five bars of averaging plus the two bars back to bar 1 make 7. The first test does without
    // highs, while the averages of ranges need them.
    return by_lanes<kOHLC, kOLC>(b, 7, fill_each(b, range5), sandwich, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2;
        const auto eq1 = scaled(EQUAL, x.at(range5.mean(), k1));
        const auto c1 = x.close(k1), c3 = x.close(j);
        // The first test is called again so that the conditions stand in one place. What remains
        // is that the two black closes agree: with a mean range of 2.0 and a first close of 10.0,
        // the third may be from 9.9 to 10.1.
        return x.pick(sandwich(x, j) & (c3 <= c1 + eq1) & (c3 >= c1 - eq1),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_unique3river(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<2> body;
    // Two black bars, the second's body inside the first with a lower low, then a white one opening
    // above that low.
    const auto river = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // The second open may equal the first, but its close must be strictly higher. Bars of 20
        // to 10 with low 9, 18 to 12 with low 7, and a third opening at 8 pass, since 7 < 9 and 8
        // > 7.
        return x.black(k1) & x.black(k2) & (x.close(k2) > x.close(k1)) & (x.open(k2) <= x.open(k1)) &
               (x.low(k2) < x.low(k1)) & x.white(j) & (x.open(j) > x.low(k2));
    };
    return by_lanes<kOLC, kOLC>(b, kLookback, fill_each(b, body), river, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2;
        // Only the outer bars have size limits: the first body above its ten-bar mean, the third
        // below its own.
        return x.pick(river(x, j) & (x.body(k1) > scaled(BODY_LONG, x.at(body.mean(), k1))) &
                          (x.body(j) < scaled(BODY_SHORT, x.at(body.mean(), j))),
                      100.0, 0.0);
    });
}

// Both later bars must be white in either direction; the side of the gap alone decides the sign.
std::vector<double> pattern_gapsidesidewhite(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    Range5Means<1> range5;
    // The second body gaps away from the first, up or down.
    const auto gap = [](const auto& x, Index j) SARNEL_LANES {
        return (x.bottom(j - 1) > x.top(j - 2)) | (x.top(j - 1) < x.bottom(j - 2));
    };
    return by_lanes(b, 7, fill_each(b, range5), gap, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // The down form is tried only when bar 2 does not gap up.
        const auto gap_up = x.bottom(k2) > x.top(k1);
        // The third body has to clear the first as well, so the gap is still open after bar 3.
        const auto up = gap_up & (x.bottom(j) > x.top(k1));
        const auto down = (!gap_up) & (x.top(k2) < x.bottom(k1)) & (x.top(j) < x.bottom(k1));
        // NEAR bounds the difference in body size and EQUAL the difference in opens, both taken at
        // bar 2. A mean range of 2.0 gives 0.4 and 0.1: after a second bar from 10.0 to 11.0, the
        // third must open from 9.9 to 10.1 with a body from 0.6 to 1.4.
        const auto near2 = scaled(NEAR, x.at(range5.mean(), k2)), eq2 = scaled(EQUAL, x.at(range5.mean(), k2));
        const auto side_by_side = x.white(k2) & x.white(j) & (x.body(j) >= x.body(k2) - near2) &
                                  (x.body(j) <= x.body(k2) + near2) & (x.open(j) >= x.open(k2) - eq2) &
                                  (x.open(j) <= x.open(k2) + eq2);
        return x.pick(up & side_by_side, 100.0, x.pick(down & side_by_side, -100.0, 0.0));
    });
}

// The third bar opens inside the second body and closes within the gap without filling it. The
// first bar's colour does not matter.
std::vector<double> pattern_tasukigap(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    Range5Means<1> near;  // NEAR at bar 2, as a product of the total and one constant
    // Bar 2's body gaps away from bar 1's, up or down.
    const auto gap = [](const auto& x, Index j) SARNEL_LANES {
        return (x.top(j - 2) < x.bottom(j - 1)) | (x.bottom(j - 2) > x.top(j - 1));
    };
    return by_lanes(b, 7, fill_each(b, near), gap, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        const auto o2 = x.open(k2), c2 = x.close(k2), o3 = x.open(j), c3 = x.close(j);
        // With a first top of 10 and a second bar from 12 to 14, a third bar from 13 to 11 fits:
        // 12 < 13 < 14 and 10 < 11 < 12.
        const auto up = x.white(k2) & x.black(j) & (o3 < c2) & (x.top(k1) < x.bottom(k2)) & (o2 < o3) & (c3 < o2) &
                        (c3 > x.top(k1));
        const auto down = (!up) & x.black(k2) & x.white(j) & (c3 > o2) & (o3 > c2) & (o2 > o3) &
                          (x.bottom(k1) > x.top(k2)) & (c3 < x.bottom(k1));
        // The two bodies must be of similar size. The factor 0.04 is NEAR's 0.2 divided by its
        // five bars, so ranges adding up to 10 allow a difference below 0.4. Bar 2 is white in the
        // up form and black in the down form, so its colour gives the sign.
        return x.pick((up | down) & (x.abs(x.body(k2) - x.body(j)) < x.at(near.sum(), k2) * 0.04),
                      x.by_colour(k2, 100.0), 0.0);
    });
}

// A decline that narrows bar by bar: a long first body with a longer lower shadow, a smaller
// second bar, and a small third bar with hardly any shadow.
std::vector<double> pattern_3starsinsouth(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<2> body;
    RangeMeans<2> range;
    // Three black bars, the second opening above the first close, the third inside the second's range.
    const auto stars = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        return x.black(k1) & x.black(k2) & x.black(j) & (x.open(k2) > x.close(k1)) & (x.low(j) > x.low(k2)) &
               (x.high(k2) > x.high(j));
    };
    return by_lanes<kOHLC, kOHLC>(b, kLookback, fill_each(b, body, range), stars,
                                  [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        // The same criterion serves as a minimum for the second bar's lower shadow and, at bar 3,
        // as a maximum for both shadows.
        const auto very_short2 = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k2));
        const auto very_short3 = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j));
        // The second low must be below the first close but not below the first low: with a close
        // of 15 and a low of 9, anything from 9 up to just under 15 fits. The first lower shadow
        // is compared with that bar's own body, so a body of 5 needs a shadow above 5.
        return x.pick(x.black(k1) & x.black(k2) & x.black(j) &
                          (x.body(k1) > scaled(BODY_LONG, x.at(body.mean(), k1))) &
                          (x.lower(k1) > SHADOW_LONG.factor * x.body(k1)) & (x.open(k2) > x.close(k1)) &
                          (x.body(k1) > x.body(k2)) & (x.open(k2) <= x.high(k1)) & (x.close(k1) > x.low(k2)) &
                          (x.low(k2) >= x.low(k1)) & (x.lower(k2) > very_short2) &
                          (x.body(j) < scaled(BODY_SHORT, x.at(body.mean(), j))) & (x.lower(j) < very_short3) &
                          (x.low(j) > x.low(k2)) & (x.upper(j) < very_short3) & (x.high(k2) > x.high(j)),
                      100.0, 0.0);
    });
}

}  // namespace sarnel::candles
