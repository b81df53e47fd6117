// Windows of one repeated value. Their spread is exactly zero, which running sums miss by their
// rounding (twenty times 0.1 sum to more than 2, and the squares' sum misses by another amount), so
// the kernels that form a spread from such sums mark these rows and give them none.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sarnel::kernels {

// The rows, over `len` rows of a reader (typed_input.h), whose window of n rows (n >= 1) holds one
// finite value, all rows with the same bits, marked stretch by stretch in row order. The map takes
// room only once a row is marked.
template <class X>
class FlatRows {
public:
    FlatRows(X x, std::size_t len, std::size_t n) : x_(x), len_(len), n_(n) {}

    // Marks the rows below e that are not marked yet.
    void through(std::size_t e) {
        const std::size_t t = next_;
        if (t >= e) return;
        next_ = e;
        if (!may_hold_one(t, e)) {
            known_ = false;
            return;
        }
        if (!known_) run_ = run_before(t);
        known_ = true;
        for (std::size_t i = t; i < e; ++i) {
            run_ = i > 0 && same_as_before(i) ? run_ + 1 : 1;
            if (run_ >= n_ && std::isfinite(static_cast<double>(x_[i]))) {
                if (flat_.empty()) flat_.resize(len_, 0);
                flat_[i] = 1;
            }
        }
    }
    // 1 at each marked row; null while no row is.
    const std::uint8_t* map() const noexcept { return flat_.empty() ? nullptr : flat_.data(); }

private:
    bool same_as_before(std::size_t i) const {
        return std::bit_cast<std::uint64_t>(static_cast<double>(x_[i])) ==
               std::bit_cast<std::uint64_t>(static_cast<double>(x_[i - 1]));
    }
    // Whether a window ending in rows [t, e) can be flat. Its n - 1 neighbouring pairs (row k and the
    // row before) are consecutive, so one of them is at a multiple of n - 1: when none of those pairs
    // is equal, no window is (equal bits compare equal but for NaN, which no kernel gives a value).
    bool may_hold_one(std::size_t t, std::size_t e) const {
        if (n_ <= 1) return true;
        const std::size_t step = n_ - 1;
        const std::size_t from = std::max<std::size_t>(t + 1 > step ? t + 1 - step : 0, 1);
        bool any = false;
        for (std::size_t k = (from + step - 1) / step * step; k < e; k += step) any |= x_[k] == x_[k - 1];
        return any;
    }
    // The run of equal bits ending at row t - 1, counted up to n.
    std::size_t run_before(std::size_t t) const {
        if (t == 0) return 0;
        std::size_t r = 1;
        for (std::size_t i = t - 1; i > 0 && r < n_ && same_as_before(i); --i) ++r;
        return r;
    }

    X x_;
    std::size_t len_, n_;
    std::size_t next_ = 0, run_ = 0;
    bool known_ = true;  // run_ holds the run ending at row next_ - 1
    std::vector<std::uint8_t> flat_;
};

}  // namespace sarnel::kernels
