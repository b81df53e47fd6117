/*
 * Turns the raw argument slots of the window builders into checked WindowSpec and EwmSpec values.
 * Each builder converts its arguments to C++ types first and tests their ranges afterwards, so a
 * value of the wrong type is reported before one out of range. Counts are read as signed integers
 * and become unsigned only after the check for negatives. For ewm the work is split: ewm_args
 * converts, then ewm_spec resolves the decay through ewm_alpha, which leaves the caller room for a
 * check of its own between the two.
 */
#include "python/windows/spec.h"

#include <cmath>

#include <tuple>

#include "python/glue/args.h"
#include "python/glue/convert.h"

namespace sarnel::window {

using glue::PyResult;

namespace {

PyResult<std::int64_t> int_arg(PyObject* obj, std::string_view name) { return glue::argument(name, glue::extract_i64(obj)); }

// Has to run before a cast to uint64_t, where -1 would become 2^64 - 1, a minimum that no window
// could reach.
PyResult<void> non_negative(std::int64_t min_periods) {
    if (min_periods < 0) return glue::value_error("min_periods must be >= 0");
    return {};
}

}  // namespace

// Each form maps to one alpha: com 9 gives 1 / 10 = 0.1, span 19 gives 2 / 20 = 0.1, halflife 1
// gives 1 - exp(-ln 2) = 0.5, and alpha is returned unchanged.
PyResult<double> ewm_alpha(std::optional<double> com, std::optional<double> span, std::optional<double> halflife,
                           std::optional<double> alpha) {
    const int given = int{com.has_value()} + int{span.has_value()} + int{halflife.has_value()} + int{alpha.has_value()};
    if (given != 1) return glue::value_error("ewm requires exactly one of com / span / halflife / alpha");
    if (com) {
        // The tests are written as a negated "in range" because a comparison with NaN is false, so
        // NaN is refused along with the values out of range.
        if (!(std::isfinite(*com) && *com >= 0.0)) return glue::value_error("ewm com must be finite and >= 0");
        return 1.0 / (*com + 1.0);
    }
    if (span) {
        if (!(*span >= 1.0 && *span != INFINITY)) return glue::value_error("ewm span must be finite and >= 1");
        return 2.0 / (*span + 1.0);
    }
    if (halflife) {
        if (!(std::isfinite(*halflife) && *halflife > 0.0)) return glue::value_error("ewm halflife must be finite and > 0");
        constexpr double minus_ln2 = -0.6931471805599453;
        return 1.0 - std::exp(minus_ln2 / *halflife);
    }
    // The count above was exactly one and the other three forms have returned, so alpha holds a
    // value here.
    if (!(*alpha > 0.0 && *alpha <= 1.0)) return glue::value_error("ewm alpha must satisfy 0 < alpha <= 1");
    return *alpha;
}

PyResult<WindowSpec> rolling_spec(PyObject* window, PyObject* min_periods, PyObject* center) {
    auto w = int_arg(window, "window");
    if (!w) return std::unexpected(std::move(w.error()));
    // Stays empty when no minimum is given, which keeps that case apart from an explicit 0: the
    // first becomes the window length, the second is stored as 0.
    std::optional<std::int64_t> m;
    if (!glue::is_none(min_periods)) {
        auto v = int_arg(min_periods, "min_periods");
        if (!v) return std::unexpected(std::move(v.error()));
        m = *v;
    }
    bool centred = false;
    if (center != nullptr) {
        auto c = glue::argument("center", glue::extract_bool(center));
        if (!c) return std::unexpected(std::move(c.error()));
        centred = *c;
    }
    if (*w < 1) return glue::value_error("rolling window must be >= 1");
    if (m) {
        if (auto r = non_negative(*m); !r) return std::unexpected(std::move(r.error()));
        if (*m > *w) return glue::value_error("min_periods must be <= window");
    }
    const auto window_rows = static_cast<std::uint64_t>(*w);
    // A window of 20 alone gives {20, 20}; with min_periods=5 it gives {20, 5}; with
    // min_periods=25 it was refused above. Both casts are exact because negative values have been
    // turned away.
    return WindowSpec{window_rows, m ? static_cast<std::uint64_t>(*m) : window_rows, centred};
}

PyResult<std::uint64_t> expanding_min_periods(PyObject* min_periods) {
    // Only a slot left out takes the default of 1; an explicit None goes on to the integer
    // conversion, unlike in rolling_spec.
    if (min_periods == nullptr) return 1;
    auto m = int_arg(min_periods, "min_periods");
    if (!m) return std::unexpected(std::move(m.error()));
    if (auto r = non_negative(*m); !r) return std::unexpected(std::move(r.error()));
    return static_cast<std::uint64_t>(*m);
}

PyResult<EwmArgs> ewm_args(PyObject* const* args) {
    EwmArgs out;
    constexpr std::string_view decay_names[] = {"com", "span", "halflife", "alpha"};
    // Runs parallel to decay_names and to slots 0 to 3, so the three orders must agree. How many
    // forms were given is not tested here but in ewm_alpha.
    std::optional<double>* decay[] = {&out.com, &out.span, &out.halflife, &out.alpha};
    for (std::size_t k = 0; k < 4; ++k) {
        if (glue::is_none(args[k])) continue;
        auto v = glue::argument(decay_names[k], glue::extract_f64(args[k]));
        if (!v) return std::unexpected(std::move(v.error()));
        *decay[k] = *v;
    }
    std::int64_t m = 0;
    if (args[4] != nullptr) {
        auto v = int_arg(args[4], "min_periods");
        if (!v) return std::unexpected(std::move(v.error()));
        m = *v;
    }
    constexpr std::string_view flag_names[] = {"adjust", "ignore_na"};
    bool* flags[] = {&out.spec.adjust, &out.spec.ignore_na};
    for (std::size_t k = 0; k < 2; ++k) {
        if (args[5 + k] == nullptr) continue;
        auto b = glue::argument(flag_names[k], glue::extract_bool(args[5 + k]));
        if (!b) return std::unexpected(std::move(b.error()));
        *flags[k] = *b;
    }
    if (auto r = non_negative(m); !r) return std::unexpected(std::move(r.error()));
    out.spec.min_periods = static_cast<std::uint64_t>(m);
    return out;
}

// Copies the parsed spec and overwrites its alpha, which until now held only the default 1.0.
PyResult<EwmSpec> ewm_spec(const EwmArgs& parsed) {
    auto alpha = ewm_alpha(parsed.com, parsed.span, parsed.halflife, parsed.alpha);
    if (!alpha) return std::unexpected(std::move(alpha.error()));
    EwmSpec spec = parsed.spec;
    spec.alpha = *alpha;
    return spec;
}

}  // namespace sarnel::window
