// Prints one hash per candle pattern (and penetration) over every bit of its output on adversarial
// bar sets: a continuous walk, a walk on a coarse grid with flat runs (ties, zero ranges), runs of
// NaN bars and single NaN prices, infinities, huge and tiny magnitudes with signed zeros; bars that
// open at the previous close (no gaps at all), alone and with NaN, infinite and flat bars, and with
// rare gaps of every kind (between bodies, between shadows, up and down, bodies touching exactly);
// bars inside each other or leaving each other (hikkake setups every few bars); and every short
// length and every length around the edge of a block of bars. Two builds whose
// lines agree compute the same bits. Built and run by bench/candles_bench.py --hash.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "compute/indicators/candles/registry.h"

namespace {

struct Bars {
    std::vector<double> o, h, l, c;
    void add(double open, double high, double low, double close) {
        o.push_back(open);
        h.push_back(high);
        l.push_back(low);
        c.push_back(close);
    }
};

struct Rng {
    std::uint64_t s;
    double next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    }
    std::uint64_t below(std::uint64_t n) { return static_cast<std::uint64_t>(next() * static_cast<double>(n)); }
    // Standard normal (Box-Muller) and exponential with mean 1.
    double normal() { return std::sqrt(-2.0 * std::log(1.0 - next())) * std::cos(6.283185307179586 * next()); }
    double exponential() { return -std::log(1.0 - next()); }
};

Bars walk(std::size_t n, std::uint64_t seed, double grid) {
    Rng r{seed};
    Bars b;
    double last = 100.0;
    for (std::size_t i = 0; i < n; ++i) {
        double o = last + (r.next() - 0.5), c = o + 4.0 * (r.next() - 0.5);
        double h = std::fmax(o, c) + r.next() * r.next() * 2.0, l = std::fmin(o, c) - r.next() * r.next() * 2.0;
        if (grid > 0) {
            o = std::round(o / grid) * grid, h = std::round(h / grid) * grid;
            l = std::round(l / grid) * grid, c = std::round(c / grid) * grid;
        }
        b.add(o, h, l, c);
        last = c;
    }
    return b;
}

// Each bar opens at the previous close, so no body or shadow ever gaps from the bar before.
Bars no_gaps(std::size_t n, std::uint64_t seed, double grid) {
    Bars b = walk(n, seed, grid);
    for (std::size_t i = 1; i < n; ++i) {
        const double o = b.c[i - 1];
        b.h[i] = std::fmax(b.h[i], o);
        b.l[i] = std::fmin(b.l[i], o);
        b.o[i] = o;
    }
    return b;
}

// Gap-free bars with a gap now and then (one bar in `every`), of a kind drawn from all of them: the
// open (and the whole bar with it) moved beyond the previous body by a quarter or by a hair, exactly
// onto its edge, beyond the previous high or low by a quarter or a hair, or exactly onto it, upwards
// and downwards.
Bars rare_gaps(std::size_t n, std::uint64_t seed, std::uint64_t every) {
    Bars b = no_gaps(n, seed, 0.25);
    Rng r{seed + 19};
    for (std::size_t i = 1; i < n; ++i) {
        if (r.below(every) != 0) continue;
        const double top = std::fmax(b.o[i - 1], b.c[i - 1]), bottom = std::fmin(b.o[i - 1], b.c[i - 1]);
        const double hair = 1e-9;
        const double up_to[] = {top + 0.25, top + hair, top, b.h[i - 1] + 0.25, b.h[i - 1] + hair, b.h[i - 1]};
        const double down_to[] = {bottom - 0.25, bottom - hair, bottom, b.l[i - 1] - 0.25, b.l[i - 1] - hair,
                                  b.l[i - 1]};
        const bool up = r.below(2) != 0;
        const auto kind = r.below(6);
        // The bar keeps its shape; its nearer body end or shadow lands on the chosen price.
        const double near = up ? (kind < 3 ? std::fmin(b.o[i], b.c[i]) : b.l[i])
                               : (kind < 3 ? std::fmax(b.o[i], b.c[i]) : b.h[i]);
        const double shift = (up ? up_to[kind] : down_to[kind]) - near;
        for (std::size_t j = i; j < n; ++j) b.o[j] += shift, b.h[j] += shift, b.l[j] += shift, b.c[j] += shift;
    }
    return b;
}

// Rare shapes as (open, high, low, close) offsets from the last close, planted between random bars
// (gap-free ones when `gap_free`), scaled and jittered, so that they pass or just miss;
// each is planted as it stands or mirrored. The same shapes as the TA-Lib comparison's, and the ones
// that need a gap.
Bars planted(std::size_t n, std::uint64_t seed, bool gap_free) {
    using Bar = std::array<double, 4>;
    static const std::vector<std::vector<Bar>> shapes = {
        {{0, 0.02, -2.02, -2}, {0.5, 2.52, 0.48, 2.5}},
        {{-1, 0.6, -1.1, 0.5}, {0.3, 0.35, -1.55, -1.5}, {-1.2, -1.15, -2.75, -2.7}, {-2.5, -2.45, -4.05, -4.0}},
        {{0, 0.05, -1.55, -1.5}, {-1.5, -1.45, -3.05, -3.0}, {-3, -2.95, -4.55, -4.5}},
        {{0, 2.1, -0.05, 2}, {2.6, 2.7, 2.3, 2.4}, {2.2, 2.3, 1.85, 1.9}, {2.0, 2.1, 1.65, 1.7}, {1.8, 3.3, 1.75, 3.2}},
        {{0, 0.1, -2.1, -2}, {-2.3, -2.2, -2.9, -2.8}, {-2.9, -2.8, -3.4, -3.3}, {-3.4, -3.3, -4.0, -3.9},
         {-3.8, -2.0, -3.9, -2.1}},
        {{0, 0.02, -2.02, -2}, {-2.2, -2.18, -4.02, -4}, {-4.3, -3.8, -4.85, -4.8}, {-3.7, -3.65, -5.3, -5.2}},
        {{0, 0.1, -4.5, -2}, {-1.0, -0.9, -3, -1.8}, {-2.2, -2.18, -2.52, -2.5}},
        {{0, 2.1, -0.1, 2}, {1.8, 1.9, 1.4, 1.5}, {1.6, 1.7, 1.1, 1.2}, {1.3, 1.4, 0.8, 0.9}, {1.0, 2.6, 0.95, 2.5}},
        {{0, 0.1, -2.1, -2}, {-2.6, -2.5, -2.7, -2.6}, {-2.3, -0.9, -2.35, -1.0}},
        {{0, 1.1, -0.1, 1}, {0.5, 1.7, 0.4, 1.6}, {1.2, 2.3, 1.1, 2.2}, {2.4, 2.5, -0.3, -0.2}},
        {{0, 0.1, -1.1, -1}, {-0.5, -0.4, -1.7, -1.6}, {-1.2, -1.1, -2.3, -2.2}, {-2.0, -1.5, -2.6, -2.5},
         {-1.8, -0.9, -1.9, -1.0}},
        {{0, 1.02, -0.1, 1}, {0.6, 1.82, 0.5, 1.8}, {1.5, 2.72, 1.4, 2.7}},
        {{0, 1.65, -0.1, 1.6}, {0.8, 2.3, 0.7, 2.2}, {1.9, 3.0, 1.85, 2.4}},
        {{0, 1.55, -0.1, 1.5}, {0.8, 2.52, 0.7, 2.5}, {2.45, 2.8, 2.4, 2.7}},
        {{0, 2.1, -0.1, 2}, {2.6, 2.7, 2.25, 2.3}, {2.8, 2.9, 2.15, 2.2}},
        {{0, 2.1, -0.1, 2}, {2.6, 2.7, 2.25, 2.3}, {2.5, 2.6, 0.9, 1.0}},
        {{0, 0.1, -2.1, -2}, {-0.5, -0.4, -2.5, -1.8}, {-2.0, -1.7, -2.05, -1.8}},
        {{0, 1.1, -0.1, 1}, {1.3, 2.4, 1.2, 2.3}, {1.8, 1.9, 0.4, 0.5}},
        {{0, 0.3, -0.3, 0}, {0.8, 1.1, 0.5, 0.8}, {0.2, 0.5, -0.1, 0.2}},
        // tasukigap, gapsidesidewhite, morningstar, darkcloudcover, piercing, shootingstar,
        // invertedhammer, dojistar, inneck and its kin, homingpigeon, sticksandwich
        {{0, 1.1, -0.1, 1}, {1.3, 2.4, 1.2, 2.3}, {1.9, 2.0, 1.15, 1.2}},
        {{0, 1.1, -0.1, 1}, {1.3, 2.4, 1.2, 2.3}, {1.32, 2.4, 1.25, 2.3}},
        {{0, 0.1, -2.1, -2}, {-2.4, -2.2, -2.7, -2.5}, {-2.3, -0.4, -2.35, -0.5}},
        {{0, 2.1, -0.1, 2}, {2.3, 2.4, 0.7, 0.8}},
        {{0, 0.1, -2.1, -2}, {-2.3, -0.7, -2.4, -0.8}},
        {{0, 1.1, -0.1, 1}, {1.3, 2.5, 1.28, 1.4}},
        {{0, 0.1, -1.1, -1}, {-1.3, -0.2, -1.32, -1.2}},
        {{0, 2.1, -0.1, 2}, {2.3, 2.5, 2.1, 2.31}},
        {{0, 0.1, -2.1, -2}, {-2.3, -1.95, -2.35, -1.98}},
        {{0, 0.1, -2.1, -2}, {-0.5, -0.4, -1.6, -1.5}},
        {{0, 0.1, -1.1, -1}, {-0.8, 0.5, -0.85, 0.4}, {0.6, 0.7, -1.1, -1.0}},
    };
    Rng r{seed + 29};
    Bars b;
    double last = 100.0;
    while (b.c.size() < n) {
        if (b.c.size() > 20 && r.below(100) < 6) {
            const auto& shape = shapes[r.below(shapes.size())];
            const double mirror = r.below(2) ? -1.0 : 1.0, scale = 0.8 + 0.5 * r.next();
            for (const Bar& bar : shape) {
                double v[4];
                for (int k = 0; k < 4; ++k) v[k] = last + mirror * scale * bar[k] + 0.06 * r.normal();
                // A mirrored bar swaps its high and low.
                const double hi = mirror > 0 ? v[1] : v[2], lo = mirror > 0 ? v[2] : v[1];
                b.add(v[0], std::fmax(hi, std::fmax(v[0], v[3])), std::fmin(lo, std::fmin(v[0], v[3])), v[3]);
            }
            last = b.c.back();
        } else {
            const double o = gap_free ? last : last + 0.4 * r.normal();
            const double c = o + r.normal();
            b.add(o, std::fmax(o, c) + 0.5 * r.exponential(), std::fmin(o, c) - 0.5 * r.exponential(), c);
            last = c;
        }
    }
    b.o.resize(n), b.h.resize(n), b.l.resize(n), b.c.resize(n);
    return b;
}

// Gap-free bars with the damage of the sets below: NaN bars and prices, infinities, flat runs.
Bars damaged_no_gaps(std::size_t n, std::uint64_t seed) {
    Bars b = no_gaps(n, seed, 0.5);
    Rng r{seed + 23};
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<double>* series[] = {&b.o, &b.h, &b.l, &b.c};
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = r.below(200);
        if (k == 0) {
            for (std::size_t j = i; j < std::min(n, i + 1 + r.below(12)); ++j) b.o[j] = b.h[j] = b.l[j] = b.c[j] = nan;
        } else if (k < 3) {
            (*series[r.below(4)])[i] = nan;
        } else if (k < 5) {
            (*series[r.below(4)])[i] = r.below(2) ? inf : -inf;
        } else if (k < 8) {
            for (std::size_t j = i; j < std::min(n, i + 1 + r.below(12)); ++j)
                b.o[j] = b.h[j] = b.l[j] = b.c[j] = b.c[i];
        }
    }
    return b;
}

Bars ties(std::size_t n, std::uint64_t seed) {
    Bars b = walk(n, seed, 0.5);
    Rng r{seed + 7};
    for (std::size_t i = 0; i + 12 < n; ++i) {
        if (r.below(20) != 0) continue;
        const std::size_t len = 1 + r.below(12);
        for (std::size_t k = 0; k < len; ++k) b.o[i + k] = b.h[i + k] = b.l[i + k] = b.c[i + k] = b.c[i];
        i += len;
    }
    return b;
}

Bars holes(std::size_t n, std::uint64_t seed) {
    Bars b = walk(n, seed, 0.25);
    Rng r{seed + 11};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double>* series[] = {&b.o, &b.h, &b.l, &b.c};
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = r.below(100);
        if (k < 2) {
            const std::size_t len = 1 + r.below(15);
            for (std::size_t j = i; j < std::min(n, i + len); ++j) b.o[j] = b.h[j] = b.l[j] = b.c[j] = nan;
            i += len;
        } else if (k < 6) {
            (*series[r.below(4)])[i] = nan;
        }
    }
    return b;
}

Bars infinities(std::size_t n, std::uint64_t seed) {
    Bars b = walk(n, seed, 0.25);
    Rng r{seed + 13};
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double>* series[] = {&b.o, &b.h, &b.l, &b.c};
    for (std::size_t i = 0; i < n; ++i)
        if (r.below(25) == 0) (*series[r.below(4)])[i] = r.below(2) ? inf : -inf;
    return b;
}

Bars magnitudes(std::size_t n, std::uint64_t seed) {
    Bars b = walk(n, seed, 0.0);
    Rng r{seed + 17};
    const double scales[] = {1e300, 1e-300, 4.9e-324, 1e154, -1.0, 0.0};
    for (std::size_t i = 0; i < n; i += 1 + r.below(40)) {
        const double s = scales[r.below(6)];
        const std::size_t len = std::min(n - i, std::size_t{1} + r.below(20));
        for (std::size_t j = i; j < i + len; ++j) {
            b.o[j] *= s, b.h[j] *= s, b.l[j] *= s, b.c[j] *= s;
        }
    }
    for (std::size_t i = 0; i < n; i += 7) b.o[i] = -0.0;
    return b;
}

// Bars each of which lies inside the one before, leaves it downwards or upwards (high and low both
// beyond), or spans it, on a grid of a quarter (equal highs and lows), closing anywhere in its range
// or on its high or low, and in the three bars after a hikkake setup often closing on the setup's
// reference or a quarter beyond it: setups every few bars, confirmed at each of the three bars
// after them or not at all, setups following each other within those bars, at every offset from
// the edges of the blocks of bars a pass takes.
Bars inside_bars(std::size_t n, std::uint64_t seed) {
    Rng r{seed + 31};
    Bars b;
    double high = 101.0, low = 99.0;
    // The last setup's reference (the high of the bar before it for a bullish one, the low for a
    // bearish one), its direction and the bars since it.
    double ref = 0.0, dir = 0.0;
    std::size_t since = 4;
    for (std::size_t i = 0; i < n; ++i) {
        const auto kind = r.below(5);
        const double span = high - low;
        if (kind < 2 && span > 0.5) {  // inside
            high -= 0.25 * static_cast<double>(1 + r.below(2));
            low += 0.25 * static_cast<double>(1 + r.below(2));
            if (high < low) high = low;
        } else if (kind < 4) {  // leaving it down or up
            const double by = 0.25 * static_cast<double>(1 + r.below(8)) * (kind == 2 ? -1.0 : 1.0);
            high += by, low += by;
        } else {  // spanning it
            high += 0.25 * static_cast<double>(1 + r.below(6));
            low -= 0.25 * static_cast<double>(1 + r.below(6));
        }
        const auto at = r.below(4);
        double close = at == 0 ? high : at == 1 ? low : std::round((low + r.next() * (high - low)) * 4.0) / 4.0;
        if (++since <= 3 && r.below(2) == 0) {
            close = ref + dir * 0.25 * static_cast<double>(r.below(3) != 0);
            high = std::fmax(high, close), low = std::fmin(low, close);
        }
        const double open = std::round((low + r.next() * (high - low)) * 4.0) / 4.0;
        b.add(open, high, low, close);
        const std::size_t k = b.c.size() - 1;
        if (k >= 2 && b.h[k - 2] > b.h[k - 1] && b.l[k - 1] > b.l[k - 2]) {
            if (b.h[k] < b.h[k - 1] && b.l[k] < b.l[k - 1]) ref = b.h[k - 1], dir = 1.0, since = 0;
            if (b.h[k] > b.h[k - 1] && b.l[k] > b.l[k - 1]) ref = b.l[k - 1], dir = -1.0, since = 0;
        }
    }
    return b;
}

// Signals given (neither 0 nor NaN): a hash over sets where a pattern never fires would prove little.
std::size_t fired(const std::vector<double>& v) {
    return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](double x) { return x == x && x != 0.0; }));
}

std::uint64_t fnv(std::uint64_t h, const std::vector<double>& v) {
    for (double x : v) {
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (int k = 0; k < 8; ++k) {
            h ^= (bits >> (8 * k)) & 0xff;
            h *= 1099511628211ULL;
        }
    }
    return h;
}

}  // namespace

int main() {
    std::vector<Bars> sets;
    // Per seed: five sets with gaps everywhere, five gap-free ones (some with rare gaps), then the
    // planted shapes, between bars with gaps and between gap-free ones.
    constexpr std::size_t kSetsPerSeed = 12, kFirstGapFree = 5, kFirstPlanted = 10;
    for (std::uint64_t seed : {1u, 2u}) {
        sets.push_back(walk(20000, seed, 0.0));
        sets.push_back(ties(20000, seed));
        sets.push_back(holes(20000, seed));
        sets.push_back(infinities(20000, seed));
        sets.push_back(magnitudes(20000, seed));
        sets.push_back(no_gaps(20000, seed, 0.0));
        sets.push_back(no_gaps(20000, seed, 0.25));
        sets.push_back(rare_gaps(20000, seed, 50));
        sets.push_back(rare_gaps(20000, seed, 1000));
        sets.push_back(damaged_no_gaps(20000, seed));
        sets.push_back(planted(20000, seed, false));
        sets.push_back(planted(20000, seed, true));
    }
    // Bars inside each other, half the sets with a NaN or infinite high, low or close now and then.
    for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        Bars b = inside_bars(20000, seed);
        if (seed % 2 == 1) {
            sets.push_back(b);
            continue;
        }
        Rng r{seed + 41};
        const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
        std::vector<double>* series[] = {&b.h, &b.l, &b.c};
        for (std::size_t i = 0; i < b.c.size(); ++i) {
            const auto k = r.below(400);
            if (k == 0) (*series[r.below(3)])[i] = nan;
            else if (k == 1) (*series[r.below(3)])[i] = r.below(2) ? inf : -inf;
        }
        sets.push_back(b);
    }
    const Bars shortest = holes(40, 5);
    const Bars shortest_inside = inside_bars(40, 3);
    // Lengths around one block of bars past the lookback, where the pass ends on a block's edge.
    const Bars block_edge = holes(560, 9);
    const Bars block_edge_gap_free = rare_gaps(560, 9, 100);
    const Bars block_edge_inside = inside_bars(560, 9);
    // Bars inside each other taken from each of their first 64 bars on: the edges of the blocks fall
    // at other bars of the same setups.
    const Bars shifted_inside = inside_bars(1100, 11);
    for (const auto& p : sarnel::candles::all_patterns()) {
        std::vector<double> pens{p.pattern.func.default_penetration};
        if (p.pattern.func.takes_penetration()) pens = {p.pattern.func.default_penetration, 0.0, 0.7, 1.0};
        for (double pen : pens) {
            std::uint64_t h = 1469598103934665603ULL;
            std::size_t signals = 0, gap_free_signals = 0;
            for (std::size_t k = 0; k < sets.size(); ++k) {
                const Bars& b = sets[k];
                const auto out = sarnel::candles::run_pattern(p.pattern, b.o, b.h, b.l, b.c, pen);
                h = fnv(h, out);
                signals += fired(out);
                const std::size_t kind = k % kSetsPerSeed;
                if ((kind >= kFirstGapFree && kind < kFirstPlanted) || kind == kSetsPerSeed - 1)
                    gap_free_signals += fired(out);
            }
            for (const Bars* few : {&shortest, &shortest_inside}) {
                for (std::size_t n = 0; n <= few->c.size(); ++n) {
                    const std::span<const double> o(few->o.data(), n), hi(few->h.data(), n), lo(few->l.data(), n),
                        c(few->c.data(), n);
                    h = fnv(h, sarnel::candles::run_pattern(p.pattern, o, hi, lo, c, pen));
                }
            }
            for (const Bars* edge : {&block_edge, &block_edge_gap_free, &block_edge_inside}) {
                for (std::size_t n = 500; n <= edge->c.size(); ++n) {
                    const std::span<const double> o(edge->o.data(), n), hi(edge->h.data(), n),
                        lo(edge->l.data(), n), c(edge->c.data(), n);
                    h = fnv(h, sarnel::candles::run_pattern(p.pattern, o, hi, lo, c, pen));
                }
            }
            for (std::size_t start = 0; start < 64; ++start) {
                const std::size_t n = shifted_inside.c.size() - start;
                const std::span<const double> o(shifted_inside.o.data() + start, n),
                    hi(shifted_inside.h.data() + start, n), lo(shifted_inside.l.data() + start, n),
                    c(shifted_inside.c.data() + start, n);
                h = fnv(h, sarnel::candles::run_pattern(p.pattern, o, hi, lo, c, pen));
            }
            std::printf("%.*s:%g %016llx signals %zu, on gap-free bars %zu\n", static_cast<int>(p.name.size()),
                        p.name.data(), pen, static_cast<unsigned long long>(h), signals, gap_free_signals);
        }
    }
    return 0;
}
