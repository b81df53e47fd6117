// A read-only one-dimensional view of f64 values with a stride, so the kernels can read a column of a
// row-major block as well as a plain slice without copying.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace sarnel {

class StridedView {
public:
    constexpr StridedView() = default;
    // Every element i < len must lie at first + i * stride; the caller owns that promise.
    constexpr StridedView(const double* first, std::size_t len, std::ptrdiff_t stride) noexcept
        : first_(first), len_(len), stride_(stride) {}
    constexpr StridedView(std::span<const double> s) noexcept : first_(s.data()), len_(s.size()), stride_(1) {}
    StridedView(const std::vector<double>& v) noexcept : first_(v.data()), len_(v.size()), stride_(1) {}

    constexpr std::size_t size() const noexcept { return len_; }
    constexpr bool empty() const noexcept { return len_ == 0; }
    constexpr std::ptrdiff_t stride() const noexcept { return stride_; }
    constexpr const double* data() const noexcept { return first_; }
    // A view whose elements sit next to each other (one element or none counts as contiguous).
    constexpr bool contiguous() const noexcept { return stride_ == 1 || len_ < 2; }
    // Only meaningful when contiguous().
    constexpr std::span<const double> as_span() const noexcept { return {first_, len_}; }

    constexpr double operator[](std::size_t i) const noexcept {
        return first_[static_cast<std::ptrdiff_t>(i) * stride_];
    }

private:
    const double* first_ = nullptr;
    std::size_t len_ = 0;
    std::ptrdiff_t stride_ = 1;
};

}  // namespace sarnel
