// Median, quantile, rank and mode over a sorted array of each row's window.
#include <algorithm>
#include <cmath>

#include "compute/state.h"
#include "compute/window.h"
#include "compute/window_common.h"
#include "core/error.h"
#include "core/stats.h"

namespace sarnel::window {

using detail::has_leaving;
using detail::least_count;
using detail::present;
using detail::window_room;

namespace {

// The present values of the current window in ascending order. IEEE comparisons: 0.0 and -0.0 are
// equal, so a leaving 0.0 may take out a -0.0 that entered later; only a zero result's sign can tell.
class SortedWindow {
public:
    explicit SortedWindow(std::size_t room) { a_.reserve(room); }

    // Moves the window to row i: the row i - w leaves, row i enters.
    void advance(std::span<const double> x, std::size_t i, std::uint64_t w) {
        if (has_leaving(i, w) && present(x[i - w])) {
            const auto it = std::lower_bound(a_.begin(), a_.end(), x[i - w]);
            if (it == a_.end() || *it != x[i - w]) internal_error("leaving value was inserted");
            a_.erase(it);
        }
        if (present(x[i])) a_.insert(std::lower_bound(a_.begin(), a_.end(), x[i]), x[i]);
    }

    const std::vector<double>& values() const { return a_; }
    std::size_t count() const { return a_.size(); }

private:
    std::vector<double> a_;
};

template <class Stat>
std::vector<double> over_sorted(std::span<const double> x, std::uint64_t w, std::uint64_t m, Stat&& stat) {
    const std::size_t n = x.size();
    std::vector<double> out = nan_vector(n);
    if (w == 0) return out;  // callers never pass an empty window; it has no values
    const std::uint64_t need = least_count(m);
    SortedWindow win(window_room(n, w));
    for (std::size_t i = 0; i < n; ++i) {
        win.advance(x, i, w);
        if (win.count() >= need) out[i] = stat(win.values(), i);
    }
    return out;
}

enum class Interpolation { Linear, Lower, Higher, Nearest, Midpoint };

struct InterpolationName {
    std::string_view text;
    Interpolation kind;
};

constexpr InterpolationName kInterpolations[] = {
    {"lower", Interpolation::Lower},
    {"higher", Interpolation::Higher},
    {"nearest", Interpolation::Nearest},
    {"midpoint", Interpolation::Midpoint},
};

Interpolation interpolation_of(std::string_view text) {
    for (const auto& e : kInterpolations) {
        if (e.text == text) return e.kind;
    }
    return Interpolation::Linear;
}

// Float -> position, truncating and saturating (NaN and negatives give 0), then kept inside the array:
// the caller promises 0 <= q <= 1, and an index must never leave the array whatever q holds.
std::size_t position_of(double v, std::size_t last) {
    if (!(v > 0.0)) return 0;
    if (v >= static_cast<double>(last)) return last;
    return static_cast<std::size_t>(v);
}

double quantile_of(const std::vector<double>& a, double q, Interpolation how) {
    const std::size_t last = a.size() - 1;
    const double pos = q * static_cast<double>(last);
    const double lo_f = std::floor(pos);
    const std::size_t lo = position_of(lo_f, last);
    const std::size_t hi = position_of(std::ceil(pos), last);
    const double frac = pos - static_cast<double>(lo);
    switch (how) {
        case Interpolation::Lower:
            return a[lo];
        case Interpolation::Higher:
            return a[hi];
        case Interpolation::Nearest:
            if (frac < 0.5) return a[lo];
            if (frac > 0.5) return a[hi];
            return lo % 2 == 1 ? a[hi] : a[lo];
        case Interpolation::Midpoint:
            return stats::midpoint(a[lo], a[hi]);
        case Interpolation::Linear:
            break;
    }
    return stats::interpolate(a[lo], a[hi], frac);
}

enum class RankMethod { Average, Min, Max };

RankMethod rank_method_of(std::string_view text) {
    if (text == "min") return RankMethod::Min;
    if (text == "max") return RankMethod::Max;
    return RankMethod::Average;
}

}  // namespace

std::vector<double> rolling_median(std::span<const double> x, std::uint64_t w, std::uint64_t m) {
    // The interpolation of the middle position, also for an odd count (whose fraction is 0).
    return over_sorted(x, w, m, [](const std::vector<double>& a, std::size_t) {
        const double pos = static_cast<double>(a.size() - 1) * 0.5;
        const std::size_t lo = static_cast<std::size_t>(std::floor(pos));
        const std::size_t hi = static_cast<std::size_t>(std::ceil(pos));
        return stats::interpolate(a[lo], a[hi], pos - static_cast<double>(lo));
    });
}

std::vector<double> rolling_quantile(std::span<const double> x, std::uint64_t w, std::uint64_t m, double q,
                                     std::string_view interpolation) {
    const Interpolation how = interpolation_of(interpolation);
    return over_sorted(x, w, m, [&](const std::vector<double>& a, std::size_t) { return quantile_of(a, q, how); });
}

std::vector<double> rolling_rank(std::span<const double> x, std::uint64_t w, std::uint64_t m, std::string_view method,
                                 bool ascending, bool pct) {
    const RankMethod how = rank_method_of(method);
    return over_sorted(x, w, m, [&](const std::vector<double>& a, std::size_t i) {
        const double v = x[i];
        if (!present(v)) return kNaN;
        const double count = static_cast<double>(a.size());
        const double less = static_cast<double>(std::lower_bound(a.begin(), a.end(), v) - a.begin());
        const double le = static_cast<double>(std::upper_bound(a.begin(), a.end(), v) - a.begin());
        const double lowest = ascending ? less + 1.0 : count - le + 1.0;
        const double highest = ascending ? le : count - less;
        double r = how == RankMethod::Min ? lowest : how == RankMethod::Max ? highest : 0.5 * (lowest + highest);
        if (pct) r = r / count;
        return r;
    });
}

std::vector<double> rolling_mode(std::span<const double> x, std::uint64_t w, std::uint64_t m) {
    return over_sorted(x, w, m, [](const std::vector<double>& a, std::size_t) {
        double best = a[0];
        std::size_t best_len = 0;
        for (std::size_t j = 0; j < a.size();) {
            std::size_t k = j + 1;
            while (k < a.size() && a[k] == a[j]) ++k;
            if (k - j > best_len) {
                best_len = k - j;
                best = a[j];
            }
            j = k;
        }
        return best;
    });
}

}  // namespace sarnel::window
