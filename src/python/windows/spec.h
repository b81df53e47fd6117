// The parameters a window aggregator is built with, checked once by its builder and never changed.
#pragma once

#include <cstdint>
#include <optional>

#include "python/glue/error.h"

namespace sarnel::window {

// Rolling: window >= 1, min_periods <= window. Expanding: window 2^64 - 1, never centred.
struct WindowSpec {
    std::uint64_t window = 0;
    std::uint64_t min_periods = 0;  // 0 gates like 1
    bool center = false;
};

// 0 < alpha <= 1.
struct EwmSpec {
    double alpha = 1.0;
    std::uint64_t min_periods = 0;  // 0 gates like 1
    bool adjust = true;
    bool ignore_na = false;
};

// The smoothing factor of exactly one of pandas' four decay forms; ValueError otherwise.
glue::PyResult<double> ewm_alpha(std::optional<double> com, std::optional<double> span,
                                 std::optional<double> halflife, std::optional<double> alpha);

// The builders' argument rules, shared by the series and frame forms. The arguments are the
// parsed call's slots (null when not given); the dtype rule of the series form is the caller's.
glue::PyResult<WindowSpec> rolling_spec(PyObject* window, PyObject* min_periods, PyObject* center);
glue::PyResult<std::uint64_t> expanding_min_periods(PyObject* min_periods);
// The converted ewm arguments before the decay is resolved: the dtype rule sits between the two.
struct EwmArgs {
    std::optional<double> com, span, halflife, alpha;
    EwmSpec spec;  // alpha not yet set
};
glue::PyResult<EwmArgs> ewm_args(PyObject* const* args);
// The EwmSpec of converted ewm arguments, its decay (alpha) resolved by ewm_alpha.
glue::PyResult<EwmSpec> ewm_spec(const EwmArgs& parsed);

}  // namespace sarnel::window
