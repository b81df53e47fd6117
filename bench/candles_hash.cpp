// Prints one hash per candle pattern (and penetration) over every bit of its output on adversarial
// bar sets: a continuous walk, a walk on a coarse grid with flat runs (ties, zero ranges), runs of
// NaN bars and single NaN prices, infinities, huge and tiny magnitudes with signed zeros, and every
// short length and every length around the edge of a block of bars. Two builds whose lines agree
// compute the same bits. Built and run by bench/candles_bench.py --hash.
#include <cmath>
#include <cstdint>
#include <cstdio>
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
    for (std::uint64_t seed : {1u, 2u}) {
        sets.push_back(walk(20000, seed, 0.0));
        sets.push_back(ties(20000, seed));
        sets.push_back(holes(20000, seed));
        sets.push_back(infinities(20000, seed));
        sets.push_back(magnitudes(20000, seed));
    }
    const Bars shortest = holes(40, 5);
    // Lengths around one block of bars past the lookback, where the pass ends on a block's edge.
    const Bars block_edge = holes(560, 9);
    for (const auto& p : sarnel::candles::all_patterns()) {
        std::vector<double> pens{p.pattern.func.default_penetration};
        if (p.pattern.func.takes_penetration()) pens = {p.pattern.func.default_penetration, 0.0, 0.7, 1.0};
        for (double pen : pens) {
            std::uint64_t h = 1469598103934665603ULL;
            for (const Bars& b : sets) h = fnv(h, sarnel::candles::run_pattern(p.pattern, b.o, b.h, b.l, b.c, pen));
            for (std::size_t n = 0; n <= shortest.c.size(); ++n) {
                const std::span<const double> o(shortest.o.data(), n), hi(shortest.h.data(), n),
                    lo(shortest.l.data(), n), c(shortest.c.data(), n);
                h = fnv(h, sarnel::candles::run_pattern(p.pattern, o, hi, lo, c, pen));
            }
            for (std::size_t n = 500; n <= block_edge.c.size(); ++n) {
                const std::span<const double> o(block_edge.o.data(), n), hi(block_edge.h.data(), n),
                    lo(block_edge.l.data(), n), c(block_edge.c.data(), n);
                h = fnv(h, sarnel::candles::run_pattern(p.pattern, o, hi, lo, c, pen));
            }
            std::printf("%.*s:%g %016llx\n", static_cast<int>(p.name.size()), p.name.data(), pen,
                        static_cast<unsigned long long>(h));
        }
    }
    return 0;
}
