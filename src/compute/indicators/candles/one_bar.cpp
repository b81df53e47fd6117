#include "compute/indicators/candles/one_bar.h"

#include "compute/indicators/candles/bars.h"
#include "compute/indicators/candles/lanes.h"

namespace sarnel::candles {

using detail::Bars;
using detail::BodyMeans;
using detail::by_lanes;
using detail::fill_each;
using detail::kBlock;
using detail::kEveryBar;
using detail::Range5Means;
using detail::RangeMeans;
using detail::scaled;
using detail::ShadowMeans;
using Index = Bars::Index;

namespace {

constexpr std::size_t kLookback = 10;       // ten-bar averages of the bars before bar i
constexpr std::size_t kLookbackPrev = 11;   // patterns that also read bar i-1

}  // namespace

// Lanes where `near`, a value within 2^-47 of the doji bound relative to its size, decides body <= bound:
// the body lies farther than 2^-44 of `near` from it, and `near` is not so small that the relative
// bound fails (nor NaN).
template <class X, class D>
[[gnu::always_inline]] inline auto clear_of(const X& x, const D& body, const D& near) {
    return (x.abs(body - near) > x.abs(near) * 0x1p-44) & (x.abs(near) >= 0x1p-900);
}

// body <= the doji bound, (sum / 10) * 0.1 with the sum of the ten ranges before the bar, decided
// without the division where it can be: sum * 0.01 lies within a few units in the last place of the
// bound. Lanes too close to call (or not finite, or too small) take the bound itself.
template <class X, class D>
[[gnu::always_inline]] inline auto within_doji_bound(const X& x, const D& body, const D& sum) {
    const D approx = sum * 0.01;
    if (x.all(clear_of(x, body, approx))) return body <= approx;
    return body <= scaled(BODY_DOJI, sum / static_cast<double>(BODY_DOJI.avg_period));
}

namespace {

// The doji's sums of the ten ranges before each bar, first as sums that share their pair sums with the
// bars nearby, ((r0 + r1) + (r2 + r3)) + ((r4 + r5) + (r6 + r7)) + (r8 + r9): four additions per bar
// instead of ten. When every range of the block is finite and not negative, this sum and the one
// added in order lie within 4 and 9 units of 2^-53 of the exact sum, relative to it, so 0.01 times
// this sum lies within 2^-47 of the bound (clear_of). The ranges are kept to add them in order for
// the bars it leaves undecided; a block with other ranges takes the sums in order throughout.
class DojiSums {
public:
    // A whole block at once (the doji has no necessary condition to take it a lane group at a time).
    void fill(const Bars& b, std::size_t first, Bars::Index from, Bars::Index m) {
        if (from != 0 || first < 10 || m < 0 || static_cast<std::size_t>(m) > kBlock ||
            first + static_cast<std::size_t>(m) > b.n)
            internal_error("candle window sums outside the bars");
        const std::size_t count = static_cast<std::size_t>(m);
        detail::range_sizes(b, first - 10, count + 9, ranges_);
        shared_ = detail::pair_sums_of_ten(ranges_, count, sums_);
        if (!shared_) detail::window_sums(ranges_, count, 10, sums_, nullptr);
    }
    // Whether sums() holds the shared sums (otherwise the sums in order).
    bool shared() const { return shared_; }
    const double* sums() const { return sums_; }
    // The range of bar first + j - 10 at [j], for j < m + 9.
    const double* ranges() const { return ranges_; }

private:
    double ranges_[kBlock + 9];
    double sums_[kBlock];
    bool shared_ = false;
};

}  // namespace

std::vector<double> pattern_doji(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    DojiSums range;
    return by_lanes(b, kLookback, fill_each(b, range), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto body = x.body(j);
        if (!range.shared()) return x.pick(within_doji_bound(x, body, x.at(range.sums(), j)), 100.0, 0.0);
        const auto near = x.at(range.sums(), j) * 0.01;
        if (x.all(clear_of(x, body, near))) return x.pick(body <= near, 100.0, 0.0);
        // The sums in order, as window_sums adds them.
        auto sum = x.splat(0.0);
#pragma GCC unroll 10
        for (Index q = 0; q < 10; ++q) sum += x.at(range.ranges() + q, j);
        return x.pick(within_doji_bound(x, body, sum), 100.0, 0.0);
    });
}

std::vector<double> pattern_marubozu(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    RangeMeans<> range;
    return by_lanes(b, kLookback, fill_each(b, body, range), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto very_short = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j));
        return x.pick((x.body(j) > scaled(BODY_LONG, x.at(body.mean(), j))) & (x.upper(j) < very_short) &
                          (x.lower(j) < very_short),
                      x.by_colour(j, 100.0), 0.0);
    });
}

std::vector<double> pattern_closingmarubozu(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    RangeMeans<> range;
    return by_lanes(b, kLookback, fill_each(b, body, range), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto very_short = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j));
        const auto long_body = x.body(j) > scaled(BODY_LONG, x.at(body.mean(), j));
        // The shadow on the closing side must be (nearly) absent.
        return x.pick(long_body & x.white(j) & (x.upper(j) < very_short), 100.0,
                      x.pick(long_body & x.black(j) & (x.lower(j) < very_short), -100.0, 0.0));
    });
}

std::vector<double> pattern_longline(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    ShadowMeans<> shadows;
    return by_lanes(b, kLookback, fill_each(b, body, shadows), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto short_shadow = scaled(SHADOW_SHORT, x.at(shadows.mean(), j));
        return x.pick((x.body(j) > scaled(BODY_LONG, x.at(body.mean(), j))) & (x.upper(j) < short_shadow) &
                          (x.lower(j) < short_shadow),
                      x.by_colour(j, 100.0), 0.0);
    });
}

std::vector<double> pattern_shortline(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    ShadowMeans<> shadows;
    return by_lanes(b, kLookback, fill_each(b, body, shadows), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto short_shadow = scaled(SHADOW_SHORT, x.at(shadows.mean(), j));
        return x.pick((x.body(j) < scaled(BODY_SHORT, x.at(body.mean(), j))) & (x.upper(j) < short_shadow) &
                          (x.lower(j) < short_shadow),
                      x.by_colour(j, 100.0), 0.0);
    });
}

std::vector<double> pattern_highwave(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    return by_lanes(b, kLookback, fill_each(b, body), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto very_long = SHADOW_VERY_LONG.factor * x.body(j);
        return x.pick((x.body(j) < scaled(BODY_SHORT, x.at(body.mean(), j))) & (x.upper(j) > very_long) &
                          (x.lower(j) > very_long),
                      x.by_colour(j, 100.0), 0.0);
    });
}

std::vector<double> pattern_spinningtop(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    return by_lanes(b, kLookback, fill_each(b, body), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto long_shadow = SHADOW_LONG.factor * x.body(j);
        return x.pick((x.body(j) < scaled(BODY_SHORT, x.at(body.mean(), j))) & (x.upper(j) > long_shadow) &
                          (x.lower(j) > long_shadow),
                      x.by_colour(j, 100.0), 0.0);
    });
}

std::vector<double> pattern_dragonflydoji(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<> range;
    return by_lanes(b, kLookback, fill_each(b, range), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto very_short = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j));
        return x.pick((x.body(j) <= scaled(BODY_DOJI, x.at(range.mean(), j))) & (x.upper(j) < very_short) &
                          (x.lower(j) > very_short),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_gravestonedoji(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<> range;
    return by_lanes(b, kLookback, fill_each(b, range), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto very_short = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j));
        return x.pick((x.body(j) <= scaled(BODY_DOJI, x.at(range.mean(), j))) & (x.lower(j) < very_short) &
                          (x.upper(j) > very_short),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_longleggeddoji(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<> range;
    return by_lanes(b, kLookback, fill_each(b, range), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto long_shadow = SHADOW_LONG.factor * x.body(j);
        return x.pick((x.body(j) <= scaled(BODY_DOJI, x.at(range.mean(), j))) &
                          ((x.lower(j) > long_shadow) | (x.upper(j) > long_shadow)),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_rickshawman(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<> range;
    Range5Means<> near;
    return by_lanes(b, kLookback, fill_each(b, range, near), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto long_shadow = SHADOW_LONG.factor * x.body(j);
        const auto mid = x.low(j) + x.range(j) * 0.5;
        const auto near_avg = scaled(NEAR, x.at(near.mean(), j));
        return x.pick((x.body(j) <= scaled(BODY_DOJI, x.at(range.mean(), j))) & (x.lower(j) > long_shadow) &
                          (x.upper(j) > long_shadow) & (x.bottom(j) <= mid + near_avg) &
                          (x.top(j) >= mid - near_avg),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_belthold(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    RangeMeans<> range;
    return by_lanes(b, kLookback, fill_each(b, body, range), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto very_short = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j));
        const auto long_body = x.body(j) > scaled(BODY_LONG, x.at(body.mean(), j));
        // A white bar opens on its low, a black one on its high.
        const auto opening_shadow = x.pick(x.white(j), x.lower(j), x.upper(j));
        return x.pick(long_body & (opening_shadow < very_short), x.by_colour(j, 100.0), 0.0);
    });
}

std::vector<double> pattern_hammer(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    RangeMeans<> range;
    Range5Means<1> near;  // read at bar i-1
    return by_lanes(b, kLookbackPrev, fill_each(b, body, range, near), kEveryBar,
                    [&](const auto& x, Index j) SARNEL_LANES {
        return x.pick((x.body(j) < scaled(BODY_SHORT, x.at(body.mean(), j))) &
                          (x.upper(j) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j))) &
                          (x.lower(j) > SHADOW_LONG.factor * x.body(j)) &
                          (x.bottom(j) <= x.low(j - 1) + scaled(NEAR, x.at(near.mean(), j - 1))),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_hangingman(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    RangeMeans<> range;
    Range5Means<1> near;  // read at bar i-1
    // The averages here are products of the total and one constant.
    return by_lanes(b, kLookbackPrev, fill_each(b, body, range, near), kEveryBar,
                    [&](const auto& x, Index j) SARNEL_LANES {
        return x.pick((x.body(j) < x.at(body.sum(), j) * 0.1) & (x.lower(j) > SHADOW_LONG.factor * x.body(j)) &
                          (x.upper(j) < x.at(range.sum(), j) * 0.01) &
                          (x.bottom(j) >= x.high(j - 1) + x.at(near.sum(), j - 1) * (-0.04)),
                      -100.0, 0.0);
    });
}

std::vector<double> pattern_invertedhammer(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    RangeMeans<> range;
    // The body gaps down from the previous one.
    const auto gap = [](const auto& x, Index j) SARNEL_LANES { return x.top(j) < x.bottom(j - 1); };
    return by_lanes(b, kLookbackPrev, fill_each(b, body, range), gap, [&](const auto& x, Index j) SARNEL_LANES {
        return x.pick((x.body(j) < scaled(BODY_SHORT, x.at(body.mean(), j))) &
                          (x.upper(j) > SHADOW_LONG.factor * x.body(j)) &
                          (x.lower(j) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j))) & gap(x, j),
                      100.0, 0.0);
    });
}

std::vector<double> pattern_shootingstar(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    BodyMeans<> body;
    RangeMeans<> range;
    // The body gaps up from the previous one.
    const auto gap = [](const auto& x, Index j) SARNEL_LANES { return x.bottom(j) > x.top(j - 1); };
    return by_lanes(b, kLookbackPrev, fill_each(b, body, range), gap, [&](const auto& x, Index j) SARNEL_LANES {
        return x.pick((x.body(j) < scaled(BODY_SHORT, x.at(body.mean(), j))) &
                          (x.upper(j) > SHADOW_LONG.factor * x.body(j)) &
                          (x.lower(j) < scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j))) & gap(x, j),
                      -100.0, 0.0);
    });
}

std::vector<double> pattern_takuri(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    RangeMeans<> range;
    return by_lanes(b, kLookback, fill_each(b, range), kEveryBar, [&](const auto& x, Index j) SARNEL_LANES {
        const auto very_short = scaled(SHADOW_VERY_SHORT, x.at(range.mean(), j));
        return x.pick((x.body(j) <= scaled(BODY_DOJI, x.at(range.mean(), j))) & (x.upper(j) < very_short) &
                          (x.lower(j) > SHADOW_VERY_LONG.factor * x.body(j)),
                      100.0, 0.0);
    });
}

}  // namespace sarnel::candles
