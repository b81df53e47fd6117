#include "compute/indicators/candles/multi_bar.h"

#include <cmath>

#include "compute/indicators/candles/bars.h"

namespace sarnel::candles {

using detail::Bars;
using detail::BodyTotal;
using detail::BodyTrail;
using detail::Range5Total;
using detail::RangeTrail;
using detail::scaled;
using detail::warm_up;

// A pattern of m bars evaluated at bar i numbers them 1..m, bar m being i.

std::vector<double> pattern_mathold(Prices open, Prices high, Prices low, Prices close,
                                    double penetration) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 14;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTrail<5>::start(b, L - 4);  // one sum, read at bars 1 to 4
    const double* o = b.o;
    const double* c = b.c;
    const double* h = b.h;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 4, k2 = i - 3, k3 = i - 2, k4 = i - 1;
        const double floor = c[k1] - b.body(k1) * penetration;
        out.put(b.body(k1) > scaled(BODY_LONG, body.mean_back(4)) && b.body(k2) < scaled(BODY_SHORT, body.mean_back(3)) &&
                         b.body(k3) < scaled(BODY_SHORT, body.mean_back(2)) && b.black(k2) && b.white(k1) &&
                         b.body(k4) < scaled(BODY_SHORT, body.mean_back(1)) && b.white(i) &&
                         b.bottom(k2) > b.top(k1) && c[k1] > b.bottom(k3) && b.bottom(k4) > floor &&
                         b.bottom(k3) > floor && c[k1] > b.bottom(k4) && o[k2] > b.top(k3) &&
                         b.top(k3) > b.top(k4) && o[i] > c[k4] &&
                         c[i] > detail::max_of(detail::max_of(h[k2], h[k3]), h[k4])
                     ? 100.0
                     : 0.0);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_hikkake(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 5;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    const double* h = b.h;
    const double* l = b.l;
    double pending = 0.0;      // the signal of the last setup
    std::size_t setup_bar = 0;  // where it completed; 0 when none awaits confirmation
    // The pass starts three bars before the first written one, so a setup made there can still
    // be confirmed.
    for (std::size_t i = 2; i < b.n; ++i) {
        const bool inside = h[i - 2] > h[i - 1] && l[i - 1] > l[i - 2];
        double signal = 0.0;
        if (inside && h[i] < h[i - 1] && l[i] < l[i - 1]) {
            signal = pending = 100.0;
            setup_bar = i;
        } else if (inside && h[i] > h[i - 1] && l[i] > l[i - 1]) {
            signal = pending = -100.0;
            setup_bar = i;
        } else if (setup_bar != 0 && i <= setup_bar + 3 &&
                   ((pending > 0 && b.c[i] > h[setup_bar - 1]) ||
                    (pending < 0 && b.c[i] < l[setup_bar - 1]))) {
            signal = pending + (pending > 0 ? 100.0 : -100.0);
            setup_bar = 0;
        }
        if (i >= L) out.put(signal);
    }
    return out;
}

std::vector<double> pattern_3linestrike(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 8;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    // Two sums of their own: NEAR at bar 1 and at bar 2, each a product with one constant.
    auto near1 = Range5Total::start(b, L - 3);
    auto near2 = Range5Total::start(b, L - 2);
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 3, k2 = i - 2, k3 = i - 1;
        const int colour = b.colour(k1);
        bool holds = b.colour(k2) == colour && b.colour(k3) == colour && b.colour(i) == -colour;
        if (holds) {
            if (colour > 0) holds = o[k1] > c[i] && c[k2] > c[k1] && c[k3] > c[k2] && o[i] > c[k3];
            else holds = c[i] > o[k1] && c[k1] > c[k2] && c[k2] > c[k3] && c[k3] > o[i];
        }
        holds = holds && o[k2] >= b.bottom(k1) - near1.at() * 0.04 && o[k2] <= b.top(k1) + near1.at() * 0.04 &&
                o[k3] >= b.bottom(k2) - near2.at() * 0.04 && o[k3] <= b.top(k2) + near2.at() * 0.04;
        out.put(holds ? colour * 100.0 : 0.0);
        near1.move(b, i - 3);
        near2.move(b, i - 2);
    }
    return out;
}

std::vector<double> pattern_breakaway(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 14;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body1 = BodyTotal::start(b, L - 4);
    const double* o = b.o;
    const double* c = b.c;
    const double* h = b.h;
    const double* l = b.l;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 4, k2 = i - 3, k3 = i - 2, k4 = i - 1;
        const int colour = b.colour(k1);
        double signal = 0.0;
        if (b.colour(k2) == colour && b.colour(k4) == colour && b.colour(i) == -colour &&
            b.body(k1) > body1.at() * 0.1) {
            if (colour > 0) {
                if (b.bottom(k2) > b.top(k1) && h[k3] > h[k2] && l[k3] > l[k2] && h[k4] > h[k3] &&
                    l[k4] > l[k3] && c[i] < o[k2] && c[i] > c[k1])
                    signal = -100.0;
            } else if (b.top(k2) < b.bottom(k1) && h[k3] < h[k2] && l[k3] < l[k2] && h[k4] < h[k3] &&
                       l[k4] < l[k3] && c[i] > o[k2] && c[i] < c[k1]) {
                signal = 100.0;
            }
        }
        out.put(signal);
        body1.move(b, i - 4);
    }
    return out;
}

std::vector<double> pattern_ladderbottom(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 14;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    const double* o = b.o;
    const double* c = b.c;
    auto range = RangeTrail<2>::start(b, L - 1);  // SHADOW_VERY_SHORT at bar 4
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 4, k2 = i - 3, k3 = i - 2, k4 = i - 1;
        out.put(b.black(k1) && b.black(k2) && b.black(k3) && o[k1] > o[k2] && o[k2] > o[k3] &&
                         c[k1] > c[k2] && c[k2] > c[k3] && b.black(k4) &&
                         b.upper(k4) > scaled(SHADOW_VERY_SHORT, range.mean_back(1)) &&
                         b.white(i) && o[i] > o[k4] && c[i] > b.h[k4]
                     ? 100.0
                     : 0.0);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_concealbabyswall(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 13;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto range = RangeTrail<4>::start(b, L - 3);  // one sum, read at bars 1 to 3
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 3, k2 = i - 2, k3 = i - 1;
        const double vs1 = scaled(SHADOW_VERY_SHORT, range.mean_back(3));
        const double vs2 = scaled(SHADOW_VERY_SHORT, range.mean_back(2));
        const double vs3 = scaled(SHADOW_VERY_SHORT, range.mean_back(1));
        out.put(b.black(k1) && b.black(k2) && b.black(k3) && b.black(i) && b.upper(k1) < vs1 &&
                         b.lower(k1) < vs1 && b.upper(k2) < vs2 && b.lower(k2) < vs2 &&
                         b.top(k3) < b.bottom(k2) && b.h[k3] > b.c[k2] && b.upper(k3) > vs3 &&
                         b.h[i] > b.h[k3] && b.l[i] < b.l[k3]
                     ? 100.0
                     : 0.0);
        range.move(b, i);
    }
    return out;
}

std::vector<double> pattern_risefall3methods(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 14;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    auto body = BodyTrail<5>::start(b, L - 4);  // one sum, read at bars 1 to 5
    const double* o = b.o;
    const double* c = b.c;
    const double* h = b.h;
    const double* l = b.l;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 4, k2 = i - 3, k3 = i - 2, k4 = i - 1;
        const int colour = b.colour(k1);
        const double d = colour;
        out.put(b.body(k1) > scaled(BODY_LONG, body.mean_back(4)) && b.body(k2) < scaled(BODY_SHORT, body.mean_back(3)) &&
                         b.body(k3) < scaled(BODY_SHORT, body.mean_back(2)) &&
                         b.body(k4) < scaled(BODY_SHORT, body.mean_back(1)) &&
                         b.body(i) > scaled(BODY_LONG, body.mean_back(0)) && b.colour(k2) == -colour &&
                         b.colour(k3) == -colour && b.colour(k4) == -colour && b.colour(i) == colour &&
                         h[k1] > b.bottom(k2) && h[k1] > b.bottom(k3) && l[k1] < b.top(k2) &&
                         l[k1] < b.top(k4) && h[k1] > b.bottom(k4) && l[k1] < b.top(k3) &&
                         d * c[k2] > d * c[k3] && d * c[k3] > d * c[k4] && d * c[k4] < d * o[i] &&
                         d * c[i] > d * c[k1]
                     ? colour * 100.0
                     : 0.0);
        body.move(b, i);
    }
    return out;
}

std::vector<double> pattern_xsidegap3methods(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 2;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    const double* o = b.o;
    const double* c = b.c;
    for (std::size_t i = L; i < b.n; ++i) {
        const std::size_t k1 = i - 2, k2 = i - 1;
        const int colour = b.colour(k1);
        const bool gap = colour > 0 ? b.white(k2) && b.bottom(k2) > b.top(k1)
                                    : b.black(k2) && b.top(k2) < b.bottom(k1);
        // The third bar opens inside the second body and closes inside the first.
        out.put(gap && b.colour(i) != colour && o[i] < b.top(k2) && o[i] > b.bottom(k2) &&
                         c[i] < b.top(k1) && c[i] > b.bottom(k1)
                     ? colour * 100.0
                     : 0.0);
    }
    return out;
}

std::vector<double> pattern_hikkakemod(Prices open, Prices high, Prices low, Prices close) {
    const Bars b(open, high, low, close);
    constexpr std::size_t L = 10;
    auto out = warm_up(b.n, L);
    if (b.n <= L) return out;
    const double* h = b.h;
    const double* l = b.l;
    const double* cl = b.c;
    constexpr std::size_t first = L - 3;
    auto near2 = Range5Total::start(b, first - 2);  // NEAR at bar 2 of the setup
    double pending = 0.0;
    std::size_t setup_bar = 0;
    for (std::size_t c = first; c < b.n; ++c) {
        const std::size_t k1 = c - 3, k2 = c - 2, k3 = c - 1;
        const bool nested = h[k1] > h[k2] && l[k2] > l[k1] && h[k2] > h[k3] && l[k3] > l[k2];
        const double near = scaled(NEAR, near2.mean());
        double signal = 0.0;
        if (nested && h[k3] > h[c] && l[k3] > l[c] && cl[k2] <= l[k2] + near) {
            signal = pending = 100.0;
            setup_bar = c;
        } else if (nested && h[c] > h[k3] && l[c] > l[k3] && cl[k2] >= h[k2] - near) {
            signal = pending = -100.0;
            setup_bar = c;
        } else if (setup_bar != 0 && c <= setup_bar + 3 &&
                   ((pending > 0 && cl[c] > h[setup_bar - 1]) ||
                    (pending < 0 && cl[c] < l[setup_bar - 1]))) {
            signal = pending + (pending > 0 ? 100.0 : -100.0);
            setup_bar = 0;
        }
        if (c >= L) out.put(signal);
        near2.move(b, c - 2);
    }
    return out;
}

}  // namespace sarnel::candles
