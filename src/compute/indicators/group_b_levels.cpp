// Price levels: pivot points and CDP from the previous bar, MIKE from the typical price and the n-bar
// range, and the Ichimoku lines.
#include <array>

#include "compute/indicators/checked.h"
#include "compute/indicators/group_b.h"
#include "compute/indicators/oscillators_range.h"
#include "compute/indicators/transform.h"
#include "compute/kernels.h"

namespace sarnel::group_b {

namespace {

using Span = std::span<const double>;
using group_util::pad;

// A level from (base, high, low): the base is the pivot, the CDP or the typical price.
using Level = double (*)(double base, double h, double l);

// A selector is an index into this table, so reordering the entries changes what callers get. With
// p = 10, h = 12 and l = 9 they give 10, 11, 8, 13, 7, 14 and 5.
constexpr std::array<Level, 7> kPivotLevels{
    [](double p, double, double) { return p; },
    [](double p, double, double l) { return p + p - l; },
    [](double p, double h, double) { return p + p - h; },
    [](double p, double h, double l) { return (h - l) + p; },
    [](double p, double h, double l) { return p - (h - l); },
    [](double p, double h, double l) { return h + ((p - l) + (p - l)); },
    [](double p, double h, double l) { return l - ((h - p) + (h - p)); },
};

// The order differs from the pivot table: the full-range level comes second here. With c = 10, h =
// 12 and l = 9 the entries give 10, 13, 11, 8 and 7.
constexpr std::array<Level, 5> kCdpLevels{
    [](double c, double, double) { return c; },
    [](double c, double h, double l) { return (h - l) + c; },
    [](double c, double, double l) { return c + c - l; },
    [](double c, double h, double) { return c + c - h; },
    [](double c, double h, double l) { return c - (h - l); },
};

// MIKE levels from the typical price and the n-bar highest high and lowest low.
constexpr std::array<Level, 6> kMikeLevels{
    [](double typ, double, double ll) { return typ + (typ - ll); },
    [](double typ, double hh, double ll) { return typ + (hh - ll); },
    [](double, double hh, double ll) { return hh + hh - ll; },
    [](double typ, double hh, double) { return typ - (hh - typ); },
    [](double typ, double hh, double ll) { return typ - (hh - ll); },
    [](double, double hh, double ll) { return ll + ll - hh; },
};

template <std::size_t N>
Level pick(const std::array<Level, N>& table, std::uint8_t selector) {
    // A selector past the end falls back to entry 0, which is the base itself for pivots and CDP
    // but typ + (typ - ll) for MIKE.
    return selector < N ? table[selector] : table[0];
}

// Levels of row t from the bar before it; row 0 has none.
template <class Base>
std::vector<double> previous_bar_levels(Span high, Span low, Span close, Level level, Base&& base) {
    const std::size_t rows = checked::common_len({high, low, close});
    std::vector<double> out = nan_vector(high.size());
    // Starting at 1 keeps t - 1 in range. An input of no rows or one row skips the loop and stays
    // NaN, as do rows of high beyond the common length.
    for (std::size_t t = 1; t < rows; ++t) {
        const double h = high[t - 1], l = low[t - 1], c = close[t - 1];
        out[t] = level(base(h, l, c), h, l);
    }
    return out;
}

}  // namespace

std::vector<double> pivot_points(Span high, Span low, Span close, std::uint8_t selector) {
    return previous_bar_levels(high, low, close, pick(kPivotLevels, selector), transform::typical_price);
}

std::vector<double> cdp(Span high, Span low, Span close, std::uint8_t selector) {
    return previous_bar_levels(high, low, close, pick(kCdpLevels, selector), transform::weighted_close);
}

std::vector<double> mike(Span high, Span low, Span close, std::uint64_t n, std::uint8_t selector) {
    const std::size_t rows = checked::common_len({high, low, close});
    // Both extremes are taken over the common rows only, so that they line up with the loop below.
    const auto hh = oscillators::hhv(high.first(rows), n);
    const auto ll = kernels::rolling_min(low.first(rows), n);
    const Level level = pick(kMikeLevels, selector);
    std::vector<double> out = nan_vector(high.size());
    for (std::size_t t = 0; t < rows; ++t) {
        const double h = high[t], l = low[t], c = close[t];  // in the order that picks which NaN a sum passes on
        const double typ = transform::typical_price(h, l, c);
        // Unlike the pivot and CDP levels, this uses bar t itself. Each table entry reads hh or
        // ll, so the NaN of the rows before the first full window carries into the result.
        out[t] = level(typ, hh[t], ll[t]);
    }
    return out;
}

std::vector<double> ichimoku_midline(Span high, Span low, std::uint64_t n) {
    const std::size_t rows = checked::common_len({high, low});
    const auto hh = oscillators::hhv(high.first(rows), n);
    const auto ll = kernels::rolling_min(low.first(rows), n);
    std::vector<double> out(rows);
    for (std::size_t t = 0; t < rows; ++t) out[t] = (hh[t] + ll[t]) * 0.5;
    return pad(std::move(out), high.size());
}

std::vector<double> lag(Span x, std::uint64_t n) {
    std::vector<double> out = nan_vector(x.size());
    // Clamping the start to the length keeps t - n from wrapping below zero: n = 2 leaves rows 0
    // and 1 NaN and row 2 takes x[0], while an n of at least the length leaves every row NaN.
    for (std::size_t t = static_cast<std::size_t>(n < x.size() ? n : x.size()); t < x.size(); ++t) out[t] = x[t - n];
    return out;
}

std::vector<double> ichimoku(Span high, Span low, Span close, std::uint64_t p1, std::uint64_t p2, std::uint64_t p3,
                             std::uint8_t selector) {
    switch (selector) {
        case 1:
            return ichimoku_midline(high, low, p2);
        // The mean needs both midlines and is then moved p2 rows later: with p1 = 9 and p2 = 26
        // the longer midline starts at row 25, so the first value lands at row 51.
        case 2: {
            const auto a = ichimoku_midline(high, low, p1);
            const auto b = ichimoku_midline(high, low, p2);
            std::vector<double> span_a(a.size());
            for (std::size_t t = 0; t < a.size(); ++t) span_a[t] = (a[t] + b[t]) * 0.5;
            return lag(span_a, p2);
        }
        case 3:
            // The shift is p2, not p3, so this line stays aligned with the one of case 2.
            return lag(ichimoku_midline(high, low, p3), p2);
        case 4:
            // The close comes back unshifted and at its own length, where the other lines take the
            // length of high.
            return {close.begin(), close.end()};
        default:
            // Selector 0 and any above 4 end here.
            return ichimoku_midline(high, low, p1);
    }
}

}  // namespace sarnel::group_b
