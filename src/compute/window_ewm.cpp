// Exponentially weighted kernels with pandas' ewm semantics: covariance (adjust, ignore_na, bias), mean and sum.
#include <algorithm>
#include <cmath>

#include "compute/state.h"
#include "compute/window.h"
#include "compute/window_common.h"

namespace sarnel::window {

// Carries both means, the covariance and the weight totals from pair to pair, so each row costs
// constant work. sw totals the weights and sw2 their squares, for the bias correction; ow is the
// weight the old means carry into the next pair. With alpha 0.5, adjust and x = y = 1, 3, the
// second row has wsum 1.5, means 2.333, cov 0.889, sw 1.5 and sw2 1.25, so the unbiased value is
// 0.889 * 2.25 / 1.0 = 2.
std::vector<double> ewm_cov(std::span<const double> x, std::span<const double> y, double alpha, bool adjust,
                            bool ignore_na, bool bias, std::uint64_t min_periods) {
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<double> out = nan_vector(n);
    const double f = 1.0 - alpha;
    const double f2 = f * f;
    const double nw = adjust ? 1.0 : alpha;
    const double nw2 = nw * nw;

    double mx = kNaN;
    double my = kNaN;
    double cov = 0.0;
    double sw = 1.0;
    double sw2 = 1.0;
    double ow = 1.0;
    std::uint64_t nobs = 0;

    for (std::size_t i = 0; i < n; ++i) {
        const double xi = x[i];
        const double yi = y[i];
        const bool observed = !std::isnan(xi) && !std::isnan(yi);
        // A NaN mean marks that no pair has been seen. The first pair only sets the means, because
        // the starting weights of 1 already stand for it.
        if (std::isnan(mx)) {
            if (observed) {
                mx = xi;
                my = yi;
            }
        } else if (!observed) {
            // A gap ages the weights but leaves cov alone. sw squared and sw2 both shrink by f2,
            // so the correction ratio keeps its value up to rounding, and the row still gets a
            // result.
            if (!ignore_na) {
                sw2 = f2 * sw2;
                sw = f * sw;
                ow = ow * f;
            }
        } else {
            const double wold = ow * f;
            const double wsum = wold + nw;
            // Equal values keep the mean exactly, so a constant series stays exactly constant.
            const double mx_new = mx == xi ? mx : (xi * nw + wold * mx) / wsum;
            const double my_new = my == yi ? my : (wold * my + yi * nw) / wsum;
            sw2 = f2 * sw2 + nw2;
            sw = f * sw + nw;
            // Needs the old means as well as the new ones, so mx and my are replaced only after
            // this.
            cov = ((yi - my_new) * ((xi - mx_new) * nw) + wold * (cov + (mx - mx_new) * (my - my_new))) / wsum;
            if (adjust) {
                ow = wsum;
            } else {
                // Without adjust the weights are rescaled so that the old means weigh 1 again. sw2
                // holds squares, so it is divided by wsum twice, which keeps its ratio to sw
                // squared.
                sw2 = sw2 / (wsum * wsum);
                sw = sw / wsum;
                ow = 1.0;
            }
            mx = mx_new;
            my = my_new;
        }
        if (observed) ++nobs;
        // Callers raise min_periods to 1; so does this, so that no row before an observation has a value.
        if (nobs < detail::least_count(min_periods)) continue;
        if (bias) {
            out[i] = cov;
        } else {
            const double num = sw * sw;
            const double den = num - sw2;
            // After a single pair sw and sw2 are both 1, so den is 0 and the unbiased value is
            // NaN, while the biased one is 0.
            out[i] = den > 0.0 ? cov * (num / den) : kNaN;
        }
    }
    return out;
}

}  // namespace sarnel::window

namespace sarnel::window {

namespace {

// One sequence's ewm mean, a row at a time.
struct EwmMeanStep {
    double mean = kNaN;
    double w = 1.0;  // the weight of the old mean
    std::uint64_t seen = 0;

    // Advances the state by one row; a is the decay and c the weight of a new value. With alpha
    // 0.5, no adjust and values 1, NaN, 3, the gap leaves w at 0.5 and the last row halves it to
    // 0.25, giving (0.5 * 3 + 0.25 * 1) / 0.75 = 2.333. With ignore_na the gap is skipped and the
    // result is 2.
    double row(double v, double a, double c, bool adjust, bool ignore_na, std::uint64_t need) {
        const bool here = detail::present(v);
        if (std::isnan(mean)) {
            if (here) mean = v;
        } else if (!ignore_na || here) {
            w = a * w;
            if (here) {
                // An equal value leaves the mean as it is; the weights still advance.
                if (v != mean) mean = (c * v + w * mean) / (c + w);
                w = adjust ? w + 1.0 : 1.0;
            }
        }
        if (here) ++seen;
        // A missing row repeats the carried mean once enough values have been seen.
        return seen >= need ? mean : kNaN;
    }
};

// G sequences of n rows side by side, row by row: their division chains overlap.
template <std::size_t G>
void ewm_mean_group(const std::span<const double>* xs, std::vector<double>* outs, std::size_t n, double alpha,
                    bool adjust, bool ignore_na, std::uint64_t min_periods) {
    const double a = 1.0 - alpha;
    const double c = adjust ? 1.0 : alpha;
    const std::uint64_t need = detail::least_count(min_periods);
    EwmMeanStep steps[G];
    const double* in[G];
    double* to[G];
    for (std::size_t k = 0; k < G; ++k) {
        // Sized before its pointer is taken, since resizing may move the storage.
        outs[k].resize(n);
        // Reads are unchecked, so every sequence in the group must have at least n rows.
        in[k] = xs[k].data();
        to[k] = outs[k].data();
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < G; ++k) to[k][i] = steps[k].row(in[k][i], a, c, adjust, ignore_na, need);
    }
}

}  // namespace

std::vector<double> ewm_mean(std::span<const double> x, double alpha, bool adjust, bool ignore_na,
                             std::uint64_t min_periods) {
    std::vector<double> out;
    ewm_mean_group<1>(&x, &out, x.size(), alpha, adjust, ignore_na, min_periods);
    return out;
}

std::vector<std::vector<double>> ewm_mean_columns(std::span<const std::span<const double>> xs, double alpha,
                                                  bool adjust, bool ignore_na, std::uint64_t min_periods) {
    // Results keep the order of xs, as each group writes to the slots matching its inputs.
    std::vector<std::vector<double>> outs(xs.size());
    std::size_t k = 0;
    while (k < xs.size()) {
        // Up to four sequences of one length at a time.
        std::size_t g = 1;
        while (g < 4 && k + g < xs.size() && xs[k + g].size() == xs[k].size()) ++g;
        const std::size_t n = xs[k].size();
        // The group size is a template argument, so each possible size needs its own call. Only
        // neighbours of equal length are grouped: lengths 5, 5, 5, 5, 5, 8 run as groups of 4, 1
        // and 1.
        switch (g) {
            case 4: ewm_mean_group<4>(&xs[k], &outs[k], n, alpha, adjust, ignore_na, min_periods); break;
            case 3: ewm_mean_group<3>(&xs[k], &outs[k], n, alpha, adjust, ignore_na, min_periods); break;
            case 2: ewm_mean_group<2>(&xs[k], &outs[k], n, alpha, adjust, ignore_na, min_periods); break;
            default: ewm_mean_group<1>(&xs[k], &outs[k], n, alpha, adjust, ignore_na, min_periods); break;
        }
        k += g;
    }
    return outs;
}

// Decays the running sum and adds each new value at full weight, with no division by the weights.
// With alpha 0.5, the values 1, NaN, 3 give 1, 0.5, 3.25, or 1, 1, 3.5 when ignore_na is set.
std::vector<double> ewm_sum(std::span<const double> x, double alpha, bool ignore_na, std::uint64_t min_periods) {
    const std::size_t n = x.size();
    std::vector<double> out = nan_vector(n);
    const double a = 1.0 - alpha;
    const std::uint64_t need = detail::least_count(min_periods);
    double s = kNaN;
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        const bool here = detail::present(v);
        if (std::isnan(s)) {
            if (here) s = v;
        } else if (here) {
            s = a * s + v;
        } else if (!ignore_na) {
            s = a * s;
        }
        if (here) ++seen;
        if (seen >= need) out[i] = s;
    }
    return out;
}

}  // namespace sarnel::window
