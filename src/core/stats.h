// Sample statistics over plain float slices (missing values as NaN), with pandas' conventions:
// n - 1 normalisation, bias-corrected skewness and excess kurtosis, NaN below the minimum count.
#pragma once

#include <span>
#include <utility>
#include <vector>

namespace sarnel::stats {

// The values that are not NaN, in order.
std::vector<double> drop_nan(std::span<const double> values);
// Positions below the shorter length where neither value is NaN, in order.
std::vector<std::pair<double, double>> paired_non_nan(std::span<const double> x, std::span<const double> y);

double covariance(std::span<const double> x, std::span<const double> y);
double correlation(std::span<const double> x, std::span<const double> y);
double skewness(std::span<const double> values);
double kurtosis(std::span<const double> values);

}  // namespace sarnel::stats
