#include "compute/indicators/candles/multi_bar.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "compute/indicators/candles/bars.h"
#include "compute/indicators/candles/lanes.h"

namespace sarnel::candles {

using detail::Bars;
using detail::BodyMeans;
using detail::by_lanes;
using detail::fill_each;
using detail::kEveryBar;
using detail::kHL;
using detail::kHLC;
using detail::kNoAverages;
using detail::kOC;
using detail::kOHC;
using detail::kOHLC;
using detail::Range5Means;
using detail::RangeMeans;
using detail::scaled;
using Index = Bars::Index;

// A pattern of m bars evaluated at bar i numbers them 1..m, bar m being i; in a block, bar m is j
// and bar 1 is j - (m - 1), their averages read at the same offsets.

std::vector<double> pattern_mathold(Prices open, Prices high, Prices low, Prices close,
                                    double penetration) {
    const Bars b(open, high, low, close);
    BodyMeans<4> body;  // read at bars 1 to 4
    // White, then a black body gapping up from it, and white again at the end.
    const auto gap = [](const auto& x, Index j) SARNEL_LANES {
        return x.white(j - 4) & x.black(j - 3) & (x.bottom(j - 3) > x.top(j - 4)) & x.white(j);
    };
    return by_lanes<kOHC>(b, 14, fill_each(b, body), gap, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 4, k2 = j - 3, k3 = j - 2, k4 = j - 1;
        const auto c1 = x.close(k1);
        const auto floor = c1 - x.body(k1) * penetration;
        return x.pick((x.body(k1) > scaled(BODY_LONG, x.at(body.mean(), k1))) &
                          (x.body(k2) < scaled(BODY_SHORT, x.at(body.mean(), k2))) &
                          (x.body(k3) < scaled(BODY_SHORT, x.at(body.mean(), k3))) & x.black(k2) & x.white(k1) &
                          (x.body(k4) < scaled(BODY_SHORT, x.at(body.mean(), k4))) & x.white(j) &
                          (x.bottom(k2) > x.top(k1)) & (c1 > x.bottom(k3)) & (x.bottom(k4) > floor) &
                          (x.bottom(k3) > floor) & (c1 > x.bottom(k4)) & (x.open(k2) > x.top(k3)) &
                          (x.top(k3) > x.top(k4)) & (x.open(j) > x.close(k4)) &
                          (x.close(j) > x.max(x.max(x.high(k2), x.high(k3)), x.high(k4))),
                      100.0, 0.0);
    });
}

namespace {

// The confirmation a hikkake setup waits for: a close beyond the high (bullish) or the low (bearish)
// of the bar before the setup, within three bars of it and before the next setup. Fed the bars in
// order from the first setup it could see: a bar at a time (at), or a block of bars whose setups
// are known (block); gives each bar's signal (the setup's, doubled on confirmation, or 0).
class Confirmation {
public:
    explicit Confirmation(const Bars& b) : b_(b) {}

    double at(std::size_t i, double setup) {
        const Bars& b = b_;
        if (setup != 0.0) {
            pending_ = setup;
            setup_bar_ = i;
            return setup;
        }
        if (setup_bar_ != 0 && i <= setup_bar_ + 3 &&
            ((pending_ > 0 && b.c[i] > b.h[setup_bar_ - 1]) || (pending_ < 0 && b.c[i] < b.l[setup_bar_ - 1]))) {
            setup_bar_ = 0;
            return pending_ + (pending_ > 0 ? 100.0 : -100.0);
        }
        return 0.0;
    }

    // The signals of the m bars of a block from bar `first`, out[0 .. m), which hold the bars' setups
    // (0 where none), as `at` would give them bar by bar. Setups come at most every other bar and
    // mostly far fewer, so the walk goes from setup to setup, finding them D's width of bars at a
    // time, and tests each one's three bars together, without a branch per bar.
    template <class D>
    [[gnu::always_inline]] void block(const detail::Lanes<D>& x, std::size_t first, Index m, double* out) {
#ifdef SARNEL_CANDLE_LANES_ONE
        // The one-bar build walks every bar instead, so that the hash check holds the walk from
        // setup to setup to it.
        (void)x;
        for (Index j = 0; j < m; ++j) out[j] = at(first + static_cast<std::size_t>(j), out[j]);
#else
        setup_to_setup(x, first, m, out);
#endif
    }

private:
    template <class D>
    [[gnu::always_inline]] void setup_to_setup(const detail::Lanes<D>& x, std::size_t first, Index m, double* out) {
        using T = detail::LaneTraits<D>;
        constexpr Index kWord = 64;
        // The setup awaiting its bars (numbered from the block's first bar: below 0 for one carried
        // from the blocks before) and its signal.
        bool awaiting = setup_bar_ != 0 && setup_bar_ + 3 >= first;
        Index p = awaiting ? static_cast<Index>(setup_bar_) - static_cast<Index>(first) : 0;
        double v = pending_;
        bool confirmed = false;
        for (Index from = 0; from < m; from += kWord) {
            // Bit q: a setup at bar from + q.
            const Index end = std::min(m, from + kWord);
            std::uint64_t setups = 0;
            Index j = from;
            for (; j + T::width <= end; j += T::width)
                setups |= std::uint64_t{T::bits(x.at(out, j) != T::splat(0.0))} << (j - from);
            for (; j < end; ++j) setups |= std::uint64_t{out[j] != 0.0} << (j - from);
            for (; setups != 0; setups &= setups - 1) {
                const Index s = from + std::countr_zero(setups);
                if (awaiting) confirm<D>(x.x, p, v, s, m, out);
                awaiting = true;
                p = s;
                v = out[s];
            }
        }
        if (awaiting) confirmed = confirm<D>(x.x, p, v, m, m, out);
        // A setup whose bars run past the block stays pending for the next one.
        if (awaiting && !confirmed && p + 3 >= m) {
            setup_bar_ = static_cast<std::size_t>(static_cast<Index>(first) + p);
            pending_ = v;
        } else {
            setup_bar_ = 0;
        }
    }

    // Bars p + 1 .. p + 3 of the block `x` (those from 0 on and before `end`, end <= m) after a setup
    // at p with signal v: the first whose close is beyond the setup's reference gets the doubled
    // signal. Whether one did.
    template <class D>
    [[gnu::always_inline]] static bool confirm(const Bars& x, Index p, double v, Index end, Index m, double* out) {
        using T = detail::LaneTraits<D>;
        const bool up = v > 0.0;
        // Beyond the low: below it, which negated is above (negation is exact and keeps every
        // comparison's outcome, NaN's included), so both directions take the one test.
        const double sign = up ? 1.0 : -1.0;
        const double high = x.h[p - 1], low = x.l[p - 1];
        const double ref = (up ? high : low) * sign;
        // Bit k - 1: bar p + k closes beyond.
        unsigned hits = 0;
        if (p >= 0 && p + 4 < m) {
            // Mostly: the three bars and the one after them inside the block (that one is read,
            // not tested).
            if constexpr (T::width == 4) {
                hits = T::bits(T::load(x.c + p + 1) * sign > T::splat(ref)) & 7u;
            } else {
#pragma GCC unroll 3
                for (Index k = 1; k <= 3; ++k) hits |= static_cast<unsigned>(x.c[p + k] * sign > ref) << (k - 1);
            }
        } else {
#pragma GCC unroll 3
            for (Index k = 1; k <= 3; ++k) {
                const Index t = p + k;
                // A bar outside the block is not tested: its close is read at a bar that is.
                const double c = x.c[std::clamp(t, Index{0}, m - 1)] * sign;
                hits |= static_cast<unsigned>((c > ref) & (t >= 0) & (t < m)) << (k - 1);
            }
        }
        hits &= (1u << std::min<Index>(end - p - 1, 3)) - 1u;
        double unused;
        double* to = hits != 0 ? out + p + 1 + std::countr_zero(hits) : &unused;
        *to = v + (up ? 100.0 : -100.0);
        return hits != 0;
    }

    const Bars& b_;
    double pending_ = 0.0;      // the signal of the last setup
    std::size_t setup_bar_ = 0;  // where it completed; 0 when none awaits confirmation
};

}  // namespace

std::vector<double> pattern_hikkake(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 5;
    // An inside bar (bar 2 within bar 1), then a bar 3 leaving it downwards (bullish) or upwards.
    const auto setup = [](const auto& x, Index j) SARNEL_LANES {
        const auto inside = (x.high(j - 2) > x.high(j - 1)) & (x.low(j - 1) > x.low(j - 2));
        return x.pick(inside & (x.high(j) < x.high(j - 1)) & (x.low(j) < x.low(j - 1)), 100.0,
                      x.pick(inside & (x.high(j) > x.high(j - 1)) & (x.low(j) > x.low(j - 1)), -100.0, 0.0));
    };
    Confirmation confirm(b);
    // The pass starts three bars before the first written one, so a setup made there can still
    // be confirmed.
    const detail::Lanes<double> bars{b};
    for (std::size_t i = 2; i < L && i < b.n; ++i) confirm.at(i, setup(bars, static_cast<Index>(i)));
    return by_lanes<kHLC>(b, L, kNoAverages, kEveryBar, setup,
                          [&](const auto& x, std::size_t first, Index m, double* out)
                              SARNEL_LANES { confirm.block(x, first, m, out); });
}

std::vector<double> pattern_3linestrike(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    // NEAR at bar 1 and at bar 2, each a product of the total and one constant.
    Range5Means<3> near;
    // Three bars of one colour closing further each, and a fourth of the other colour opening beyond
    // the third close and closing beyond the first open.
    const auto strike = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 3, k2 = j - 2, k3 = j - 1;
        const auto white = x.white(k1);
        const auto o1 = x.open(k1), c1 = x.close(k1), c2 = x.close(k2), c3 = x.close(k3), o4 = x.open(j),
                   c4 = x.close(j);
        const auto three = (x.white(k2) == white) & (x.white(k3) == white) & (x.white(j) != white);
        return three & ((white & (o1 > c4) & (c2 > c1) & (c3 > c2) & (o4 > c3)) |
                        ((!white) & (c4 > o1) & (c1 > c2) & (c2 > c3) & (c3 > o4)));
    };
    return by_lanes(b, 8, fill_each(b, near), strike, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 3, k2 = j - 2, k3 = j - 1;
        const auto o2 = x.open(k2), o3 = x.open(k3);
        const auto near1 = x.at(near.sum(), k1), near2 = x.at(near.sum(), k2);
        return x.pick(strike(x, j) & (o2 >= x.bottom(k1) - near1 * 0.04) & (o2 <= x.top(k1) + near1 * 0.04) &
                          (o3 >= x.bottom(k2) - near2 * 0.04) & (o3 <= x.top(k2) + near2 * 0.04),
                      x.by_colour(k1, 100.0), 0.0);
    });
}

std::vector<double> pattern_breakaway(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    // The body sums read at bar 1, compared as the sum times a tenth (no mean taken).
    detail::Means<CandleRange::RealBody, 10, 4, false> body;
    // Bars 2 and 4 of bar 1's colour, bar 5 of the other, closing between bar 1's close and bar 2's
    // open (so bar 2's body gaps away from bar 1's in bar 1's direction).
    const auto gap = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 4, k2 = j - 3;
        const auto w1 = x.white(k1), w2 = x.white(k2), w4 = x.white(j - 1), w5 = x.white(j);
        const auto c1 = x.close(k1), o2 = x.open(k2), c5 = x.close(j);
        return (w1 & w2 & w4 & (!w5) & (c5 < o2) & (c5 > c1)) |
               ((!w1) & (!w2) & (!w4) & w5 & (c5 > o2) & (c5 < c1));
    };
    return by_lanes(b, 14, fill_each(b, body), gap, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 4, k2 = j - 3, k3 = j - 2, k4 = j - 1;
        const auto white = x.white(k1);
        const auto h2 = x.high(k2), l2 = x.low(k2), h3 = x.high(k3), l3 = x.low(k3), h4 = x.high(k4),
                   l4 = x.low(k4), c5 = x.close(j);
        const auto holds = (x.white(k2) == white) & (x.white(k4) == white) & (x.white(j) != white) &
                           (x.body(k1) > x.at(body.sum(), k1) * 0.1);
        const auto down = white & (x.bottom(k2) > x.top(k1)) & (h3 > h2) & (l3 > l2) & (h4 > h3) & (l4 > l3) &
                          (c5 < x.open(k2)) & (c5 > x.close(k1));
        const auto up = (!white) & (x.top(k2) < x.bottom(k1)) & (h3 < h2) & (l3 < l2) & (h4 < h3) & (l4 < l3) &
                        (c5 > x.open(k2)) & (c5 < x.close(k1));
        return x.pick(holds & down, -100.0, x.pick(holds & up, 100.0, 0.0));
    });
}

std::vector<double> pattern_ladderbottom(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<1> range;  // SHADOW_VERY_SHORT at bar 4
    // Three black bars opening and closing lower each and a fourth black one, then a white one
    // opening above the fourth's open and closing above its high.
    const auto ladder = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 4, k2 = j - 3, k3 = j - 2, k4 = j - 1;
        const auto o1 = x.open(k1), c1 = x.close(k1), o2 = x.open(k2), c2 = x.close(k2), o3 = x.open(k3),
                   c3 = x.close(k3);
        return x.black(k1) & x.black(k2) & x.black(k3) & (o1 > o2) & (o2 > o3) & (c1 > c2) & (c2 > c3) &
               x.black(k4) & x.white(j) & (x.open(j) > x.open(k4)) & (x.close(j) > x.high(k4));
    };
    return by_lanes<kOHLC, kOHC>(b, 14, fill_each(b, range), ladder, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k4 = j - 1;
        return x.pick(ladder(x, j) & (x.upper(k4) > scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k4))),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_concealbabyswall(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<3> range;  // read at bars 1 to 3
    // Four black bars, the third's body gapping down from the second's, the fourth engulfing the
    // third's range.
    const auto swallow = [](const auto& x, Index j) SARNEL_LANES {
        const Index k2 = j - 2, k3 = j - 1;
        return x.black(j - 3) & x.black(k2) & x.black(k3) & x.black(j) & (x.top(k3) < x.bottom(k2)) &
               (x.high(j) > x.high(k3)) & (x.low(j) < x.low(k3));
    };
    return by_lanes<kOHLC, kOHLC>(b, 13, fill_each(b, range), swallow, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 3, k2 = j - 2, k3 = j - 1;
        const auto vs1 = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k1));
        const auto vs2 = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k2));
        const auto vs3 = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), k3));
        return x.pick(x.black(k1) & x.black(k2) & x.black(k3) & x.black(j) & (x.upper(k1) < vs1) &
                          (x.lower(k1) < vs1) & (x.upper(k2) < vs2) & (x.lower(k2) < vs2) &
                          (x.top(k3) < x.bottom(k2)) & (x.high(k3) > x.close(k2)) & (x.upper(k3) > vs3) &
                          (x.high(j) > x.high(k3)) & (x.low(j) < x.low(k3)),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_risefall3methods(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<4> body;  // read at bars 1 to 5
    // Bars 2 to 4 of the colour opposite to bar 1's, bar 5 of bar 1's, their closes falling (rising,
    // after a black bar 1) from bar 2 to bar 4.
    const auto methods = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 4, k2 = j - 3, k3 = j - 2, k4 = j - 1;
        const auto white = x.white(k1);
        const auto d = x.colour(k1);
        return (x.white(k2) != white) & (x.white(k3) != white) & (x.white(k4) != white) & (x.white(j) == white) &
               (d * x.close(k2) > d * x.close(k3)) & (d * x.close(k3) > d * x.close(k4));
    };
    return by_lanes(b, 14, fill_each(b, body), methods, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 4, k2 = j - 3, k3 = j - 2, k4 = j - 1;
        const auto white = x.white(k1);
        const auto d = x.colour(k1);
        const auto h1 = x.high(k1), l1 = x.low(k1);
        return x.pick((x.body(k1) > scaled(BODY_LONG, x.at(body.mean(), k1))) &
                          (x.body(k2) < scaled(BODY_SHORT, x.at(body.mean(), k2))) &
                          (x.body(k3) < scaled(BODY_SHORT, x.at(body.mean(), k3))) &
                          (x.body(k4) < scaled(BODY_SHORT, x.at(body.mean(), k4))) &
                          (x.body(j) > scaled(BODY_LONG, x.at(body.mean(), j))) & (x.white(k2) != white) &
                          (x.white(k3) != white) & (x.white(k4) != white) & (x.white(j) == white) &
                          (h1 > x.bottom(k2)) & (h1 > x.bottom(k3)) & (l1 < x.top(k2)) & (l1 < x.top(k4)) &
                          (h1 > x.bottom(k4)) & (l1 < x.top(k3)) & (d * x.close(k2) > d * x.close(k3)) &
                          (d * x.close(k3) > d * x.close(k4)) & (d * x.close(k4) < d * x.open(j)) &
                          (d * x.close(j) > d * x.close(k1)),
                      x.by_colour(k1, 100.0), 0.0);
    });
}

std::vector<double> pattern_xsidegap3methods(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    // Two bars of one colour, the second's body gapping away from the first's in their direction.
    const auto gapped = [](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        const auto white = x.white(k1);
        return (white & x.white(k2) & (x.bottom(k2) > x.top(k1))) |
               ((!white) & x.black(k2) & (x.top(k2) < x.bottom(k1)));
    };
    return by_lanes<kOC>(b, 2, kNoAverages, gapped, [&](const auto& x, Index j) SARNEL_LANES {
        const Index k1 = j - 2, k2 = j - 1;
        const auto white = x.white(k1);
        const auto top1 = x.top(k1), bottom1 = x.bottom(k1), top2 = x.top(k2), bottom2 = x.bottom(k2);
        const auto gap = gapped(x, j);
        // The third bar opens inside the second body and closes inside the first.
        const auto o3 = x.open(j), c3 = x.close(j);
        return x.pick(gap & (x.white(j) != white) & (o3 < top2) & (o3 > bottom2) & (c3 < top1) & (c3 > bottom1),
                      x.by_colour(k1, 100.0), 0.0);
    });
}

std::vector<double> pattern_hikkakemod(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 10;
    // Bars 1 to 3 nested, bar 2 closing near its low (bullish) or high, then bar 4 leaving bar 3
    // downwards or upwards; NEAR is the mean at bar 2.
    const auto nesting = [](const auto& x, Index c) SARNEL_LANES {
        const Index k1 = c - 3, k2 = c - 2, k3 = c - 1;
        return (x.high(k1) > x.high(k2)) & (x.low(k2) > x.low(k1)) & (x.high(k2) > x.high(k3)) &
               (x.low(k3) > x.low(k2));
    };
    const auto setup = [&](const auto& x, Index c, const auto& near_mean) SARNEL_LANES {
        const Index k2 = c - 2, k3 = c - 1;
        const auto nested = nesting(x, c);
        const auto near = scaled(NEAR, near_mean);
        return x.pick(nested & (x.high(k3) > x.high(c)) & (x.low(k3) > x.low(c)) &
                          (x.close(k2) <= x.low(k2) + near),
                      100.0,
                      x.pick(nested & (x.high(c) > x.high(k3)) & (x.low(c) > x.low(k3)) &
                                 (x.close(k2) >= x.high(k2) - near),
                             -100.0, 0.0));
    };
    Confirmation confirm(b);
    // The pass starts three bars before the first written one, so a setup made there can still
    // be confirmed; there the five-bar mean is summed directly, as the window sums do.
    const detail::Lanes<double> bars{b};
    for (std::size_t c = L - 3; c < L && c < b.n; ++c)
        confirm.at(c, setup(bars, static_cast<Index>(c), b.sum<CandleRange::HighLow>(c - 7, c - 2) / 5.0));
    Range5Means<2> near;
    return by_lanes<kHLC, kHL>(
        b, L, fill_each(b, near), nesting,
        [&](const auto& x, Index j) SARNEL_LANES { return setup(x, j, x.at(near.mean(), j - 2)); },
        [&](const auto& x, std::size_t first, Index m, double* out) SARNEL_LANES { confirm.block(x, first, m, out); });
}

}  // namespace sarnel::candles
