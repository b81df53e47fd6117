// The NaNs and infinities of a sliding window, for window sums formed afresh (compute/restart.h).
//
// A sum formed from 0.0 by adding each row's term in row order stops depending on its finite terms
// once it has met a NaN or an infinity: a NaN keeps its payload through every later addition (the
// first NaN of the sum wins), an infinity absorbs finite terms, and two infinities of opposite signs
// give the processor's default NaN. Over a window that holds a NaN or an infinity, the sum thus
// equals the same sum over three of its rows alone, in row order: its first NaN, its first +inf and
// its first -inf. Positive weights (a weighted sum's terms) change none of that. The equality needs
// the partial sums of the finite terms before the first of those rows to stay finite, which `fits`
// checks from the largest finite magnitude that entered.
//
// Forming such a window's sum afresh costs a pass over the window on every row it stays in the
// window: a NaN met by a window of n rows cost n^2. Here each row is classified once as it enters
// and each first-of-its-kind only moves forward, so the rows of a gap cost O(1) each (amortised).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace sarnel::kernels {

class WindowFaults {
public:
    // Rows are numbered as the kernel numbers them; x(a) gives row a's value (its term, up to a
    // positive weight). The window is [row + 1 - w, row]; `terms` bounds the weights' sum (w for a
    // plain sum, w(w + 1)/2 for weights 1 .. w).
    explicit WindowFaults(std::size_t w, double terms) noexcept
        : w_(w), limit_(std::numeric_limits<double>::max() / 4.0 / std::max(1.0, terms)) {}

    // Moves the window to end at `row` (consecutive rows slide it by one; any other row scans its
    // window anew) and says whether it holds a NaN or an infinity.
    template <class X>
    bool slide(const X& x, std::size_t row) {
        const std::size_t a = row + 1 - w_;
        if (through_ != kNone && through_ + 1 == row) {
            classify(x, row);
        } else {
            nan_ = pos_ = neg_ = kNone;
            big_ = 0.0;
            for (std::size_t r = a; r <= row; ++r) classify(x, r);
        }
        through_ = row;
        nan_ = first_from(x, nan_, a, row, [](double v) { return std::isnan(v); });
        pos_ = first_from(x, pos_, a, row, [](double v) { return v == kInf; });
        neg_ = first_from(x, neg_, a, row, [](double v) { return v == -kInf; });
        return nan_ != kNone || pos_ != kNone || neg_ != kNone;
    }

    // Whether no partial sum of the finite terms can overflow (checked from the largest finite
    // magnitude since the window was last scanned anew, which may be larger than the window's).
    bool fits() const noexcept { return big_ <= limit_; }

    // The window's sum formed afresh, when slide said it holds a NaN or an infinity and it fits: the
    // sum of its first NaN, +inf and -inf in row order, stopping at the first NaN as the sum does.
    template <class X>
    double sum(const X& x) const {
        std::size_t rows[3] = {nan_, pos_, neg_};
        std::sort(rows, rows + 3);
        double s = 0.0;
        for (const std::size_t r : rows) {
            if (r == kNone || std::isnan(s)) break;
            s = s + x(r);
        }
        return s;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr double kInf = std::numeric_limits<double>::infinity();

    template <class X>
    void classify(const X& x, std::size_t r) {
        const double v = x(r);
        if (std::isnan(v)) {
            if (nan_ == kNone) nan_ = r;
        } else if (v == kInf) {
            if (pos_ == kNone) pos_ = r;
        } else if (v == -kInf) {
            if (neg_ == kNone) neg_ = r;
        } else {
            big_ = std::max(big_, std::fabs(v));
        }
    }

    // The first row in [a, row] of a kind whose first row was `at` (kNone: none in the window so
    // far); only a row that has left the window is looked past.
    template <class X, class Is>
    static std::size_t first_from(const X& x, std::size_t at, std::size_t a, std::size_t row, Is is) {
        if (at == kNone || at >= a) return at;
        for (std::size_t r = a; r <= row; ++r)
            if (is(x(r))) return r;
        return kNone;
    }

    std::size_t w_;
    double limit_;
    std::size_t nan_ = kNone, pos_ = kNone, neg_ = kNone;
    std::size_t through_ = kNone;  // the window's last row, once slid
    double big_ = 0.0;
};

}  // namespace sarnel::kernels
