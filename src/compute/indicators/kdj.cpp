#include "compute/indicators/kdj.h"

#include <algorithm>
#include <limits>

#include "compute/indicators/checked.h"
#include "compute/indicators/oscillators_range.h"

namespace sarnel::kdj {

namespace {

struct Weights {
    double w1, d1, w2, d2;
};

Weights weights(std::uint64_t m1, std::uint64_t m2) {
    const double w1 = 1.0 / static_cast<double>(m1);
    const double w2 = 1.0 / static_cast<double>(m2);
    return {w1, 1.0 - w1, w2, 1.0 - w2};
}

// a + b, where both are NaN the first: the NaN a line keeps once it holds one, as the batch pass
// gives it (which of two NaNs an addition returns otherwise follows the form the compiler picks).
double first_nan_sum(double a, double b) noexcept {
    const double r = a + b;
    return r != r && a != a ? a : r;
}

// The K line (and, when d is given, the D line) over every row of the RSV.
void lines(const std::vector<double>& rsv, const Weights& w, double init, std::vector<double>& k,
           std::vector<double>* d) {
    double kv = init, dv = init;
    k.resize(rsv.size());
    if (d) d->resize(rsv.size());
    for (std::size_t r = 0; r < rsv.size(); ++r) {
        kv = first_nan_sum(w.d1 * kv, w.w1 * rsv[r]);
        k[r] = kv;
        if (d) {
            dv = first_nan_sum(w.d2 * dv, w.w2 * kv);
            (*d)[r] = dv;
        }
    }
}

}  // namespace

std::vector<double> rsv(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        std::uint64_t n) {
    return oscillators::rsv(high, low, close, n);
}

std::vector<double> kdj_k(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                          std::uint64_t n, std::uint64_t m1, double init) {
    return kdj_first(high, low, close, n, m1, 3, init, 0, 0).values;
}

std::vector<double> kdj_d(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                          std::uint64_t n, std::uint64_t m1, std::uint64_t m2, double init) {
    return kdj_first(high, low, close, n, m1, m2, init, 1, 0).values;
}

std::vector<double> kdj_j(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                          std::uint64_t n, std::uint64_t m1, std::uint64_t m2, double init) {
    return kdj_first(high, low, close, n, m1, m2, init, 2, 0).values;
}

FirstPass kdj_first(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                    std::uint64_t n, std::uint64_t m1, std::uint64_t m2, double init, std::uint64_t selector,
                    std::size_t settled) {
    const bool with_d = selector != 0;
    std::vector<double> k, d;
    lines(rsv(high, low, close, n), weights(m1, m2), init, k, with_d ? &d : nullptr);
    FirstPass out;
    settled = std::min(settled, k.size());
    if (settled > 0) {
        out.state = with_d ? IndicatorState{k[settled - 1], d[settled - 1]} : IndicatorState{k[settled - 1]};
    }
    if (selector == 2) {
        for (std::size_t r = 0; r < k.size(); ++r) k[r] = (3.0 * k[r]) - (2.0 * d[r]);
    }
    out.values = selector == 1 ? std::move(d) : std::move(k);
    return out;
}

std::optional<IndicatorState> kdj_seed(std::span<const double> high, std::span<const double> low,
                                       std::span<const double> close, std::uint64_t n, std::uint64_t m1,
                                       std::uint64_t m2, double init, bool d_wanted) {
    if (close.empty()) return std::nullopt;
    // The state after every row the lines have.
    return kdj_first(high, low, close, n, m1, m2, init, d_wanted ? 1 : 0, std::numeric_limits<std::size_t>::max())
        .state;
}

std::optional<Resumed> kdj_resume(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::uint64_t n, std::uint64_t m1,
                                  std::uint64_t m2, std::uint64_t selector, std::size_t start,
                                  std::span<const double> state) {
    const std::size_t len = checked::common_len({high, low, close});
    if (n == 0 || start == 0 || start > len || selector > 2) return std::nullopt;
    if (start < n - 1) return std::nullopt;  // the first new row needs a complete window
    const bool with_d = selector != 0;
    if (state.size() != (with_d ? 2u : 1u)) return std::nullopt;

    // RSV of rows start .. len - 1, each over its complete window.
    const std::size_t f = start - (n - 1);
    const auto part = rsv(high.subspan(f, len - f), low.subspan(f, len - f), close.subspan(f, len - f), n);
    const Weights w = weights(m1, m2);
    double k = state[0], d = with_d ? state[1] : 0.0;
    std::vector<double> values;
    values.reserve(len - start);
    for (std::size_t i = n - 1; i < part.size(); ++i) {
        k = first_nan_sum(w.d1 * k, w.w1 * part[i]);
        if (with_d) d = first_nan_sum(w.d2 * d, w.w2 * k);
        values.push_back(selector == 0 ? k : selector == 1 ? d : (3.0 * k) - (d + d));
    }
    return Resumed{std::move(values), with_d ? IndicatorState{k, d} : IndicatorState{k}};
}

}  // namespace sarnel::kdj
