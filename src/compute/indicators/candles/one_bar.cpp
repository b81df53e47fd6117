#include "compute/indicators/candles/one_bar.h"

#include "compute/indicators/candles/bars.h"
#include "compute/indicators/candles/lanes.h"

namespace sarnel::candles {

using detail::Bars;
using detail::BodyMeans;
using detail::by_lanes;
using detail::fill_each;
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

using detail::V4;
using Mask4 = decltype(V4{} < V4{});
using L4 = detail::LaneTraits<V4>;

// The lane operations the doji's tests take on four bars: those of LaneTraits<V4>, with every lane
// tested without an AVX instruction where the pass is built for the baseline (the four lanes are
// then two SSE2 vectors).
template <bool Avx>
struct Four {
    [[gnu::always_inline]] static V4 abs(const V4& v) { return L4::abs(v); }
    [[gnu::always_inline]] static bool all(const Mask4& m) {
        if constexpr (Avx) return L4::all(m);
        const Mask4 h = m & __builtin_shufflevector(m, m, 2, 3, 0, 1);
        return (h & __builtin_shufflevector(h, h, 1, 0, 3, 2))[0] != 0;
    }
};

// The doji over one block of bars in one pass, four bars per vector: each bar's range, the sums of
// the ten ranges before each bar, and the body against them, the four price series read side by
// side as they come in (rather than a series at a time).
// The sums are first formed as sums that share their pair sums with the bars nearby,
// ((r0 + r1) + (r2 + r3)) + ((r4 + r5) + (r6 + r7)) + (r8 + r9): four additions per bar instead of
// ten. When every range they add is finite and not negative, this sum and the one added in order
// lie within 4 and 9 units of 2^-53 of the exact sum, relative to it, so 0.01 times this sum lies
// within 2^-47 of the bound (clear_of). Lanes it leaves undecided, and the bars of a block after a
// range that is not, take the sums added in order; so do the bars the block leaves over.
template <bool Avx>
[[gnu::always_inline]] inline void doji_block(const Bars& b, std::size_t first, Index m, double* out) {
    const Four<Avx> x{};
    // r(t): the ranges of bars first - 10 + t .. + 3; bar first + k's ten ranges are r(k) .. r(k + 9).
    const double* h = b.h + first - 10;
    const double* l = b.l + first - 10;
    const auto r = [&](Index t) SARNEL_LANES { return L4::load(h + t) - L4::load(l + t); };
    const auto fine = [](const V4& v) SARNEL_LANES { return (v >= 0.0) & (v < __builtin_inf()); };
    const auto body = [&](Index k) SARNEL_LANES {
        return L4::abs(L4::load(b.c + first + k) - L4::load(b.o + first + k));
    };
#ifdef SARNEL_CANDLE_LANES_ONE
    const Index whole = 0;  // every bar in the one-bar form (the hash check's build of it)
#else
    const Index whole = m - m % 4;
#endif
    if (whole > 0) {
        // Pair sums p(t) = r(t) + r(t + 1) and quad sums q(t) = p(t) + p(t + 2), kept in registers: at
        // bar k, q(k ..) and p(k + 4 ..); p(k + 8 ..) is formed, p(k + 6 ..) taken from lanes of the two.
        const V4 a0 = r(0), a4 = r(4);
        Mask4 ok = fine(a0) & fine(a4) & fine(r(8));
        V4 p4 = a4 + r(5);
        V4 q0 = a0 + r(1);
        q0 += __builtin_shufflevector(q0, p4, 2, 3, 4, 5);
        for (Index k = 0; k < whole; k += 4) {
            detail::ask_ahead<detail::kOHLC>(b, first, k);
            const V4 ahead = r(k + 9);  // the ranges up to the last one this group adds
            ok &= fine(ahead);
            const V4 p8 = r(k + 8) + ahead;
            const V4 q4 = p4 + __builtin_shufflevector(p4, p8, 2, 3, 4, 5);
            const V4 near = ((q0 + q4) + p8) * 0.01;
            q0 = q4;
            p4 = p8;
            const V4 bk = body(k);
            Mask4 doji;
            if (x.all(ok & clear_of(x, bk, near))) {
                doji = bk <= near;
            } else {
                V4 sum = {};  // +0.0, then the ranges oldest first
#pragma GCC unroll 10
                for (Index q = 0; q < 10; ++q) sum += r(k + q);
                doji = within_doji_bound(x, bk, sum);
            }
            L4::store(out + k, doji ? L4::splat(100.0) : L4::splat(0.0));
        }
    }
    const detail::Lanes<double> one{b};
    for (Index j = whole; j < m; ++j) {
        const Index i = static_cast<Index>(first) + j;
        double sum = 0.0;
        for (Index q = 10; q > 0; --q) sum += one.range(i - q);
        out[j] = within_doji_bound(one, one.body(i), sum) ? 100.0 : 0.0;
    }
}

template <bool Avx>
[[gnu::always_inline]] inline std::vector<double> doji_pass(const Bars& b) {
    return detail::by_blocks(b, kLookback, [&](std::size_t first, Index m, double* out) SARNEL_LANES {
        doji_block<Avx>(b, first, m, out);
    });
}

#ifdef SARNEL_CANDLE_LANES_AVX2
[[gnu::target("avx2"), gnu::flatten]] std::vector<double> doji_avx2(const Bars& b) { return doji_pass<true>(b); }
#endif
[[gnu::flatten]] std::vector<double> doji_baseline(const Bars& b) { return doji_pass<false>(b); }

}  // namespace

std::vector<double> pattern_doji(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
#ifdef SARNEL_CANDLE_LANES_AVX2
    if (util::has_avx2()) return doji_avx2(b);
#endif
    return doji_baseline(b);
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
